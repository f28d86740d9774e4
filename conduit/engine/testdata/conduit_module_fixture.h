// For the tests of a conduit module as the HotSync Manager sees it: the engine's test machine
// with the module copied beside the product and loaded, its exports by name, OpenConduit for the
// user "Jo" with a sync type, and the runtime's "TZ" unset again after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "conduit/engine/testdata/engine_fixture.h"
#include "conduit/engine/user_setup.h"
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
  // The user's conduit of a type as the demo set-up configures it, against the fake store.
  void ConfigureConduit(int32_t type, const char* storeName, std::function<void(CPsCtrl&)> settings = {}) {
    UserSetup setup;
    setup.programFolder = kInstall;
    setup.storeName = storeName;
    setup.storeRef = kStoreFile;
    setup.settings = std::move(settings);
    ASSERT_EQ(ConfigureUserConduit(type, setup), Status(0));
  }
  // The exports that give the conduit's identity: its name, version 0x101, and the information
  // types 0 (the name, cut to the caller's buffer), 1 (1040) and 2 (0).
  void ExpectIdentityExports(const std::string& name) {
    char full[64] = {};
    EXPECT_EQ(Export<LONG (*)(char*, WORD)>("GetConduitName")(full, sizeof full), 0);
    EXPECT_EQ(full, name);
    EXPECT_EQ(Export<DWORD (*)()>("GetConduitVersion")(), 0x101u);
    using InfoFn = LONG (*)(int32_t, void*, void*, DWORD*);
    struct Request {
      DWORD version, length;
    } request{1, 80};
    char text[8] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(Export<InfoFn>("GetConduitInfo")(0, &request, text, &size), 0);
    EXPECT_EQ(text, name.substr(0, 6));
    for (auto [type, want] : {std::pair<int32_t, DWORD>{1, 1040}, {2, 0}}) {
      DWORD value = ~want;
      size = 4;
      EXPECT_EQ(Export<InfoFn>("GetConduitInfo")(type, nullptr, &value, &size), 0) << type;
      EXPECT_EQ(value, want) << type;
    }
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
