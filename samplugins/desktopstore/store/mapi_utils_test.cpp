// The store module's small helpers, as tables: entry-ID and folder-ID texts both ways, GUID
// binaries, the e-mail address test, name and detail texts, the code mappings, the property set of
// a named-property id (checked against the mail client's own choice for every member it maps),
// trailing line breaks, wide text and the current automation date.
#include "samplugins/desktopstore/store/mapi_utils.h"

#include <gtest/gtest.h>

#include "foundation/test_support.h"
#include "foundation/text_utils.h"
#include "platform/mailclient/member_map.h"
#include "samplugins/desktopstore/store/store_context.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm::testing {
namespace {

// Gives the raw bytes with their exact length, so zero bytes survive the comparison; a null binary
// becomes "<null>" and shows up as a readable mismatch.
std::string Bytes(const SBinary* b) {
  return b ? std::string(reinterpret_cast<const char*>(b->lpb), b->cb) : "<null>";
}

TEST(MapiUtils, EntryIdTextBothWays) {
  const struct {
    // The first case needs an explicit length of 2, because its leading zero byte would otherwise
    // end the literal and leave an empty string.
    std::string bytes, hex;
  } cases[] = {{std::string("\x00\xAB", 2), "00AB"}, {"", ""}, {"\x01\x7F\xFF", "017FFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    // The record only borrows the bytes of the case, so it must not go to MAPIFreeBuffer.
    SBinary in = {ULONG(c.bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(c.bytes.data()))};
    std::string hex;
    EntryIDToHex(&hex, &in);
    EXPECT_EQ(hex, c.hex);
    SBinary* out = nullptr;
    ASSERT_TRUE(EntryIDFromStr(&out, c.hex.c_str()));
    EXPECT_EQ(Bytes(out), c.bytes);
    MAPIFreeBuffer(out);  // one free for record and bytes
  }
  SBinary* out = nullptr;
  // Five digits give 5 / 2 = 2 bytes, 00 and AB; the final C is not read as half a byte.
  ASSERT_TRUE(EntryIDFromStr(&out, "00ABC"));  // the odd digit is dropped
  EXPECT_EQ(Bytes(out), std::string("\x00\xAB", 2));
  MAPIFreeBuffer(out);
  // The variable still holds the freed pointer of the step before, so the null check below shows
  // that a refusal overwrites it.
  EXPECT_FALSE(EntryIDFromStr(&out, "00G1"));  // never a half-filled binary
  EXPECT_EQ(out, nullptr);
  // The first byte decides in these cases: 80 gives 0 and 00 gives 1. An empty text counts as
  // long-term.
  EXPECT_EQ(IsLongTermEntryID("80AB"), 0);
  EXPECT_EQ(IsLongTermEntryID("00AB"), 1);
  EXPECT_EQ(IsLongTermEntryID(""), 1);
}

TEST(MapiUtils, FolderIdTextRoundTripAndRefusals) {
  SBinary* store = nullptr;
  SBinary* folder = nullptr;
  ASSERT_TRUE(ParseFolderIDText(&store, &folder, "0A0B,0C0D0E"));
  EXPECT_EQ(Bytes(store), "\x0A\x0B");
  EXPECT_EQ(Bytes(folder), "\x0C\x0D\x0E");
  std::string text;
  MakeFolderIDText(&text, store, folder);
  EXPECT_EQ(text, "0A0B,0C0D0E");
  MAPIFreeBuffer(store);
  MAPIFreeBuffer(folder);
  // In turn: no comma, an odd digit count, a digit that is not hexadecimal, an empty store part,
  // an empty folder part and an empty text. Both pointers start out stale, so the null checks
  // prove that even a well-formed store half such as 0A0B is not handed out when the folder half
  // fails.
  for (const char* bad : {"0A0B0C0D", "0A0B,0C0", "0A0B,0X0D", ",0C0D", "0A0B,", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseFolderIDText(&store, &folder, bad));
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(folder, nullptr);
  }
}

TEST(MapiUtils, GuidBinaries) {
  // The first field lies in memory with its low byte first, so 0x4154494E becomes 4E 49 54 41,
  // which reads as "NITA" below.
  const GUID guid = {0x4154494E, 0xBFF9, 0x01B8, {0x00, 0xAA, 0x00, 0x37, 0xD9, 0x6E, 0x00, 0x00}};
  SBinary* bin = nullptr;
  ASSERT_EQ(BinaryFromGUID(guid, &bin), 1);
  EXPECT_EQ(Bytes(bin).substr(0, 4), "NITA");
  GUID back{};
  EXPECT_EQ(GUIDFromBinary(bin, &back), 1);
  EXPECT_EQ(back, guid);
  // One byte short of the 16 a GUID takes, so the conversion has to refuse. The changed count does
  // not disturb the free, which goes by the pointer.
  bin->cb = 15;
  EXPECT_EQ(GUIDFromBinary(bin, &back), 0);
  MAPIFreeBuffer(bin);
}

TEST(MapiUtils, EmailAddressTest) {
  // The refusals cover an empty part on either side of the @, a domain without a dot, a second @,
  // and empty domain labels at the start, middle and end.
  const struct {
    const char* text;
    int valid;
  } cases[] = {{"ann@example.com", 1},  {"a@b.c", 1},  {"@example.com", 0}, {"ann@", 0},   {"ann@example", 0},
               {"ann@ex@ample.com", 0}, {"a@b..c", 0}, {"a@.b.c", 0},       {"a@b.c.", 0}, {"plain", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseEmailAddress(c.text), c.valid);
  }
  EXPECT_EQ(ParseEmailAddress(nullptr), 0);
}

TEST(MapiUtils, NameAndDetailTexts) {
  // The result is 1 when a detail was split off and 0 when the whole text is the name. The last
  // case has no closing parenthesis and still splits, with the blanks around both parts removed.
  const struct {
    const char* text;
    const char* name;
    const char* detail;
    int result;
  } cases[] = {{"Ann Lee (Work)", "Ann Lee", "Work", 1},
               {"Ann Lee", "Ann Lee", "", 0},
               {"Ann Lee ( Home office", "Ann Lee", "Home office", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string name, detail;
    EXPECT_EQ(SplitNameAndDetail(c.text, &name, &detail), c.result);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(detail, c.detail);
  }
  std::string out;
  FormatNameAndDetail(&out, "Ann", "Work");
  EXPECT_EQ(out, "Ann (Work)");
  // The string still holds "Ann (Work)", so this also checks that the old text is replaced and
  // that an empty detail brings no empty parentheses.
  FormatNameAndDetail(&out, "Ann", "");
  EXPECT_EQ(out, "Ann");
  std::string parens = "a (b) c";
  EXPECT_EQ(ReplaceParensWithBrackets(&parens), 1);
  EXPECT_EQ(parens, "a [b] c");
  std::string special = "\xDFtrasse";
  ReplaceSpecialCharacter(&special);
  EXPECT_EQ(special, "Btrasse");
  EXPECT_EQ(IsNonBlankString(" \t "), 0);
  EXPECT_EQ(IsNonBlankString(" x "), 1);
  EXPECT_EQ(IsNonBlankString(nullptr), 0);
}

TEST(MapiUtils, CodeMappings) {
  // Each row feeds one input to four mappings. Task codes come back unchanged: status 1 gives
  // field 3, and field 3 gives status 1. Busy codes do not all do so: busy 3 gives code 2, which
  // returns as busy 2. The input 9 is outside the known codes and gives 0 everywhere.
  const struct {
    int32_t in;
    uint16_t taskToField, busyToShow;
    uint32_t taskFromField, showToBusy;
  } cases[] = {{0, 0, 3, 0, 0}, {1, 3, 1, 4, 1}, {2, 4, 2, 3, 2},
               {3, 2, 2, 1, 0}, {4, 1, 0, 2, 0}, {9, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // 99 is no expected result, so a mapping that left its output unwritten for an unknown code
    // would fail here.
    uint16_t u16 = 99;
    uint32_t u32 = 99;
    TaskStatusToFieldCode(&u16, c.in);
    EXPECT_EQ(u16, c.taskToField);
    BusyStatusToShowTimeAs(&u16, c.in);
    EXPECT_EQ(u16, c.busyToShow);
    TaskStatusFromFieldCode(&u32, c.in);
    EXPECT_EQ(u32, c.taskFromField);
    ShowTimeAsToBusyStatus(&u32, c.in);
    EXPECT_EQ(u32, c.showToBusy);
  }
  uint32_t sensitivity = 9;
  // A flag other than 0 or 1 still counts as private: 5 gives sensitivity 2.
  PrivateToSensitivity(5, &sensitivity);
  EXPECT_EQ(sensitivity, 2u);
  PrivateToSensitivity(0, &sensitivity);
  EXPECT_EQ(sensitivity, 0u);
  uint8_t priv = 9;
  SensitivityToPrivate(2, &priv);
  EXPECT_EQ(priv, 1);
  SensitivityToPrivate(3, &priv);
  EXPECT_EQ(priv, 0);
  EXPECT_EQ(MapMAPIErrorContext(0x100D0201), 537);
  EXPECT_EQ(MapMAPIErrorContext(0x100D0202), 0);
}

TEST(MapiUtils, PropertySetsMatchTheMailClientsForEveryMappedMember) {
  for (const auto& member : mail::MemberProps()) {
    // A member without a lid has no named-property id to look up.
    if (!member.lid) continue;
    SCOPED_TRACE(member.member);
    EXPECT_EQ(GetPropertySetForID(member.lid), mail::PropertySetOfLid(member.lid));
  }
  // Fixed expectations beside the loop above. The neighbours 0x3BFE and 0x3BFF belong to different
  // sets, which pins that boundary exactly.
  const struct {
    uint32_t id;
    const char* set;
  } cases[] = {
      {3, "{6ED8DA90-450B-101B-98DA-00AA003F1305}"},      {0x8045, "{00062004-0000-0000-C000-000000000046}"},
      {0x8B00, "{0006200E-0000-0000-C000-000000000046}"}, {0x8C10, "{6ED8DA90-450B-101B-98DA-00AA003F1305}"},
      {0x8A00, "{00020328-0000-0000-C000-000000000046}"}, {0x8E00, "{00020328-0000-0000-C000-000000000046}"},
      {0x3BFE, "{00062004-0000-0000-C000-000000000046}"}, {0x3BFF, "{00020328-0000-0000-C000-000000000046}"},
      {0x3001, "{00062004-0000-0000-C000-000000000046}"}, {0x8F01, "{00062014-0000-0000-C000-000000000046}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(GuidToString(GetPropertySetForID(c.id)), c.set);
  }
}

TEST(MapiUtils, TrailingLineBreaksKeepTheAskedNumber) {
  // A CR LF pair counts as one break: two pairs with keep 1 leave one pair and report a cut. A
  // keep of -1 leaves the text alone.
  const struct {
    std::string text;
    int32_t keep;
    bool cut;
    std::string after;
  } cases[] = {{"abc", 0, false, "abc"},
               {"abc\r\n", 0, true, "abc"},
               {"abc\r\n\r\n", 1, true, "abc\r\n"},
               {"abc\r\n", 1, false, "abc\r\n"},
               {"abc\r\n\r\n", -1, false, "abc\r\n\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    std::string text = c.text;
    EXPECT_EQ(TrimTrailingNewlines(&text, c.keep), c.cut);
    EXPECT_EQ(text, c.after);
  }
}

// The store module is reset after the base set-up and again before the base tear-down, so that its
// state does not pass from one test to the next.
class MapiUtilsOnMachine : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    ResetStoreModule();
  }
  void TearDown() override {
    ResetStoreModule();
    FoundationTest::TearDown();
  }
};

TEST_F(MapiUtilsOnMachine, WideTextAndTheCurrentDateGoThroughThePlatform) {
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so it tells the
  // two conversions apart.
  auto wide = CStrToWide("Caf\xE9 \x80");
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::u16string(wide.get()), u"Caf\u00E9 \u20AC");
  EXPECT_FALSE(CStrToWide(nullptr));
  BSTR b = SysAllocStringFromCStr("\x80");
  EXPECT_EQ(b[0], u'\u20AC');
  SysFreeString(b);
  EXPECT_EQ(SysAllocStringFromCStr(nullptr), nullptr);

  COleDateTime now;
  ASSERT_EQ(GetCurrentOleDate(&now), 1);  // local time 2024-03-05 06:07:08
  COleDateTime expected(2024, 3, 5, 6, 7, 8);
  EXPECT_DOUBLE_EQ(now.m_dt, expected.m_dt);
  // Checks the expected value without the class: 45356 days after 30 December 1899, plus 22028
  // seconds as a fraction of a day.
  EXPECT_NEAR(expected.m_dt, 45356.0 + (6 * 3600 + 7 * 60 + 8) / 86400.0, 1e-9);
}

}  // namespace
}  // namespace qm::testing
