// The zip control as its callers meet it: registered by its own DllRegisterServer, made by
// CoCreateInstance from the registry, driven by dispatch id. Covers the archive's structure (read
// back with a reader of our own, CRC-32 against the standard check value), entry names and dates,
// replacing by name, never packing the archive itself, sub-folders without links, and that a
// failed run raises a dispatch exception and leaves the previous archive byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/com/com.h"
#include "platform/crt/test_zones.h"
#include "platform/support/byte_io.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/file_stamp.h"
#include "platform/win32/win32.h"
#include "platform/zipcontrol/zip_archive.h"

namespace {

// The key is relative to HKEY_CLASSES_ROOT and must spell the same class id as kZipClass below:
// the tests reach the registry through this text and create the object through the binary form.
const char* const kClassKey = "CLSID\\{B26F6246-4C7D-11D1-910E-00600807163F}";
const CLSID kZipClass = {0xB26F6246, 0x4C7D, 0x11D1, {0x91, 0x0E, 0x00, 0x60, 0x08, 0x07, 0x16, 0x3F}};
const char* const kControlPath = "C:\\Program Files\\Quillmere\\xcdzip35.ocx";
const char* const kArchive = "C:\\Out\\support.zip";

// One entry as the central directory and its local header give it.
struct Entry {
  uint16_t flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, packed = 0, size = 0;
};

// Reads the end record, the central directory and every local header; fails the test on anything
// that is not a plain zip archive whose two views of each entry agree.
std::map<std::string, Entry> ReadArchive(const std::string& bytes) {
  std::map<std::string, Entry> entries;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The end record is 22 bytes without a comment, so the search starts 22 from the end and walks
  // back over a comment if there is one. A file shorter than that starts at 0, skips the loop and
  // is caught by the signature check.
  size_t end = bytes.size() >= 22 ? bytes.size() - 22 : 0;
  while (end > 0 && qm::LoadLE32(data + end) != 0x06054b50) --end;
  qm::ByteReader tail(data + end, bytes.size() - end);
  EXPECT_EQ(tail.U32(), 0x06054b50u) << "no end record";
  // Passes the two disk numbers and the count for this disk, two bytes each; the next field is the
  // total count.
  tail.Skip(6);
  const uint16_t count = tail.U16();
  const uint32_t dirSize = tail.U32(), dirOffset = tail.U32();
  EXPECT_TRUE(tail.ok());
  EXPECT_EQ(size_t(dirOffset) + dirSize, end) << "central directory ends at the end record";
  qm::ByteReader dir(data, bytes.size());
  dir.Seek(dirOffset);
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(dir.U32(), 0x02014b50u) << "central header " << i;
    Entry e;
    dir.Skip(4);
    e.flags = dir.U16();
    e.method = dir.U16();
    e.time = dir.U16();
    e.date = dir.U16();
    e.crc = dir.U32();
    e.packed = dir.U32();
    e.size = dir.U32();
    const uint16_t nameLength = dir.U16(), extraLength = dir.U16(), commentLength = dir.U16();
    // Passes the starting disk (2 bytes), the internal attributes (2) and the external attributes
    // (4), which leaves the reader at the local header's offset.
    dir.Skip(8);
    const uint32_t local = dir.U32();
    std::string name(nameLength, '\0');
    dir.Bytes(name.data(), nameLength);
    dir.Skip(extraLength + commentLength);
    EXPECT_TRUE(dir.ok());

    qm::ByteReader header(data, bytes.size());
    header.Seek(local);
    EXPECT_EQ(header.U32(), 0x04034b50u) << name;
    header.Skip(2);
    EXPECT_EQ(header.U16(), e.flags) << name;
    EXPECT_EQ(header.U16(), e.method) << name;
    EXPECT_EQ(header.U16(), e.time) << name;
    EXPECT_EQ(header.U16(), e.date) << name;
    // Comparing the checksum and sizes here means that the local header must hold the final
    // values. An entry that left them zero and put them in a data descriptor after the data would
    // fail.
    EXPECT_EQ(header.U32(), e.crc) << name;
    EXPECT_EQ(header.U32(), e.packed) << name;
    EXPECT_EQ(header.U32(), e.size) << name;
    const uint16_t localName = header.U16(), localExtra = header.U16();
    std::string again(localName, '\0');
    header.Bytes(again.data(), localName);
    EXPECT_EQ(again, name);
    EXPECT_TRUE(header.Skip(localExtra + size_t(e.packed))) << name << ": data runs past the file";
    entries[name] = e;
  }
  return entries;
}

// An entry's contents, read back through libzip.
std::string Contents(const std::string& archiveHost, const std::string& name) {
  int code = 0;
  zip_t* zip = zip_open(archiveHost.c_str(), ZIP_RDONLY, &code);
  if (!zip) return "<no archive>";
  // The placeholder is cleared once the entry opens, so an empty entry gives an empty text and a
  // missing one does not.
  std::string out = "<no entry>";
  if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
    out.clear();
    char buffer[4096];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    zip_fclose(file);
  }
  zip_discard(zip);
  return out;
}

// Gives the file the machine time `utcSeconds` (the host keeps the stamp that shows it).
void SetModified(const std::string& host, int64_t utcSeconds) {
  const int64_t stamp = qm::HostStampSeconds(utcSeconds);
  struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0) << host;
}

VARIANT Text(const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromAnsi(text);
  return v;
}
VARIANT Bool(bool flag) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool is mapped rather than assigned.
  v.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
VARIANT Short(int16_t n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = n;
  return v;
}

// Each test starts with the control's file in place but not registered. The first call of
// Control() registers it and makes the object, which the rest of the test shares. A test about
// registration itself must therefore do without Control() until it has seen the unregistered
// state.
class ZipControlTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    std::filesystem::create_directories(Host("C:\\Program Files\\Quillmere"));
    std::filesystem::copy_file(qm::testing::BuiltFile("xcdzip35.ocx"), Host(kControlPath));
    std::filesystem::create_directories(Host("C:\\Out"));
  }
  void TearDown() override {
    // The object goes before COM does. Left to the fixture's destructor, the release would come
    // after CoUninitialize.
    control_.Reset();
    CoUninitialize();
    MachineTest::TearDown();
  }

  // Registers the control through its own entry point.
  void Register() {
    HMODULE module = LoadLibrary(kControlPath);
    ASSERT_NE(module, nullptr);
    auto registerServer =
        reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(module);
  }

  // Returns a pointer that control_ owns, so callers do not release it. The checks here do not
  // stop the test; after a failed creation the next call tries again.
  IDispatch* Control() {
    if (!control_) {
      Register();
      EXPECT_EQ(CoCreateInstance(kZipClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                 reinterpret_cast<void**>(control_.Out())),
                S_OK);
    }
    return control_.Get();
  }

  // One collection step as the support utility makes it: archive, files, sub-folders, run.
  HRESULT Run(const std::string& files, bool subFolders, SCODE* scode = nullptr,
              const std::string& archive = kArchive) {
    IDispatch* zip = Control();
    // The run takes no paths of its own: it works from the properties put before it. 18 is the
    // archive, 21 the files to pack, 13 the sub-folder switch. All three are put on each call
    // because one object serves the whole test and would otherwise keep the values of the run
    // before.
    EXPECT_EQ(qm::com::InvokeById(zip, 18, DISPATCH_PROPERTYPUT, {Text(archive)}, nullptr), S_OK);
    EXPECT_EQ(qm::com::InvokeById(zip, 21, DISPATCH_PROPERTYPUT, {Text(files)}, nullptr), S_OK);
    EXPECT_EQ(qm::com::InvokeById(zip, 13, DISPATCH_PROPERTYPUT, {Bool(subFolders)}, nullptr), S_OK);
    VARIANT result;
    VariantInit(&result);
    // 47 starts the run and takes one 16-bit argument. Its result is checked only on success; a
    // failing call hands its HRESULT back to the test, with the exception's code in scode when the
    // caller asks for it.
    HRESULT hr = qm::com::InvokeById(zip, 47, DISPATCH_METHOD, {Short(0)}, &result, scode);
    if (hr == S_OK) {
      EXPECT_EQ(result.vt, VT_I2);
      EXPECT_EQ(result.iVal, 0);
    }
    return hr;
  }

  // Id 19 counts the archive's entries, not the files the last run packed: after packing a.txt
  // alone into an archive of two, the tests still expect 2. Before a run it is 0.
  int FileCount() {
    VARIANT count;
    VariantInit(&count);
    EXPECT_EQ(qm::com::InvokeById(Control(), 19, DISPATCH_PROPERTYGET, {}, &count), S_OK);
    EXPECT_EQ(count.vt, VT_I2);
    return count.iVal;
  }

  std::map<std::string, Entry> Entries() { return ReadArchive(FileText(kArchive)); }

  ComPtr<IDispatch> control_;
};

TEST_F(ZipControlTest, RegistrationWritesAndRemovesTheClassKey) {
  // Creation is tried before Register() to show that the class is not there from the start, so the
  // key found later is the control's own work.
  IDispatch* none = nullptr;
  EXPECT_EQ(CoCreateInstance(kZipClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&none)),
            REGDB_E_CLASSNOTREG);
  Register();
  std::string server;
  ASSERT_EQ(qm::RegReadString(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\InprocServer32", "", &server),
            0);
  EXPECT_EQ(server, kControlPath);

  // Register() freed its module, so the control is loaded again. DllUnregisterServer has the same
  // signature as DllRegisterServer, hence the shared function type.
  HMODULE module = LoadLibrary(kControlPath);
  auto unregister =
      reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(module, "DllUnregisterServer"));
  ASSERT_NE(unregister, nullptr);
  EXPECT_EQ(unregister(), S_OK);
  FreeLibrary(module);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(ZipControlTest, CreationFailsSoundlyForABrokenRegistration) {
  const std::string server = std::string(kClassKey) + "\\InprocServer32";
  // The first module cannot be loaded at all; the second loads but lacks the export COM asks for.
  // The two must give different codes.
  struct {
    std::string module;
    HRESULT expected;
  } const kCases[] = {
      {"C:\\Program Files\\Quillmere\\missing.ocx", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"C:\\Program Files\\Quillmere\\UserData.dll", CO_E_ERRORINDLL},  // no DllGetClassObject
  };
  std::filesystem::copy_file(qm::testing::BuiltFile("UserData.dll"),
                             Host("C:\\Program Files\\Quillmere\\UserData.dll"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.module);
    ASSERT_EQ(qm::RegWriteString(HKEY_CLASSES_ROOT, server, "", c.module), 0);
    IDispatch* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kZipClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              c.expected);
    EXPECT_EQ(object, nullptr);
  }
  // Only in-process servers are looked up for an in-process request, and COM must be initialised.
  Register();
  IDispatch* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kZipClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(kZipClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&object)),
            CO_E_NOTINITIALIZED);
  // Makes up for the CoUninitialize above, so the one in TearDown is balanced.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

TEST_F(ZipControlTest, AnswersItsFiveDispatchIdsOnly) {
  IDispatch* zip = Control();
  ASSERT_NE(zip, nullptr);
  // Mostly neighbours of the ids in use: 12 and 14 round 13, 20 between 19 and 21, 46 and 48 round
  // 47. An id off by one would answer here.
  for (DISPID id : {1, 12, 14, 20, 46, 48}) {
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(qm::com::InvokeById(zip, id, DISPATCH_PROPERTYGET, {}, &result), DISP_E_MEMBERNOTFOUND) << id;
  }
  EXPECT_EQ(qm::com::InvokeById(zip, 18, DISPATCH_PROPERTYPUT, {Text("C:\\A\\b.zip")}, nullptr), S_OK);
  VARIANT path;
  VariantInit(&path);
  ASSERT_EQ(qm::com::InvokeById(zip, 18, DISPATCH_PROPERTYGET, {}, &path), S_OK);
  EXPECT_EQ(AnsiFromBstr(path.bstrVal), "C:\\A\\b.zip");
  VariantClear(&path);
  EXPECT_EQ(qm::com::InvokeById(zip, 19, DISPATCH_PROPERTYPUT, {Short(3)}, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(qm::com::InvokeById(zip, 47, DISPATCH_METHOD, {}, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(FileCount(), 0);
}

TEST_F(ZipControlTest, WritesAStandardArchiveOfDeflatedDatedEntries) {
  // Zip times are local time without a zone, so the zone is fixed to make the expected values the
  // same on each machine.
  const TIME_ZONE_INFORMATION eastern = qm::testzones::Eastern();
  ASSERT_TRUE(SetTimeZoneInformation(&eastern));
  const std::string repeated(5000, 'x');
  PutFile("C:\\Palm\\Jo\\check.txt", "123456789");
  PutFile("C:\\Palm\\Jo\\big.txt", repeated);
  // \xE9 is e acute in Windows-1252; the entry name must come out as UTF-8, the two bytes C3 A9,
  // with flag bit 11 set.
  PutFile("C:\\Palm\\Jo\\Caf\xE9.txt", "menu");
  PutFile("C:\\Palm\\Jo\\skip.dat", "not a text file");
  // One date in summer and one in winter: a single offset for both, say the four hours of EDT,
  // would put big.txt at 08:00 instead of 07:00.
  SetModified(Host("C:\\Palm\\Jo\\check.txt"), 1152964859);  // 2006-07-15 12:00:59 UTC = 08:00:59 EDT
  SetModified(Host("C:\\Palm\\Jo\\big.txt"), 1136116800);    // 2006-01-01 12:00:00 UTC = 07:00:00 EST

  // A doubled separator, as a folder that ends in "\" joined with "\*.txt" gives.
  ASSERT_EQ(Run("c:\\palm\\jo\\\\*.txt", false), S_OK);
  EXPECT_EQ(FileCount(), 3);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_TRUE(entries.count("Palm/Jo/check.txt"));  // the file system's spelling
  const Entry& check = entries["Palm/Jo/check.txt"];
  EXPECT_EQ(check.crc, 0xCBF43926u);  // the standard CRC-32 check value of "123456789"
  EXPECT_EQ(check.size, 9u);
  EXPECT_EQ(check.method, 8);  // deflated
  // Years since 1980 from bit 9, month from bit 5, day below: 26 << 9 | 7 << 5 | 15 = 13551.
  EXPECT_EQ(check.date, (2006 - 1980) << 9 | 7 << 5 | 15);
  EXPECT_EQ(check.time, 8 << 11 | 0 << 5 | 29);  // 59 s at the format's 2-second steps
  EXPECT_EQ(check.flags & 0x0800, 0);            // an ASCII name carries no UTF-8 flag
  const Entry& big = entries["Palm/Jo/big.txt"];
  EXPECT_EQ(big.time, 7 << 11);
  EXPECT_LT(big.packed, 200u);
  ASSERT_TRUE(entries.count("Palm/Jo/Caf\xC3\xA9.txt"));
  EXPECT_EQ(entries["Palm/Jo/Caf\xC3\xA9.txt"].flags & 0x0800, 0x0800);
  EXPECT_EQ(Contents(Host(kArchive), "Palm/Jo/big.txt"), repeated);
  if (access("/usr/bin/unzip", X_OK) == 0) {
    EXPECT_EQ(std::system(("/usr/bin/unzip -tqq '" + Host(kArchive) + "' >/dev/null").c_str()), 0);
  }
}

TEST_F(ZipControlTest, ReplacesByNameAndNeverPacksTheArchiveItself) {
  PutFile("C:\\Data\\a.txt", "first");
  PutFile("C:\\Data\\Sub\\b.txt", "nested");
  // The archive lies in the folder being packed. At the first run it does not exist yet, so only
  // the second puts the exclusion to the test.
  const std::string archive = "C:\\Data\\pack.zip";
  ASSERT_EQ(Run("C:\\Data\\*", true, nullptr, archive), S_OK);
  EXPECT_EQ(FileCount(), 2);
  PutFile("C:\\Data\\a.txt", "second");
  // The same files again, the archive now among them, and a name spelt in another case.
  ASSERT_EQ(Run("C:\\DATA\\*", true, nullptr, archive), S_OK);
  ASSERT_EQ(Run("C:\\Data\\A.TXT", false, nullptr, archive), S_OK);
  EXPECT_EQ(FileCount(), 2);
  auto entries = ReadArchive(FileText(archive));
  // Three runs with the names spelt in three ways still leave two entries: names are matched
  // without case, and a replaced entry keeps no twin.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries.count("Data/Sub/b.txt"));
  EXPECT_EQ(Contents(Host(archive), "Data/a.txt"), "second");
}

TEST_F(ZipControlTest, SubFoldersOnlyWhenAskedAndNeverThroughLinks) {
  PutFile("C:\\Data\\top.log", "1");
  PutFile("C:\\Data\\History\\old.log", "2");
  PutFile("C:\\Elsewhere\\outside.log", "3");
  // The link is made on the host, inside the folder to be packed; if the walk followed it,
  // outside.log would be a third entry below.
  ASSERT_EQ(symlink(Host("C:\\Elsewhere").c_str(), (Host("C:\\Data") + "/Link").c_str()), 0);

  ASSERT_EQ(Run("C:\\Data\\*.log", false), S_OK);
  EXPECT_EQ(Entries().size(), 1u);
  ASSERT_EQ(Run("C:\\Data\\*.log", true), S_OK);
  auto entries = Entries();
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries.count("Data/History/old.log"));

  // Nothing matching is no failure, and a missing archive is not made for it.
  ASSERT_EQ(Run("C:\\Data\\*.none", true, nullptr, "C:\\Out\\other.zip"), S_OK);
  EXPECT_EQ(FileCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\Out\\other.zip")));
}

TEST_F(ZipControlTest, AFailedRunRaisesAnExceptionAndLeavesTheArchiveAsItWas) {
  PutFile("C:\\Data\\a.txt", "a");
  PutFile("C:\\Data\\b.txt", "b");
  ASSERT_EQ(Run("C:\\Data\\a.txt", false), S_OK);
  const std::string before = FileText(kArchive);
  PutFile("C:\\Out\\junk.zip", "this is no zip archive");

  struct Case {
    const char* what;
    std::string archive;
    SCODE scode;
  } const kCases[] = {
      {"a file held without read sharing", kArchive, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
      {"a read-only archive", kArchive, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {"no zip archive", "C:\\Out\\junk.zip", HRESULT_FROM_WIN32(11)},
      {"a missing archive folder", "C:\\Nowhere\\x.zip", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    HANDLE held = INVALID_HANDLE_VALUE;
    // The expected code also picks the obstacle to set up. Share mode 0 keeps others from opening
    // b.txt while the handle is open; a.txt stays readable, so the run fails over one of its two
    // files.
    if (c.scode == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION))
      held =
          CreateFile("C:\\Data\\b.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (c.scode == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
      ASSERT_TRUE(SetFileAttributes(kArchive, FILE_ATTRIBUTE_READONLY));
    }
    SCODE scode = 0;
    EXPECT_EQ(Run("C:\\Data\\*.txt", false, &scode, c.archive), DISP_E_EXCEPTION);
    EXPECT_EQ(scode, c.scode);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    // Undone in each round, or the read-only mark would carry over; the handle is closed above for
    // the same reason.
    SetFileAttributes(kArchive, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(FileText(kArchive), before);
  }
  EXPECT_EQ(FileText("C:\\Out\\junk.zip"), "this is no zip archive");
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\Nowhere")));
}

}  // namespace
