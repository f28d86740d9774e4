// The configuration program's one modal window: a tabbed property sheet of settings pages or,
// in wizard mode, the set-up wizard. Which pages it holds comes from one table (mode, template,
// page class, condition); the sheet also owns the help lookup by page and the apply gate through
// which every settings page saves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "config/config_context.h"
#include "platform/classlib/dialogs.h"

namespace qm::config {

constexpr const char* kSheetSource = "propsht";
constexpr const char* kHelpFile = "Brenlow.HLP";
constexpr UINT kSheetIcon = 128;
constexpr const char* kWizardCaption = "Quillmere\xAE -- Installation Wizard";

// Template ids of the sheet's pages.
enum : UINT {
  kGeneralPage = 106,
  kAddressPage = 139,
  kDatePage = 143,
  kTaskPage = 144,
  kMemoPage = 169,
  kOptionsPage = 202,
  kExpertPage = 197,
  kUpgradeWizPage = 199,
  kUserWizPage = 13015,
  kGeneralWizPage = 172,
  kSyncQuestionsPage = 107,
  kFinalWizPage = 198,
  kReminderDialog = 121,
};

// The General page's hidden Expert and Test buttons: the sheet holds copies of them and hands
// their clicks to the page.
enum : int { kGeneralExpertButton = 1174, kGeneralTestButton = 1176 };

// The base of every page: its activation records the page as current (for help), and in wizard
// mode keeps the sheet's own title on the window while the page shows its caption as a heading.
class CSheetPage : public CPropertyPage {
 public:
  explicit CSheetPage(UINT templateId) : CPropertyPage(templateId) { m_psp.dwFlags |= PSP_HASHELP; }
  BOOL OnSetActive() override;
  UINT TemplateId() const { return m_nIDTemplate; }
  bool WasShown() const { return m_wasShown; }

 protected:
  // The page's combo box with that id (a view of the control's window).
  CComboBox& Combo(int id);
  // Marks the sheet modified once the page's activation has filled it (m_ready): setting a
  // control from code must not count as a change.
  void MarkModified();
  bool m_ready = false;

 private:
  bool m_wasShown = false;
  std::map<int, CComboBox> m_combos;
};

// One row of the page table.
struct SheetPageEntry {
  bool wizard;  // a wizard page, else a property-sheet page
  UINT templateId;
  std::unique_ptr<CSheetPage> (*make)();
  bool (*condition)(const SheetFlags& flags);  // null: always; checked when the sheet is built
};

// The page table in page order; other page sources add their rows here.
const std::vector<SheetPageEntry>& SheetPageTable();

class CAllControlsSheet : public CPropertySheet {
 public:
  CAllControlsSheet(const char* caption, CWnd* parent = nullptr, UINT firstPage = 0);
  ~CAllControlsSheet() override;

  void AddControlPages();
  // Adds the table's page with this template while the sheet runs (Alt+E); once.
  CSheetPage* AddTablePage(UINT templateId);
  CSheetPage* FindPage(UINT templateId) const;

  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  BOOL OnInitDialog() override;
  HICON OnQueryDragIcon();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnHelpInfo(HELPINFO* info) override;

 private:
  // Wizard Finish applies as OK does: every page shown leaves and applies, in page order.
  bool FinishWizard();
  HICON m_icon = nullptr;
  std::vector<std::unique_ptr<CSheetPage>> m_ownedPages;
};

// The running sheet (null when none).
CAllControlsSheet* GetPropSheet();
// -1 restores the previous id as current; any other id becomes current. Returns the previous id.
int32_t SetCurrentPage(int32_t templateId);
// The help context of a template (0 when it has none).
int32_t HelpContextFor(int32_t templateId);
// 0: the current page's context; a non-zero context opens that topic, 0 (and -1) the contents.
void ShowPageHelp(int32_t contextId);
// The save of OK and Apply, called by the settings pages with their own template id.
BOOL ApplyOnce(int32_t templateId);
// Runs the sheet as the program's run asks (the wizard when ProcessMode is 1 or 2).
int RunControlsSheet();

}  // namespace qm::config
