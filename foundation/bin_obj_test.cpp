// CBinObj: hexadecimal forms, ordering, word access and the archive form with its refusals.
#include "foundation/bin_obj.h"

#include <gtest/gtest.h>

#include "platform/classlib/exceptions.h"

namespace {

TEST(BinObj, HexCompareAndWords) {
  const uint8_t bytes[] = {0x00, 0x9A, 0xFF};
  CBinObj v(bytes, 3);
  EXPECT_EQ(v.ToHex(), "009AFF");
  CBinObj back;
  back.SetFromHex("009aff");
  EXPECT_EQ(back.Compare(v), 0);
  back.SetFromHex("0g1");  // a bad digit counts as 0, an odd last character is ignored
  EXPECT_EQ(back.ToHex(), "00");

  CBinObj ab("ab", 2), abc("abc", 3), empty, empty2;
  EXPECT_EQ(ab.Compare(abc), -1);
  EXPECT_EQ(abc.Compare(ab), 1);
  EXPECT_EQ(empty.Compare(empty2), 0);
  EXPECT_EQ(CBinObj("\x80", 1).Compare(CBinObj("\x7f", 1)), 1);  // unsigned bytes

  uint16_t w = 0;
  EXPECT_TRUE(v.ReadWord(1, &w));
  EXPECT_EQ(w, 0xFF9A);
  EXPECT_FALSE(v.ReadWord(2, &w));
  EXPECT_FALSE(v.ReadWord(-1, &w));
  EXPECT_TRUE(v.SwapWordAt(0));
  EXPECT_EQ(v.ToHex(), "9A00FF");
  EXPECT_FALSE(v.WriteWord(2, 1));
  v.SetData(nullptr, 5);
  EXPECT_EQ(v.GetLength(), 0);
}

std::vector<BYTE> Store(const CBinObj& v) {
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  const_cast<CBinObj&>(v).Serialize(ar);
  ar.Close();
  return file.GetData();
}

int LoadCause(std::vector<BYTE> bytes, CBinObj* out) {
  CMemFile file(std::move(bytes));
  CArchive ar(&file, CArchive::load);
  try {
    out->Serialize(ar);
  } catch (CArchiveException* e) {
    int cause = e->m_cause;
    e->Delete();
    return cause;
  }
  return 0;
}

TEST(BinObj, ArchiveForm) {
  CBinObj v("xyz", 3), loaded("old", 3);
  std::vector<BYTE> bytes = Store(v);
  EXPECT_EQ(bytes, (std::vector<BYTE>{3, 0, 0, 0, 'x', 'y', 'z'}));
  EXPECT_EQ(LoadCause(bytes, &loaded), 0);
  EXPECT_EQ(loaded.Compare(v), 0);
  EXPECT_EQ(LoadCause({0, 0, 0, 0}, &loaded), 0);
  EXPECT_EQ(loaded.GetLength(), 0);
  // A negative length, or one the stream cannot back, is refused without reading past the data.
  const std::vector<BYTE> bad[] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, {4, 0, 0, 0, 1}};
  for (auto& b : bad) EXPECT_EQ(LoadCause(b, &loaded), CArchiveException::badIndex);
}

}  // namespace
