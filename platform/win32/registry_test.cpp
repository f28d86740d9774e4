// The registry: value round trips through the hive file, names without regard to case, the
// enumeration order, default values, deletes, damaged hives and several processes at once.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_registry.h"

namespace {

// Checks the registry calls from both ends: values written through the calls are looked for in the
// raw hive text, and hive text put in place by hand is read back through the calls. The process
// keeps one cached model of each hive, so a test that means to exercise the parser drops that
// cache between writing and reading. Forked children play the other processes, each starting with
// a copy of the parent's cache, open handles and read scope. A test that captures stderr or
// installs a fault hook has to end that itself before it finishes.
class RegistryTest : public qm::testing::MachineTest {
 protected:
  // Forgets everything this process cached, so the next call reads the hive files again.
  void Reread() { qm::SetMachineRoot(Root()); }

  // Reads the file's raw bytes past the registry, so neither the cache nor the lock takes part. A
  // hive without a file gives an empty text.
  std::string HiveText(const char* root) {
    std::ifstream in(qm::RegistryFolder() + "/" + root + ".reg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Writes the file in place, with no lock and no rename, unlike Operation::Save. The temporary
  // stream is closed at the end of its statement, so the bytes are on disk when this returns.
  void WriteHive(const char* root, const std::string& text) {
    std::filesystem::create_directories(qm::RegistryFolder());
    std::ofstream(qm::RegistryFolder() + "/" + root + ".reg", std::ios::binary) << text;
  }

  // Puts an HKEY_CURRENT_USER hive in place as another writer left it, starts capturing what the
  // registry reports, and reads the value "Kept" ("yes") of `key` from it.
  void PlaceHiveAndReadKept(const std::string& text, const char* key) {
    WriteHive("HKEY_CURRENT_USER", text);
    // Writing in place can keep the inode, which leaves SameFile with size and time alone to
    // notice the change. Dropping the cache makes the next read parse the new text in any case.
    Reread();
    ::testing::internal::CaptureStderr();
    // The read happens after the capture began because it is what loads the hive and makes the
    // parser report. The caller has to end the capture with GetCapturedStderr, since the test
    // library allows one stderr capture at a time.
    std::string kept;
    EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, key, "Kept", &kept), 0L);
    EXPECT_EQ(kept, "yes");
  }

  // Opens the key when it already exists, so tests also use it to get a handle with full access.
  // The caller closes the handle.
  HKEY Create(HKEY root, const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0L) << path;
    return key;
  }

  // Reads a value with a size query first, as the system's code does.
  LONG Query(HKEY key, const char* name, DWORD* type, std::string* data) {
    // The null buffer makes the first call report the size alone, and an error there returns with
    // `data` untouched. For a value of no bytes the second call still passes a real pointer,
    // because an empty string's data() is not null, so it does not turn into another size query.
    DWORD size = 0;
    LONG rc = RegQueryValueEx(key, name, nullptr, type, nullptr, &size);
    if (rc) return rc;
    data->assign(size, '\0');
    rc = RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
    data->resize(size);
    return rc;
  }

  // Names of a key's sub-keys, or of its values, in enumeration order.
  std::vector<std::string> Names(HKEY key, bool values) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
      // The size goes in as the buffer's room and comes back as the name's length without its
      // terminator, so it has to be set again for each index.
      DWORD size = sizeof name;
      const LONG rc = values ? RegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr, nullptr)
                             : RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, 0L);
      // An error other than the end of the list would likely come back for the next index too, so
      // the loop stops after recording it instead of running on.
      if (rc) break;
      names.emplace_back(name, size);
    }
    return names;
  }
  std::vector<std::string> SubKeys(HKEY key) { return Names(key, false); }
  std::vector<std::string> ValueNames(HKEY key) { return Names(key, true); }
};

// The added NUL counts in the string's size, so Sz("abc") is 4 bytes, the form in which REG_SZ
// data is passed with its terminator.
std::string Sz(const std::string& text) { return text + '\0'; }

// "\\k\\k..." : a key path `depth` levels deep.
std::string Nested(int depth) {
  // Each level adds one backslash and one letter, so Nested(2) is \k\k. The leading backslash lets
  // the result follow a root name directly; a path given to a call drops it with substr(1).
  std::string path;
  for (int i = 0; i < depth; ++i) path += "\\k";
  return path;
}

// Keys below `key`, walked as a dump walks them; stops counting at `limit` (a loop never ends).
int CountKeys(HKEY key, int limit) {
  int count = 0;
  char name[300];
  for (DWORD i = 0; count < limit; ++i) {
    DWORD size = sizeof name;
    if (RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
    HKEY sub = nullptr;
    if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) != 0) continue;
    // A sub-key counts as one plus whatever lies below it, and `key` itself is not counted: a root
    // holding just Software\Good gives 1 + 1 = 2.
    count += 1 + CountKeys(sub, limit - count);
    RegCloseKey(sub);
  }
  return count;
}

// Each value is checked twice: its line in the raw file pins the format, and the read after Reread
// shows that the parser turns that line back into the same type and bytes.
TEST_F(RegistryTest, EveryValueTypeSurvivesTheHiveFile) {
  const std::string longBinary(200, '\xA5');
  // The quoted form stands for text with its terminator, so a REG_SZ that holds line breaks or
  // lacks the NUL is expected as hex(1). A DWORD's bytes are little-endian: 2a 00 00 00 shows as
  // 0000002a, and dc ff ff ff as ffffffdc, which is -36 when signed.
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    const char* fileLine;  // how the hive shows it (a prefix), when it matters
  } cases[] = {
      {"Path", REG_SZ, Sz("C:\\Program Files\\Quillmere"), "\"Path\"=\"C:\\\\Program Files\\\\Quillmere\""},
      {"Quoted \"name\"", REG_SZ, Sz("say \"hi\" \xAE"), "\"Quoted \\\"name\\\"\"=\"say \\\"hi\\\" \xAE\""},
      {"Lines", REG_SZ, Sz("one\r\ntwo"), "\"Lines\"=hex(1):6f,6e,65,0d,0a"},
      {"NoTerminator", REG_SZ, "abc", "\"NoTerminator\"=hex(1):61,62,63\n"},
      {"Empty", REG_SZ, Sz(""), "\"Empty\"=\"\""},
      {"PilotVer", REG_DWORD, std::string("\x2a\0\0\0", 4), "\"PilotVer\"=dword:0000002a"},
      {"Negative", REG_DWORD, std::string("\xdc\xff\xff\xff", 4), "\"Negative\"=dword:ffffffdc"},
      {"Blob", REG_BINARY, std::string("\x00\x01\xfe", 3), "\"Blob\"=hex:00,01,fe"},
      {"Nothing", REG_BINARY, "", "\"Nothing\"=hex:\n"},
      {"Long", REG_BINARY, longBinary, "\"Long\"=hex:a5,a5"},
      {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6), "\"Multi\"=hex(7):61,00,62,63,00,00"},
      {"Expand", REG_EXPAND_SZ, Sz("%TEMP%\\x"), "\"Expand\"=hex(2):25,54"},
  };
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.5\\PalmPilot");
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueEx(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                            DWORD(c.data.size())),
              0L)
        << c.name;
  RegCloseKey(key);

  // The file is read with no flush call before it, so this also holds the calls to saving a change
  // by the time they return.
  const std::string file = HiveText("HKEY_CURRENT_USER");
  // Searching backwards from position 0 can match at the very start alone, so this tests that the
  // text begins with the header.
  EXPECT_EQ(file.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Morlith\\Quillmere\\2.5\\PalmPilot]\n"),
            std::string::npos);
  // Without this the values would come from the model in memory, and a fault in writing or parsing
  // them would go unseen.
  Reread();
  ASSERT_EQ(
      RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.5\\PalmPilot", 0, KEY_READ, &key), 0L);
  for (const auto& c : cases) {
    EXPECT_NE(file.find(c.fileLine), std::string::npos) << c.fileLine;
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Query(key, c.name, &type, &data), 0L) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, SizeQueryAndShortBuffers) {
  EXPECT_EQ(qm::RegWriteString(HKEY_CURRENT_USER, "Software\\A", "Path", "C:\\Palm"), 0L);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\A", 0, KEY_READ, &key), 0L);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueEx(key, "Path", nullptr, &type, nullptr, &size), 0L);
  EXPECT_EQ(size, 8u);  // with the terminator
  char small[4];
  size = sizeof small;
  // A buffer of 4 bytes is too small for the 8 of the value. The call fails but still reports the
  // size needed, so a caller can allocate and try again.
  EXPECT_EQ(RegQueryValueEx(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  char name[3];
  DWORD nameSize = sizeof name;  // "Path" needs 5 with its terminator
  EXPECT_EQ(RegEnumValue(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A key opened for reading cannot write.
  const DWORD one = 1;
  // The access asked for at open time stays with the handle, so the write is refused although the
  // key itself could be written through another handle.
  EXPECT_EQ(RegSetValueEx(key, "X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // Closing takes the handle out of the state's table, and NewHandle counts upwards by 4 without
  // reusing numbers, so a stale handle is refused rather than reaching a key opened later.
  EXPECT_EQ(RegQueryValueEx(key, "Path", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);

  // Starts at a value other than zero to show that a failed read sets the result to 0 instead of
  // leaving what the caller had.
  DWORD value = 7;
  EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\Missing", "X", &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, 0u);
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirCase) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core");
  // The path differs in case from the one created above and must lead to the same key; a second
  // key made here would leave the open handle without the value.
  ASSERT_EQ(qm::RegWriteString(HKEY_CURRENT_USER, "software\\u.s. robotics\\PILOT DESKTOP\\core",
                               "HotSyncPath", "C:\\Palm\\HotSync.exe"),
            0L);
  // The bytes C9 and E9 are the capital and small form of one accented letter, so this and the
  // read below with the two swapped show that folding case goes beyond ASCII.
  ASSERT_EQ(qm::RegWriteString(HKEY_CURRENT_USER, "Software\\\xC9t\xE9", "x", "1"), 0L);  // "Été"
  std::string text;
  EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, "SOFTWARE\\U.S. ROBOTICS\\Pilot Desktop\\Core",
                              "hotsyncpath", &text),
            0L);
  EXPECT_EQ(text, "C:\\Palm\\HotSync.exe");
  EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, "software\\\xE9t\xC9", "X", &text), 0L);  // "étÉ"
  // Writing under another case changes the one value; the first spelling stays.
  ASSERT_EQ(qm::RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core",
                               "HOTSYNCPATH", "y"),
            0L);
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"HotSyncPath"});
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &software), 0L);
  // One entry for each key proves that none of the other spellings made a second one, and the
  // names come back as first written.
  EXPECT_EQ(SubKeys(software), (std::vector<std::string>{"U.S. Robotics", "\xC9t\xE9"}));
  RegCloseKey(software);
  RegCloseKey(key);
}

TEST_F(RegistryTest, SubKeysEnumerateSortedAndValuesInCreationOrder) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop");
  // Chosen to tell the possible orders apart. Ignoring case puts core before Preferences, where
  // byte order would put it last, and comparing character by character puts Application10 before
  // Application2, where a numeric order would not.
  for (const char* name : {"Application2", "core", "Application10", "Preferences", "APPLICATION1"})
    RegCloseKey(Create(key, name));
  for (const char* name : {"zeta", "Alpha", "mid"}) ASSERT_EQ(qm::RegWriteDword(key, "", name, 1), 0L);
  // The value order has to come from the file after this. The open handle stays usable, since
  // dropping the hives leaves the handle table alone and a handle holds a path, not a pointer into
  // the model.
  Reread();
  EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"APPLICATION1", "Application10", "Application2", "core",
                                                    "Preferences"}));
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
  DWORD subKeys = 0, values = 0, longestKey = 0, longestData = 0;
  char keyClass[524];
  DWORD classSize = sizeof keyClass;
  ASSERT_EQ(RegQueryInfoKey(key, keyClass, &classSize, nullptr, &subKeys, &longestKey, nullptr, &values,
                            nullptr, &longestData, nullptr, nullptr),
            0L);
  EXPECT_EQ(subKeys, 5u);
  EXPECT_EQ(values, 3u);
  // Application10 is the longest name, 11 letters and 2 digits, counted without a terminator. The
  // longest data is the 4 bytes of a DWORD.
  EXPECT_EQ(longestKey, 13u);
  EXPECT_EQ(longestData, 4u);
  EXPECT_EQ(classSize, 0u);
  char name[32];
  // Five sub-keys have the indexes 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(RegEnumKey(key, 5, name, sizeof name), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DefaultValuesAndTheClassesRootView) {
  // An unset default reads as an empty text.
  HKEY key = Create(HKEY_CLASSES_ROOT, "Outlook.Application");
  char text[64];
  LONG size = sizeof text;
  EXPECT_EQ(RegQueryValue(key, nullptr, text, &size), 0L);
  EXPECT_STREQ(text, "");
  // The size counts the terminator, so an empty text is 1 byte. The Ex call below tells an unset
  // default from an empty one by failing with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(size, 1);
  DWORD type = 0, dsize = 0;
  EXPECT_EQ(RegQueryValueEx(key, "", nullptr, &type, nullptr, &dsize), ERROR_FILE_NOT_FOUND);

  const char* clsid = "{0006F03A-0000-0000-C000-000000000046}";
  // Names a sub-key that does not exist yet, so the call has to make it before setting its
  // default. The length given is 0, yet the whole text is expected back: 38 characters and the
  // terminator, 39 bytes.
  ASSERT_EQ(RegSetValue(key, "CLSID", REG_SZ, clsid, 0), 0L);
  size = sizeof text;
  EXPECT_EQ(RegQueryValue(key, "clsid", text, &size), 0L);
  EXPECT_STREQ(text, clsid);
  EXPECT_EQ(size, LONG(std::strlen(clsid) + 1));
  RegCloseKey(key);

  // The same default, read as the empty value name and through HKLM\Software\Classes.
  std::string viaMachine;
  // HKEY_CLASSES_ROOT has no hive of its own. FindPredefined maps it to the machine hive with the
  // prefix Software\Classes, so both paths end at one key, and the file shows it under
  // HKEY_LOCAL_MACHINE.
  EXPECT_EQ(
      qm::RegReadString(HKEY_LOCAL_MACHINE, "Software\\Classes\\Outlook.Application\\CLSID", "", &viaMachine),
      0L);
  EXPECT_EQ(viaMachine, clsid);
  EXPECT_NE(HiveText("HKEY_LOCAL_MACHINE")
                .find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\Outlook.Application\\CLSID]\n@=\""),
            std::string::npos);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  ASSERT_EQ(
      qm::RegWriteString(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.0\\PalmPilot\\Jo", "x", "1"),
      0L);
  ASSERT_EQ(
      qm::RegWriteString(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.0\\PalmPilot", "Path", "C:\\"),
      0L);
  HKEY pilot = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.0\\PalmPilot", 0, KEY_ALL_ACCESS,
                         &pilot),
            0L);

  EXPECT_EQ(RegDeleteValue(pilot, "PATH"), 0L);
  EXPECT_EQ(RegDeleteValue(pilot, "Path"), ERROR_FILE_NOT_FOUND);
  // A key with sub-keys is refused by the plain delete and goes with the tree delete.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.0"), ERROR_ACCESS_DENIED);
  // Removing the one sub-key is what lets the plain delete of its parent succeed two lines below.
  EXPECT_EQ(RegDeleteKey(pilot, "jo"), 0L);
  EXPECT_EQ(RegDeleteKey(pilot, "Jo"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.0\\PalmPilot"), 0L);

  // The open handle outlives its key.
  DWORD type = 0, size = 0;
  // The handle stays in the table after its key is gone, so it is still valid, but walking its
  // stored path finds nothing. That gives ERROR_KEY_DELETED rather than ERROR_INVALID_HANDLE, and
  // creating below it must not bring the key back.
  EXPECT_EQ(RegQueryValueEx(pilot, "x", nullptr, &type, nullptr, &size), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKey(pilot, "New", &child), ERROR_KEY_DELETED);
  RegCloseKey(pilot);

  ASSERT_EQ(
      qm::RegWriteString(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.5\\PalmPilot\\Jo", "x", "1"),
      0L);
  EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Morlith"), 0L);
  Reread();
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Morlith", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  // An empty sub-key name means the key itself, here the predefined root.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // a root stays
}

TEST_F(RegistryTest, ABadLineIsReportedAndTheRestRead) {
  WriteHive("HKEY_CURRENT_USER",
            "REGEDIT4\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Good]\r\n"
            "\"Before\"=\"kept\"\r\n"
            "\"Broken\"=dword:xyz\r\n"
            "this is not registry text\r\n"
            "\"Bin\"=hex:01,02,\\\r\n"
            "  03,04\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Elsewhere]\r\n"
            "\"Lost\"=\"in the wrong hive\"\r\n"
            "[HKEY_CURRENT_USER\\Software\\Good\\Sub]\r\n"
            "@=\"after\"\r\n");
  ::testing::internal::CaptureStderr();
  std::string text;
  EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, "Software\\Good", "Before", &text), 0L);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, "kept");
  EXPECT_NE(report.find("\"Broken\"=dword:xyz"), std::string::npos) << report;
  EXPECT_NE(report.find("this is not registry text"), std::string::npos) << report;
  EXPECT_NE(report.find("Elsewhere"), std::string::npos) << report;
  EXPECT_NE(report.find(":5:"), std::string::npos) << report;  // the line number of the first bad line

  EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, "Software\\Good\\Sub", "", &text), 0L);
  EXPECT_EQ(text, "after");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Good", 0, KEY_READ, &key), 0L);
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Before", "Bin"}));
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(key, "Bin", &type, &data), 0L);
  EXPECT_EQ(data, "\x01\x02\x03\x04");
  // The value under the foreign header must be dropped with it, not added to Software\Good, the
  // key that was being filled just before.
  EXPECT_EQ(Query(key, "Lost", &type, &data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// A hive holding a line the parser cannot read is still read as far as it can be, but never
// written back: the write fails, says which file and line, and the file stays as it was.
TEST_F(RegistryTest, ADamagedHiveIsReadButNeverWrittenBack) {
  const std::string good = "[HKEY_CURRENT_USER\\Software\\Good]\r\n\"Kept\"=\"yes\"\r\n";
  struct Case {
    const char* what;
    std::string text;
    const char* badLine;  // ":<line>:" in the report
  };
  const Case cases[] = {
      {"header without ]", "REGEDIT4\r\n" + good + "[HKEY_CURRENT_USER\\Software\\Broken\r\n\"a\"=\"b\"\r\n",
       ":4:"},
      {"dword over 32 bits", "REGEDIT4\r\n" + good + "\"Wide\"=dword:123456789\r\n", ":4:"},
      {"continuation before a key", "REGEDIT4\r\n" + good + "\"Bin\"=hex:01,02,\\\r\n" + good, ":4:"},
      {"continuation at the end", "REGEDIT4\r\n" + good + "\"Bin\"=hex:01,02,\\\r\n", ":4:"},
      {"unknown header (UTF-16 export)", std::string("\xff\xfeW\0i\0n\0\r\0\n\0", 12) + "\r\n" + good, ":1:"},
      {"no header at all", good, ":1:"},
      {"NUL in a key name",
       "REGEDIT4\r\n" + good + std::string("[HKEY_CURRENT_USER\\Software\\a\0b]\r\n", 32), ":4:"},
      {"control character in a key name", "REGEDIT4\r\n" + good + "[HKEY_CURRENT_USER\\Software\\a\x01]\r\n",
       ":4:"},
      {"key name of 256 characters",
       "REGEDIT4\r\n" + good + "[HKEY_CURRENT_USER\\Software\\" + std::string(256, 'n') + "]\r\n", ":4:"},
      {"keys nested 513 deep", "REGEDIT4\r\n" + good + "[HKEY_CURRENT_USER" + Nested(513) + "]\r\n", ":4:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceHiveAndReadKept(c.text, "Software\\Good");
    std::string text;
    EXPECT_EQ(qm::RegWriteString(HKEY_CURRENT_USER, "Software\\Good", "New", "x"), LONG(ERROR_BADDB));
    // Damage is kept for each hive separately, so the machine hive can still be saved while the
    // user hive is refused.
    EXPECT_EQ(qm::RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\Other", "Fine", 1), 0L);  // another hive
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(qm::RegistryFolder() + "/HKEY_CURRENT_USER.reg" + c.badLine), std::string::npos)
        << report;
    EXPECT_NE(report.find("not written"), std::string::npos) << report;
    EXPECT_EQ(HiveText("HKEY_CURRENT_USER"), c.text);
    // Save drops the model along with the refused change. If it kept it, this read would find New
    // in memory although the file never got it.
    EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, "Software\\Good", "New", &text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CountKeys(HKEY_CURRENT_USER, 1000), 2);  // Software\Good: a bad key is never made
  }
}

// The same limits hold for keys made through the calls.
TEST_F(RegistryTest, KeyNamesAndDepthStayWithinThePlatformsLimits) {
  const LONG badPath = 161;  // ERROR_BAD_PATHNAME
  HKEY key = nullptr;
  for (const std::string& name : {std::string(256, 'n'), std::string("a\x01"), std::string("tab\there")}) {
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr),
              badPath);
  }
  HKEY longest = Create(HKEY_CURRENT_USER, std::string(255, 'n').c_str());
  RegCloseKey(longest);
  // 512 levels is the deepest path allowed. Depth counts from the hive's root, so one more level
  // is refused below even when it is asked for relative to the open key.
  const std::string deepest = Nested(512).substr(1);
  HKEY deep = Create(HKEY_CURRENT_USER, deepest.c_str());
  EXPECT_EQ(RegCreateKeyEx(deep, "one-more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), badPath);
  RegCloseKey(deep);
  // The write below succeeds only if the hive parses without damage, as Save answers ERROR_BADDB
  // otherwise. So the longest name and deepest path that the calls accept must also be accepted by
  // the parser.
  Reread();
  std::string text;
  EXPECT_EQ(qm::RegWriteString(HKEY_CURRENT_USER, deepest, "v", "x"), 0L);  // the hive reads back whole
  // 512 nested keys and the one with the name of 255 characters make 513; the refused names added
  // nothing.
  EXPECT_EQ(CountKeys(HKEY_CURRENT_USER, 1000), 513);
}

// Line ends of any platform, and comments that look like continued lines, lose nothing.
TEST_F(RegistryTest, LineEndsAndCommentsReadWhole) {
  struct Case {
    const char* what;
    std::string text;
  };
  // A trailing backslash continues a hex value but not a comment. Were the comments continued, the
  // first would swallow the key's header and the second the Bin line.
  const Case cases[] = {
      {"CR only",
       "REGEDIT4\r\r[HKEY_CURRENT_USER\\Software\\A]\r\"Kept\"=\"yes\"\r\"Bin\"=hex:01,\\\r  02\r"},
      {"LF only",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\A]\n\"Kept\"=\"yes\"\n\"Bin\"=hex:01,\\\n  02\n"},
      {"comment ending in ,\\",
       "REGEDIT4\r\n; a note,\\\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n\"Kept\"=\"yes\"\r\n; more,\\\r\n"
       "\"Bin\"=hex:01,02\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaceHiveAndReadKept(c.text, "Software\\A");
    std::string text;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\A");
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Query(key, "Bin", &type, &data), 0L);
    EXPECT_EQ(data, "\x01\x02");
    RegCloseKey(key);
    EXPECT_EQ(qm::RegWriteString(HKEY_CURRENT_USER, "Software\\A", "New", "x"), 0L);
    // Nothing may be reported for these texts, neither while loading nor while saving. This also
    // ends the capture that PlaceHiveAndReadKept began.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    Reread();
    EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, "Software\\A", "Kept", &text), 0L);
    EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, "Software\\A", "New", &text), 0L);
  }
}

TEST_F(RegistryTest, TheFaultHookFailsChosenCallsOnChosenKeys) {
  ASSERT_EQ(qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\Locked", "x", 1), 0L);
  ASSERT_EQ(qm::RegWriteDword(HKEY_CLASSES_ROOT, "htmlfile", "y", 1), 0L);
  // The hook runs inside an Operation, which holds the process mutex, so it must not call the
  // registry itself. It gets the path from the hive's root, which is why a key opened through
  // HKEY_CLASSES_ROOT is matched here under HKEY_LOCAL_MACHINE\Software\Classes.
  qm::SetRegistryFaultHook([](const char* call, const std::string& path, REGSAM access) -> LONG {
    if (path == "HKEY_CURRENT_USER\\Software\\Locked" && (access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (std::string(call) == "RegEnumValue" && path == "HKEY_LOCAL_MACHINE\\Software\\Classes\\htmlfile")
      return ERROR_BADDB;
    return ERROR_SUCCESS;
  });
  HKEY key = nullptr;
  // The hook compares the path exactly, so the refusal shows that it is given the key's stored
  // spelling and not the caller's. KEY_ALL_ACCESS includes KEY_SET_VALUE and KEY_READ does not, so
  // the read-only open below passes.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\locked", 0, KEY_ALL_ACCESS, &key),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Locked", 0, KEY_READ, &key), 0L);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "htmlfile", 0, KEY_READ, &key), 0L);
  char name[32];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumValue(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_BADDB);
  qm::SetRegistryFaultHook({});
  size = sizeof name;
  EXPECT_EQ(RegEnumValue(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), 0L);
  RegCloseKey(key);
}

// Runs body in a forked child; the child reports success through its exit code.
template <typename Body>
pid_t Child(Body body) {
  // The child leaves through _exit, so it runs none of the parent's exit handlers, does not flush
  // copied output buffers and does not go on with the remaining tests.
  const pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  return pid;
}

// A failed fork gives -1, which waitpid would take to mean any child, so it is ruled out first. A
// child killed by a signal counts as failed too.
bool Succeeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(RegistryTest, AReadScopeSeesEveryChangeMadeBeforeItOpens) {
  ASSERT_EQ(qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\S", "N", 0), 0L);
  ASSERT_EQ(qm::RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", 0), 0L);
  DWORD value = 0;
  for (DWORD round = 1; round <= 3; ++round) {
    // Another process changes one hive or both after the last scope found them current.
    ASSERT_TRUE(Succeeded(Child([round] {
      // Round 1 changes the user hive alone, round 2 the machine hive alone and round 3 both. The
      // user value therefore reads 1, 1, 3 and the machine value 0, 20, 30.
      return (round == 2 || qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\S", "N", round) == 0) &&
             (round == 1 || qm::RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", round * 10) == 0);
    })));
    qm::RegistryReadScope scope;
    for (int i = 0; i < 2; ++i) {
      // Closing an inner scope must leave the outer one working, so the reads are repeated in a
      // second inner scope.
      qm::RegistryReadScope inner;
      EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\S", "N", &value), 0L);
      EXPECT_EQ(value, round == 2 ? 1 : round);
      EXPECT_EQ(qm::RegReadDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", &value), 0L);
      EXPECT_EQ(value, round == 1 ? 0 : round * 10);
    }
    // This process's own write inside the scope is read back at once.
    ASSERT_EQ(qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\S", "Own", round), 0L);
    EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\S", "Own", &value), 0L);
    EXPECT_EQ(value, round);
  }
}

// A hive's stamp (what the time-zone record is kept by) is looked at once in a read scope; this
// process's own writes still renew it at once.
TEST_F(RegistryTest, AReadScopeTakesEachHiveStampOnce) {
  ASSERT_EQ(qm::RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", 0), 0L);
  const auto otherProcessWrites = [](DWORD value) {
    // The child inherits the open read scope and its confirmed hives. Its write still goes to the
    // file, because Operation::Root takes the scope's shortcut for reads alone.
    return Succeeded(
        Child([value] { return qm::RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", value) == 0; }));
  };
  const qm::HiveStamp before = qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE);
  qm::HiveStamp own;
  {
    qm::RegistryReadScope scope;
    EXPECT_EQ(qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE), before);
    ASSERT_TRUE(otherProcessWrites(1));
    // The hive was confirmed by the first look in this scope, so the other process's new file is
    // not noticed yet.
    EXPECT_EQ(qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE), before);
    // A write looks at the file again under the exclusive lock, even inside a scope, and so takes
    // in the other process's change before it replaces the file.
    ASSERT_EQ(qm::RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\S", "Own", 1), 0L);
    own = qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE);
    EXPECT_NE(own, before);
    ASSERT_TRUE(otherProcessWrites(2));
    EXPECT_EQ(qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE), own);
  }
  // With the scope closed the file is looked at again, and the second outside write shows in both
  // the stamp and the value.
  EXPECT_NE(qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE), own);
  DWORD value = 0;
  EXPECT_EQ(qm::RegReadDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", &value), 0L);
  EXPECT_EQ(value, 2u);
}

// A hive with no file reads as empty and is looked for once in a read scope as well: a hive that
// another process makes meanwhile is seen from the next scope on, this process's own at once.
TEST_F(RegistryTest, AMissingHiveIsLookedForOnceInAReadScope) {
  const auto otherProcessWrites = [](HKEY root, DWORD value) {
    return Succeeded(
        Child([root, value] { return qm::RegWriteDword(root, "Software\\S", "N", value) == 0; }));
  };
  DWORD value = 0;
  {
    qm::RegistryReadScope scope;
    EXPECT_EQ(qm::RegReadDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", &value), ERROR_FILE_NOT_FOUND);
    const qm::HiveStamp missing = qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE);
    // A hive without a file is a known state, not a failure: the stamp is valid and says that
    // nothing exists.
    EXPECT_TRUE(missing.valid);
    EXPECT_FALSE(missing.exists);
    ASSERT_TRUE(otherProcessWrites(HKEY_LOCAL_MACHINE, 1));
    EXPECT_EQ(qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE), missing);
    EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\S", "N", &value), ERROR_FILE_NOT_FOUND);
    // Saving makes the file and keeps it open, so the hive goes from absent to having a file and
    // the next read in the scope answers from the new model.
    ASSERT_EQ(qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\S", "N", 2), 0L);
    EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\S", "N", &value), 0L);
    EXPECT_EQ(value, 2u);
  }
  EXPECT_EQ(qm::RegReadDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", &value), 0L);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(qm::RegistryHiveStamp(HKEY_LOCAL_MACHINE).exists);
  // Outside a scope every read looks again: a hive whose file went reads as empty, and one made
  // again is read.
  std::filesystem::remove(qm::RegistryFolder() + "/HKEY_LOCAL_MACHINE.reg");
  // The cached model still holds the value, but the file can no longer be found, so it is dropped
  // for an empty hive.
  EXPECT_EQ(qm::RegReadDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", &value), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(otherProcessWrites(HKEY_LOCAL_MACHINE, 3));
  EXPECT_EQ(qm::RegReadDword(HKEY_LOCAL_MACHINE, "Software\\S", "N", &value), 0L);
  EXPECT_EQ(value, 3u);
}

TEST_F(RegistryTest, AFaultHookSeesEveryCallOfAReadScope) {
  ASSERT_EQ(qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\S", "N", 5), 0L);
  int queries = 0;
  LONG failWith = 0;
  qm::SetRegistryFaultHook([&](const char* call, const std::string&, REGSAM) -> LONG {
    if (std::string(call) != "RegQueryValueEx") return ERROR_SUCCESS;
    ++queries;
    return failWith;
  });
  DWORD value = 0;
  {
    qm::RegistryReadScope scope;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\S", "N", &value), 0L);
    // The hook holds this variable by reference, so the change takes effect without installing it
    // again.
    failWith = ERROR_BADDB;
    EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\S", "N", &value), ERROR_BADDB);
  }
  // The hook refers to local variables of this test, so it has to be gone before they are.
  qm::SetRegistryFaultHook({});
  // Three good reads and the failing one each reach the hook once; a read answered inside the
  // scope without asking it would make this smaller.
  EXPECT_EQ(queries, 4);
}

TEST_F(RegistryTest, TwoProcessesWritingOneHiveLoseNothing) {
  ASSERT_EQ(qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\Shared", "Start", 0),
            0L);  // the parent has a cache
  // Each write takes the exclusive lock, reads the hive again if its file was replaced, and then
  // replaces it. Without the second step a writer would save its old model over the other's
  // values.
  auto writer = [](const char* prefix) {
    return [prefix] {
      for (DWORD i = 0; i < 200; ++i)
        if (qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\Shared", prefix + std::to_string(i), i) != 0)
          return false;
      return true;
    };
  };
  // Both children are started before either is waited for, so their writes can interleave. Each
  // opens a lock file of its own, since a lock on the descriptor inherited from the parent would
  // be shared and keep neither out.
  const pid_t a = Child(writer("a"));
  const pid_t b = Child(writer("b"));
  EXPECT_TRUE(Succeeded(a));
  EXPECT_TRUE(Succeeded(b));

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &key), 0L);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                            nullptr, nullptr, nullptr),
            0L);
  // The value Start and 200 values from each child make 401. The two prefixes keep the names
  // apart, so a lost write cannot be hidden by one of the same name.
  EXPECT_EQ(values, 401u);
  RegCloseKey(key);
  for (DWORD i = 0; i < 200; i += 37) {
    DWORD value = 0;
    EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\Shared", "b" + std::to_string(i), &value), 0L);
    EXPECT_EQ(value, i);
  }
}

TEST_F(RegistryTest, AnotherProcessesWriteIsSeenAtOnce) {
  ASSERT_EQ(qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\Morlith", "QMROpt", 1), 0L);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Morlith", 0, KEY_ALL_ACCESS, &key), 0L);
  DWORD value = 0;
  ASSERT_EQ(qm::RegReadDword(key, "", "QMROpt", &value), 0L);
  ASSERT_EQ(value, 1u);
  // Same size, same key: only the replaced file tells the change apart.
  EXPECT_TRUE(Succeeded(
      Child([] { return qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\Morlith", "QMROpt", 2) == 0; })));
  // The cache holds the old file open, so its inode cannot be given to the new one, and SameFile
  // sees the difference even if size and time agree.
  EXPECT_EQ(qm::RegReadDword(key, "", "QMROpt", &value), 0L);
  EXPECT_EQ(value, 2u);
  // A key deleted by another process is gone for this handle.
  EXPECT_TRUE(Succeeded(Child([] { return RegDeleteKey(HKEY_CURRENT_USER, "Software\\Morlith") == 0; })));
  EXPECT_EQ(qm::RegReadDword(key, "", "QMROpt", &value), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AHiveThatCannotBeReadIsNeverWrittenOver) {
  ASSERT_EQ(qm::RegWriteString(HKEY_CURRENT_USER, "Software\\Morlith", "Path", "C:\\Q"), 0L);
  const std::string hive = qm::RegistryFolder() + "/HKEY_CURRENT_USER.reg";
  const std::string before = HiveText("HKEY_CURRENT_USER");
  // A user who may write in the registry folder but not read the hive. Root reads everything,
  // so the child gives root up first.
  chmod(Root().c_str(), 0755);
  // Everyone may write in the folder, so the refusal cannot come from a folder that is closed to
  // the child.
  chmod(qm::RegistryFolder().c_str(), 0777);
  chmod(hive.c_str(), 0);
  const std::string root = Root();
  ::testing::internal::CaptureStderr();
  const bool refused = Succeeded(Child([&root] {
    // The group has to be changed first: once the user is no longer root, setgid would be refused.
    // When the tests do not run as root there is nothing to give up, as mode 0 shuts out the owner
    // as well.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
    // Looking up a file's size and time needs no right to read it, so the inherited model would
    // still pass as current and the read would succeed from memory.
    qm::SetMachineRoot(root);  // forget the parent's copy of the hive
    std::string path;          // a read fails too, rather than answering from an empty hive
    return qm::RegReadString(HKEY_CURRENT_USER, "Software\\Morlith", "Path", &path) == ERROR_CANTREAD &&
           qm::RegWriteDword(HKEY_CURRENT_USER, "Software\\Morlith", "QMROpt", 1) == ERROR_CANTREAD;
  }));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(refused);
  // The mode is put back before the comparison, since HiveText has to open the file itself.
  chmod(hive.c_str(), 0644);
  EXPECT_EQ(HiveText("HKEY_CURRENT_USER"), before);
}

}  // namespace
