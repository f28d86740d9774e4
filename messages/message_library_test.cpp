/*
 * Loads the built message library into a simulated machine and checks what its exports return
 * through the same pointers a client would bind. The fixture copies in two builds, one with the
 * string table and one without, and binds the two loaders of the full one. The tests go through
 * Call, which returns the reported length together with the text found in the buffer, so the two
 * are compared as a pair. Together they fix the rules for signs, fallback, cutting and export
 * names.
 */
#include "platform/interfaces/message_library.h"

#include <climits>
#include <filesystem>
#include <string>

#include "platform/testing/machine_fixture.h"

namespace {

using qm::messages::LoadErrorMsgProc;
using qm::messages::LoadLocalStrProc;

constexpr char kText43[] =
    "The file \"%3\" was not found by the %1 translator.  Check the spelling of the file name and path.  If "
    "the "
    "file is on a network or an external device, the volume must be mounted and registered with the system.";
constexpr char kText108[] =
    "Out of memory.  There is insufficient memory to run the %1 translator.  Memory could be too small or "
    "fragmented.  Try exiting from all other applications, reboot and start this application alone.";
// Has 31 characters, one fewer than the built-in fallback, so a returned length tells which of the
// two was used.
constexpr char kText1[] = "Unexpected error (%4) occurred.";

class MessageLibraryTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::filesystem::create_directories(Root() + "/drive_c/Quill");
    for (const char* name : {"Fennick.dll", "FennickBare.dll"})
      std::filesystem::copy_file(qm::testing::BuiltFile(name), Root() + "/drive_c/Quill/" + name);
    module_ = LoadLibrary("C:\\Quill\\Fennick.dll");
    ASSERT_NE(module_, nullptr);
    errorMsg_ = reinterpret_cast<LoadErrorMsgProc>(GetProcAddress(module_, "LOADERRMSG"));
    localStr_ = reinterpret_cast<LoadLocalStrProc>(GetProcAddress(module_, "LOADLOCALSTR"));
    ASSERT_NE(errorMsg_, nullptr);
    ASSERT_NE(localStr_, nullptr);
  }
  // The library is released before the base class takes the machine down, the reverse of the order
  // in SetUp.
  void TearDown() override {
    FreeLibrary(module_);
    MachineTest::TearDown();
  }

  // Calls an export with a buffer of the given capacity, prefilled with junk so that a missing
  // terminator or a stale text shows.
  template <typename Proc>
  static std::pair<INT, std::string> Call(Proc proc, LONG code, INT size = 512) {
    // The search for the terminator covers the 8 spare bytes too. If the export writes none within
    // its capacity, the returned string runs on into the '#' filler and the comparison fails.
    std::string buffer(size_t(size) + 8, '#');
    INT length = proc(code, buffer.data(), size);
    return {length, buffer.substr(0, buffer.find('\0'))};
  }

  HMODULE module_ = nullptr;
  LoadErrorMsgProc errorMsg_ = nullptr;
  LoadLocalStrProc localStr_ = nullptr;
};

// The codes cover each way through the error loader. 43 and -43 reach the same id; 539 lies in a
// gap of the table, 0 lies before it and 1648 is one past its last id. 70000 and 65579 exceed 16
// bits, and the low 16 bits of 65579 are 43, so a truncated id would show the wrong text. INT_MIN
// becomes 2147483648 in unsigned arithmetic, which is also beyond 16 bits.
TEST_F(MessageLibraryTest, ErrorTextsOfStatusesWithSignsAndFallbackToTextOne) {
  struct Case {
    LONG code;
    std::string text;
  } const cases[] = {
      {43, kText43},
      {-43, kText43},
      {-108, kText108},
      {-34,
       "The disk for file \"%3\" is full.  There is insufficient space on this disk to write the file.  "
       "Either free additional space on this disk or write the file to a disk which has more space "
       "available."},
      {128, "Canceled at user request."},
      {408, "DLL Entry Point not found"},
      {504, "A duplicate record was found"},
      {1001, "General warning "},
      {1520, "Translation Error"},
      {1647, "while terminating a translator"},
      {539, kText1},
      {0, kText1},
      {1648, kText1},
      {70000, kText1},
      {65536 + 43, kText1},  // no aliasing onto 16-bit ids
      {LONG(INT_MIN), kText1},
  };
  for (const Case& c : cases) {
    auto [length, text] = Call(errorMsg_, c.code);
    EXPECT_EQ(text, c.text) << c.code;
    EXPECT_EQ(length, INT(c.text.size())) << c.code;
  }
}

TEST_F(MessageLibraryTest, TableHoldsEveryTextOnceWithPlaceholdersLeftForTheCaller) {
  int count = 0;
  // The local string loader is used because it returns 0 for an id without text; the error loader
  // would fall back and count every id. The limit of 1700 lies beyond the highest id, 1647. Adding
  // or removing a text in this range changes the expected number.
  for (LONG id = 1; id <= 1700; ++id)
    if (Call(localStr_, id).first > 0) ++count;
  EXPECT_EQ(count, 181);

  // The library never fills a placeholder.
  EXPECT_EQ(Call(localStr_, 350).second,
            "MAPI error %5 was reported.  This is the result of an error reported by the MAPI (Messaging "
            "Application Programming Interface) subsystem.");
  EXPECT_EQ(Call(localStr_, 1521).second, "An error has occurred in the %1 translator %2.");
  EXPECT_EQ(
      Call(localStr_, 312).second,
      "OLE file logon failed.  The file \"%3\" is not really a %1 file.   It could be the wrong file, a "
      "version of the file type which is not supported by this translator, or the file might be corrupt.");
}

// The error loader negates -43 and finds text 43, while the local loader only casts it to unsigned
// and finds nothing. The empty strings also show that the buffer is terminated when there is no
// text, since the '#' filler would show otherwise.
TEST_F(MessageLibraryTest, LocalStringsHaveNoFallbackAndNoSignChange) {
  EXPECT_EQ(Call(localStr_, 43), Call(errorMsg_, 43));
  EXPECT_EQ(Call(localStr_, 539), std::make_pair(INT(0), std::string()));
  EXPECT_EQ(Call(localStr_, -43), std::make_pair(INT(0), std::string()));
}

// A capacity counts the terminator: 10 leaves room for 9 characters and 7 for 6. With a capacity
// of 1, both table lookups return 0 and the built-in fallback is cut to nothing, which leaves just
// the terminator and a length of 0.
TEST_F(MessageLibraryTest, TextsAreCutToTheBuffer) {
  EXPECT_EQ(Call(errorMsg_, 504, 10), std::make_pair(INT(9), std::string("A duplica")));
  EXPECT_EQ(Call(localStr_, 504, 10), std::make_pair(INT(9), std::string("A duplica")));
  EXPECT_EQ(Call(errorMsg_, 539, 7), std::make_pair(INT(6), std::string("Unexpe")));
  EXPECT_EQ(Call(errorMsg_, 43, 1), std::make_pair(INT(0), std::string()));
  // No buffer or no room: nothing written, nothing claimed.
  EXPECT_EQ(errorMsg_(43, nullptr, 100), 0);
  char untouched = 'x';
  EXPECT_EQ(errorMsg_(43, &untouched, 0), 0);
  EXPECT_EQ(localStr_(43, &untouched, -5), 0);
  EXPECT_EQ(untouched, 'x');
}

// Without a table neither id 43 nor the general text is found, so the error loader copies its
// compiled-in text. Its length of 32 differs from the 31 of the table's text 1, which proves where
// it came from. The local loader has no such last resort and gives an empty string.
TEST_F(MessageLibraryTest, DamagedTableGivesTheBuiltInFallback) {
  HMODULE bare = LoadLibrary("C:\\Quill\\FennickBare.dll");
  ASSERT_NE(bare, nullptr);
  auto errorMsg = reinterpret_cast<LoadErrorMsgProc>(GetProcAddress(bare, "LOADERRMSG"));
  auto localStr = reinterpret_cast<LoadLocalStrProc>(GetProcAddress(bare, "LOADLOCALSTR"));
  EXPECT_EQ(Call(errorMsg, 43), std::make_pair(INT(32), std::string(qm::messages::kBuiltInFallbackText)));
  EXPECT_EQ(Call(errorMsg, -43, 10), std::make_pair(INT(9), std::string("Unexpecte")));
  EXPECT_EQ(Call(localStr, 1), std::make_pair(INT(0), std::string()));
  // Its texts are its own: the full library in the same process is unaffected.
  EXPECT_EQ(Call(errorMsg_, 43).second, kText43);
  FreeLibrary(bare);
}

// MAKEINTRESOURCE passes an ordinal in place of a name. Both exports take the same arguments, so
// one pointer type serves for all cases, and -43 tells them apart: the error loader gives text 43,
// the local one nothing.
TEST_F(MessageLibraryTest, ExportsBindByNameOrdinalAndDecoratedName) {
  struct Case {
    LPCSTR name;
    bool errorMsg;
  } const cases[] = {
      {MAKEINTRESOURCE(1), true},  {"_LCLoadErrorMsg@12", true},  {MAKEINTRESOURCE(3), true},
      {MAKEINTRESOURCE(2), false}, {"_LCLoadLocalStr@12", false}, {MAKEINTRESOURCE(4), false},
  };
  for (const Case& c : cases) {
    auto proc = reinterpret_cast<LoadErrorMsgProc>(GetProcAddress(module_, c.name));
    ASSERT_NE(proc, nullptr);
    // 539 has no text: only the error loader falls back.
    EXPECT_EQ(Call(proc, -43).second, c.errorMsg ? kText43 : "");
    EXPECT_EQ(Call(proc, 539).first, c.errorMsg ? 31 : 0);
  }
  // Ordinals 1 to 4 are the whole export table, so the next one must not resolve.
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCE(5)), nullptr);
}

}  // namespace
