// "Scrivane.dll" as the HotSync Manager sees it: its exports with the Memo Pad values, and a
// HotSync that leaves the runtime's "TZ" alone (memos carry no dates).
#include <gtest/gtest.h>

#include <filesystem>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/testdata/conduit_module_fixture.h"
#include "platform/crt/crt_env.h"
#include "platform/hotsync/conduit_api.h"

namespace qm::testing {
namespace {

class ScrivaneTest : public ConduitModuleTest {
 protected:
  ScrivaneTest() : ConduitModuleTest("Scrivane.dll", "memopad") {}
};

TEST_F(ScrivaneTest, ExportsGiveTheMemoPadValues) {
  ExpectIdentityExports("QMR Memo Pad");
  // The table members the conduit defines are exported; RunMemos changes nothing.
  for (const char* member :
       {"_ZN10CMemoTable8RunMemosEv", "_ZN10CMemoTable14OpenFromPsFileEP12CCategoryMgr",
        "_ZN10CMemoTable12CopyToPsFileEP12CCategoryMgr", "_ZN12CCategoryMgr13RunCategoriesEv"})
    EXPECT_NE(Export<void*>(member), nullptr) << member;
}

// The Memo Pad sets nothing aside: TZ holds its value, or stays unset, through its HotSync.
TEST_F(ScrivaneTest, TzHoldsItsValue) {
  ConfigureConduit(8, "Notes");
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
