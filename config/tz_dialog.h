// The time-zone adjustment dialog: four questions about where a test appointment appeared, one
// per direction (to the handheld, to the desktop) and season, held in the Date Book and To Do
// List controls as signed minutes.
#pragma once

#include <array>
#include <cstdint>

#include "config/config_context.h"
#include "platform/classlib/dialogs.h"
#include "platform/crt/win_timezone.h"

namespace qm::config {

// One question's form: the answer (0 "Same time", 1 "Earlier by", 2 "Later by"), whole hours
// (0 to 23) and the half hour.
struct TzAnswer {
  int answer = 0;
  int hours = 0;
  bool halfHour = false;
  bool operator==(const TzAnswer&) const = default;
};

// The nearest form the dialog can hold for stored minutes; towards the handheld a negative value
// is "Later by", towards the desktop "Earlier by".
TzAnswer TzAnswerFromMinutes(int32_t minutes, bool toHandheld);
int32_t TzMinutesFromAnswer(const TzAnswer& answer, bool toHandheld);

// Whether daylight time is in effect on the summer (June) or winter (December) date of a zone;
// a zone without a daylight rule counts as one whose standard time begins in October.
bool TzDaylightOn(const TIME_ZONE_INFORMATION& zone, bool summer);

class CTimeZoneDlg : public CDialog {
 public:
  static constexpr UINT kTemplate = 203;
  enum : int { kIgnoreTz = 1208, kDefaults = 1221 };
  struct Question {
    int label;
    bool summer;
    bool toHandheld;
    int answerCombo, hoursCombo, minutesCombo;
  };
  static const std::array<Question, 4>& Questions();

  explicit CTimeZoneDlg(CWnd* parent = nullptr) : CDialog(kTemplate, parent) {}
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CComboBox& Combo(int id);
  void EnableControls();
  static int32_t* StoredValue(CPsCtrl& ctrl, const Question& q, bool daylight);
  std::array<bool, 4> m_daylight{};
  bool m_modified = false;
  std::array<CComboBox, 12> m_combos;
};

}  // namespace qm::config
