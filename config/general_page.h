// The General page: the handheld user and, for all four conduits at once, the desktop program,
// the sync method, the do-once flag and the conflict resolution.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "config/prop_sheet.h"

namespace qm::config {

// The value the four current controls share; the Memo Pad is left out while its program is the
// second calendar store (it has no notes), unless `withMemoAlways` (the program itself).
std::optional<int64_t> CommonValue(const std::function<int64_t(const CPsCtrl&)>& get,
                                   bool withMemoAlways = false);

// Makes another handheld user current for the pages (unconfigured controls reset, store modules
// released, missing programs filled in); false when `user` is already current or not in the list.
bool SwitchToUser(int32_t user);
// The four current controls' conduit titles, from their programs.
void RefreshConduitTitles();

class CGeneralPropPage : public CSheetPage {
 public:
  enum : int {
    kUserCombo = 1081,
    kProgramCombo = 1085,
    kMethodCombo = 1088,
    kOnceBox = 1094,
    kConflictLabel = 1202,
    kConflictCombo = 1089,
    kVersionText = 1100,
    kExpertButton = kGeneralExpertButton,
    kTestButton = kGeneralTestButton,
  };
  CGeneralPropPage() : CSheetPage(kGeneralPage) {}
  BOOL OnSetActive() override;
  BOOL OnApply() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  void EnableOKButton();
  void OnSelchangeGenProgram();
  void OnSelchangeGenSyncMethod();
  void OnSelchangeGenConflictRes();
  void OnGenDoOptionOnce();
  void OnSetExpert();
  void OnSetTest();
  void OnSelchangePilotUser();

 private:
  // The activation again, when this page is the one shown.
  void ActivateAgain();
  void FillMethodCombo(uint32_t program);
  void FillConflictCombo(uint32_t program);
  // The public-folder warning, at most once per run; true when the change may go ahead.
  bool ConfirmPublicConflictChange();

  uint32_t m_program = 0;
  int m_conflictSel = -1;
};

}  // namespace qm::config
