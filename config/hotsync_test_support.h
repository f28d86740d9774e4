// What the runs of the configuration program between real HotSyncs compare: per conduit, its name
// in HotSync.exe's summary, its handheld database and the mail store's folder it synchronises
// with, and the names of the records on either side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"

namespace qm::config {

struct ConduitSides {
  size_t slot;           // its control's place: Address Book, Date Book, To Do List, Memo Pad
  const char* summary;   // its name in HotSync.exe's summary
  const char* database;  // on the handheld
  int folderKind;        // the mail store's default folder
  int offBox;            // its switch-off box on the Options page
};

// The conduits that move records end to end today. A conduit that lands is one row more.
inline constexpr ConduitSides kWorkingConduits[] = {
    {0, "QMR Address Book", "AddressDB", mail::kFolderContacts, 1214},
    {1, "QMR Date Book", "DatebookDB", mail::kFolderCalendar, 1215},
    {2, "QMR To Do List", "ToDoDB", mail::kFolderTasks, 1217},
    {3, "QMR Memo Pad", "MemoDB", mail::kFolderNotes, 1216},
};

// Whether the conduit of a control slot is in the table.
inline bool IsWorking(size_t slot) {
  for (const ConduitSides& c : kWorkingConduits)
    if (c.slot == slot) return true;
  return false;
}

inline std::string HandheldDatabaseFile(const std::string& database) {
  return handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), database);
}

// The database file as it lies on the handheld, to tell whether a HotSync touched it.
inline std::string HandheldDatabaseBytes(const std::string& database) {
  std::ifstream in(HandheldDatabaseFile(database), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name of each live record of a handheld database: "First Last", the description, or the
// memo's first line.
inline std::multiset<std::string> HandheldNames(const std::string& database) {
  handheld::HandheldDatabase db;
  std::multiset<std::string> names;
  if (handheld::LoadHandheldDatabase(HandheldDatabaseFile(database), &db) != handheld::PdbStatus::kOk)
    return names;
  for (const auto& rec : db.records) {
    if (rec.attributes & handheld::kAttrDeleted) continue;
    if (database == "AddressDB") {
      handheld::AddressRecord a;
      if (handheld::UnpackAddress(rec.data, &a))
        names.insert(a.fields[handheld::kAddrFirstName] + " " + a.fields[handheld::kAddrName]);
    } else if (database == "DatebookDB") {
      handheld::DatebookRecord d;
      if (handheld::UnpackDatebook(rec.data, &d)) names.insert(d.description);
    } else if (database == "ToDoDB") {
      handheld::ToDoRecord t;
      if (handheld::UnpackToDo(rec.data, &t)) names.insert(t.description);
    } else {
      std::string body;
      if (handheld::UnpackMemo(rec.data, &body)) names.insert(body.substr(0, body.find('\n')));
    }
  }
  return names;
}

// The names (display name of a contact, else the subject) of the items of the default store's
// folder of a kind, or of the folder `name` beside it.
inline std::multiset<std::string> DesktopNames(int folderKind, const std::string& name = {}) {
  std::multiset<std::string> names;
  HRESULT hr = S_OK;
  for (const mail::StoreInfo& info : mail::ListStores(mail::DefaultProfile())) {
    if (!info.isDefault) continue;
    auto store = mail::OpenStore(info, &hr);
    if (!store) continue;
    int64_t folder = store->MetaInt("default." + std::to_string(folderKind));
    mail::ObjRow row;
    if (!name.empty()) folder = store->GetObject(folder, &row) ? store->FindChildFolder(row.parent, name) : 0;
    // A note has no subject of its own: it is named by the first line of its text.
    const ULONG tag = folderKind == mail::kFolderContacts ? PR_DISPLAY_NAME
                      : folderKind == mail::kFolderNotes  ? PR_BODY
                                                          : PR_SUBJECT;
    for (const mail::ObjRow& item :
         folder ? store->Children(folder, mail::kMessage) : std::vector<mail::ObjRow>{}) {
      mail::PropMap props = store->LoadProps(item.id);
      auto found = props.find(PROP_ID(tag));
      if (found == props.end()) continue;
      const std::string& text = found->second.s;
      names.insert(tag == PR_BODY ? text.substr(0, text.find_first_of("\r\n")) : text);
    }
  }
  mail::CloseStores();
  return names;
}

// Whether a HotSync summary has the conduit's line, ending in success.
inline bool SyncedOk(const std::string& summary, const char* conduit) {
  const size_t at = summary.find(std::string(conduit) + ": ");
  if (at == std::string::npos) return false;
  const std::string line = summary.substr(at, summary.find('\n', at) - at);
  return line.size() >= 6 && line.compare(line.size() - 6, 6, "OK (0)") == 0;
}

// The record names on both sides of each working conduit, in table order.
struct BothSides {
  std::multiset<std::string> handheld, desktop;
};
inline std::vector<BothSides> WorkingConduitSides() {
  std::vector<BothSides> sides;
  for (const ConduitSides& c : kWorkingConduits)
    sides.push_back({HandheldNames(c.database), DesktopNames(c.folderKind)});
  return sides;
}

// After a HotSync: each working conduit's line in the summary tells of success, and every record
// that either side held before (`before`, from WorkingConduitSides) is on the other side too.
inline void ExpectRecordsCrossedBothWays(const std::vector<BothSides>& before, const std::string& summary) {
  const std::vector<BothSides> after = WorkingConduitSides();
  for (size_t i = 0; i < std::size(kWorkingConduits) && i < before.size(); ++i) {
    const ConduitSides& c = kWorkingConduits[i];
    SCOPED_TRACE(c.summary);
    EXPECT_FALSE(before[i].handheld.empty());
    EXPECT_FALSE(before[i].desktop.empty());
    EXPECT_TRUE(SyncedOk(summary, c.summary)) << summary;
    for (const std::string& name : before[i].desktop) EXPECT_TRUE(after[i].handheld.count(name)) << name;
    for (const std::string& name : before[i].handheld) EXPECT_TRUE(after[i].desktop.count(name)) << name;
  }
}

// What `qm-mail` prints; `ok` tells whether it ended with 0.
inline std::string MailTool(const std::string& args, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = popen((std::string(QM_BIN_DIR) + "/qm-mail " + args + " 2>&1").c_str(), "r");
  char buffer[512];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pipe ? pclose(pipe) : -1;
  if (ok) *ok = status == 0;
  return out;
}

}  // namespace qm::config
