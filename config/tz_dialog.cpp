/*
 * Converts between the signed minute offsets stored in the controls and the answer, hours and
 * half-hour lists that the user sees. OnInitDialog picks the standard or daylight field for each
 * question, keeps that choice in m_daylight and fills the lists from current[1]. OnOK uses the
 * same choice to write the answers back to both current[1] and current[2]. In between, OnCommand
 * records changes in m_modified, and until that is set OK stays disabled and does nothing.
 */
#include "config/tz_dialog.h"

#include <cstdlib>
#include <string>

namespace qm::config {
namespace {

using qm::ControlKind;

// The ids here must agree with Questions(), which groups each label with its three combos, and
// with kIgnoreTz and kDefaults.
const qm::ControlTemplate kTimeZoneControls[] = {
    {1212, ControlKind::kStatic, "The June 1 appt appeared on my handheld:"},
    {1209, ControlKind::kDropDownList, ""},
    {1210, ControlKind::kDropDownList, "Hours"},
    {1211, ControlKind::kDropDownList, "Minutes"},
    {1213, ControlKind::kStatic, "The Dec 1 appt appeared on my handheld:"},
    {1214, ControlKind::kDropDownList, ""},
    {1215, ControlKind::kDropDownList, "Hours"},
    {1216, ControlKind::kDropDownList, "Minutes"},
    {1217, ControlKind::kStatic, "The June 2 appt appeared in Outlook:"},
    {1218, ControlKind::kDropDownList, ""},
    {1219, ControlKind::kDropDownList, "Hours"},
    {1220, ControlKind::kDropDownList, "Minutes"},
    {1225, ControlKind::kStatic, "The Dec 2 appt appeared in Outlook:"},
    {1226, ControlKind::kDropDownList, ""},
    {1227, ControlKind::kDropDownList, "Hours"},
    {1228, ControlKind::kDropDownList, "Minutes"},
    {1208, ControlKind::kCheckBox, "Ignore T&Z Variable"},
    {1221, ControlKind::kPushButton, "&Defaults"},
    {IDOK, ControlKind::kDefPushButton, "OK"},
    {IDCANCEL, ControlKind::kPushButton, "Cancel"}};

constexpr int kMaxHours = 23;
// The position in this list is the stored answer code: TzAnswerFromMinutes picks 1 or 2 by it and
// EnableControls treats anything above 0 as a difference.
const char* const kAnswers[] = {"Same time", "Earlier by", "Later by"};
const char* const kHalfHours[] = {"00", "30"};

}  // namespace
}  // namespace qm::config

QM_DIALOG_TABLE({qm::config::CTimeZoneDlg::kTemplate, "Quillmere\xAE Time Zone Adjustment", nullptr, 0,
                 QM_CONTROLS(qm::config::kTimeZoneControls)})

namespace qm::config {

// The sign's meaning flips with the direction. For -90 towards the handheld the form is answer 2,
// 1 hour and the half hour; towards the desktop the same -90 gives answer 1. Zero keeps the
// default form, "Same time".
TzAnswer TzAnswerFromMinutes(int32_t minutes, bool toHandheld) {
  TzAnswer form;
  if (minutes == 0) return form;
  const bool negative = minutes < 0;
  form.answer = negative == toHandheld ? 2 : 1;
  const int32_t size = std::abs(minutes);
  if (size / 60 > kMaxHours) {  // the most the dialog can hold
    // From 1440 minutes up the form stays at 23 hours and the half hour, so saving it stores at
    // most 1410 minutes.
    form.hours = kMaxHours;
    form.halfHour = true;
  } else {
    form.hours = int(size / 60);
    form.halfHour = size % 60 != 0;
  }
  return form;
}

// Mirrors the sign rule of TzAnswerFromMinutes: answer 2 with 1 hour and the half hour towards the
// handheld gives -90 again. The two must change together. With answer 0 the hours are ignored.
int32_t TzMinutesFromAnswer(const TzAnswer& form, bool toHandheld) {
  if (form.answer == 0) return 0;
  const int32_t sign = (form.answer == 1) == toHandheld ? 1 : -1;
  return sign * (form.hours * 60 + (form.halfHour ? 30 : 0));
}

bool TzDaylightOn(const TIME_ZONE_INFORMATION& zone, bool summer) {
  // Without a daylight rule, standard time is taken to begin in October.
  const int month = zone.StandardDate.wMonth == 0 ? 10 : zone.StandardDate.wMonth;
  // A zone whose standard time begins in October (10) has daylight time in June and not in
  // December; one where it begins in April (4) gives the reverse, as in the southern hemisphere.
  return summer ? month > 6 : month < 6;
}

const std::array<CTimeZoneDlg::Question, 4>& CTimeZoneDlg::Questions() {
  static const std::array<Question, 4> questions = {{{1212, true, true, 1209, 1210, 1211},
                                                     {1213, false, true, 1214, 1215, 1216},
                                                     {1217, true, false, 1218, 1219, 1220},
                                                     {1225, false, false, 1226, 1227, 1228}}};
  return questions;
}

// Returns a pointer into the control itself, so loading and saving go through the same choice of
// field and cannot drift apart.
int32_t* CTimeZoneDlg::StoredValue(CPsCtrl& ctrl, const Question& q, bool daylight) {
  if (q.toHandheld) return daylight ? &ctrl.m_tzBiasToPilotDST : &ctrl.m_tzBiasToPilot;
  return daylight ? &ctrl.m_tzBiasToPIMDST : &ctrl.m_tzBiasToPIM;
}

// Each id has its own slot, counted in table order (1218 is slot 6), so references to several
// combos can be held at once. The window handle is fetched anew on each call. An unknown id gives
// slot 0 with a null handle.
CComboBox& CTimeZoneDlg::Combo(int id) {
  // The twelve combos are 1209-1211, 1214-1216, 1218-1220 and 1226-1228.
  size_t slot = 0;
  for (const Question& q : Questions()) {
    for (int cid : {q.answerCombo, q.hoursCombo, q.minutesCombo}) {
      if (cid == id) {
        m_combos[slot].m_hWnd = ::GetDlgItem(m_hWnd, id);
        return m_combos[slot];
      }
      ++slot;
    }
  }
  m_combos[0].m_hWnd = nullptr;
  return m_combos[0];
}

BOOL CTimeZoneDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_modified = false;
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  CPsCtrl* date = Ctx().current[1];
  for (size_t i = 0; i < Questions().size(); ++i) {
    const Question& q = Questions()[i];
    // Kept for OnOK, so that an answer goes back to the field it was read from.
    m_daylight[i] = TzDaylightOn(zone, q.summer);
    const TzAnswer form =
        date ? TzAnswerFromMinutes(*StoredValue(*date, q, m_daylight[i]), q.toHandheld) : TzAnswer{};
    CComboBox& answer = Combo(q.answerCombo);
    answer.ResetContent();
    for (const char* text : kAnswers) answer.AddString(text);
    // Selecting by code sends no CBN_SELCHANGE, so filling the lists leaves m_modified false.
    answer.SetCurSel(form.answer);
    CComboBox& hours = Combo(q.hoursCombo);
    hours.ResetContent();
    for (int h = 0; h <= kMaxHours; ++h) hours.AddString(std::to_string(h).c_str());
    hours.SetCurSel(form.hours);
    CComboBox& minutes = Combo(q.minutesCombo);
    minutes.ResetContent();
    for (const char* text : kHalfHours) minutes.AddString(text);
    minutes.SetCurSel(form.halfHour ? 1 : 0);
  }
  CheckDlgButton(kIgnoreTz, date && date->m_tzVariable ? BST_CHECKED : BST_UNCHECKED);
  EnableControls();
  return TRUE;
}

void CTimeZoneDlg::EnableControls() {
  for (const Question& q : Questions()) {
    // No selection (-1) counts like "Same time" and disables the hours and minutes.
    const bool differs = Combo(q.answerCombo).GetCurSel() > 0;
    GetDlgItem(q.hoursCombo)->EnableWindow(differs);
    GetDlgItem(q.minutesCombo)->EnableWindow(differs);
  }
  GetDlgItem(IDOK)->EnableWindow(m_modified);
}

BOOL CTimeZoneDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  if (code == CBN_SELCHANGE) {
    for (const Question& q : Questions())
      if (id == q.answerCombo && Combo(id).GetCurSel() == 0) {
        // The hours and minutes are about to be disabled, so they must not keep showing an old
        // difference.
        Combo(q.hoursCombo).SetCurSel(0);
        Combo(q.minutesCombo).SetCurSel(0);
      }
    m_modified = true;
    EnableControls();
    return TRUE;
  }
  if (code == BN_CLICKED && (id == kIgnoreTz || id == kDefaults)) {
    if (id == kDefaults) {
      for (const Question& q : Questions())
        for (int cid : {q.answerCombo, q.hoursCombo, q.minutesCombo}) Combo(cid).SetCurSel(0);
      // The defaults are "Same time" for all four questions with the check box set; nothing is
      // stored until OK.
      CheckDlgButton(kIgnoreTz, BST_CHECKED);
    }
    m_modified = true;
    EnableControls();
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CTimeZoneDlg::OnOK() {
  if (!m_modified) return;  // OK waits for a change
  ConfigContext& ctx = Ctx();
  const int32_t ignore = IsDlgButtonChecked(kIgnoreTz) == BST_CHECKED ? 1 : 0;
  for (size_t i = 0; i < Questions().size(); ++i) {
    const Question& q = Questions()[i];
    TzAnswer form;
    form.answer = Combo(q.answerCombo).GetCurSel();
    form.hours = Combo(q.hoursCombo).GetCurSel();
    form.halfHour = Combo(q.minutesCombo).GetCurSel() == 1;
    // GetCurSel gives -1 when nothing is selected, which would otherwise enter the arithmetic as a
    // negative hour.
    if (form.answer < 0) form.answer = 0;
    if (form.hours < 0) form.hours = 0;
    const int32_t minutes = TzMinutesFromAnswer(form, q.toHandheld);
    // One set of answers serves both controls; a null one is skipped.
    for (CPsCtrl* ctrl : {ctx.current[1], ctx.current[2]})
      if (ctrl) *StoredValue(*ctrl, q, m_daylight[i]) = minutes;
  }
  for (CPsCtrl* ctrl : {ctx.current[1], ctx.current[2]})
    if (ctrl) ctrl->m_tzVariable = ignore;
  CDialog::OnOK();
}

}  // namespace qm::config
