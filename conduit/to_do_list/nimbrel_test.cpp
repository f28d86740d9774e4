// "Nimbrel.dll" as the HotSync Manager sees it: its exports with the To Do values, and a HotSync
// that sets the runtime's "TZ" aside and gives it back on the way out.
#include <gtest/gtest.h>

#include <filesystem>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/testdata/conduit_module_fixture.h"
#include "platform/crt/crt_env.h"
#include "platform/hotsync/conduit_api.h"

namespace qm::testing {
namespace {

class NimbrelTest : public ConduitModuleTest {
 protected:
  NimbrelTest() : ConduitModuleTest("Nimbrel.dll", "todo") {}
  // The demo setup's To Do row against the fake store, with the user's ignore-TZ setting.
  void ConfigureToDo(bool ignoreTz) {
    ConfigureConduit(4, "Tasks", [ignoreTz](CPsCtrl& c) { c.m_tzVariable = ignoreTz ? 1 : 0; });
  }
};

TEST_F(NimbrelTest, ExportsGiveTheToDoValues) {
  ExpectIdentityExports("QMR To Do List");
  // The table members the conduit defines are exported; RunToDos does nothing.
  auto runToDos = Export<LONG (*)(void*)>("_ZN10CToDoTable8RunToDosEv");
  ASSERT_NE(runToDos, nullptr);
  EXPECT_NE(Export<void*>("_ZN12CCategoryMgr13RunCategoriesEv"), nullptr);
  // The host's do-nothing sync type opens no trace.
  EXPECT_EQ(Open(6), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\Palm\\Jo\\Quillmere\\ToDoList\\Trace_Nimbrel.TXT")));
}

// With ignore-TZ on, TZ is set aside for the HotSync (the trace says so) and afterwards holds its
// value again, or stays unset, also when the HotSync ends early; with it off TZ is left alone.
TEST_F(NimbrelTest, TzIsSetAsideAndRestored) {
  struct Case {
    bool ignoreTz;
    const char* before;  // null: unset
    const char* traced;
  } const cases[] = {{true, "XST5XDT", "{TZ = XST5XDT was ignored}"},
                     {true, nullptr, nullptr},
                     {false, "XST5XDT", "TZ = XST5XDT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "unset");
    ConfigureToDo(c.ignoreTz);
    crt::_putenv(c.before ? (std::string("TZ=") + c.before).c_str() : "TZ=");
    const std::string before = Env();
    // No handheld is connected here: the HotSync ends early, and TZ comes back all the same.
    Open();
    EXPECT_EQ(Env(), before);
    const std::string trace = FileText("C:\\Palm\\Jo\\Quillmere\\ToDoList\\Trace_Nimbrel.TXT");
    EXPECT_EQ(trace.find("* Morlith To Do List Conduit Trace"), 0u) << trace;
    if (c.traced) {
      EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
    }
  }
}

}  // namespace
}  // namespace qm::testing
