// "Calmoth.dll" as the HotSync Manager sees it: its exports and identity, the size and version
// rules of its host-facing entry points, the early answers of OpenConduit, "TZ" across a HotSync,
// and the short-disk stop that logs its two lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "platform/crt/crt_env.h"
#include "platform/hotsync/hotsync_log.h"
#include "platform/win32/win_files.h"

namespace qm::testing {
namespace {

// Drives the built DLL from outside: SetUp loads a copy of it, and the tests reach its code only
// through exported names looked up at run time. Settings go in through the saved user control
// file, and results come back as return codes, log entries and the presence of the trace file.
class CalmothTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::copy_file(BuiltFile("Calmoth.dll"), Host("C:\\Quill\\Calmoth.dll"));
    conduit_ = LoadLibrary("C:\\Quill\\Calmoth.dll");
    // A failed load ends SetUp here with conduit_ still null, which is why TearDown tests it
    // before freeing.
    ASSERT_NE(conduit_, nullptr);
    ConfigureDateBook(0);
    hotsync::ClearHotSyncLogEntries();
  }
  void TearDown() override {
    if (conduit_) FreeLibrary(conduit_);
    // GetModuleHandle adds no reference, so each pass drops one existing count until the module is
    // gone. The break keeps a refused FreeLibrary from looping forever.
    for (const char* m : {"Vantry.SAM", "CORVENNA.DLL"})
      while (HMODULE h = GetModuleHandle(m))
        if (!FreeLibrary(h)) break;
    SetDiskSpaceProvider(nullptr);
    EngineTest::TearDown();
  }
  // The cast is unchecked: Fn must match the export's real signature, and a missing name yields a
  // null pointer that crashes when called.
  template <typename Fn>
  Fn Export(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(conduit_, name));
  }
  // Reuses the first data store when there is one, so a second call within a test changes the
  // settings without adding another store. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void ConfigureDateBook(int32_t tzVariable) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    CPsCtrl& c = *user.GetCtrl(1);
    CPsDataStore* store = c.GetStoreCount() ? c.GetDataStore(0) : c.AddDataStore(0, 1);
    store->m_name = "Calendar";
    store->m_ref = kStoreFile;
    store->m_enabled = 1;
    c.m_storesCode = kStoreOutlook;
    c.m_tzVariable = tzVariable;
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }
  // The properties are taken by value, so a test can pass the same block again unchanged. The
  // local int only supplies a non-null host pointer.
  LONG Open(CSyncProperties props) {
    int host = 0;
    return Export<OpenConduitFn>("OpenConduit")(&host, &props);
  }
  static CSyncProperties DateProperties() {
    CSyncProperties p = Properties();
    snprintf(p.m_PathName, sizeof p.m_PathName, "C:\\Palm\\Jo\\DateBook");
    p.m_nRemoteCount = 1;
    snprintf(p.m_RemoteName[0], sizeof p.m_RemoteName[0], "DatebookDB");
    snprintf(p.m_LocalName, sizeof p.m_LocalName, "datebook.dat");
    return p;
  }
  static constexpr const char* kTrace = "C:\\Palm\\Jo\\Quillmere\\DateBook\\Trace_Calmoth.TXT";
  HMODULE conduit_ = nullptr;
};

TEST_F(CalmothTest, ExportsAndIdentity) {
  for (const char* name : {"OpenConduit", "GetConduitName", "GetConduitVersion", "TicklePilot",
                           "KrConduitMsg", "ConfigureConduit", "CfgConduit", "GetConduitInfo"})
    EXPECT_NE(GetProcAddress(conduit_, name), nullptr) << name;
  EXPECT_EQ(Export<DWORD (*)()>("GetConduitVersion")(), 0x101u);
  char name[32];
  EXPECT_EQ(Export<LONG (*)(char*, WORD)>("GetConduitName")(name, sizeof name), 0);
  EXPECT_STREQ(name, "QMR Date Book");

  auto info = Export<LONG (*)(int32_t, void*, void*, DWORD*)>("GetConduitInfo");
  DWORD request[2] = {1, 80};
  // The expected text is at most two characters shorter than the size given: 2 leaves none, 8
  // leaves the six of "QMR Da", and 80 holds the whole name. Filling the buffer with 'x' first
  // proves that the call wrote the terminator.
  struct Case {
    DWORD size;
    const char* text;
  } const sizes[] = {{2, ""}, {8, "QMR Da"}, {80, "QMR Date Book"}};
  for (const Case& c : sizes) {
    char out[80];
    memset(out, 'x', sizeof out);
    DWORD size = c.size;
    EXPECT_EQ(info(0, request, out, &size), 0) << c.size;
    EXPECT_STREQ(out, c.text) << c.size;
  }
  DWORD value = 77, size = 8;
  EXPECT_EQ(info(1, nullptr, &value, &size), 4211);
  EXPECT_EQ(value, 77u) << "nothing written";
  DWORD wrong[2] = {2, 80};
  char out[8];
  EXPECT_EQ(info(0, wrong, out, &size), 4213);

  auto cfg = Export<LONG (*)(int32_t, void*, DWORD*)>("CfgConduit");
  CCfgConduitInfo block;
  DWORD good = 352, shortSize = 351;
  EXPECT_EQ(cfg(0, nullptr, &shortSize), 4209) << "a null block comes before the size";
  // From here one argument is wrong at a time: a size one byte short, then a good size with a
  // first argument of 1.
  EXPECT_EQ(cfg(0, &block, &shortSize), 4218);
  EXPECT_EQ(cfg(1, &block, &good), 4217);
}

TEST_F(CalmothTest, NullCallbackAndDoNothingEndAtOnce) {
  CSyncProperties props = DateProperties();
  EXPECT_EQ(Export<OpenConduitFn>("OpenConduit")(nullptr, &props), -1);
  props.m_SyncType = 6;
  EXPECT_EQ(Open(props), 0);
  EXPECT_FALSE(Exists(kTrace)) << "no trace for a HotSync that does nothing";
}

TEST_F(CalmothTest, TzIsSetAsideOnlyWhenAskedAndAlwaysRestored) {
  // At 307 characters, the value would expose a restore that cut it to a shorter buffer.
  const std::string long_value = "QMT5QMD" + std::string(300, 'x');
  for (int32_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    ConfigureDateBook(flag);
    ASSERT_EQ(crt::_putenv(("TZ=" + long_value).c_str()), 0);
    Open(DateProperties());
    const char* after = crt::getenv("TZ");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after, long_value);
    EXPECT_TRUE(Exists(kTrace)) << "the HotSync ran";
  }
  crt::_putenv("TZ=");
}

TEST_F(CalmothTest, ShortDiskIsLoggedAndStops) {
  SetDiskSpaceProvider([](const std::string&, DiskSpace* space) {
    space->freeBytes = space->availableBytes = 1000;
    space->totalBytes = 1000000;
    return true;
  });
  EXPECT_EQ(Open(DateProperties()), kDiskFull);
  std::vector<std::pair<LONG, std::string>> lines;
  // SetUp emptied the log, so comparing the whole list also catches extra or reordered lines.
  for (const auto& e : hotsync::HotSyncLogEntries()) lines.emplace_back(e.activity, e.text);
  const std::vector<std::pair<LONG, std::string>> expected = {
      {-1, "Morlith Date Book conduit:"},
      {21, "Insufficient disk space is available to run this conduit."},
      {21, "Please clean up your disk space and retry your synchronization."}};
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(Exists(kTrace)) << "the first test comes before the trace";
}

}  // namespace
}  // namespace qm::testing
