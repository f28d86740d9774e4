// qm-handheld end to end: a person prepares records in every database and reads them back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/sync_api.h"
#include "platform/handheld/sync_host.h"
#include "platform/testing/machine_fixture.h"

namespace qm::handheld {
namespace {

// Runs the qm-handheld program through a shell, as a person at a terminal would, and gives the
// tests its exit status and printed text. The tests then check the result a second way, by loading
// the database files and device settings through the library, so a mistake shared by the tool's
// writing and showing still comes to light. Each test starts by creating a handheld named Palm,
// and later commands that name no handheld act on it. ExpectRefused builds on Tool for the error
// cases, and HostFileText takes the snapshots that show a refused command left a file as it was.
class HandheldToolTest : public qm::testing::MachineTest {
 protected:
  // Runs the tool with arguments (shell-quoted by the caller); returns its exit status.
  int Tool(const std::string& args, std::string* out = nullptr) {
    // Only the program path is quoted here. The arguments reach the shell as they are, so a test
    // can use quotes, command substitution or even a second command in them. Error output is
    // merged into the pipe because refusals are checked by their message.
    std::string command = "'" + qm::testing::BuiltFile("qm-handheld") + "' " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string text;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    // The pipe is read to its end before this call. pclose waits for the child, and a child
    // blocked on a full pipe would never finish.
    int status = pclose(p);
    if (out) *out = text;
    return WEXITSTATUS(status);
  }
  // Runs the tool and expects it to refuse (status 1) with `message` in what it prints.
  void ExpectRefused(const std::string& args, const std::string& message) {
    // Names the command in a failure report. Without it, a failing row in the table-driven tests
    // could not be told from its neighbours.
    SCOPED_TRACE(args);
    std::string out;
    // The status must be exactly 1, so a program the shell cannot find (127) does not count as a
    // refusal.
    EXPECT_EQ(Tool(args, &out), 1);
    EXPECT_NE(out.find(message), std::string::npos) << out;
  }
  // Returns the raw bytes in a string, which may hold zero bytes, so that two snapshots compare
  // byte for byte.
  static std::string HostFileText(const std::string& path) {
    std::vector<uint8_t> bytes;
    ReadHostFile(path, &bytes);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(HandheldToolTest, PreparesAndShowsRecordsOfEveryDatabase) {
  ASSERT_EQ(Tool("create Palm --user 'Jo Smith' --id 42"), 0);
  ASSERT_EQ(Tool("add AddressDB name=Smith first=Jo phone2=e-mail:jo@x.org display=2 --category 1"), 0);
  // The doubled backslash reaches the tool as a backslash and an n, and the show command prints
  // the line break in that same form. The repeat mask 0x08 is bit 3, Wednesday when Sunday is bit
  // 0. 2024-05-01 is a Wednesday, and the exception falls one week later on the next occurrence.
  ASSERT_EQ(Tool("add DatebookDB date=2024-05-01 start=09:30 end=10:00 'desc=Talk\\nroom 3' alarm=2h "
                 "repeat=weekly,1,2024-12-31,0x08 exceptions=2024-05-08"),
            0);
  ASSERT_EQ(Tool("add ToDoDB 'desc=Buy milk' due=2001-03-07 priority=2 completed=1 --private"), 0);
  // Stored without the dirty flag, so the flag found on this record further down can only come
  // from the change command.
  ASSERT_EQ(Tool("add MemoDB text=hello --clean"), 0);

  std::string out;
  ASSERT_EQ(Tool("show AddressDB", &out), 0);
  EXPECT_NE(out.find("id=1 attr=0x40 dirty cat=1 (Business)"), std::string::npos) << out;
  EXPECT_NE(out.find("phone2: E-mail: jo@x.org (shown)"), std::string::npos) << out;
  ASSERT_EQ(Tool("show DatebookDB", &out), 0);
  EXPECT_NE(out.find("date: 2024-05-01 09:30-10:00"), std::string::npos) << out;
  EXPECT_NE(out.find("desc: Talk\\nroom 3"), std::string::npos) << out;
  EXPECT_NE(out.find("alarm: 2 hours"), std::string::npos) << out;
  EXPECT_NE(out.find("repeat: weekly every 1, on 0x08, until 2024-12-31"), std::string::npos) << out;
  EXPECT_NE(out.find("exception: 2024-05-08"), std::string::npos) << out;
  ASSERT_EQ(Tool("show ToDoDB", &out), 0);
  // 0x50 is the dirty bit 0x40, seen alone on the address record above, plus 0x10 for private.
  EXPECT_NE(out.find("attr=0x50 dirty private"), std::string::npos) << out;
  EXPECT_NE(out.find("due: 2001-03-07  priority: 2  completed"), std::string::npos) << out;

  ASSERT_EQ(Tool("change MemoDB 1 text=changed", &out), 0);
  // Deleting keeps the record in the file as a marker. It gains the deleted and dirty flags, keeps
  // private, and loses its data, as the checks below show.
  ASSERT_EQ(Tool("delete ToDoDB 1"), 0);
  HandheldDatabase memo, todo;
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "MemoDB"), &memo), PdbStatus::kOk);
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "ToDoDB"), &todo), PdbStatus::kOk);
  EXPECT_EQ(memo.records[0].attributes, kAttrDirty);
  // Memo text is stored with a closing zero byte, so seven letters make eight bytes.
  EXPECT_EQ(memo.records[0].data, (std::vector<uint8_t>{'c', 'h', 'a', 'n', 'g', 'e', 'd', 0}));
  EXPECT_EQ(todo.records[0].attributes, kAttrDeleted | kAttrDirty | kAttrPrivate);
  EXPECT_TRUE(todo.records[0].data.empty());

  DeviceSettings device;
  ASSERT_TRUE(LoadDeviceSettings(HandheldFolder("Palm"), &device));
  EXPECT_EQ(device.userName, "Jo Smith");
  EXPECT_EQ(device.userId, 42u);
}

// "find" gives scripts the ids of the live records one of whose texts holds the text.
TEST_F(HandheldToolTest, FindGivesTheIdsOfTheRecordsHoldingAText) {
  ASSERT_EQ(Tool("create Palm"), 0);
  ASSERT_EQ(Tool("add AddressDB name=Smith first=Jo"), 0);
  // Matches through another field and as part of a longer word: "Smithers" contains "Smith".
  ASSERT_EQ(Tool("add AddressDB name=Lee company=Smithers"), 0);
  // This record would match too, but it is deleted next, so id 3 must be missing from the result.
  ASSERT_EQ(Tool("add AddressDB name=Gone first=Smith"), 0);
  ASSERT_EQ(Tool("delete AddressDB 3"), 0);
  ASSERT_EQ(Tool("add MemoDB 'text=Shopping\\nmilk'"), 0);
  std::string out;
  ASSERT_EQ(Tool("find AddressDB Smith", &out), 0);
  // The whole output is compared, not searched: one id per line and nothing else, since a script
  // would trip over any extra text.
  EXPECT_EQ(out, "1\n2\n");
  ASSERT_EQ(Tool("find MemoDB milk", &out), 0);
  EXPECT_EQ(out, "1\n");
  ExpectRefused("find AddressDB Nobody", "no record of AddressDB holds \"Nobody\"");
}

TEST_F(HandheldToolTest, RefusesBadInputWithoutTouchingTheFile) {
  ASSERT_EQ(Tool("create Palm"), 0);
  std::string out;
  EXPECT_EQ(Tool("add ToDoDB colour=red", &out), 1);
  EXPECT_NE(out.find("unknown field colour"), std::string::npos);
  EXPECT_EQ(Tool("add DatebookDB date=2024-13-01"), 1);
  EXPECT_EQ(Tool("change MemoDB 77 text=x"), 1);
  EXPECT_EQ(Tool("show NoSuchDB", &out), 1);
  EXPECT_NE(out.find("file not found"), std::string::npos);
  // A record needs a field: no blank item, no empty memo.
  ExpectRefused("add ToDoDB", "add ToDoDB needs at least one FIELD=VALUE");
  ExpectRefused("add MemoDB --category 1", "add MemoDB needs at least one FIELD=VALUE");
  // A machine that is not there is named, not taken for a machine without a handheld.
  ExpectRefused("--machine /nonexistent dbs", "no machine at /nonexistent");
  ExpectRefused("--machine /nonexistent create Palm2", "no machine at /nonexistent");
  for (const char* db : {"ToDoDB", "MemoDB"}) {
    HandheldDatabase loaded;
    ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), db), &loaded), PdbStatus::kOk);
    EXPECT_TRUE(loaded.records.empty()) << db;
  }
}

// Values outside what the handheld can hold are refused with a message that names them, and
// nothing is written: ids never wrap, names never leave the machine's handheld folder, device.ini
// takes no line break.
TEST_F(HandheldToolTest, RefusesIdsNamesAndDeviceValuesOutOfRange) {
  ASSERT_EQ(Tool("create Palm --id 7"), 0);
  // Gives the memo the id 1, which the oversized ids below would hit if they wrapped.
  ASSERT_EQ(Tool("add MemoDB text=one"), 0);
  const std::string memoFile = DatabaseFile(HandheldFolder("Palm"), "MemoDB");
  const std::string memoBefore = HostFileText(memoFile);
  const std::string deviceBefore = HostFileText(HandheldFolder("Palm") + "/device.ini");
  struct Case {
    const char* args;
    const char* message;
  };
  // The large numbers are chosen to wrap onto valid ones. 4294967297 is 2^32 + 1 and becomes 1 in
  // 32 bits; 16777217 is 2^24 + 1 and becomes 1 in 24 bits. The printf row runs inside the shell,
  // so the tool receives real line breaks, which would add a section to device.ini if they were
  // written.
  const Case cases[] = {
      {"change MemoDB 4294967297 text=x", "a record id must be 1-16777215: 4294967297"},
      {"change MemoDB 16777217 text=x", "a record id must be 1-16777215"},
      {"delete MemoDB -1", "a record id must be 1-16777215: -1"},
      {"create Other --id 4294967296", "--id (a user id) must be 0-4294967295"},
      {"device UserId=4294967297", "UserId must be 0-4294967295"},
      {"device \"$(printf 'UserName=x\\n[Faults]\\nDisconnectAfter=0')\"", "cannot hold a line break"},
      {"--handheld ../Palm show MemoDB", "invalid handheld name \"../Palm\""},
      {"--handheld 'a\\b' dbs", "invalid handheld name"},
      {"use ..", "invalid handheld name \"..\""},
      {"use x/y", "invalid handheld name"},
      {"create .", "invalid handheld name \".\""},
  };
  for (const Case& c : cases) ExpectRefused(c.args, c.message);
  EXPECT_EQ(HostFileText(memoFile), memoBefore);
  EXPECT_EQ(HostFileText(HandheldFolder("Palm") + "/device.ini"), deviceBefore);
  // The refused create commands must leave no handheld behind, and the refused use commands must
  // not move the connection away from Palm.
  EXPECT_EQ(ListHandhelds(), std::vector<std::string>{"Palm"});
  EXPECT_EQ(ConnectedHandheld(), "Palm");
}

// A field's value it cannot hold is refused, naming the field and its range; nothing is stored.
TEST_F(HandheldToolTest, RefusesValuesTheFieldsCannotHold) {
  ASSERT_EQ(Tool("create Palm"), 0);
  struct Case {
    const char* args;
    const char* message;
  };
  // Most rows sit just past a limit. 0x80 is one above the seven weekday bits (127), and 35 is
  // week 5, weekday 0, one above 4 * 7 + 6 = 34. Priority 129 is 0x81, whose low seven bits are 1,
  // so a check made after masking would let it through. In the exceptions row the first date is
  // valid, so every item of the list has to be checked.
  const Case cases[] = {
      {"add DatebookDB date=2023-02-29", "date must be a real date YYYY-MM-DD of 1904-2031: 2023-02-29"},
      {"add DatebookDB date=2023-04-31", "2023-04-31"},
      {"add DatebookDB date=2024-05-01x", "date must be a real date"},
      {"add DatebookDB date=1903-12-31", "date must be a real date"},
      {"add ToDoDB due=2023-02-30", "due must be a real date"},
      {"add DatebookDB 'exceptions=2024-01-01;2024-02-30'",
       "exception must be a real date YYYY-MM-DD of 1904-2031: "
       "2024-02-30"},
      {"add DatebookDB start=09:30x", "start must be a time HH:MM"},
      {"add DatebookDB start=10:00 end=09:00", "the end is before the start: 09:00 before 10:00"},
      {"add DatebookDB alarm=300m", "alarm (N[m|h|d] or none) must be 0-255: 300"},
      {"add DatebookDB alarm=-5", "alarm (N[m|h|d] or none) must be 0-255"},
      {"add DatebookDB repeat=daily,0", "repeat frequency must be 1-255: 0"},
      {"add DatebookDB repeat=daily,256", "repeat frequency must be 1-255: 256"},
      {"add DatebookDB repeat=weekly,1,none,0x80", "repeat days (a weekday mask) must be 1-127"},
      {"add DatebookDB repeat=monthly-day,1,none,35", "repeat day (week * 7 + weekday) must be 0-34: 35"},
      {"add DatebookDB repeat=daily,1,none,3", "only weekly and monthly-day repeats take days"},
      {"add ToDoDB priority=0", "priority must be 1-5: 0"},
      {"add ToDoDB priority=129", "priority must be 1-5: 129"},
      {"add ToDoDB completed=yes", "completed must be 0-1: yes"},
      {"add ToDoDB completed=2", "completed must be 0-1: 2"},
      {"add MemoDB text=x --category 16", "--category must be 0-15: 16"},
      {"add MemoDB text=x --category work", "--category must be 0-15: work"},
      {"add AddressDB display=2x", "display must be 1-5: 2x"},
  };
  for (const Case& c : cases) ExpectRefused(c.args, c.message);
  // Checked before the accepted edge values below add records of their own.
  for (const char* db : {"DatebookDB", "ToDoDB", "MemoDB", "AddressDB"}) {
    HandheldDatabase loaded;
    ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), db), &loaded), PdbStatus::kOk);
    EXPECT_TRUE(loaded.records.empty()) << db;
  }
  // The edges themselves are taken.
  EXPECT_EQ(Tool("add DatebookDB date=2024-02-29 start=9:00 end=9:00 alarm=255d repeat=weekly,255,none,127"),
            0);
  // Takes the upper end of priority, year and category together with the lower end of completed.
  EXPECT_EQ(Tool("add ToDoDB priority=5 completed=0 due=2031-12-31 --category 15"), 0);
}

TEST_F(HandheldToolTest, RefusesARecordThatDoesNotFit) {
  ASSERT_EQ(Tool("create Palm"), 0);
  const std::string file = DatabaseFile(HandheldFolder("Palm"), "MemoDB");
  // 70000 characters exceed the record limit yet still fit in one shell argument. Linux caps a
  // single argument at 128 KiB, so a much longer text would fail before the tool starts.
  ExpectRefused("add MemoDB text=" + std::string(70000, 'x'), "a handheld record holds at most 65505");

  HandheldDatabase full;
  ASSERT_EQ(LoadHandheldDatabase(file, &full), PdbStatus::kOk);
  // Fills the database in memory and saves it once, since adding this many records through the
  // tool would start a process for each.
  for (uint32_t i = 1; i <= kPdbMaxRecords; ++i) full.records.push_back({i, 0, 0, {'m', 0}});
  ASSERT_EQ(SaveHandheldDatabase(file, full), PdbStatus::kOk);
  const std::string before = HostFileText(file);
  ExpectRefused("add MemoDB text=one-too-many",
                "MemoDB is full: a handheld database holds at most 65535 records");
  EXPECT_EQ(HostFileText(file), before);
}

// The tool and sync-library writers in other processes add to one database at the same time.
TEST_F(HandheldToolTest, ToolAndSyncLibraryWritersLoseNothing) {
  ASSERT_EQ(Tool("create Palm"), 0);
  // The handheld is created before the fork because both processes write to its MemoDB.
  pid_t writer = fork();
  if (writer == 0) {
    bool ok = SyncHostConnect() == 0;
    // The database is opened and closed again for every record, so these writes can fall between
    // those of the tool. The first failure ends the loop through ok.
    for (int i = 0; ok && i < 200; ++i) {
      BYTE db = 0;
      ok = SyncOpenDB("MemoDB", 0, &db, 0xE0) == 0;
      std::vector<uint8_t> data = {'s', 0};
      SyncRawRecord rec;
      rec.dbHandle = db;
      rec.recordSize = DWORD(data.size());
      rec.data = data.data();
      ok = ok && SyncWriteRec(&rec) == 0 && SyncCloseDB(db) == 0;
    }
    // Leaves at once, so the child does not return into the test framework or flush output buffers
    // copied from the parent.
    _exit(ok ? 0 : 1);
  }
  std::string out;
  // The first run adds t0 and the loop t1 to t39, 40 records from 40 separate processes. A failed
  // run ends the shell with status 1. This is an EXPECT, not an ASSERT, so that the child is still
  // waited for after a failure.
  EXPECT_EQ(Tool("add MemoDB text=t0 && for i in $(seq 1 39); do '" + qm::testing::BuiltFile("qm-handheld") +
                     "' add MemoDB text=t$i || exit 1; done",
                 &out),
            0)
      << out;
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  HandheldDatabase memo;
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "MemoDB"), &memo), PdbStatus::kOk);
  // 200 records from the child plus 40 from the tool. A lower count means one writer saved over
  // the other's record.
  EXPECT_EQ(memo.records.size(), 240u);
}

// The terminal speaks UTF-8, the files Windows-1252: "Çelik" is stored as C7 and shown as it was
// typed; a character Windows-1252 cannot hold is refused and nothing is written.
TEST_F(HandheldToolTest, ShowsAndAcceptsNonAsciiTextInUtf8) {
  ASSERT_EQ(Tool("create Palm --user 'J\xC3\xBCrgen'"), 0);
  std::string out;
  // The literal is split after \x87 because the e of "elik" is a hex digit and would be read as
  // part of the escape.
  ASSERT_EQ(Tool("add AddressDB 'name=\xC3\x87"
                 "elik' 'note=5 \xE2\x82\xAC'",
                 &out),
            0)
      << out;
  HandheldDatabase address;
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "AddressDB"), &address),
            PdbStatus::kOk);
  AddressRecord record;
  ASSERT_TRUE(UnpackAddress(address.records[0].data, &record));
  EXPECT_EQ(record.fields[kAddrName],
            "\xC7"
            "elik");
  // The euro sign takes three bytes in UTF-8 and the single byte 0x80 in Windows-1252.
  EXPECT_EQ(record.fields[kAddrNote], "5 \x80");
  DeviceSettings device;
  ASSERT_TRUE(LoadDeviceSettings(HandheldFolder("Palm"), &device));
  EXPECT_EQ(device.userName, "J\xFCrgen");

  ASSERT_EQ(Tool("show AddressDB", &out), 0);
  EXPECT_NE(out.find("Last name: \xC3\x87"
                     "elik\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Note: 5 \xE2\x82\xAC\n"), std::string::npos) << out;

  // The bytes E4 B8 AD are U+4E2D in valid UTF-8, so the refusal concerns the missing Windows-1252
  // form. It is argument 3, counting add and AddressDB first.
  EXPECT_EQ(Tool("add AddressDB 'name=\xE4\xB8\xAD'", &out), 1);
  EXPECT_NE(out.find("qm-handheld: argument 3 (name=?): the character U+4E2D has no Windows-1252 form"),
            std::string::npos)
      << out;
  // 0xE9 is é in Windows-1252, but in UTF-8 it only starts a longer sequence. The tool must refuse
  // it rather than store it unconverted.
  EXPECT_EQ(Tool("change AddressDB 1 'note=caf\xE9'", &out), 1);
  EXPECT_NE(out.find("the byte 0xE9 is not UTF-8"), std::string::npos) << out;
  ASSERT_EQ(LoadHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "AddressDB"), &address),
            PdbStatus::kOk);
  // Shows that the refused add left no record; the note check below does the same for the refused
  // change.
  EXPECT_EQ(address.records.size(), 1u);
  ASSERT_TRUE(UnpackAddress(address.records[0].data, &record));
  EXPECT_EQ(record.fields[kAddrNote], "5 \x80");
}

}  // namespace
}  // namespace qm::handheld
