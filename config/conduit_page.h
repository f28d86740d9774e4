// The four conduit pages (Address Book, Date Book, To Do List, Memo Pad): one page class that
// edits the current user's control of one conduit, told apart by a small profile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "config/prop_sheet.h"

namespace qm::config {

// What sets one conduit's page apart from the others.
struct ConduitPageProfile {
  UINT templateId;
  int32_t dataKind;                // 2 Address Book, 1 Date Book, 4 To Do List, 8 Memo Pad
  size_t slot;                     // the control's place in Ctx().current
  const char* caption;             // the tab's text
  const char* source;              // the page's trace source name
  bool calendarStore;              // offers the second calendar store's branches
  bool memoNote;                   // shows the note that the second calendar store has no notes
  bool filterWarning;              // warns when "Handheld Overwrites" drops what the field map filters out
  std::array<size_t, 2> siblings;  // the other calendar-store conduits checked after its browse, in order
};

// The profile of a conduit page's template; null for any other template.
const ConduitPageProfile* FindConduitPageProfile(UINT templateId);

// Which of a conduit page's controls are enabled, and whether the location edits are read-only.
struct ConduitPageEnabling {
  bool program = true, method = true, once = true, conflict = true, location = true, browse = true,
       advanced = true;
  bool publicUse = true, publicLocation = true, publicBrowse = true, publicConflict = true, deletion = true,
       addNew = true;
  bool readOnly = true;
};

// The refresh rule: the enabling that the control, the method selected and the do-once box call
// for. `publicChecked` is the "Use Public Folder" box.
ConduitPageEnabling ConduitPageRule(const CPsCtrl& ctrl, uint32_t method, bool once, bool publicChecked);

class CConduitPropPage : public CSheetPage {
 public:
  enum : int {
    kUserText = 1082,
    kProgramCombo = 1085,
    kLocationEdit = 1086,
    kBrowseButton = 1087,
    kMethodCombo = 1088,
    kConflictCombo = 1089,
    kAdvancedButton = 1090,
    kPublicEdit = 1091,
    kPublicBrowseButton = 1092,
    kPublicConflictCombo = 1093,
    kOnceBox = 1094,
    kDeletionBox = 1095,
    kPublicUseBox = 1096,
    kAddNewBox = 1097,
    kMemoNote = 1168,
  };
  explicit CConduitPropPage(UINT templateId);
  const ConduitPageProfile& Profile() const { return m_profile; }

  BOOL OnSetActive() override;
  BOOL OnApply() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  void OnProgramChange();
  void OnMethodChange();
  void OnOnceClick();
  void OnBrowse();
  void OnConflictChange();
  void OnAdvancedOptions();
  void OnPublicUseClick();
  void OnPublicBrowse();
  void OnPublicConflictChange();
  void OnDeletionClick();
  void OnAddNewClick();
  void OnLocationEdit(int32_t store);
  void Refresh();

 private:
  CPsCtrl* Ctrl() const;
  const CPsCtrl* Saved() const;
  void ShowLocation(int32_t store);
  void FillMethodAndConflict();
  void FillPublicConflict();
  void ShowMemoNote();
  // The store-change check for this page's control; true when it reported a change (the method
  // and do-once box then show the control's new values).
  bool CheckChange(CPsCtrl& ctrl, const CPsCtrl& saved, bool showNotice);
  // Runs the public browse; its result (1 chosen, 5 reset, else nothing happened).
  int32_t RunPublicBrowse();

  const ConduitPageProfile& m_profile;
  bool m_readOnly = true;
};

}  // namespace qm::config
