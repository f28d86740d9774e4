// The sheet's page table: the page class each template makes, in page order, and when the sheet
// holds the page.
#include <memory>
#include <type_traits>
#include <vector>

#include "config/conduit_page.h"
#include "config/general_page.h"
#include "config/options_pages.h"
#include "config/prop_sheet.h"
#include "config/wizard_pages.h"

namespace qm::config {
namespace {

// Builds one page for a table row. Class and id are template arguments, so each instantiation is a
// plain function whose address fits in the table, and no page exists until that function is
// called.
template <typename Page, UINT Id>
std::unique_ptr<CSheetPage> Make() {
  // A default constructor wins and Id is then dropped, so a class that serves several templates,
  // as CConduitPropPage does, must not have one.
  if constexpr (std::is_default_constructible_v<Page>)
    return std::make_unique<Page>();
  else
    return std::make_unique<Page>(Id);
}

// Only 1 to 4 name a single conduit. Any other value, 0 and 5 included, means the full sheet.
bool FullSheet(const SheetFlags& f) { return f.SingleConduitKind < 1 || f.SingleConduitKind > 4; }
bool ExpertWanted(const SheetFlags& f) { return FullSheet(f) && f.ExpertMode == 1; }
bool UpgradeWanted(const SheetFlags& f) { return f.UpgradePageNeeded != 0; }
bool UserWanted(const SheetFlags& f) { return f.UserPageNeeded != 0; }
// A conduit's page: in the full sheet, or alone for its /C number.
template <int SheetNumber>
bool ConduitWanted(const SheetFlags& f) {
  // SheetNumber is the /C number, not the position in the table: the Date Book comes first among
  // the conduits but answers to 2.
  return FullSheet(f) || f.SingleConduitKind == SheetNumber;
}

}  // namespace

const std::vector<SheetPageEntry>& SheetPageTable() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The last three rows have a null condition, which must be tested for before it is called.
  static const std::vector<SheetPageEntry> table = {
      {false, kGeneralPage, &Make<CGeneralPropPage, kGeneralPage>, &FullSheet},
      {false, kDatePage, &Make<CConduitPropPage, kDatePage>, &ConduitWanted<2>},
      {false, kAddressPage, &Make<CConduitPropPage, kAddressPage>, &ConduitWanted<1>},
      {false, kTaskPage, &Make<CConduitPropPage, kTaskPage>, &ConduitWanted<3>},
      {false, kMemoPage, &Make<CConduitPropPage, kMemoPage>, &ConduitWanted<4>},
      {false, kOptionsPage, &Make<COptionsPropPage, kOptionsPage>, &FullSheet},
      {false, kExpertPage, &Make<CExpertPropPage, kExpertPage>, &ExpertWanted},
      {true, kUpgradeWizPage, &Make<CUpgradeWizPage, kUpgradeWizPage>, &UpgradeWanted},
      {true, kUserWizPage, &Make<CPalmUserWizPage, kUserWizPage>, &UserWanted},
      {true, kGeneralWizPage, &Make<CGeneralWizPage, kGeneralWizPage>, nullptr},
      {true, kSyncQuestionsPage, &Make<CSyncQuestions, kSyncQuestionsPage>, nullptr},
      {true, kFinalWizPage, &Make<CFinalWizPage, kFinalWizPage>, nullptr},
  };
  return table;
}

}  // namespace qm::config
