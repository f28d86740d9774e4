/*
 * Exercises the module loader, the per-module tables and the version block functions against real
 * built modules. The fixture copies two of them into the test machine's drive, so the tests can
 * load, rename by case or alter the files without touching the build. Loaded modules are kept in
 * one list for the whole process, so tests free what they load, and reference counts decide what
 * the next lookup finds. The later tests write version blocks into files and read them back
 * through the Win32 calls.
 */
#include <filesystem>
#include <fstream>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

// Gives the test program a string table of its own, which LoadString reaches through a null
// instance.
QM_STRING_TABLE({7, "Main program text"})

namespace fs = std::filesystem;

class ModulesTest : public qm::testing::MachineTest {
 protected:
  // The base class runs first because Root() must name a ready machine before folders are created
  // below it.
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(Root() + "/drive_c/Program Files/Quill");
    for (const char* name : {"TestModA.dll", "TestModB.dll"})
      fs::copy_file(qm::testing::BuiltFile(name), Root() + "/drive_c/Program Files/Quill/" + name);
  }

  // Casts without checking: a missing export comes back as a null function pointer, so tests call
  // the result directly only for names they know are there.
  template <typename Fn>
  Fn Proc(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Fn>(GetProcAddress(module, name));
  }

  // Creates the parent folders and replaces an existing file. The stream is a temporary, so the
  // bytes are written out and the file closed when the statement ends.
  void WriteHost(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(ModulesTest, OneFileLoadedTwiceIsOneInstanceCountedAndUnloadedAtZero) {
  HMODULE first = LoadLibrary("C:\\Program Files\\Quill\\TestModA.dll");
  ASSERT_NE(first, nullptr);
  // Other case and other slashes lead to the same file, which the loader recognises by device and
  // inode.
  HMODULE second = LoadLibrary("c:/PROGRAM FILES/quill/testmoda.DLL");
  EXPECT_EQ(second, first);
  EXPECT_EQ(Proc<int (*)()>(first, "TestModIncrement")(), 1);
  EXPECT_EQ(Proc<int (*)()>(second, "TestModIncrement")(), 2);  // one static shared by both
  EXPECT_EQ(GetModuleHandle("TESTMODA.DLL"), first);
  EXPECT_EQ(GetModuleHandle("testmoda"), first);
  // This is the third reference, which the three FreeLibrary calls below have to give back.
  EXPECT_EQ(LoadLibrary("TestModA.dll"), first) << "a bare name finds the loaded module first";

  char path[MAX_PATH];
  // The count leaves out the terminator: 23 characters up to the last backslash and 12 for the
  // file name.
  EXPECT_EQ(GetModuleFileName(first, path, sizeof path), 35u);
  EXPECT_STREQ(path, "C:\\Program Files\\Quill\\TestModA.dll");
  // Only "C:\\" and the terminator fit into 4 bytes, and the buffer size is returned as the sign
  // that the path was cut.
  EXPECT_EQ(GetModuleFileName(first, path, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // The module knows its own handle, as a DLL gets its instance.
  EXPECT_EQ(Proc<HMODULE (*)()>(first, "TestModSelf")(), first);

  // Three loads, three frees; freeing "until it fails" stops.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(FreeLibrary(first));
  // Two of three references are gone, so the module must still be listed.
  EXPECT_EQ(GetModuleHandle("TestModA.dll"), first);
  EXPECT_TRUE(FreeLibrary(first));
  // The handle is no longer in the list, so this call fails without touching the unloaded module.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleHandle("TestModA.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE again = LoadLibrary("C:\\Program Files\\Quill\\TestModA.dll");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Proc<int (*)()>(again, "TestModIncrement")(), 1) << "unloaded at zero: fresh state";
  FreeLibrary(again);
}

// The name is given in lower case and without an extension: ".dll" is added and the path layer
// finds the file regardless of case. The reported path shows the spelling on disk.
TEST_F(ModulesTest, BareNamesAreSearchedInTheSystemFolder) {
  fs::create_directories(Root() + "/drive_c/WINDOWS/SYSTEM32");
  fs::copy_file(qm::testing::BuiltFile("TestModB.dll"), Root() + "/drive_c/WINDOWS/SYSTEM32/TestModB.dll");
  HMODULE module = LoadLibrary("testmodb");
  ASSERT_NE(module, nullptr);
  char path[MAX_PATH];
  GetModuleFileName(module, path, sizeof path);
  EXPECT_STREQ(path, "C:\\WINDOWS\\SYSTEM32\\TestModB.dll");
  FreeLibrary(module);
}

TEST_F(ModulesTest, FailuresSetTheWin32Errors) {
  // Exists as a regular file, so it passes the loader's file check and fails only in dlopen. That
  // separates the bad-format error from the not-found ones.
  WriteHost(Root() + "/drive_c/Program Files/Quill/Broken.dll", "MZ this is not a module");
  struct Case {
    const char* name;
    DWORD error;
  } cases[] = {{"C:\\Program Files\\Quill\\Missing.dll", ERROR_MOD_NOT_FOUND},
               {"C:\\No Such Folder\\TestModA.dll", ERROR_MOD_NOT_FOUND},
               {"NotAnywhere.dll", ERROR_MOD_NOT_FOUND},
               {"C:\\Program Files\\Quill\\Broken.dll", ERROR_BAD_EXE_FORMAT}};
  for (const Case& c : cases) {
    // Reset so that an error left by the previous case cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(LoadLibrary(c.name), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }

  HMODULE b = LoadLibrary("C:\\Program Files\\Quill\\TestModB.dll");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Proc<int (*)()>(b, "TestModBValue")(), 7);
  // Neither a missing name nor a symbol of a library the module depends on is its export.
  for (const char* name : {"NoSuchExport", "GetLastError"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(b, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << name;
  }
  EXPECT_EQ(GetProcAddress(b, MAKEINTRESOURCE(1)), nullptr) << "no export table, no ordinals";
  FreeLibrary(b);
}

// Ordinals and names from the export table must lead to the same functions as the plain exported
// symbols.
TEST_F(ModulesTest, ExportTableServesOrdinalsAndDecoratedNames) {
  HMODULE a = LoadLibrary("C:\\Program Files\\Quill\\TestModA.dll");
  ASSERT_NE(a, nullptr);
  auto byOrdinal = Proc<int32_t (*)(int32_t, int32_t, int32_t)>(a, MAKEINTRESOURCE(3));
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_EQ(byOrdinal(1, 2, 3), 6);
  // The decorated form adds the size of the arguments: three 32-bit integers make 12 bytes. Both
  // lookups must end at one address.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(a, "_TestSum@12")), reinterpret_cast<void*>(byOrdinal));
  EXPECT_EQ(GetProcAddress(a, MAKEINTRESOURCE(1)), GetProcAddress(a, "TestModIncrement"));
  SetLastError(0);
  // The table has no entry for ordinal 2, and an ordinal is not looked up anywhere else.
  EXPECT_EQ(GetProcAddress(a, MAKEINTRESOURCE(2)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(a, "TestModSelf"), nullptr) << "names outside the table still bind";
  FreeLibrary(a);
}

// Both modules define string 601 with different texts, so a lookup that ignored the instance would
// return the wrong one.
TEST_F(ModulesTest, StringTablesAreKeyedByModuleInstance) {
  HMODULE a = LoadLibrary("C:\\Program Files\\Quill\\TestModA.dll");
  HMODULE b = LoadLibrary("C:\\Program Files\\Quill\\TestModB.dll");
  ASSERT_TRUE(a && b);
  char text[64];
  EXPECT_EQ(LoadString(a, 601, text, sizeof text), 8);
  EXPECT_STREQ(text, "Module A");
  EXPECT_EQ(LoadString(b, 601, text, sizeof text), 8);
  EXPECT_STREQ(text, "Module B");
  // Nine letters, one byte for the sign and a space make 11; a conversion to UTF-8 would make it
  // 12.
  EXPECT_EQ(LoadString(a, 602, text, sizeof text), 11);
  EXPECT_STREQ(text, "Quillmere\xAE ") << "Windows-1252 bytes as compiled in";
  EXPECT_EQ(LoadString(a, 602, text, 5), 4);
  EXPECT_STREQ(text, "Quil");
  // The buffer still holds "Quil" from the call before, so the empty text below shows that a
  // failed lookup clears it.
  EXPECT_EQ(LoadString(b, 602, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(LoadString(a, 603, text, sizeof text), 11) << "every table of the module is searched";
  EXPECT_STREQ(text, "Shared text");
  EXPECT_EQ(LoadString(b, 603, text, sizeof text), 0);
  EXPECT_EQ(LoadString(nullptr, 7, text, sizeof text), 17) << "the main program has its own table";
  // Modules A and B are both loaded and both have 601, yet the main program must not see their
  // strings.
  EXPECT_EQ(LoadString(nullptr, 601, text, sizeof text), 0);
  FreeLibrary(a);
  FreeLibrary(b);
}

// The handle stays the same while the program's reported name changes; lookups by file name follow
// the new name.
TEST_F(ModulesTest, MainProgramCountsAsLoadedUnderItsWindowsName) {
  HMODULE main = GetModuleHandle(nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(QM_THIS_MODULE(), main);
  qm::SetMainModuleFileName("C:\\Program Files\\Quill\\Brenlow.exe");
  EXPECT_EQ(GetModuleHandle("brenlow.EXE"), main);
  EXPECT_EQ(GetModuleHandle("Calmoth.dll"), nullptr);
  // The override lives as long as the process, so it is taken back here before other tests run.
  qm::SetMainModuleFileName("");
  EXPECT_EQ(GetModuleHandle("Brenlow.exe"), nullptr);
}

TEST_F(ModulesTest, VersionBlockFromTheModuleSection) {
  // Starts at 1 so that the check below proves the call sets it to 0.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSize("C:\\Program Files\\Quill\\TestModA.dll", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfo("C:\\Program Files\\Quill\\TestModA.dll", 0, size, data.data()));

  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValue(data.data(), "\\VarFileInfo\\Translation",
                            reinterpret_cast<LPVOID*>(&translation), &length));
  ASSERT_GE(length, 4u);
  // Written as hexadecimal digits one after the other, the two words form "040904B0", the name of
  // the string table queried below.
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);

  // The second query writes the table name in lower case and the third the value name, so both
  // parts must match regardless of case.
  struct Case {
    const char* query;
    const char* value;
  } cases[] = {{"\\StringFileInfo\\040904B0\\FileVersion", "2.507"},
               {"\\StringFileInfo\\040904b0\\ProductVersion", "2,5,0,172"},
               {"\\StringFileInfo\\040904B0\\companyname", "Test Maker"},
               {"\\StringFileInfo\\040904B0\\OriginalFilename", "TestModA.dll"}};
  for (const Case& c : cases) {
    char* value = nullptr;
    ASSERT_TRUE(VerQueryValue(data.data(), c.query, reinterpret_cast<LPVOID*>(&value), &length)) << c.query;
    EXPECT_STREQ(value, c.value);
    // The reported length includes the terminator: "2.507" gives 6.
    EXPECT_EQ(length, strlen(c.value) + 1);
  }
  char* value = nullptr;
  // The block has no table of this name, and the lookup must not fall back to the one it has.
  EXPECT_FALSE(VerQueryValue(data.data(), "\\StringFileInfo\\040904E4\\FileVersion",
                             reinterpret_cast<LPVOID*>(&value), &length));
  // A buffer one byte too small is refused.
  EXPECT_FALSE(GetFileVersionInfo("C:\\Program Files\\Quill\\TestModA.dll", 0, size - 1, data.data()));
}

// Each version text is split into four numbers, packed two to a DWORD with the first in the high
// half: "8.5" gives 8 * 65536 + 5 = 0x80005 and a low DWORD of 0. Commas separate like dots, text
// after the numbers is ignored, and an empty version gives zeros.
TEST_F(ModulesTest, FixedFileInfoCarriesTheVersionNumbers) {
  struct Case {
    const char* fileVersion;
    const char* productVersion;
    DWORD fileMS, fileLS, productMS, productLS;
  } cases[] = {
      {"9.0.0.4201", "9.0.0.4201", 0x90000, 4201, 0x90000, 4201},
      {"8.5", "2,5,0,172", 0x80005, 0, 0x20005, 172},
      {"4.20 - OS use only. DO NOT DISTRIBUTE", "", 0x40014, 0, 0, 0},
      {"", "", 0, 0, 0, 0},
  };
  const std::string host = Root() + "/drive_c/WINDOWS/SYSTEM32/Probe.dll";
  for (const Case& c : cases) {
    // Rewrites the file in each round, so the block of the previous case is gone before the next
    // one is written.
    WriteHost(host, "stand-in");
    ASSERT_TRUE(qm::WriteVersionBlock(host, qm::StandardVersionBlock(c.fileVersion, c.productVersion, "M",
                                                                     "D", "I", "C", "Probe.dll", "P")));
    DWORD size = GetFileVersionInfoSize("C:\\WINDOWS\\SYSTEM32\\Probe.dll", nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfo("C:\\WINDOWS\\SYSTEM32\\Probe.dll", 0, size, data.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValue(data.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info->dwFileVersionMS, c.fileMS) << c.fileVersion;
    EXPECT_EQ(info->dwFileVersionLS, c.fileLS) << c.fileVersion;
    EXPECT_EQ(info->dwProductVersionMS, c.productMS) << c.productVersion;
    EXPECT_EQ(info->dwProductVersionLS, c.productLS) << c.productVersion;
    char* text = nullptr;  // the texts still answer behind the fixed part
    ASSERT_TRUE(VerQueryValue(data.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                              reinterpret_cast<LPVOID*>(&text), &length));
    EXPECT_STREQ(text, "Probe.dll");
  }
}

// Version blocks can be attached to a file that is no module at all. The test goes from a file
// without a block to a written and then replaced one, and ends with a real module that already
// carries a block in a section.
TEST_F(ModulesTest, VersionBlockWrittenIntoAnyFileAndFilesWithoutOne) {
  std::string host = Root() + "/drive_c/WINDOWS/SYSTEM32/Mapi32.dll";
  WriteHost(host, "MZ\x90 stand-in");
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSize("C:\\WINDOWS\\SYSTEM32\\MAPI32.DLL", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSize("C:\\Program Files\\Quill\\TestModB.dll", nullptr), 0u) << "ELF, no block";
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  // A missing file gives a different error from a file that exists without a block.
  EXPECT_EQ(GetFileVersionInfoSize("C:\\WINDOWS\\SYSTEM32\\Missing.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  qm::VersionBlock block;  // a block with only the 040904E4 table and no translation
  block.values.push_back({"040904E4", "CompanyName", "Some Mail Maker"});
  ASSERT_TRUE(qm::WriteVersionBlock(host, block));
  block.values[0].value = "Another Maker";  // writing again replaces the block
  ASSERT_TRUE(qm::WriteVersionBlock(host, block));

  DWORD size = GetFileVersionInfoSize("C:\\WINDOWS\\SYSTEM32\\Mapi32.dll", nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfo("C:\\WINDOWS\\SYSTEM32\\Mapi32.dll", 0, size, data.data()));
  char* value = nullptr;
  UINT length = 0;
  // The block was written without a translation, so this query must fail even though a string
  // table is present.
  EXPECT_FALSE(
      VerQueryValue(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&value), &length));
  ASSERT_TRUE(VerQueryValue(data.data(), "\\StringFileInfo\\040904e4\\CompanyName",
                            reinterpret_cast<LPVOID*>(&value), &length));
  EXPECT_STREQ(value, "Another Maker");
  // Reads the raw file to show that its original 12 bytes are still at the front after two writes.
  std::ifstream in(host, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 12), "MZ\x90 stand-in") << "the file's own contents stay";

  // A block written into a built module wins over its section (the machine maker's stand-ins).
  std::string moduleHost = Root() + "/drive_c/Program Files/Quill/TestModA.dll";
  ASSERT_TRUE(qm::WriteVersionBlock(
      moduleHost, qm::StandardVersionBlock("3.0", "3,0,0,1", "M", "D", "I", "C", "TestModA.dll", "P")));
  qm::VersionBlock read;
  ASSERT_TRUE(qm::ReadVersionBlock(moduleHost, &read));
  // One value for each of the eight texts passed to StandardVersionBlock, with the file version
  // first.
  ASSERT_EQ(read.values.size(), 8u);
  EXPECT_EQ(read.values[0].value, "3.0");
  // The written block must not keep the dynamic linker from accepting the file.
  HMODULE stillLoads = LoadLibrary("C:\\Program Files\\Quill\\TestModA.dll");
  EXPECT_NE(stillLoads, nullptr);
  FreeLibrary(stillLoads);
}

}  // namespace
