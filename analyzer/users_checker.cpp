// The handheld users and control-file checkers. A user library that cannot be bound leaves the
// user list with its headings; a control file that cannot be read shows a fresh control's
// values. No step stops the analysis.
#include "analyzer/users_checker.h"

#include <cstdio>

#include "analyzer/call_tracker.h"
#include "analyzer/listing.h"
#include "analyzer/text_ops.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/user_data_lib.h"
#include "platform/crt/win_timezone.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"

namespace qm {

namespace {

// The databases in the order they are reported.
constexpr uint32_t kReportedCreators[] = {FourCC("date"), FourCC("addr"), FourCC("todo"), FourCC("memo")};

}  // namespace

// ---- S08 -----------------------------------------------------------------------------------

CQMRAnalyzeUsers::CQMRAnalyzeUsers(int32_t section) {
  QMR_TRACE("CQMRAnalyzeUsers::CQMRAnalyzeUsers");
  m_section = section;
}

int32_t CQMRAnalyzeUsers::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeUsers::Repair");
  return 0;
}

int32_t CQMRAnalyzeUsers::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeUsers::Analyze");
  // The list is stored first because the calls that add headings, summaries and remarks are not
  // given one.
  m_replyList = list;
  AddHeading("* S08. Palm Users");
  GetUserInfo();
  return 0;
}

// The value -1 is what GetUserInfo passes when no permanent preference could be read. These
// numbers start at 0 and differ from the sync methods in ShowControl, where 1 is "Synchronize" and
// 5 is "Do Nothing".
void CQMRAnalyzeUsers::UsaActionToString(int32_t action, std::string* text) {
  QMR_TRACE("CQMRAnalyzeUsers::UsaActionToString");
  switch (action) {
    case 0:
      *text = "Synchronize";
      break;
    case 1:
      *text = "PC To HH";
      break;
    case 2:
      *text = "HH To PC";
      break;
    case 3:
      *text = "Do Nothing";
      break;
    case -1:
      *text = "Default";
      break;
    default:
      *text = "?????";
      break;
  }
}

// The four names are padded to 12 characters, so that the colons and actions after them line up in
// the report. Any other creator is shown as its four-character code.
void CQMRAnalyzeUsers::PalmCreatorToString(uint32_t creator, std::string* text) {
  QMR_TRACE("CQMRAnalyzeUsers::PalmCreatorToString");
  if (creator == FourCC("addr"))
    *text = "Address Book";
  else if (creator == FourCC("date"))
    *text = "Date Book   ";
  else if (creator == FourCC("memo"))
    *text = "Memo Pad    ";
  else if (creator == FourCC("todo"))
    *text = "To Do list  ";
  else
    *text = FourCCText(creator);
}

// Writes the user list to both the summary and the remark, then one remark for each user's data
// files. The headings are added before the library is bound, so they stand even when no library
// can be loaded.
void CQMRAnalyzeUsers::GetUserInfo() {
  QMR_TRACE("CQMRAnalyzeUsers::GetUserInfo");
  const std::string currentUser = RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentUser");
  const std::string currentFolder = RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder");
  const std::string vendorFolder = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path");
  const std::string productFolder = RegReadString(HKEY_CURRENT_USER, kProductKey, "Path");

  const std::string current =
      "Current QMR User:         \"" + currentUser + "\" in " + JoinedPath(vendorFolder, currentFolder);
  AddSummary(current);
  AddRemark(current);
  CQMRReply* summary = AddSummary("Palm User List:");
  CQMRReply* remark = AddRemark("Palm User List from Users.dat");

  // The product folder's copy first, else the HotSync installation's own.
  CPsUserDataLib library;
  if (!library.BindUserDataLibrary(productFolder)) {
    // A failed bind is followed by Unload before the library object is tried with the other folder
    // or given up.
    library.Unload();
    if (!library.BindUserDataLibrary(vendorFolder)) {
      library.Unload();
      return;
    }
  }
  // The list is identical in the summary and the remark, so its lines go through this one helper.
  auto both = [&](const std::string& line, int32_t indent) {
    summary->AddLine(line, indent);
    remark->AddLine(line, indent);
  };
  const int16_t count = int16_t(library.GetUserCount());
  struct User {
    std::string name, folder;
  };
  std::vector<User> users;
  for (int16_t index = 0; index < count; ++index) {
    // The results of the next three calls are not examined, so the id and texts start from defined
    // values.
    uint32_t id = 0;
    std::string name, directory;
    library.GetUserID(index, &id);
    library.GetUserName(id, &name);
    library.GetUserDirectory(id, &directory);
    // The folder is kept with the name for the second pass below, which then needs nothing more
    // from the library.
    users.push_back({name, JoinedPath(vendorFolder, directory)});
    char line[1024];
    // The id is printed as a signed number, so 0xFFFFFFFF appears as -1. A line longer than the
    // buffer is cut, not overrun.
    std::snprintf(line, sizeof line, "User: %ld \"%s\" in %s", long(int32_t(id)), name.c_str(),
                  users.back().folder.c_str());
    both(line, 2);
    for (uint32_t creator : kReportedCreators) {
      int32_t permanent = -1, temporary = 0;
      // A nonzero status sets the value back to -1, so the line reads "Default" even if the call
      // had changed it.
      if (library.GetUserPermSyncPreferences(id, creator, &permanent) != 0) permanent = -1;
      std::string creatorName, actionName, temporaryText;
      PalmCreatorToString(creator, &creatorName);
      UsaActionToString(permanent, &actionName);
      // A temporary preference is shown only when there is one, in parentheses after the permanent
      // one: "Date Book   : Synchronize (PC To HH)".
      if (library.GetUserTempSyncPreferences(id, creator, &temporary) == 0) {
        UsaActionToString(temporary, &temporaryText);
        temporaryText = "(" + temporaryText + ")";
      }
      both(creatorName + ": " + actionName + " " + temporaryText, 4);
    }
  }
  // The files are listed in a pass of their own so that the entries follow the complete user list.
  // They go to the remarks only, not to the summary.
  for (const User& user : users) {
    CQMRReply* entry = AddRemark("Data files for \"" + user.name + "\" in " + user.folder);
    ReportUserDataFiles(user.folder, entry);
  }
  library.Unload();
}

// Lists a folder and, by calling itself, its subfolders. m_indent carries the depth between calls:
// it is 0 only in the outermost one, which writes the column headings, and each level adds 2, so a
// user's own files stand at 2 and those of a subfolder at 4.
void CQMRAnalyzeUsers::ReportUserDataFiles(const std::string& folder, CQMRReply* entry) {
  QMR_TRACE("CQMRAnalyzeUsers::ReportUserDataFiles");
  if (m_indent == 0) {
    entry->AddLine(" ", 0);
    entry->AddLine("                                 Last Modified    Size", 0);
  }
  m_indent += 2;
  ForEachMatchingEntry(folder, "*.*", [&](const WIN32_FIND_DATA& data) {
    const std::string name = data.cFileName;
    // A link is listed as an entry and never followed (its attributes mark it).
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // The subfolder's name is written before the recursion, so that its contents follow beneath
      // it, two columns further in.
      entry->AddLine(name, m_indent);
      ReportUserDataFiles(JoinedPath(folder, name), entry);
      return;
    }
    entry->AddLine(ListingLine(data, std::string()), m_indent);
  });
  // The indent must return to its earlier value: the rest of the parent folder uses it, and the
  // next user gets column headings only if it is back at 0.
  m_indent = m_indent >= 2 ? m_indent - 2 : 0;
}

// ---- S09 -----------------------------------------------------------------------------------

CQMRAnalyzeControls::CQMRAnalyzeControls(int32_t section) {
  QMR_TRACE("CQMRAnalyzeControls::CQMRAnalyzeControls");
  m_section = section;
}

int32_t CQMRAnalyzeControls::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeControls::Repair");
  return 0;
}

int32_t CQMRAnalyzeControls::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeControls::Analyze");
  m_replyList = list;
  AddHeading("* S09. QMR Controls");
  AddSummary("Quillmere\xAE Controls for Current User");
  AddRemark("Quillmere\xAE Controls for Current User");
  // The load's status is not examined: a file that cannot be read shows a fresh control.
  auto user = std::make_unique<CPsUserCtrl>();
  user->LoadForCurrentUser();
  // This order sets the order of the report: Address Book, Date Book, To Do List, Memo Pad. A kind
  // without a control is passed over.
  for (int32_t kind : {2, 1, 4, 8})
    if (const CPsCtrl* control = user->GetCtrl(kind)) ShowControl(*control);
  return 0;
}

// Turns the control's numbers into words and writes the same lines to the summary and the remark.
// Codes outside the known ones get a text of their own, so a control with odd values is still
// shown.
void CQMRAnalyzeControls::ShowControl(const CPsCtrl& control) {
  QMR_TRACE("CQMRAnalyzeControls::ShowControl");
  const char* kind = control.m_conduitType == 1   ? "Date Book"
                     : control.m_conduitType == 2 ? "Address Book"
                     : control.m_conduitType == 4 ? "To Do List"
                     : control.m_conduitType == 8 ? "Memo Pad"
                                                  : "";
  const uint32_t code = control.m_storeCode;
  const char* store = code == kStoreNone            ? "None"
                      : code == kStoreNotConfigured ? "Not Configured"
                      : code == kStoreOutlook       ? "Outlook"
                      : code == kStoreSchedPlus     ? "Schedule+"
                                                    : "Unknown KIND";
  const char* kMethods[] = {"Synchronize", "Desktop Updates Handheld", "Handheld Updates Desktop",
                            "Re-Synchronize", "Do Nothing"};
  const int32_t method = control.m_syncMethod;
  // Methods count from 1 and the table from 0, so 3 gives "Handheld Updates Desktop". The range
  // test comes before the lookup and keeps 0 or 6 from reading outside the table.
  const char* methodText = method >= 1 && method <= 5 ? kMethods[method - 1] : "Unknown Method";

  CQMRReply* summary = AddSummary(std::string("  ") + kind);
  CQMRReply* remark = AddRemark(std::string("  ") + kind);
  auto both = [&](const std::string& line) {
    summary->AddLine(line, 4);
    remark->AddLine(line, 4);
  };
  both(std::string(store) + " -- " + methodText);
  const CPsDataStore* first = control.GetDataStore(0);
  const CPsDataStore* second = control.GetDataStore(1);
  // Either store may be null or have an empty reference; its line is then left out.
  if (first && !first->m_ref.empty()) both("DataStore: " + first->m_ref);
  if (second && !second->m_ref.empty()) both("Public:    " + second->m_ref);
}

}  // namespace qm
