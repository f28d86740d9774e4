// Several processes over one machine: the tool's saves and ours meet, a writer killed mid-save
// leaves an intact store, and a running client program is found from another process.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/mailclient/mail_test_util.h"
#include "platform/mailclient/member_map.h"
#include "platform/mailclient/running.h"
#include "platform/mailclient/store_vfs.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_modules.h"
#include "platform/win32/win_registry.h"

namespace qm::mail::testing {
namespace {

class ProcessTest : public MailTest {
 protected:
  // Runs the tool and expects it to fail with `message` in what it prints.
  void ExpectFailure(const std::string& args, const std::string& message) {
    SCOPED_TRACE(args);
    int status = 0;
    const std::string out = RunTool(args, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find(message), std::string::npos) << out;
    EXPECT_EQ(out.find("0x00000000"), std::string::npos) << out;
  }
  // A connection of its own to the store's database, as another program has one; it waits up to
  // ten seconds for a lock. Null when the file cannot be opened.
  sqlite3* OpenBeside() {
    sqlite3* db = nullptr;
    if (sqlite3_open((MailFolder() + "/" + store_.file).c_str(), &db) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    return db;
  }
};

TEST_F(ProcessTest, VersionIsSetEverywhereAtOnce) {
  // The program the class registration names, as the installer leaves it.
  ASSERT_EQ(
      qm::RegWriteString(HKEY_CLASSES_ROOT, "CLSID\\{0006F033-0000-0000-C000-000000000046}\\LocalServer32",
                         "", "C:\\Mail\\OUTLOOK.EXE"),
      ERROR_SUCCESS);
  PutFile("C:\\Mail\\OUTLOOK.EXE", "");
  ASSERT_EQ(RunTool("version 8.5.0.5104"), "");
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSize("C:\\Mail\\OUTLOOK.EXE", &handle);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfo("C:\\Mail\\OUTLOOK.EXE", handle, size, block.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValue(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length));
  EXPECT_EQ(info->dwFileVersionMS, 0x80005u);
  EXPECT_EQ(info->dwFileVersionLS, 5104u);
  EXPECT_EQ(Text(app_.Get(), "Version"), "8.5.0.5104");
  EXPECT_EQ(RotDisplayName(ClientVersionWord()), "!{0006F033-0000-0000-C000-000000000046}");
  EXPECT_TRUE(SetClientVersion("9.0.0.4201"));
  EXPECT_EQ(Text(app_.Get(), "Version"), "9.0.0.4201");
}

TEST_F(ProcessTest, TwoProcessesSeeEachOthersSaves) {
  int status = 0;
  std::string eid =
      RunTool("add contact contacts FirstName=Jo LastName=Smith \"EMail1Address=jo@x.org\"", &status);
  ASSERT_EQ(status, 0) << eid;
  eid.erase(eid.find_last_not_of("\n") + 1);
  ComPtr<IMessage> msg = OpenMessage(Bytes(eid));
  LPSPropValue name = nullptr;
  ASSERT_EQ(HrGetOneProp(msg.Get(), 0x3A11001E, &name), S_OK);
  EXPECT_STREQ(name->Value.lpszA, "Smith");
  MAPIFreeBuffer(name);

  // Ours, shown by the tool in its own process.
  ComPtr<IDispatch> task = NewItem(kTaskItem);
  ASSERT_EQ(PutValue(task.Get(), "Subject", VarText("From the test")), S_OK);
  Method(task.Get(), "Save");
  std::string shown = RunTool("show " + Text(task.Get(), "EntryID"));
  EXPECT_NE(shown.find("0x0037001E               \"From the test\""), std::string::npos) << shown;

  // The tool changes it; we read the change.
  ASSERT_EQ(RunTool("change " + Text(task.Get(), "EntryID") + " Status=2", &status), "");
  ComPtr<IDispatch> again =
      Obj(ns_.Get(), "GetItemFromID", {VarText(Text(task.Get(), "EntryID")), VarMissing()});
  EXPECT_EQ(Long(again.Get(), "Status"), 2);
}

// Losing the client's own records ("client.db") loses no item: init finds the store file and
// attaches it again, with the same entry ids. A file that is not a store is refused and kept, and
// nothing is listed as if the store were there.
TEST_F(ProcessTest, InitReattachesTheStoreAfterTheClientRecordsAreLost) {
  int status = 0;
  std::string eid = RunTool("add note notes Body=kept", &status);
  ASSERT_EQ(status, 0) << eid;
  eid.erase(eid.find_last_not_of("\n") + 1);
  session_.Reset();
  ns_.Reset();
  app_.Reset();
  CloseStores();
  const std::string mail = MailFolder();
  for (const char* f : {"client.db", "client.db-wal", "client.db-shm"}) std::remove((mail + "/" + f).c_str());

  EXPECT_NE(RunTool("init", &status).find("store \"Personal Folders\""), std::string::npos);
  EXPECT_EQ(status, 0);
  std::string items = RunTool("items notes", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(items.find(eid), std::string::npos) << items;
  EXPECT_NE(items.find("IPM.StickyNote   kept"), std::string::npos)
      << "a note is named by its text: " << items;
  std::string folders = RunTool("folders", &status);
  EXPECT_EQ(status, 0);
  size_t first = folders.find("\\Notes ");
  EXPECT_NE(first, std::string::npos) << folders;
  EXPECT_EQ(folders.find("\\Notes ", first + 1), std::string::npos) << folders;  // one tree, not two

  // A store file that is not a store: init and folders fail naming it; the file stays as it was.
  for (const char* f : {"client.db", "client.db-wal", "client.db-shm", "personal.db-wal", "personal.db-shm"})
    std::remove((mail + "/" + f).c_str());
  ASSERT_TRUE(ReplaceHostFileAtomically(mail + "/personal.db", "not a store"));
  std::string out = RunTool("init", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("personal.db failed: the store is damaged"), std::string::npos) << out;
  out = RunTool("folders", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("the profile has no store"), std::string::npos) << out;
  std::ifstream in(mail + "/personal.db", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a store");
}

// New stores are made with small pages: a commit writes fewer bytes to the log and a checkpoint
// fewer to sync. A store file made with other pages keeps them and takes saves as before.
TEST_F(ProcessTest, NewStoresHaveSmallPagesAndOlderFilesKeepTheirs) {
  auto sql = [](const std::string& path, const std::string& text) {
    sqlite3* db = nullptr;
    std::string out = "<error>";
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* s = nullptr;
      const char* rest = text.c_str();
      out.clear();
      while (*rest && sqlite3_prepare_v2(db, rest, -1, &s, &rest) == SQLITE_OK && s) {
        if (sqlite3_step(s) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
      }
    }
    sqlite3_close(db);
    return out;
  };
  const std::string mail = MailFolder();
  EXPECT_EQ(sql(mail + "/" + store_.file, "PRAGMA page_size"), "1024");

  // A copy of the store with larger pages and without its recorded id, attached as a second store.
  sql(mail + "/" + store_.file, "VACUUM INTO '" + mail + "/older.db'");
  EXPECT_EQ(sql(mail + "/older.db",
                "PRAGMA journal_mode=DELETE; PRAGMA page_size=4096; VACUUM; PRAGMA journal_mode=WAL;"
                "DELETE FROM meta WHERE key = 'uid'; PRAGMA page_size"),
            "4096");
  StoreInfo request, older;
  request.profile = store_.profile;
  request.displayName = "Older";
  request.file = "older.db";
  ASSERT_EQ(CreateStore(request, &older), S_OK);
  HRESULT hr = E_FAIL;
  std::shared_ptr<CStore> store = OpenStore(older, &hr);
  ASSERT_EQ(hr, S_OK);
  const int64_t notes = store->MetaInt("default." + std::to_string(kFolderNotes));
  ASSERT_NE(notes, 0);
  int64_t id = 0;
  PropMap props;
  props[PROP_ID(PR_BODY)] = Prop::Text(PR_BODY, std::string(5000, 'x'));
  ASSERT_EQ(store->Save(kMessage, notes, 0, &id, props, {}), S_OK);
  EXPECT_EQ(sql(mail + "/older.db", "PRAGMA page_size"), "4096");
  EXPECT_EQ(sql(mail + "/older.db", "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(sql(mail + "/older.db", "SELECT length(value) FROM props WHERE obj = " + std::to_string(id) +
                                        " AND id = " + std::to_string(PROP_ID(PR_BODY))),
            "5000");
}

// add-folder makes a folder of the kind asked for under a folder path; a second one of the same
// name, an unknown kind or parent are refused.
TEST_F(ProcessTest, AddFolderMakesAFolderOfAKind) {
  int status = 0;
  std::string eid = RunTool("add-folder tasks '\\Personal Folders' 'Tasks 2'", &status);
  ASSERT_EQ(status, 0) << eid;
  std::string folders = RunTool("folders", &status);
  EXPECT_NE(folders.find("\\Personal Folders\\Tasks 2"), std::string::npos) << folders;
  EXPECT_NE(folders.find("IPF.Task"), std::string::npos) << folders;
  EXPECT_NE(folders.find(eid.substr(0, eid.find('\n'))), std::string::npos) << folders;
  for (const char* bad : {"add-folder tasks '\\Personal Folders' 'Tasks 2'",
                          "add-folder task '\\Personal Folders' X", "add-folder tasks '\\Nowhere' X"}) {
    RunTool(bad, &status);
    EXPECT_NE(status, 0) << bad;
  }
}

// Failures say what failed: the client's own description, never a bare code.
TEST_F(ProcessTest, FailuresNameTheirCause) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"change 0011223344 Subject=x", "GetItemFromID failed: The entry id is not valid."},
      {"delete 00000000AE5122C06A24824ED5CD2823733E8624020D00000000000000", "GetItemFromID failed"},
      {"items \\\\Nope", "The folder was not found."},
  };
  for (const Case& c : cases) ExpectFailure(c.args, c.message);
  session_.Reset();
  ns_.Reset();
  app_.Reset();
  CloseStores();
  std::remove((MailFolder() + "/personal.db").c_str());
  int status = 0;
  std::string out = RunTool("folders", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("personal.db failed: not found"), std::string::npos) << out;
}

// A value its property cannot hold is refused with the member's name; no item is saved.
TEST_F(ProcessTest, ToolRefusesValuesItsPropertiesCannotHold) {
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"add appointment Start=2023-02-29", "Start must be a real date YYYY-MM-DD [HH:MM[:SS]]: 2023-02-29"},
      {"add appointment 'Start=2023-04-31 10:00'", "Start must be a real date"},
      {"add appointment Start=2024-05-01x", "Start must be a real date"},
      {"add appointment 'Start=2024-05-01 10:00' 'End=2024-05-01 09:00'",
       "the appointment's End is before its Start"},
      {"add task Importance=4294967297",
       "Importance must be a whole number -2147483648 to 2147483647: 4294967297"},
      {"add task Importance=high", "Importance must be a whole number"},
      {"add appointment ReminderSet=maybe", "ReminderSet must be true or false (1 or 0): maybe"},
      {"add appointment Recurrence.Interval=99999999999", "Recurrence.Interval must be a whole number"},
      // Members whose values are a closed set.
      {"add task Status=-1", "Status takes a value from 0 to 4, not -1."},
      {"add task Status=7", "Status takes a value from 0 to 4, not 7."},
      {"add task Importance=7", "Importance takes a value from 0 to 2, not 7."},
      {"add task PercentComplete=100.5", "PercentComplete takes a value from 0 to 100, not 100.5."},
      {"add appointment BusyStatus=4", "BusyStatus takes a value from 0 to 3"},
      {"add contact Sensitivity=-1", "Sensitivity takes a value from 0 to 3"},
      {"add contact SelectedMailingAddress=4", "SelectedMailingAddress takes a value from 0 to 3"},
      {"add note Color=5", "Color takes a value from 0 to 4"},
  };
  for (const Case& c : cases) ExpectFailure(c.args, c.message);
  for (int folder : {kFolderCalendar, kFolderTasks, kFolderContacts, kFolderNotes}) {
    ComPtr<IDispatch> items = Obj(DefaultFolder(folder).Get(), "Items");
    EXPECT_EQ(Long(items.Get(), "Count"), 0) << folder;
  }
}

// The ends of a closed range are values like any other.
TEST_F(ProcessTest, ToolTakesTheEndsOfClosedRanges) {
  int status = 0;
  const std::string out = RunTool("add task Status=4 Importance=0 PercentComplete=100", &status);
  ASSERT_EQ(status, 0) << out;
  ComPtr<IDispatch> items = Obj(DefaultFolder(kFolderTasks).Get(), "Items");
  ComPtr<IDispatch> task = Obj(items.Get(), "Item", {VarLong(1)});
  EXPECT_EQ(Long(task.Get(), "Status"), 4);
  EXPECT_EQ(Long(task.Get(), "Importance"), 0);
}

// A series without a folder goes to the calendar, as the usage says.
TEST_F(ProcessTest, SeriesWithoutAFolderGoesToTheCalendar) {
  int status = 0;
  const std::string out = RunTool(
      "series Subject=Standup 'Start=2024-05-06 09:00' 'End=2024-05-06 09:15' Recurrence.RecurrenceType=0 "
      "Recurrence.Occurrences=3",
      &status);
  ASSERT_EQ(status, 0) << out;
  ComPtr<IDispatch> items = Obj(DefaultFolder(kFolderCalendar).Get(), "Items");
  ASSERT_EQ(Long(items.Get(), "Count"), 1);
  ComPtr<IDispatch> series = Obj(items.Get(), "Item", {VarLong(1)});
  EXPECT_EQ(Text(series.Get(), "Subject"), "Standup");
  EXPECT_EQ(Long(series.Get(), "IsRecurring"), -1);
}

// A store page that cannot be read makes the listings fail with the store file's name; they
// never show folders or items without names as if nothing were wrong.
TEST_F(ProcessTest, DamagedStorePageFailsTheListingsNamingTheFile) {
  for (const char* subject : {"one", "two"}) {
    int status = 0;
    RunTool(std::string("add note Body=") + subject, &status);
    ASSERT_EQ(status, 0);
  }
  session_.Reset();
  ns_.Reset();
  app_.Reset();
  CloseStores();
  const std::string file = MailFolder() + "/personal.db";
  // The top pages of the property table and its indexes are overwritten; the rest stays.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  std::vector<int64_t> pages;
  int64_t pageSize = 0;
  {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) pageSize = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE tbl_name = 'props' AND rootpage > 0", -1,
                       &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  ASSERT_GT(pageSize, 0);
  ASSERT_FALSE(pages.empty());
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    const std::string junk(static_cast<size_t>(pageSize), '\x5A');
    for (int64_t page : pages) {
      f.seekp((page - 1) * pageSize);
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
  }
  for (const char* args : {"folders", "items notes"}) {
    SCOPED_TRACE(args);
    int status = 0;
    const std::string out = RunTool(args, &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find(file), std::string::npos) << out;
    EXPECT_NE(out.find("damaged"), std::string::npos) << out;
  }
}

// The terminal speaks UTF-8, the store Windows-1252: the tool stores "Çelik" as C7 and shows it
// as typed; a character Windows-1252 cannot hold is refused before anything is saved.
TEST_F(ProcessTest, ToolShowsAndAcceptsNonAsciiTextInUtf8) {
  int status = 0;
  std::string eid = RunTool(
      "add task tasks 'Subject=\xC3\x87"
      "elik \xE2\x82\xAC'",
      &status);
  ASSERT_EQ(status, 0) << eid;
  eid.erase(eid.find_last_not_of("\n") + 1);
  ComPtr<IMessage> msg = OpenMessage(Bytes(eid));
  LPSPropValue subject = nullptr;
  ASSERT_EQ(HrGetOneProp(msg.Get(), PR_SUBJECT, &subject), S_OK);
  EXPECT_STREQ(subject->Value.lpszA,
               "\xC7"
               "elik \x80");
  MAPIFreeBuffer(subject);
  std::string shown = RunTool("items tasks");
  EXPECT_NE(shown.find("\xC3\x87"
                       "elik \xE2\x82\xAC\n"),
            std::string::npos)
      << shown;

  shown = RunTool("add task tasks 'Subject=\xE4\xB8\xAD'", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(shown.find("qm-mail: argument 4 (Subject=?): the character U+4E2D has no Windows-1252 form"),
            std::string::npos)
      << shown;
  std::string listed = RunTool("items tasks");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
}

// Fault switches set by another process (a test between two HotSyncs) reach a client that runs
// on, at its next call, however soon after its last look; and a setting is written again when
// someone else changed it since.
TEST_F(ProcessTest, SettingsWrittenElsewhereAreSeenAtOnce) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((MailFolder() + "/client.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 10000);
  const auto run = [&](const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  const auto put = [&](const std::string& value) {
    run("INSERT OR REPLACE INTO settings(name, value) VALUES(CAST('fault.x' AS BLOB), CAST('" + value +
        "' AS BLOB))");
  };
  const auto seen = [](std::string* value) { return GetSetting("fault.x", value); };
  std::string value;
  EXPECT_FALSE(seen(&value));
  // Long enough for the client's last look to be old on any file system clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_FALSE(seen(&value));

  put("1");
  ASSERT_TRUE(seen(&value));
  EXPECT_EQ(value, "1");
  put("2");  // at once, within the same clock tick as likely as not
  ASSERT_TRUE(seen(&value));
  EXPECT_EQ(value, "2");
  run("PRAGMA wal_checkpoint(TRUNCATE)");  // the log starts over
  put("3");
  ASSERT_TRUE(seen(&value));
  EXPECT_EQ(value, "3");
  run("DELETE FROM settings WHERE name = CAST('fault.x' AS BLOB)");
  EXPECT_FALSE(seen(&value));

  SetSetting("fault.x", "mine");
  put("theirs");
  SetSetting("fault.x", "mine");  // not "unchanged": the other process changed it meanwhile
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(other, "SELECT CAST(value AS TEXT) FROM settings WHERE name = CAST('fault.x' AS BLOB)",
                     -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "mine");
  sqlite3_finalize(q);
  sqlite3_close(other);
}

// A store's answers (an object's row, its properties, a folder's children and counts, store
// values) follow every commit of another connection at the next call, and this connection's own.
TEST_F(ProcessTest, StoreAnswersFollowCommitsElsewhereAtOnce) {
  HRESULT hr = S_OK;
  auto store = OpenStore(store_, &hr);
  ASSERT_TRUE(store) << std::hex << hr;
  const int64_t folder = store->MetaInt("default." + std::to_string(kFolderContacts));
  int64_t id = 0;
  ASSERT_EQ(store->Save(kMessage, folder, 0, &id, {{PROP_ID(PR_SUBJECT), Prop::Text(PR_SUBJECT, "a")}}, {}),
            S_OK);
  sqlite3* other = OpenBeside();
  ASSERT_NE(other, nullptr);
  const auto run = [&](const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  const auto subject = [&] { return store->LoadProps(id)[PROP_ID(PR_SUBJECT)].s; };
  const std::string setSubject =
      "UPDATE props SET value = CAST('%' AS BLOB) WHERE obj = " + std::to_string(id) +
      " AND id = " + std::to_string(PROP_ID(PR_SUBJECT));
  const auto put = [&](const std::string& text) {
    std::string sql = setSubject;
    run(sql.replace(sql.find('%'), 1, text));
  };

  for (int round = 0; round < 2;
       ++round) {  // asked twice before each change: the second answer is a kept one
    EXPECT_EQ(subject(), "a");
    EXPECT_TRUE(store->GetObject(id, nullptr));
  }
  put("b");
  EXPECT_EQ(subject(), "b");
  put("c");  // at once again
  EXPECT_EQ(subject(), "c");
  run("PRAGMA wal_checkpoint(TRUNCATE)");  // the log starts over
  put("d");
  EXPECT_EQ(subject(), "d");

  EXPECT_EQ(store->MetaInt("elsewhere", -1), -1);
  EXPECT_EQ(store->MetaInt("elsewhere", -1), -1);
  run("INSERT INTO meta(key, value) VALUES('elsewhere', 7)");
  EXPECT_EQ(store->MetaInt("elsewhere", -1), 7);

  const int64_t before = store->CountChildren(folder, kMessage);
  EXPECT_EQ(store->Children(folder, kMessage).size(), static_cast<size_t>(before));
  run("DELETE FROM props WHERE obj = " + std::to_string(id) +
      "; DELETE FROM objects WHERE id = " + std::to_string(id));
  EXPECT_FALSE(store->GetObject(id, nullptr));
  EXPECT_EQ(store->CountChildren(folder, kMessage), before - 1);
  EXPECT_EQ(store->Children(folder, kMessage).size(), static_cast<size_t>(before - 1));
  EXPECT_TRUE(store->LoadProps(id).empty());

  // Our own saves are seen too.
  int64_t mine = 0;
  ASSERT_EQ(store->Save(kMessage, folder, 0, &mine, {{PROP_ID(PR_SUBJECT), Prop::Text(PR_SUBJECT, "x")}}, {}),
            S_OK);
  EXPECT_EQ(store->CountChildren(folder, kMessage), before);
  EXPECT_EQ(store->LoadProps(mine)[PROP_ID(PR_SUBJECT)].s, "x");
  ASSERT_EQ(store->Save(kMessage, folder, 0, &mine, {{PROP_ID(PR_SUBJECT), Prop::Text(PR_SUBJECT, "y")}}, {}),
            S_OK);
  EXPECT_EQ(store->LoadProps(mine)[PROP_ID(PR_SUBJECT)].s, "y");
  sqlite3_close(other);
}

// SQLite holds a shared lock on a byte of each log index for as long as its connection is open:
// it tells a process that opens the database later that the index is in use and must not be
// reset. Watching the index for commits must leave that lock alone (closing any handle of a file
// drops every lock the process holds on it), or the newcomer truncates the index under a reader.
TEST_F(ProcessTest, ConnectionsKeepTheirLockOnTheLogIndex) {
  HRESULT hr = S_OK;
  auto store = OpenStore(store_, &hr);
  ASSERT_TRUE(store) << std::hex << hr;
  store->LoadProps(store->MetaInt("root"));
  std::string setting;
  GetSetting("absent", &setting);
  for (const std::string& file : {store_.file, std::string("client.db")}) {
    SCOPED_TRACE(file);
    const std::string index = MailFolder() + "/" + file + "-shm";
    const pid_t child = fork();
    if (child == 0) {
      // Another process asks who holds the byte that marks the index as in use.
      const int fd = open(index.c_str(), O_RDWR | O_CLOEXEC);
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = 128;
      probe.l_len = 1;
      if (fd < 0 || fcntl(fd, F_GETLK, &probe) != 0) _exit(2);
      _exit(probe.l_type == F_RDLCK && probe.l_pid == getppid() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the index is not marked as in use by this process";
  }
}

// Whether a commit was this connection's own and the last one, told from the log index header
// alone: any commit elsewhere after it, or a log started over, counts as a change.
TEST_F(ProcessTest, OwnCommitIsToldApartFromEveryLaterWrite) {
  const std::string path = MailFolder() + "/" + store_.file;
  sqlite3* mine = nullptr;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &mine, SQLITE_OPEN_READWRITE, StoreVfsName()), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(mine, 10000);
  sqlite3_busy_timeout(other, 10000);
  int frames = 0;
  sqlite3_wal_hook(
      mine,
      [](void* out, sqlite3*, const char*, int n) {
        *static_cast<int*>(out) = n;
        return SQLITE_OK;
      },
      &frames);
  const auto run = [](sqlite3* db, const char* sql) {
    if (*sql) {
      EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
  };
  run(mine, "SELECT COUNT(*) FROM meta");
  CommitWatch watch;
  watch.Open(mine);
  ASSERT_TRUE(watch.Mark().valid);

  struct Case {
    const char* name;
    const char* otherBefore;
    const char* mine;
    const char* otherAfter;
    bool own;
  };
  const Case cases[] = {
      {"a commit alone", "", "INSERT OR REPLACE INTO meta VALUES('t', 1)", "", true},
      {"a commit that wrote nothing", "", "DELETE FROM meta WHERE key = 'absent'", "", true},
      {"a commit that starts the log over", "PRAGMA wal_checkpoint(PASSIVE)",
       "INSERT OR REPLACE INTO meta VALUES('t', 2)", "", true},
      {"a commit elsewhere after it", "", "INSERT OR REPLACE INTO meta VALUES('t', 3)",
       "INSERT OR REPLACE INTO meta VALUES('u', 1)", false},
      {"a commit elsewhere after one that wrote nothing", "", "DELETE FROM meta WHERE key = 'absent'",
       "INSERT OR REPLACE INTO meta VALUES('u', 2)", false},
      {"the log started over after it", "", "INSERT OR REPLACE INTO meta VALUES('t', 4)",
       "PRAGMA wal_checkpoint(TRUNCATE)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(other, c.otherBefore);
    run(mine, "BEGIN IMMEDIATE");
    const CommitMark before = watch.Mark();
    frames = 0;
    run(mine, c.mine);
    run(mine, "COMMIT");
    run(other, c.otherAfter);
    EXPECT_EQ(OnlyOwnCommitBetween(before, watch.Mark(), frames), c.own);
  }
  watch.Close();
  sqlite3_close(mine);
  sqlite3_close(other);
}

// After this connection's own saves its answers are what the database holds, and a commit of
// another connection right after one of them is seen at the next ask.
TEST_F(ProcessTest, StoreAnswersAfterOwnSavesMatchTheDatabase) {
  HRESULT hr = S_OK;
  auto store = OpenStore(store_, &hr);
  ASSERT_TRUE(store) << std::hex << hr;
  const int64_t folder = store->MetaInt("default." + std::to_string(kFolderContacts));
  const size_t count = static_cast<size_t>(store->CountChildren(folder, kMessage));
  ASSERT_EQ(store->Children(folder, kMessage).size(), count);  // both kept before the saves

  // Every kind of value, with the ones whose stored form differs from the value handed in.
  PropMap values;
  const auto put = [&](ULONG tag, Prop p) {
    p.tag = tag;
    values[PROP_ID(tag)] = std::move(p);
  };
  put(PR_SUBJECT, Prop::Text(0, "subject"));
  put(PROP_TAG(PT_STRING8, 0x6701), Prop::Text(0, ""));
  put(PROP_TAG(PT_BINARY, 0x6702), Prop::Text(0, std::string("a\0b", 3)));
  put(PROP_TAG(PT_LONG, 0x6703), Prop::Long(0, -7));
  put(PROP_TAG(PT_BOOLEAN, 0x6704), Prop::Long(0, 1));
  put(PROP_TAG(PT_DOUBLE, 0x6705), Prop::Double(0, 2.5));
  put(PROP_TAG(PT_DOUBLE, 0x6706), Prop::Double(0, std::nan("")));
  put(PROP_TAG(PT_MV_STRING8, 0x6707), Prop::List(0, {"a", "", "b"}));
  put(PROP_TAG(PT_MV_STRING8, 0x6708), Prop::List(0, {}));
  put(PROP_TAG(PT_MV_STRING8, 0x6709), Prop::List(0, {std::string("x\0y", 3), ""}));
  // Enough values that the rows do not go in with one statement.
  for (ULONG k = 0; k < 40; ++k) put(PROP_TAG(PT_LONG, 0x6750 + k), Prop::Long(0, 3 * k + 1));
  int64_t id = 0;
  ASSERT_EQ(store->Save(kMessage, folder, 0, &id, values, {}), S_OK);
  ASSERT_EQ(store->Save(kMessage, folder, 0, &id, {{PROP_ID(PR_BODY), Prop::Text(PR_BODY, "body")}},
                        {PROP_ID(PR_SUBJECT)}),
            S_OK);
  const PropMap kept = store->LoadProps(id);
  const std::vector<ObjRow> children = store->Children(folder, kMessage);
  ObjRow row;
  ASSERT_TRUE(store->GetObject(id, &row));
  EXPECT_EQ(store->CountChildren(folder, kMessage), static_cast<int64_t>(count + 1));

  CloseStores();  // a new connection reads everything from the file
  store = OpenStore(store_, &hr);
  ASSERT_TRUE(store) << std::hex << hr;
  const PropMap stored = store->LoadProps(id);
  ASSERT_EQ(kept.size(), stored.size());
  for (const auto& [pid, p] : stored) {
    SCOPED_TRACE(pid);
    ASSERT_TRUE(kept.count(pid));
    const Prop& k = kept.at(pid);
    EXPECT_EQ(k.tag, p.tag);
    EXPECT_EQ(k.i, p.i);
    EXPECT_EQ(std::memcmp(&k.d, &p.d, sizeof p.d), 0);
    EXPECT_EQ(k.s, p.s);
    EXPECT_EQ(k.mv, p.mv);
  }
  EXPECT_FALSE(stored.count(PROP_ID(PR_SUBJECT)));
  const std::vector<ObjRow> storedChildren = store->Children(folder, kMessage);
  ASSERT_EQ(children.size(), storedChildren.size());
  EXPECT_EQ(children.back().id, id);
  EXPECT_EQ(storedChildren.back().id, id);
  ObjRow storedRow;
  ASSERT_TRUE(store->GetObject(id, &storedRow));
  EXPECT_EQ(row.kind, storedRow.kind);
  EXPECT_EQ(row.parent, storedRow.parent);
  EXPECT_EQ(row.num, storedRow.num);
  EXPECT_EQ(row.status, storedRow.status);

  // Another connection's commit right after each of ours.
  sqlite3* other = OpenBeside();
  ASSERT_NE(other, nullptr);
  const auto run = [&](const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  const std::string item = std::to_string(id);
  const std::string body = std::to_string(PROP_ID(PR_BODY));
  ASSERT_EQ(store->Save(kMessage, folder, 0, &id, {{PROP_ID(PR_BODY), Prop::Text(PR_BODY, "mine")}}, {}),
            S_OK);
  run("UPDATE props SET value = CAST('theirs' AS BLOB) WHERE obj = " + item + " AND id = " + body);
  EXPECT_EQ(store->LoadProps(id)[PROP_ID(PR_BODY)].s, "theirs");

  ASSERT_EQ(store->Save(kMessage, folder, 0, &id, {{PROP_ID(PR_BODY), Prop::Text(PR_BODY, "again")}}, {}),
            S_OK);
  run("DELETE FROM props WHERE obj = " + item + "; DELETE FROM objects WHERE id = " + item);
  EXPECT_FALSE(store->GetObject(id, nullptr));
  EXPECT_TRUE(store->LoadProps(id).empty());
  EXPECT_EQ(store->CountChildren(folder, kMessage), static_cast<int64_t>(count));

  int64_t next = 0;
  ASSERT_EQ(store->Save(kMessage, folder, 0, &next, {{PROP_ID(PR_BODY), Prop::Text(PR_BODY, "new")}}, {}),
            S_OK);
  run("INSERT INTO objects(kind, parent) VALUES(" + std::to_string(kMessage) + ", " + std::to_string(folder) +
      ")");
  EXPECT_EQ(store->CountChildren(folder, kMessage), static_cast<int64_t>(count + 2));
  EXPECT_EQ(store->Children(folder, kMessage).size(), count + 2);
  sqlite3_close(other);
}

// A save writes only what changed: a value stored as it is costs no page in the log, and a save
// of a folder that changes nothing commits nothing at all.
TEST_F(ProcessTest, SavesWriteOnlyWhatChanged) {
  HRESULT hr = S_OK;
  auto store = OpenStore(store_, &hr);
  ASSERT_TRUE(store) << std::hex << hr;
  sqlite3* other = OpenBeside();
  ASSERT_NE(other, nullptr);
  // The log's length after starting it over and running |save|.
  const auto framesOf = [&](const std::function<void()>& save) {
    EXPECT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    save();
    int log = -1, done = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done), SQLITE_OK);
    return log;
  };
  const auto dataVersion = [&] {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(other, "PRAGMA data_version", -1, &q, nullptr);
    const int64_t v = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    return v;
  };

  // Large values each take pages of their own.
  PropMap big;
  for (ULONG k = 0; k < 4; ++k) {
    const ULONG tag = PROP_TAG(PT_BINARY, 0x6710 + k);
    big[PROP_ID(tag)] = Prop::Text(tag, std::string(20000, static_cast<char>('a' + k)));
  }
  big[PROP_ID(PR_SUBJECT)] = Prop::Text(PR_SUBJECT, "big");
  const int64_t folder = store->MetaInt("default." + std::to_string(kFolderNotes));
  int64_t id = 0;
  ASSERT_EQ(store->Save(kMessage, folder, 0, &id, big, {}), S_OK);
  const int same = framesOf([&] { EXPECT_EQ(store->Save(kMessage, folder, 0, &id, big, {}), S_OK); });
  EXPECT_GT(same, 0);  // the modification time is stamped all the same
  EXPECT_LE(same, 3);
  PropMap changed = big;
  Prop& first = changed.at(0x6710);
  first.s[0] = 'z';
  const int one = framesOf([&] { EXPECT_EQ(store->Save(kMessage, folder, 0, &id, changed, {}), S_OK); });
  EXPECT_GE(one, 5);
  EXPECT_EQ(store->LoadProps(id)[0x6710].s, first.s);

  int64_t sub = 0;
  ASSERT_EQ(store->CreateFolder(folder, "Sub", "IPF.StickyNote", &sub), S_OK);
  const PropMap name = {{PROP_ID(PR_DISPLAY_NAME), Prop::Text(PR_DISPLAY_NAME, "Sub")}};
  const int64_t version = dataVersion();
  ASSERT_EQ(store->Save(kFolder, folder, 0, &sub, name, {PROP_ID(PROP_TAG(PT_STRING8, 0x3004))}), S_OK);
  EXPECT_EQ(dataVersion(), version);
  ASSERT_EQ(store->Save(kFolder, folder, 0, &sub, {}, {PROP_ID(PR_CONTAINER_CLASS)}), S_OK);
  EXPECT_NE(dataVersion(), version);
  CloseStores();
  store = OpenStore(store_, &hr);
  ASSERT_TRUE(store) << std::hex << hr;
  const PropMap stored = store->LoadProps(sub);
  EXPECT_EQ(stored.count(PROP_ID(PR_CONTAINER_CLASS)), 0u);
  EXPECT_EQ(stored.at(PROP_ID(PR_DISPLAY_NAME)).s, "Sub");
  sqlite3_close(other);
}

// A save compares with what the object is known to hold, and a double known as 0 may be stored
// as a NaN (SQLite keeps one as NULL): each save here must leave the second value in the row.
TEST_F(ProcessTest, SavedDoublesReachTheRowOverKeptValues) {
  HRESULT hr = S_OK;
  auto store = OpenStore(store_, &hr);
  ASSERT_TRUE(store) << std::hex << hr;
  sqlite3* other = OpenBeside();
  ASSERT_NE(other, nullptr);
  const int64_t folder = store->MetaInt("default." + std::to_string(kFolderNotes));
  const ULONG tag = PROP_TAG(PT_DOUBLE, 0x6720);
  const double nan = std::nan("");
  const struct {
    double first, second;
    int type;  // the storage class the row must hold after the second save
  } cases[] = {{nan, 0.0, SQLITE_FLOAT},
               {0.0, nan, SQLITE_NULL},
               {-0.0, 0.0, SQLITE_FLOAT},
               {0.0, -0.0, SQLITE_FLOAT},
               {1.5, 1.5, SQLITE_FLOAT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
    int64_t id = 0;
    ASSERT_EQ(store->Save(kMessage, folder, 0, &id, {{PROP_ID(tag), Prop::Double(tag, c.first)}}, {}), S_OK);
    store->LoadProps(id);
    ASSERT_EQ(store->Save(kMessage, folder, 0, &id, {{PROP_ID(tag), Prop::Double(tag, c.second)}}, {}), S_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT value FROM props WHERE obj = ? AND id = ?", -1, &q, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(q, 1, id);
    sqlite3_bind_int64(q, 2, PROP_ID(tag));
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_type(q, 0), c.type);
    const double stored = sqlite3_column_double(q, 0);
    if (c.type == SQLITE_FLOAT) {
      EXPECT_EQ(std::memcmp(&stored, &c.second, sizeof stored), 0);
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(other);
}

TEST_F(ProcessTest, WriterKilledMidSaveLosesNothingSaved) {
  CloseStores();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c",
          ("i=0; while :; do i=$((i+1)); " + Tool() + " add note notes Body=note$i >> " + Root() +
           "/ids.txt; done")
              .c_str(),
          nullptr);
    _exit(127);
  }
  // Let several saves complete, then kill the writer wherever it is (bounded generously: each save
  // starts a program, which is slow on a loaded machine).
  for (int k = 0; k < 2400; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    FILE* f = std::fopen((Root() + "/ids.txt").c_str(), "r");
    int lines = 0;
    for (int c; f && (c = std::fgetc(f)) != EOF;) lines += c == '\n';
    if (f) std::fclose(f);
    if (lines >= 5) break;
  }
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((MailFolder() + "/" + store_.file).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  sqlite3_close(db);

  // Every id the writer printed (it prints only after a save) opens with its body.
  FILE* f = std::fopen((Root() + "/ids.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[128];
  int opened = 0;
  while (std::fgets(line, sizeof line, f)) {
    std::string hex(line);
    hex.erase(hex.find_last_not_of("\n") + 1);
    if (hex.size() != kEntryIdSize * 2) continue;  // the line being written when killed
    ComPtr<IMessage> msg = OpenMessage(Bytes(hex));
    ASSERT_TRUE(msg);
    LPSPropValue body = nullptr;
    EXPECT_EQ(HrGetOneProp(msg.Get(), PR_BODY, &body), S_OK);
    MAPIFreeBuffer(body);
    ++opened;
  }
  std::fclose(f);
  EXPECT_GE(opened, 5);
  ComPtr<IDispatch> note = NewItem(kNoteItem);  // the store still takes saves
  EXPECT_FALSE(Text(note.Get(), "EntryID").empty());
}

TEST_F(ProcessTest, ClientProgramInAnotherProcessIsFoundUntilItDies) {
  pid_t child = fork();
  if (child == 0) {
    execl((std::string(QM_BIN_DIR) + "/OUTLOOK.EXE").c_str(), "OUTLOOK.EXE", nullptr);
    _exit(127);
  }
  // The child goes whatever the test's outcome.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  // The client registers in the running-object table first and opens its window next: wait for both.
  ComPtr<IUnknown> object;
  HRESULT found = MK_E_UNAVAILABLE;
  for (int k = 0; k < 800 && found != S_OK; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (IsClientRunning()) found = GetActiveObject(CLSID_Rot9, nullptr, object.Out());
  }
  ASSERT_EQ(found, S_OK);
  ComPtr<IDispatch> app;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(app.Out())), S_OK);
  EXPECT_EQ(Text(app.Get(), "Version"), "9.0.0.4201");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  reaper.pid = 0;
  EXPECT_FALSE(IsClientRunning());  // a dead process's entries do not count
  EXPECT_EQ(GetActiveObject(CLSID_Rot9, nullptr, object.Out()), MK_E_UNAVAILABLE);
}

// A client asked to end (SIGTERM) takes its entries down; one killed outright (SIGKILL) cannot, and
// what it left is trusted by no later caller, whether the dead process is still unreaped or its
// id now belongs to another process.
TEST_F(ProcessTest, ClientEndedBySignalLeavesNoEntryTrusted) {
  const std::string rot = Root() + "/session/rot.txt";
  const auto rotLines = [&] {
    std::ifstream in(rot);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    const pid_t child = fork();
    if (child == 0) {
      execl((std::string(QM_BIN_DIR) + "/OUTLOOK.EXE").c_str(), "OUTLOOK.EXE", nullptr);
      _exit(127);
    }
    for (int k = 0; k < 800 && !IsClientRunning(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(IsClientRunning());
    ASSERT_NE(rotLines().find(std::to_string(child)), std::string::npos) << rotLines();
    kill(child, signal);
    if (signal == SIGTERM) {
      int status = -1;
      for (int k = 0; k < 400 && waitpid(child, &status, WNOHANG) != child; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(rotLines().find(std::to_string(child)), std::string::npos) << rotLines();
    } else {
      // Not reaped yet: the process is gone, its entry still in the file.
      for (int k = 0; k < 400 && ProcessStartTime(DWORD(child)) != 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_NE(rotLines().find(std::to_string(child)), std::string::npos) << rotLines();
    }
    EXPECT_FALSE(IsClientRunning());
    ComPtr<IUnknown> object;
    EXPECT_EQ(GetActiveObject(CLSID_Rot9, nullptr, object.Out()), MK_E_UNAVAILABLE);
    if (signal == SIGKILL) waitpid(child, nullptr, 0);
  }

  // An entry whose process id now names another living process.
  const pid_t other = fork();
  if (other == 0) {
    for (;;) pause();
  }
  for (const std::string& owner : {std::to_string(other), std::to_string(other) + "@1"}) {
    SCOPED_TRACE(owner);
    std::ofstream(rot) << owner << " 1 " << RotDisplayName(0x90000) << "\n";
    EXPECT_FALSE(IsClientRunning());
  }
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

// A client runs on after whoever started it, but not past its machine: when the machine's folder
// goes (a test's end, a demo machine made afresh) the client ends by itself; and a test's end
// kills whatever its machine still runs.
TEST_F(ProcessTest, ClientEndsWithItsMachine) {
  const auto startClient = [] {
    const pid_t child = fork();
    if (child == 0) {
      execl((std::string(QM_BIN_DIR) + "/OUTLOOK.EXE").c_str(), "OUTLOOK.EXE", nullptr);
      _exit(127);
    }
    for (int k = 0; k < 800 && !IsClientRunning(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return child;
  };
  const auto endsWithin = [](pid_t child, int seconds) {
    for (int k = 0; k < seconds * 50; ++k) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
  };

  const pid_t killed = startClient();
  ASSERT_TRUE(IsClientRunning());
  qm::testing::EndMachineProcesses(Root());
  EXPECT_TRUE(endsWithin(killed, 5)) << "the test's end kills the client";

  const pid_t orphan = startClient();
  ASSERT_TRUE(IsClientRunning());
  CloseStores();
  const std::string moved = Root() + "-gone";
  ASSERT_EQ(rename(Root().c_str(), moved.c_str()), 0);
  const bool ended = endsWithin(orphan, 10);
  ASSERT_EQ(rename(moved.c_str(), Root().c_str()), 0);
  EXPECT_TRUE(ended) << "a client whose machine is gone ends";
}

}  // namespace
}  // namespace qm::mail::testing
