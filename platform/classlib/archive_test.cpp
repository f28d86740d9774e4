// The archive's byte format (string prefixes, scalar byte order), its end-of-file and direction
// errors, and serialisation of a persistent object, all through a memory file.
#include "platform/classlib/archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Checks the archive by storing values into a memory file and comparing the exact bytes, then
// loading bytes back through another archive. Small helpers build the expected bytes, run a store
// lambda and return the file's data, or run a load lambda and turn a thrown archive exception into
// its cause. The last tests use a small class family, declared with the serial and dynamic macros,
// to check the run-time class records and serialisation of an object's fields.
std::vector<BYTE> Bytes(std::initializer_list<int> list) {
  std::vector<BYTE> v;
  for (int b : list) v.push_back(BYTE(b));
  return v;
}

template <typename Fn>
std::vector<BYTE> Stored(Fn fn) {
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  fn(ar);
  // A storing archive holds short writes in its buffer, so it must be closed before the file's
  // data is taken.
  ar.Close();
  return file.GetData();
}

// Runs fn on a loading archive over data and returns the archive exception's cause (-1 for none).
template <typename Fn>
int LoadCause(std::vector<BYTE> data, Fn fn) {
  CMemFile file(std::move(data));
  CArchive ar(&file, CArchive::load);
  try {
    fn(ar);
  } catch (CArchiveException* e) {
    // The cause is copied out before Delete, because the exception must not be used after that.
    const int cause = e->m_cause;
    e->Delete();
    return cause;
  }
  return -1;
}

TEST(ArchiveTest, StringPrefixFormsAtEveryBoundary) {
  struct Case {
    size_t length;
    std::vector<BYTE> prefix;
  };
  // Lengths up to 254 take one byte. 0xFF then a WORD carries 255 to 65534, and a WORD of 0xFFFF
  // announces a DWORD, which is why 65535 already needs seven bytes. 70000 is 0x00011170, stored
  // as 70 11 01 00 after the three 0xFF bytes.
  const Case cases[] = {
      {0, Bytes({0x00})},
      {254, Bytes({0xFE})},
      {255, Bytes({0xFF, 0xFF, 0x00})},
      {65534, Bytes({0xFF, 0xFE, 0xFF})},
      {65535, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
      {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    // The repeating alphabet makes a shifted or dropped byte show up, which a run of one letter
    // would hide.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    // The extra byte after the string proves on loading that the reader stops exactly at the
    // string's end.
    const std::vector<BYTE> data = Stored([&](CArchive& ar) { ar << text << BYTE(0x5A); });
    ASSERT_EQ(data.size(), c.prefix.size() + c.length + 1);
    EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + c.prefix.size()), c.prefix);
    EXPECT_EQ(std::string(data.begin() + c.prefix.size(), data.end() - 1), text);

    CMemFile file(data);
    CArchive ar(&file, CArchive::load);
    std::string back;
    BYTE trailer = 0;
    ar >> back >> trailer;
    EXPECT_EQ(back, text);
    EXPECT_EQ(trailer, 0x5A);
  }
}

TEST(ArchiveTest, ReaderAcceptsLongPrefixFormsForShortStrings) {
  // Another writer may use a longer prefix form than needed; the reader takes any of them.
  for (const auto& data : {Bytes({0xFF, 0x03, 0x00, 'a', 'b', 'c'}),
                           Bytes({0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'})}) {
    // Both inputs carry the length 3, once as a WORD and once as a DWORD, though one byte would
    // have held it.
    CMemFile file(data);
    CArchive ar(&file, CArchive::load);
    std::string s;
    ar >> s;
    EXPECT_EQ(s, "abc");
  }
}

TEST(ArchiveTest, ScalarsAreLittleEndian) {
  const std::vector<BYTE> data = Stored([](CArchive& ar) {
    // The negative values show two's complement order: -2 becomes FE FF FF FF and -3 becomes FD
    // FF. The double 1.5 is 0x3FF8000000000000, so its six zero bytes come first and F8 3F last.
    ar << BYTE(0x12) << WORD(0x3456) << DWORD(0x789ABCDE) << LONG(-2) << SHORT(-3)
       << ULONGLONG(0x0102030405060708ull) << 1.5;
  });
  EXPECT_EQ(data,
            Bytes({0x12, 0x56, 0x34, 0xDE, 0xBC, 0x9A, 0x78, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0x08, 0x07,
                   0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0,    0,    0,    0,    0,    0,    0xF8, 0x3F}));

  CMemFile file(data);
  CArchive ar(&file, CArchive::load);
  BYTE b;
  WORD w;
  DWORD dw;
  LONG l;
  SHORT s;
  ULONGLONG q;
  double d;
  ar >> b >> w >> dw >> l >> s >> q >> d;
  EXPECT_EQ(b, 0x12);
  EXPECT_EQ(w, 0x3456);
  EXPECT_EQ(dw, 0x789ABCDEu);
  EXPECT_EQ(l, -2);
  EXPECT_EQ(s, -3);
  EXPECT_EQ(q, 0x0102030405060708ull);
  EXPECT_EQ(d, 1.5);
}

TEST(ArchiveTest, ReadingPastTheEndIsEndOfFile) {
  const auto readDword = [](CArchive& ar) {
    DWORD dw;
    ar >> dw;
  };
  const auto readString = [](CArchive& ar) {
    std::string s;
    ar >> s;
  };
  struct Case {
    const char* what;
    std::vector<BYTE> data;
    std::function<void(CArchive&)> read;
  };
  // The last row claims 0x7FFFFFFF characters but supplies one, so the reader must report the end
  // of the file and not fail in some other way on the size.
  const Case cases[] = {
      {"empty file", {}, readDword},
      {"three bytes of a dword", Bytes({1, 2, 3}), readDword},
      {"string shorter than its length", Bytes({10, 'a', 'b', 'c', 'd', 'e'}), readString},
      {"prefix cut after 0xFF", Bytes({0xFF}), readString},
      {"huge length, little data", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), readString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // LoadCause gives -1 when nothing is thrown, so a read that wrongly succeeds fails here too.
    EXPECT_EQ(LoadCause(c.data, c.read), CArchiveException::endOfFile);
  }
}

TEST(ArchiveTest, RawReadStopsQuietlyAtTheEnd) {
  CMemFile file(Bytes({1, 2, 3}));
  CArchive ar(&file, CArchive::load);
  BYTE buf[8] = {};
  EXPECT_EQ(ar.Read(buf, sizeof buf), 3u);
  EXPECT_EQ(ar.Read(buf, sizeof buf), 0u);
}

TEST(ArchiveTest, WrongDirectionIsReadOnlyOrWriteOnly) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    DWORD dw;
    try {
      ar >> dw;
      FAIL() << "read from a storing archive";
    } catch (CArchiveException* e) {
      EXPECT_EQ(e->m_cause, CArchiveException::writeOnly);
      e->Delete();
    }
  }
  EXPECT_EQ(LoadCause(Bytes({}), [](CArchive& ar) { ar << DWORD(1); }), CArchiveException::readOnly);
}

TEST(ArchiveTest, LoadingFlushReturnsTheReadAheadToTheFile) {
  // The data is longer than the default 4096-byte buffer, and each byte holds its own offset
  // modulo 256, so the byte at position 4 reads as 4.
  std::vector<BYTE> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i);
  CMemFile file(data);
  CArchive ar(&file, CArchive::load);
  DWORD dw;
  ar >> dw;
  ar.Flush();
  EXPECT_EQ(file.GetPosition(), 4u);
  BYTE next;
  EXPECT_EQ(file.Read(&next, 1), 1u);
  EXPECT_EQ(next, 4);
}

TEST(ArchiveTest, StoringWritesNothingUntilFlushedAndAllOnClose) {
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  ar << DWORD(7);
  // Four bytes fit in the buffer, so the file is still empty.
  EXPECT_EQ(file.GetLength(), 0u);
  std::vector<BYTE> block(9000, 0xAB);  // larger than the buffer
  ar.Write(block.data(), UINT(block.size()));
  ar.Close();
  EXPECT_EQ(file.GetLength(), 9004u);
  EXPECT_EQ(file.GetData()[0], 7);
  EXPECT_EQ(file.GetData()[9003], 0xAB);
}

// ---- object model ----

class CShape : public CObject {
  DECLARE_SERIAL(CShape)
 public:
  LONG m_kind = 0;
  std::string m_name;
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << m_kind << m_name;
    } else {
      ar >> m_kind >> m_name;
    }
  }
};
IMPLEMENT_SERIAL(CShape, CObject, 1)

class CSquare : public CShape {
  DECLARE_SERIAL(CSquare)
};
IMPLEMENT_SERIAL(CSquare, CShape, 1)

// Derives from CShape in C++ but records CObject as its base, as some persistent classes do.
class CLooseSquare : public CShape {
  DECLARE_DYNAMIC(CLooseSquare)
};
// IsKindOf follows the recorded base and not C++ inheritance, so this class is no CShape at run
// time. The dynamic macros also give it no creation, so CreateObject returns null.
IMPLEMENT_DYNAMIC(CLooseSquare, CObject)

TEST(ObjectTest, RuntimeClassesCreateAndKnowTheirBases) {
  std::unique_ptr<CObject> made(RUNTIME_CLASS(CSquare)->CreateObject());
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetRuntimeClass()->m_lpszClassName, "CSquare");
  EXPECT_EQ(made->GetRuntimeClass()->m_wSchema, 1u);
  EXPECT_TRUE(made->IsSerializable());
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CSquare)));
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CShape)));
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(made->IsKindOf(RUNTIME_CLASS(CLooseSquare)));

  CLooseSquare loose;
  EXPECT_FALSE(loose.IsKindOf(RUNTIME_CLASS(CShape)));
  EXPECT_TRUE(loose.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(loose.IsSerializable());
  EXPECT_EQ(RUNTIME_CLASS(CLooseSquare)->CreateObject(), nullptr);
}

TEST(ObjectTest, SerializeRoundTripWritesOnlyTheFields) {
  CShape shape;
  shape.m_kind = 3;
  shape.m_name = "Jo\xAE";
  // Calling Serialize directly stores a four-byte LONG, a one-byte length and three characters,
  // eight bytes in all.
  const std::vector<BYTE> data = Stored([&](CArchive& ar) { shape.Serialize(ar); });
  EXPECT_EQ(data, Bytes({3, 0, 0, 0, 3, 'J', 'o', 0xAE}));

  CMemFile file(data);
  CArchive ar(&file, CArchive::load);
  CShape back;
  back.Serialize(ar);
  EXPECT_EQ(back.m_kind, 3);
  EXPECT_EQ(back.m_name, "Jo\xAE");
}

}  // namespace
