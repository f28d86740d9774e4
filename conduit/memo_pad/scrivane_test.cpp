// "Scrivane.dll" as the HotSync Manager sees it: its exports with the Memo Pad values, and a
// HotSync that leaves the runtime's "TZ" alone (memos carry no dates).
#include <gtest/gtest.h>

#include <filesystem>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/testdata/conduit_module_fixture.h"
#include "conduit/engine/user_setup.h"
#include "platform/crt/crt_env.h"
#include "platform/hotsync/conduit_api.h"

namespace qm::testing {
namespace {

class ScrivaneTest : public ConduitModuleTest {
 protected:
  ScrivaneTest() : ConduitModuleTest("Scrivane.dll", "memopad") {}
};

TEST_F(ScrivaneTest, ExportsGiveTheMemoPadValues) {
  char name[64] = {};
  EXPECT_EQ(Export<LONG (*)(char*, WORD)>("GetConduitName")(name, sizeof name), 0);
  EXPECT_STREQ(name, "QMR Memo Pad");
  EXPECT_EQ(Export<DWORD (*)()>("GetConduitVersion")(), 0x101u);
  using InfoFn = LONG (*)(int32_t, void*, void*, DWORD*);
  struct Request {
    DWORD version, length;
  } request{1, 80};
  char text[8] = {};
  DWORD size = sizeof text;
  EXPECT_EQ(Export<InfoFn>("GetConduitInfo")(0, &request, text, &size), 0);
  EXPECT_STREQ(text, "QMR Me");
  DWORD value = 0;
  size = 4;
  EXPECT_EQ(Export<InfoFn>("GetConduitInfo")(2, nullptr, &value, &size), 0);
  EXPECT_EQ(value, 0u);
  // The table members the conduit defines are exported; RunMemos changes nothing.
  for (const char* member :
       {"_ZN10CMemoTable8RunMemosEv", "_ZN10CMemoTable14OpenFromPsFileEP12CCategoryMgr",
        "_ZN10CMemoTable12CopyToPsFileEP12CCategoryMgr", "_ZN12CCategoryMgr13RunCategoriesEv"})
    EXPECT_NE(Export<void*>(member), nullptr) << member;
}

// The Memo Pad sets nothing aside: TZ holds its value, or stays unset, through its HotSync.
TEST_F(ScrivaneTest, TzHoldsItsValue) {
  UserSetup setup;
  setup.programFolder = kInstall;
  setup.storeName = "Notes";
  setup.storeRef = kStoreFile;
  ASSERT_EQ(ConfigureUserConduit(8, setup), Status(0));
  for (const char* before : {"XST5XDT", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(before ? before : "unset");
    crt::_putenv(before ? (std::string("TZ=") + before).c_str() : "TZ=");
    const std::string was = Env();
    // No handheld is connected here: the HotSync ends early.
    Open();
    EXPECT_EQ(Env(), was);
    const std::string trace = FileText("C:\\Palm\\Jo\\Quillmere\\Notes\\Trace_Scrivane.TXT");
    EXPECT_EQ(trace.find("* Morlith Memo Pad Conduit Trace"), 0u) << trace;
    // The first HotSync fails in the engage (no handheld database), which names the monitor's
    // source and the line of its error traces.
    if (before) {
      EXPECT_NE(trace.find("reported in C File: krMemMon.cpp at Line: 561"), std::string::npos) << trace;
    }
  }
}

}  // namespace
}  // namespace qm::testing
