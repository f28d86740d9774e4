// The e-mail resolve list: its bytes, the duplicate rule, damaged files and the option word.
#include "foundation/resolve_email.h"

#include "foundation/ps_path.h"
#include "foundation/test_support.h"
#include "platform/support/byte_io.h"

namespace qm {
namespace {

// The fixture's SetUp creates the folder C:\qm, which the path below relies on.
class ResolveEmailTest : public testing::FoundationTest {
 protected:
  static constexpr const char* kPath = "C:\\qm\\QMR_Email.dat";
};

TEST_F(ResolveEmailTest, WrittenListHasTheGoldenBytesAndReadsBack) {
  CResolveEmailFile list;
  list.m_path = "C:\\Palm\\JoAnn\\Quillmere\\AddrBook\\QMR_Email.dat";
  // On kOk the list owns the new entry, so nothing here deletes it; each ASSERT on AddEntry also
  // guards that transfer.
  ASSERT_EQ(list.AddEntry(new CResolveEmail(0, "00AB", "Smith,Ann,Acme", 2)), kOk);
  ASSERT_EQ(list.AddEntry(new CResolveEmail(1, "00CD", "Lee,Bo,", 1)), kOk);
  ASSERT_EQ(list.WriteToFile(kPath), kOk);
  EXPECT_EQ(ReadBytes(kPath), Golden("resolve_two.dat"));

  CResolveEmailFile read;
  ASSERT_EQ(read.ReadFromFile(kPath), kOk);
  ASSERT_EQ(read.GetCount(), 2);
  EXPECT_EQ(read.GetAt(1)->m_textB, "Lee,Bo,");
  EXPECT_EQ(read.m_path, list.m_path);
  // Reading into a list that is already filled does not clear it first when the file is missing:
  // both entries are still there afterwards.
  EXPECT_EQ(read.ReadFromFile("C:\\qm\\absent.dat"), kOk);  // a missing file adds nothing
  EXPECT_EQ(read.GetCount(), 2);
}

TEST_F(ResolveEmailTest, MissingFileStatusIsTheCallersAndEntriesWalkInOrder) {
  CResolveEmailFile list;
  // The second argument is the status handed back for a missing file, so a caller can tell an
  // absent list from an empty one.
  EXPECT_EQ(list.ReadFromFile("C:\\qm\\absent.dat", kFileNotFound), kFileNotFound);
  EXPECT_EQ(list.GetCount(), 0);
  // On an empty list the cursor 0 already equals the size, so the first NextEntry gives null.
  list.BeginEntries();
  EXPECT_EQ(list.NextEntry(), nullptr);
  list.AddEntry(new CResolveEmail(0, "00AB", "Smith,Ann,", 1));
  list.AddEntry(new CResolveEmail(1, "00CD", "Lee,Bo,", 2));
  // The walk starts over at entry 0; without this call it would continue from wherever the cursor
  // was left.
  list.BeginEntries();
  EXPECT_EQ(list.NextEntry()->m_textA, "00AB");
  EXPECT_EQ(list.NextEntry()->m_textA, "00CD");
  EXPECT_EQ(list.NextEntry(), nullptr);
}

TEST_F(ResolveEmailTest, SameContactKeepsTheLargerSlotButNamesakesStayApart) {
  CResolveEmailFile list;
  ASSERT_EQ(list.AddEntry(new CResolveEmail(0, "00AB", "Smith,Ann,", 1)), kOk);
  ASSERT_EQ(list.AddEntry(new CResolveEmail(0, "00EF", "Smith,Ann,", 1)), kOk);  // another contact
  // The pointer is kept because a refused entry stays with the caller, who has to delete it after
  // the 504.
  auto* again = new CResolveEmail(0, "00AB", "Smith,Ann,", 3);
  EXPECT_EQ(list.AddEntry(again), kDuplicateRecord);
  delete again;
  ASSERT_EQ(list.GetCount(), 2);
  // The listed entry took over the larger slot in place, 1 becoming 3, and kept its position at
  // index 0.
  EXPECT_EQ(list.GetAt(0)->m_numberB, 3u);

  // Written with the repeat (as an older writer might) and read back: one entry less.
  std::vector<uint8_t> bytes;
  // The bytes are built by hand because AddEntry would refuse the repeat: tag, version, an empty
  // path as a single zero length byte, then the number of entries.
  ByteWriter w(bytes);
  w.Bytes("QMRE", 4);
  w.U32(172);
  w.U8(0);
  w.U32(3);
  // Three entries under folder index 5, where the last repeats contact AA with slot 3. Reading
  // must fold it into the first, leaving AA with 3 and BB with 1.
  const std::pair<const char*, uint32_t> entries[] = {{"AA", 1}, {"BB", 1}, {"AA", 3}};
  for (const auto& [id, slot] : entries) {
    w.U32(5);
    w.U8(2);
    w.Bytes(id, 2);
    w.U8(1);
    w.Bytes("N", 1);
    w.U32(slot);
  }
  WriteBytes(kPath, bytes);
  CResolveEmailFile read;
  ASSERT_EQ(read.ReadFromFile(kPath), kOk);
  ASSERT_EQ(read.GetCount(), 2);
  EXPECT_EQ(read.GetAt(0)->m_numberB, 3u);
  read.RemoveAll();
  EXPECT_EQ(read.GetCount(), 0);
}

TEST_F(ResolveEmailTest, DamagedListsAreReportedNotGuessed) {
  std::vector<uint8_t> badTag = Golden("resolve_two.dat");
  // One wrong byte in the tag is enough for the file not to count as a resolve list.
  badTag[0] = 'X';
  std::vector<uint8_t> hugeCount;
  ByteWriter w(hugeCount);
  w.Bytes("QMRE", 4);
  w.U32(172);
  w.U8(0);
  // The count promises over two thousand million entries and none follow, so the reader must stop
  // at the end of the data with a status instead of trusting the number.
  w.U32(0x7FFFFFFF);
  const std::vector<uint8_t> golden = Golden("resolve_two.dat");
  // An entry ends with its four-byte slot number, so dropping three bytes leaves the last entry
  // incomplete.
  const std::vector<uint8_t> cut(golden.begin(), golden.end() - 3);
  for (const auto& bytes : {badTag, hugeCount, cut}) {
    WriteBytes(kPath, bytes);
    CResolveEmailFile read;
    EXPECT_EQ(read.ReadFromFile(kPath), kNotRecognized);
  }
}

TEST_F(ResolveEmailTest, OptionWordPerUser) {
  CResolveOptions options;
  // No value is stored for this user, so the defaults 0, 0 and 1 apply; detection 1 alone keeps
  // the resolver from starting.
  options.LoadForUser("Jo");
  EXPECT_EQ(options.m_setting1, 0u);
  EXPECT_EQ(options.m_setting2, 0u);
  EXPECT_EQ(options.m_setting3, 1u);
  EXPECT_FALSE(options.StartsResolverAfterSync());

  // 0x021 splits into action 1, third field 2 and detection 0, a combination that lets the
  // resolver run.
  RegWriteDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\Max", "EmailResolve", 0x021);
  options.LoadForUser("Max");
  EXPECT_EQ(options.m_setting1, 1u);
  EXPECT_EQ(options.m_setting2, 2u);
  EXPECT_EQ(options.m_setting3, 0u);
  EXPECT_TRUE(options.StartsResolverAfterSync());
  // The stored word changes behind the object's back, so a second read would show up as 0x002 in
  // m_raw.
  RegWriteDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\Max", "EmailResolve", 0x002);
  options.LoadForUser("MAX");  // the same user: not read again
  EXPECT_EQ(options.m_raw, 0x021u);
}

TEST_F(ResolveEmailTest, OptionWordRoundTripWrongTypeAndHighBits) {
  const std::string key = std::string(kProductKey) + "\\Ann";
  // Each field is four bits wide: 0x123 gives action 3, third field 2 and detection 1. In
  // 0xFFFFF201 the bits above 11 are masked off, leaving 1, 0 and 2. A value of the wrong type
  // falls back to the defaults.
  struct Case {
    const char* what;
    bool asText;
    uint32_t word;
    uint32_t action, third, detection;
  } cases[] = {
      {"0x123", false, 0x123, 3, 2, 1},
      {"bits above 11", false, 0xFFFFF201, 1, 0, 2},
      {"a text value", true, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asText)
      RegWriteString(HKEY_CURRENT_USER, key, "EmailResolve", "0x201 as text");
    else
      RegWriteDword(HKEY_CURRENT_USER, key, "EmailResolve", c.word);
    // A new object for each case, since one that had already loaded Ann would skip the read.
    CResolveOptions options;
    options.LoadForUser("Ann");
    EXPECT_EQ(options.m_setting1, c.action);
    EXPECT_EQ(options.m_setting2, c.third);
    EXPECT_EQ(options.m_setting3, c.detection);
  }

  // Saved: the third field goes back as it was read; a user without a key gets one.
  RegWriteDword(HKEY_CURRENT_USER, key, "EmailResolve", 0x123);
  CResolveOptions options;
  options.LoadForUser("Ann");
  // Action 1, the untouched third field 2 and detection 2 combine to 0x200 | 0x20 | 1 = 0x221.
  options.m_setting1 = 1;
  options.m_setting3 = 2;
  EXPECT_EQ(options.Save(), ERROR_SUCCESS);
  int32_t word = 0;
  ASSERT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, key, "EmailResolve", &word), ERROR_SUCCESS);
  EXPECT_EQ(word, 0x221);
  CResolveOptions fresh;
  // Loading a user without a key still records the name, which Save needs; the defaults then give
  // 1 << 8 = 0x100.
  fresh.LoadForUser("New User");
  EXPECT_EQ(fresh.Save(), ERROR_SUCCESS);
  ASSERT_EQ(
      ReadRegistryDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\New User", "EmailResolve", &word),
      ERROR_SUCCESS);
  EXPECT_EQ(word, 0x100);
}

}  // namespace
}  // namespace qm
