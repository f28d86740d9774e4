// COM and MAPI basics: text conversion at the wide boundary, BSTRs, GUID forms, VARIANT
// coercion, MAPI memory chains and hexadecimal entry-id text.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/mapi.h"

namespace {

// Checks the helpers that the mail client's COM and MAPI code rests on, with fixed inputs and no
// store or client running. The tests share no state and can run in any order. Several convert a
// value and then convert it back, so an error in either direction shows. Others feed in malformed
// or oversized values and expect a refusal.
TEST(ComBasics, TextCrossesTheWideBoundaryAsWindows1252) {
  const std::string text = "Caf\xE9 \x80 \xAE";  // é, the euro sign, ®
  std::u16string wide = WideFromAnsi(text);
  // Index 5 is byte 0x80, the euro sign in Windows-1252; a plain widening of the byte would give
  // U+0080 instead.
  EXPECT_EQ(wide[5], u'\u20AC');
  EXPECT_EQ(AnsiFromWide(wide), text);
  BSTR b = BstrFromAnsi(text);
  EXPECT_EQ(SysStringLen(b), text.size());
  EXPECT_EQ(AnsiFromBstr(b), text);
  SysFreeString(b);
  BSTR bytes = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  EXPECT_EQ(std::memcmp(bytes, "abc", 4), 0);  // NUL-terminated
  SysFreeString(bytes);
}

TEST(ComBasics, GuidTextAndMemoryOrder) {
  GUID g;
  ASSERT_TRUE(GuidFromString("{4154494E-BFF9-01B8-00AA-0037D96E0000}", &g));
  EXPECT_EQ(GuidToString(g), "{4154494E-BFF9-01B8-00AA-0037D96E0000}");
  std::string bytes = GuidBytes(g);
  // Data1 is 0x4154494E, stored lowest byte first as 4E 49 54 41, which spells NITA.
  EXPECT_EQ(bytes.substr(0, 4), "NITA");  // Data1 little-endian
  EXPECT_EQ(GuidFromBytes(bytes.data()), g);
  EXPECT_FALSE(GuidFromString("{4154494E-BFF9-01B8-00AA-0037D96E000}", &g));
}

TEST(ComBasics, VariantCoercions) {
  const struct {
    VARIANT from;
    VARTYPE to;
    HRESULT hr;
    double value;
  } cases[] = {
      {qm::mail::VarLong(7), VT_R8, S_OK, 7},
      {qm::mail::VarBool(true), VT_I4, S_OK, -1},
      {qm::mail::VarDouble(2.6), VT_I4, S_OK, 3},
      {qm::mail::VarDouble(3e10), VT_I4, DISP_E_OVERFLOW, 0},
      {qm::mail::VarText("5"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {qm::mail::VarBool(true), VT_DATE, DISP_E_TYPEMISMATCH, 0},
  };
  // Each case is copied because VariantClear changes the variant, and the array is const.
  for (auto c : cases) {
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr);
    if (c.hr == S_OK) {
      VARIANT r8;
      VariantInit(&r8);
      // Every successful result goes through VT_R8, so one column of doubles can hold all the
      // expected values.
      VariantChangeType(&r8, &out, 0, VT_R8);
      EXPECT_EQ(r8.dblVal, c.value);
    }
    VariantClear(&out);
    VariantClear(&c.from);
  }
}

TEST(ComBasics, MapiBuffersChainAndHexText) {
  void* base = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(sizeof(SBinary), &base), S_OK);
  auto* bin = static_cast<SBinary*>(base);
  void* bytes = nullptr;
  ASSERT_EQ(MAPIAllocateMore(2, base, &bytes), S_OK);
  bin->cb = 2;
  bin->lpb = static_cast<BYTE*>(bytes);
  ASSERT_TRUE(FBinFromHex("00AB", bin->lpb));
  // Two bytes make four digits, and the fifth place is for the terminating zero.
  char text[5];
  HexFromBin(bin->lpb, 2, text);
  EXPECT_STREQ(text, "00AB");
  EXPECT_FALSE(FBinFromHex("0G", bin->lpb));
  MAPIFreeBuffer(base);  // frees the chained bytes too (the leak checker would say otherwise)
}

TEST(ComBasics, AutomationDatesAndFileTimes) {
  const struct {
    double date;
    int y, m, d, h;
  } cases[] = {
      {0.0, 1899, 12, 30, 0}, {-1.25, 1899, 12, 29, 6}, {36526.5, 2000, 1, 1, 12}, {949998.0, 4501, 1, 1, 0}};
  // For -1.25 the whole part goes back one day to 29 December 1899 and the fraction counts
  // forward, a quarter of a day, to 06:00.
  for (auto c : cases) {
    SYSTEMTIME st;
    ASSERT_TRUE(qm::mail::DateToParts(c.date, &st));
    EXPECT_EQ(st.wYear, c.y);
    EXPECT_EQ(st.wMonth, c.m);
    EXPECT_EQ(st.wDay, c.d);
    EXPECT_EQ(st.wHour, c.h);
    DATE back = 0;
    ASSERT_TRUE(qm::mail::DateFromParts(st, &back));
    EXPECT_EQ(back, c.date);
    int64_t ticks = 0;
    ASSERT_TRUE(qm::mail::TicksFromDate(c.date, &ticks));
    EXPECT_EQ(qm::mail::DateFromTicks(ticks), c.date);
  }
  // 29 February 2023 does not exist; the third field is the day of the week, not the day.
  SYSTEMTIME bad = {2023, 2, 0, 29, 0, 0, 0, 0};
  DATE d;
  EXPECT_FALSE(qm::mail::DateFromParts(bad, &d));
}

}  // namespace
