// The Summary checker. The product folder is read from the 2.5 product key first (machine, then
// user), then from the 2.0 key; the HotSync version is compared as dotted numbers, so "10.0"
// passes and a missing version still fails.
#include "analyzer/summary_checker.h"

#include "analyzer/call_tracker.h"
#include "analyzer/file_info.h"
#include "analyzer/hotsync_checker.h"
#include "analyzer/text_ops.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/version_info.h"

namespace qm {

namespace {

// Added in this order to one entry, between two star lines.
constexpr const char* kIndexLines[] = {
    "* ",
    "* Index:",
    "* ",
    "* Summary",
    "* S01. System",
    "* S02. HotSync\xAE",
    "* S03. Quillmere\xAE",
    "* S04. Dependencies",
    "* S05. Outlook",
    "* S06. SchedulePlus",
    "* S07. Profiles",
    "* S08. Palm Users",
    "* S09. QMR Controls",
    "* S10. Registry",
    "* ",
};

// Labels are padded so that the values line up. A 20-byte label such as "Palm Data Directory:"
// gets 6 blanks to reach column 26.
std::string Labelled(const char* label, const std::string& value) {
  std::string text = label;
  PadToColumn(&text, kLabelColumn);
  return text + value;
}

// The first key of the list whose "Path" reads without error.
std::string ProductFolder() {
  const std::pair<HKEY, const char*> keys[] = {{HKEY_LOCAL_MACHINE, kProductKey},
                                               {HKEY_CURRENT_USER, kProductKey},
                                               {HKEY_LOCAL_MACHINE, kProductKeyOld},
                                               {HKEY_CURRENT_USER, kProductKeyOld}};
  // The return code decides, not the text, so a key whose value reads as empty still ends the
  // search. If no key can be read, the result is empty.
  std::string folder;
  for (const auto& [root, key] : keys)
    if (ReadRegistryString(root, key, "Path", &folder) == ERROR_SUCCESS) return folder;
  return std::string();
}

// The file version comes first and the product version in parentheses. If both are empty the
// result is " ()".
std::string VersionText(const CQMRFileInfo& info) {
  return info.m_fileVersion + " (" + info.m_productVersion + ")";
}

}  // namespace

CQMRAnalyzeSummary::CQMRAnalyzeSummary(int32_t section) {
  QMR_TRACE("CQMRAnalyzeSummary::CQMRAnalyzeSummary");
  m_section = section;
}

int32_t CQMRAnalyzeSummary::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeSummary::Repair");
  return 0;
}

int32_t CQMRAnalyzeSummary::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeSummary::Analyze");
  m_replyList = list;
  // The index and the section heading are two summary entries. AddHeading would not do here,
  // because it creates a remark, and the report prints remarks after the summaries.
  CQMRReply* index = AddSummary(kStarLine);
  for (const char* line : kIndexLines) index->AddLine(line);
  index->AddLine(kStarLine);
  CQMRReply* heading = AddSummary(kStarLine);
  heading->AddLine("* Summary");
  heading->AddLine(kStarLine);
  GetVersionInfo();
  return 0;
}

void CQMRAnalyzeSummary::GetVersionInfo() {
  QMR_TRACE("CQMRAnalyzeSummary::GetVersionInfo");
  const std::string productFolder = ProductFolder();
  const HotSyncLocation location = ReadHotSyncLocation();

  CPsPath configuration(productFolder);
  configuration.Append("Brenlow.exe");
  CQMRFileInfo product;
  product.GetFileInfo(configuration.Text());
  // This entry is kept and extended further down, after other entries may have been added. The
  // pointer stays good because the list stores pointers to its entries, not the entries
  // themselves.
  CQMRReply* summary = AddSummary(Labelled("Quillmere\xAE Version:", VersionText(product)));

  CPsPath program(location.hotSyncPath);
  // Both the version lookup and the folder line below use this path, so arguments have to go
  // before either of them.
  program.StripArguments();
  CQMRFileInfo hotSync;
  hotSync.GetFileInfo(program.Text());
  // The error becomes an entry of its own. The version line is still added to the summary,
  // whatever the outcome.
  if (IsVersionBefore(hotSync.m_fileVersion, "2.0")) AddError("HotSync\xAE version is before 2.0");
  summary->AddLine(Labelled("HotSync\xAE Version:", VersionText(hotSync)));
  summary->AddLine(Labelled("Quillmere Directory:", productFolder));
  summary->AddLine(Labelled("Palm Directory:", program.GetFolderPart()));
  summary->AddLine(Labelled("Palm Data Directory:", location.palmDataDirectory));
}

}  // namespace qm
