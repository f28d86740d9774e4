// For the tests of a conduit module as the HotSync Manager sees it: the engine's test machine
// with the module copied beside the product and loaded, its exports by name, OpenConduit for the
// user "Jo" with a sync type, and the runtime's "TZ" unset again after each test.
#pragma once

#include <filesystem>
#include <string>

#include "conduit/engine/testdata/engine_fixture.h"
#include "platform/crt/crt_env.h"

namespace qm::testing {

class ConduitModuleTest : public EngineTest {
 protected:
  // `module`: the file name; `localName`: the user's data folder of the conduit ("todo").
  ConduitModuleTest(const char* module, const char* localName) : module_(module), localName_(localName) {}
  void SetUp() override {
    EngineTest::SetUp();
    const std::string path = std::string(kInstall) + "\\" + module_;
    std::filesystem::copy_file(BuiltFile(module_), Host(path));
    conduit_ = LoadLibrary(path.c_str());
    ASSERT_NE(conduit_, nullptr);
  }
  void TearDown() override {
    if (conduit_) FreeLibrary(conduit_);
    for (const char* m : {"Vantry.SAM", "CORVENNA.DLL"})
      while (HMODULE h = GetModuleHandle(m))
        if (!FreeLibrary(h)) break;
    crt::_putenv("TZ=");
    EngineTest::TearDown();
  }
  template <typename Fn>
  Fn Export(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(conduit_, name));
  }
  LONG Open(int32_t syncType = 0) {
    CSyncProperties p = Properties();
    snprintf(p.m_PathName, sizeof p.m_PathName, "C:\\Palm\\Jo\\%s", localName_);
    p.m_SyncType = syncType;
    int host = 0;
    return Export<OpenConduitFn>("OpenConduit")(&host, &p);
  }
  static std::string Env() {
    const char* tz = crt::getenv("TZ");
    return tz ? tz : "(unset)";
  }

  HMODULE conduit_ = nullptr;

 private:
  const char* module_;
  const char* localName_;
};

}  // namespace qm::testing
