/*
 * Checks the record comparison end to end: a test writes the unload and keys files it needs, hands
 * the comparer a block with their paths, and reads the sync file back as short text lines to
 * compare. The call normally goes through the export of the built Tollick.dll, which SetUp loads
 * for each test; the out-of-memory check instead calls the comparer linked into the test itself.
 * Paths are kept in the fixture, so a test changes an input by rewriting the file or the path
 * member before the next call.
 */
#include "comparer/field_compare.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/key_list.h"
#include "foundation/map_file.h"
#include "foundation/record_model.h"
#include "foundation/test_support.h"
#include "foundation/trace.h"
#include "platform/win32/win32.h"

namespace qm::testing {
namespace {

// One field of a test record: id, type, bytes (text without its NUL) and change state.
struct F {
  int16_t id;
  uint16_t type;
  std::string bytes;
  uint16_t state = 0;
};
// The NUL is part of the stored bytes, so T(1012, "") is a field of one byte, unlike F{1005, 1,
// ""}, which has length 0.
F T(int16_t id, const std::string& text, uint16_t state = 0) {
  return {id, 1, text + std::string(1, '\0'), state};
}
// Identities are stored without a NUL. The state on this field is how the fast cases mark a whole
// record: 2 for changed, 3 for deleted.
F Id(const std::string& id, uint16_t state = 0) { return {2, 12, id, state}; }
// The length 8 is passed because a stamp may contain zero bytes, at which a string made from the
// pointer alone would end.
F Stamp(uint64_t v) { return {3, 17, std::string(reinterpret_cast<const char*>(&v), 8)}; }
// Ties an exception to its occurrence: year, month, day and kind as four 16-bit words, eight bytes
// in all.
F Link(int y, int m, int d, int kind) {
  const uint16_t w[4] = {uint16_t(y), uint16_t(m), uint16_t(d), uint16_t(kind)};
  return {2102, 11, std::string(reinterpret_cast<const char*>(w), 8)};
}
F Repeat() { return {2101, 10, std::string(162, '\x01')}; }

// The status is the one written into the file before the comparison. The fast cases use 1 for an
// added fresh record; the full cases leave it 0, so their outcome has to come from the comparison.
struct R {
  int16_t status;
  std::vector<F> fields;
};

class FieldCompareTest : public FoundationTest {
 protected:
  // The DLL has to be copied into place before LoadLibrary can find it. The map is written last
  // and names five fields only; cases that use other ids, such as 1006 or 1301, show how fields
  // outside the map are treated.
  void SetUp() override {
    FoundationTest::SetUp();
    CreateDirectory("C:\\Sync", nullptr);
    std::filesystem::create_directories(Host("C:\\Quillmere"));
    std::filesystem::copy_file(BuiltFile("Tollick.dll"), Host("C:\\Quillmere\\Tollick.dll"));
    tollick_ = LoadLibrary("C:\\Quillmere\\Tollick.dll");
    ASSERT_NE(tollick_, nullptr);
    entry_ = reinterpret_cast<PsCompareEntryProc>(GetProcAddress(tollick_, "PsCompareEntryPt"));
    ASSERT_NE(entry_, nullptr);
    WriteMap({1102, 1103, 1229, 1002, 2003});
  }
  // Both handles are null unless their load succeeded, so this also works after SetUp stopped
  // halfway. The module name is reset so that the one set by the progress test does not reach
  // later tests.
  void TearDown() override {
    if (conduit_) FreeLibrary(conduit_);
    if (tollick_) FreeLibrary(tollick_);
    SetMainModuleFileName("");
    FoundationTest::TearDown();
  }

  // A failing ASSERT in here leaves only this helper, not the test that called it, so the test
  // goes on with whatever file is on disk.
  static void WriteFile(const std::string& path, int32_t type, const std::vector<R>& records) {
    CPsFile file;
    PsFileInitHeader(&file.Header(), kDataFileMagic, FourCC("Ren "), FourCC("Pilt"), uint32_t(type));
    for (const R& r : records) {
      auto rec = std::make_unique<CPsRecord>();
      rec->m_header.status = r.status;
      for (const F& f : r.fields) {
        PsFieldDesc d;
        d.slot = 1;
        d.id = f.id;
        d.type = f.type;
        d.changeState = f.state;
        // The length comes from the string, so a text counts its NUL: "Ames" is stored with length
        // 5.
        d.length = uint32_t(f.bytes.size());
        ASSERT_EQ(rec->AddField(d, reinterpret_cast<const uint8_t*>(f.bytes.data())), 0);
      }
      ASSERT_EQ(file.AddRecord(std::move(rec)), 0);
    }
    ASSERT_EQ(file.Save(path, 0), 0);
  }

  // Each pair becomes an identity field (2) and a four-byte handheld id field (101). The
  // descriptors point into the caller's vector, which outlives the list. An empty vector still
  // writes a keys file, just without entries.
  static void WriteKeys(const std::vector<std::pair<std::string, int32_t>>& keys) {
    CPsKeyList list;
    for (const auto& [identity, key] : keys) {
      PsFieldDesc i, k;
      i.id = 2;
      i.type = 12;
      i.length = uint32_t(identity.size());
      i.data = reinterpret_cast<const uint8_t*>(identity.data());
      k.slot = 101;
      k.id = 101;
      k.type = 5;
      k.length = 4;
      k.data = reinterpret_cast<const uint8_t*>(&key);
      ASSERT_EQ(list.AddKey(&i, &k, identity, nullptr), 0);
    }
    ASSERT_EQ(list.WriteKeysFile("C:\\Sync\\Ps_Keys.PKA", 0, 0, 2), 0);
  }

  static void WriteMap(const std::vector<int16_t>& ids) {
    CPsMapFile map;
    // The first argument counts from 1, the array from 0.
    for (size_t i = 0; i < ids.size(); ++i) map.m_target[i].Set(uint16_t(i + 1), 0, ids[i], "f");
    ASSERT_EQ(map.WriteMapFile("C:\\Sync\\Ps_Map.ADR"), 0);
  }

  // The block holds plain pointers into the fixture's strings, so the paths are read from the
  // members at the time of the call. Without an entry argument the DLL's export is used.
  Status Compare(int32_t type, bool fast, PsCompareEntryProc entry = nullptr) {
    CompareParamDef block;
    block.dataType = uint32_t(type);
    block.fastUnload = fast ? 1 : 0;
    block.freshPath = fresh_.data();
    block.previousPath = previous_.data();
    block.keysPath = keys_.data();
    block.resultPath = result_.data();
    block.mapPath = map_.data();
    return (entry ? entry : entry_)(&block);
  }

  // The result file, one line per record: status, identity, then "id/state" for every field
  // whose state is not 0 and "101=<key>" when the record has a handheld id.
  std::vector<std::string> Result() {
    CPsFile file;
    // EXPECT is used because ASSERT needs a void function; a failed load is reported and the lines
    // come from whatever was read.
    EXPECT_EQ(file.Load(result_, 0), 0);
    std::vector<std::string> out;
    for (const auto& r : file.Records()) {
      std::string line = std::to_string(r->m_header.status);
      if (const CPsField* id = r->FindField(2))
        line += " " + std::string(reinterpret_cast<const char*>(id->Data()), id->Length());
      // Fields are listed in the record's own order, so the expected lines also fix where the
      // comparer puts fields it appends. A state on field 2 is not printed.
      for (const auto& f : r->Fields()) {
        if (f->Id() == 101)
          line += " 101=" + std::to_string(r->m_key);
        else if (f->Id() != 2 && f->ChangeState())
          line += " " + std::to_string(f->Id()) + "/" + std::to_string(f->ChangeState());
      }
      out.push_back(line);
    }
    return out;
  }

  HMODULE tollick_ = nullptr;
  HMODULE conduit_ = nullptr;
  PsCompareEntryProc entry_ = nullptr;
  std::string fresh_ = "C:\\Sync\\Ps_Outlook_Addr_Current.PSA",
              previous_ = "C:\\Sync\\Ps_Outlook_Addr_Archive.PSA", keys_ = "C:\\Sync\\Ps_Keys.PKA",
              result_ = "C:\\Sync\\Ps_Outlook_Addr_SYNC.PSA", map_ = "C:\\Sync\\Ps_Map.ADR";
};

// The comparer's outcome for the cases a sync meets, fast and full.
TEST_F(FieldCompareTest, OutcomeTable) {
  // The two stamps differ by 100000000 units, which at ten million units a second is ten seconds.
  const uint64_t older = 133000000000000000ull, newer = 133000000100000000ull;
  struct Case {
    const char* what;
    int32_t type;
    bool fast;
    std::vector<R> fresh, previous;
    std::vector<std::string> result;
  };
  // Record and field states share their numbers: 1 added, 2 modified, 3 deleted. In "modified per
  // field" the lost text 1002 is in the map and is appended with state 3, while the lost 1006 is
  // not in the map and leaves no trace. Fields can differ while the record stays 0, as with equal
  // stamps or, in the last case, no stamps at all. In the fast cases fresh records come first and
  // leftover previous ones follow, "k" with the status 2 it already had.
  const std::vector<Case> cases = {
      {"full: unchanged",
       2,
       false,
       {{0, {Id("a"), T(1102, "Ames"), F{1005, 1, ""}, Stamp(older)}}},
       {{0, {Id("a"), T(1102, "Ames"), F{1005, 1, ""}, Stamp(older)}}},
       {"0 a"}},
      {"full: added and deleted",
       2,
       false,
       {{0, {Id("new"), T(1102, "Nash")}}},
       {{0, {Id("gone"), T(1102, "Gray")}}},
       {"1 new", "3 gone"}},
      {"full: modified per field",
       2,
       false,
       {{0, {Id("m"), T(1102, "Moss"), T(1103, "Ann"), T(1301, "555"), Stamp(newer)}}},
       {{0,
         {Id("m"), T(1102, "Mass"), T(1103, "Ann"), T(1002, "Acme"), T(1006, "Work"), T(1012, ""),
          Stamp(older)}}},
       {"2 m 1102/2 1301/1 3/2 1002/3"}},
      {"full: differing text, equal stamp keeps the record unchanged",
       2,
       false,
       {{0, {Id("s"), T(1102, "Sims"), Stamp(older)}}},
       {{0, {Id("s"), T(1102, "Simms"), Stamp(older)}}},
       {"0 s 1102/2"}},
      {"full: a stamp without a previous one, newer than the previous file's save time",
       2,
       false,
       {{0, {Id("h"), T(1102, "Hart"), Stamp(uint64_t(kFileTimeEpochOffset) + 1710000000ull * 10000000ull)}}},
       {{0, {Id("h"), T(1102, "Hart")}}},
       {"2 h 3/1"}},
      {"fast: added, changed by field 2's state, unchanged carried over",
       2,
       true,
       {{1, {Id("n"), T(1102, "Nye")}}, {0, {Id("c", 2), T(1102, "Cole")}}},
       {{0, {Id("c"), T(1102, "Coles")}}, {2, {Id("k"), T(1102, "Kerr")}}},
       {"1 n", "2 c 1102/2", "2 k"}},
      {"fast: deleted unknown record is dropped", 2, true, {{0, {Id("x", 3), T(1102, "Xu")}}}, {}, {}},
      {"fast: deleted repeating event takes its exceptions along",
       1,
       true,
       {{0, {Id("ev", 3)}}},
       {{0, {Id("ev"), Repeat(), T(2003, "Standup")}},
        {0, {Id("ev"), Link(2024, 3, 6, 1)}},
        {0, {Id("ev"), Link(2024, 3, 7, 2)}},
        {0, {Id("other"), T(2003, "Lunch")}}},
       {"3 ev", "3 ev", "3 ev", "0 other"}},
      {"fast: a changed repeating event's exceptions it came without are deleted",
       1,
       true,
       {{0, {Id("ev", 2), Repeat(), T(2003, "Standup")}},
        {0, {Id("ev"), Link(2024, 3, 7, 1)}},
        {0, {Id("ev"), Link(0, 0, 0, 4)}},
        {1, {Id("new"), T(2003, "Lunch")}}},
       {{0, {Id("ev"), Repeat(), T(2003, "Standup")}},
        {0, {Id("ev"), Link(2024, 3, 6, 1)}},
        {0, {Id("ev"), Link(2024, 3, 7, 1)}},
        {0, {Id("ev"), Link(0, 0, 0, 4)}},
        {0, {Id("other"), T(2003, "Dentist")}}},
       {"2 ev", "2 ev", "2 ev", "1 new", "3 ev", "0 other"}},
      {"full: exceptions match their own occurrence",
       1,
       false,
       {{0, {Id("ev"), Repeat()}},
        {0, {Id("ev"), Link(2024, 3, 7, 2), T(2003, "Moved")}},
        {0, {Id("ev"), Link(2024, 3, 6, 4)}}},
       {{0, {Id("ev"), Repeat()}},
        {0, {Id("ev"), Link(2024, 3, 6, 4)}},
        {0, {Id("ev"), Link(2024, 3, 7, 1), T(2003, "Standup")}}},
       {"0 ev", "0 ev 2102/2 2003/2", "0 ev"}},
  };
  // Each case overwrites the files of the one before. The keys file is empty here, so no line
  // carries a 101.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(fresh_, c.type, c.fresh);
    WriteFile(previous_, c.type, c.previous);
    WriteKeys({});
    ASSERT_EQ(Compare(c.type, c.fast), 0);
    EXPECT_EQ(Result(), c.result);
  }
}

// Handheld ids from the keys file: by record identity, and for an exception by its occurrence too.
TEST_F(FieldCompareTest, ResultRecordsGetTheirHandheldIds) {
  WriteFile(fresh_, 2, {{0, {Id("a"), T(1102, "Ames")}}, {0, {Id("b"), T(1102, "Bell")}}});
  WriteFile(previous_, 2, {{0, {Id("a"), T(1102, "Ames")}}});
  // "b" has no entry, so its line ends without a handheld id; "zero" names no record in either
  // file.
  WriteKeys({{"a", 7001}, {"zero", 0}});
  ASSERT_EQ(Compare(2, false), 0);
  EXPECT_EQ(Result(), (std::vector<std::string>{"0 a 101=7001", "1 b"}));

  // The sync file carries the fresh file's store words and data type.
  CPsFile result;
  ASSERT_EQ(result.Load(result_, 0), 0);
  EXPECT_EQ(result.Header().value1, FourCC("Ren "));
  EXPECT_EQ(result.Header().value2, FourCC("Pilt"));
  EXPECT_EQ(result.Header().type, 2u);
}

// Failures: nothing is written, the first failing status is the answer.
TEST_F(FieldCompareTest, FailuresWriteNoResult) {
  WriteFile(fresh_, 2, {{0, {Id("a"), T(1102, "Ames")}}});
  // The only difference is 1002, which the fresh record lacks and the map names, so the comparer
  // has to add an emptied field. That is the step made to fail below.
  WriteFile(previous_, 2, {{0, {Id("a"), T(1102, "Ames"), T(1002, "Acme")}}});

  std::string savedMap = map_;
  map_ = "C:\\Sync\\missing.ADR";
  EXPECT_EQ(Compare(2, false), kMapFileNotFound);
  // This shows something only while no comparison in this test has succeeded yet, which is why the
  // successful first sync comes last.
  EXPECT_EQ(GetFileAttributes(result_.c_str()), INVALID_FILE_ATTRIBUTES);
  map_ = savedMap;

  std::string savedFresh = fresh_;
  fresh_ = "C:\\Sync\\none.PSA";
  EXPECT_EQ(Compare(2, false), kFileNotFound);
  fresh_ = savedFresh;

  // Out of memory while adding the emptied field, in a record that otherwise has no difference.
  comparer::FailNextEmptiedField();
  // The failure is armed in the test's own copy of the comparer. The DLL has a separate one, so
  // the call has to bypass the export.
  EXPECT_EQ(Compare(2, false, [](CompareParamDef* b) { return comparer::CompareUnloadedFiles(b); }),
            kOutOfMemory);
  EXPECT_EQ(GetFileAttributes(result_.c_str()), INVALID_FILE_ATTRIBUTES);

  // Missing previous and keys files are a first sync, not a failure.
  previous_ = "C:\\Sync\\none-yet.PSA";
  keys_ = "C:\\Sync\\none-yet.PKA";
  EXPECT_EQ(Compare(2, false), 0);
  EXPECT_EQ(Result(), (std::vector<std::string>{"1 a"}));
}

// Progress goes to the conduit of the data type that loaded the comparer; none when only the
// configuration program is there.
TEST_F(FieldCompareTest, ProgressTextsGoToTheLoadingConduit) {
  WriteFile(fresh_, 2, {{0, {Id("a"), T(1102, "Ames"), T(1103, "Ann")}}});
  WriteFile(previous_, 2, {});

  SetMainModuleFileName("C:\\Quillmere\\Brenlow.exe");
  // No conduit is loaded yet, and the comparison still has to succeed.
  ASSERT_EQ(Compare(2, false), 0);

  // The fake takes the file name of the conduit that the comparer looks for with data type 2.
  std::filesystem::copy_file(BuiltFile("ComparerFakeConduit.dll"), Host("C:\\Quillmere\\Pellory.dll"));
  conduit_ = LoadLibrary("C:\\Quillmere\\Pellory.dll");
  ASSERT_NE(conduit_, nullptr);
  auto count = reinterpret_cast<int (*)()>(GetProcAddress(conduit_, "FakeConduitMessageCount"));
  auto message = reinterpret_cast<const char* (*)(int)>(GetProcAddress(conduit_, "FakeConduitMessage"));
  EXPECT_EQ(count(), 0);
  ASSERT_EQ(Compare(2, false), 0);
  ASSERT_EQ(count(), 2);
  EXPECT_STREQ(message(0), "6 0 Tollick Ames, Ann, ");
  // The trailing space shows that the closing message carried an empty text and not a null
  // pointer, since the fake adds the space only for a non-null value.
  EXPECT_STREQ(message(1), "6 0 Tollick ");
}

}  // namespace
}  // namespace qm::testing
