// The desktop store module at scale: a Long unload of N contacts of the simulated mail client
// through the translation manager into a record file, the way the Address Book conduit's driver
// runs it (connect, field map, reconcile, disconnect), with the key archive written at the close.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/corvenna/testdata/pass_driver.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win32.h"
#include "samplugins/datafile/testdata/handheld_user.h"
#include "samplugins/desktopstore/store/testdata/store_contacts.h"

namespace {

namespace fs = std::filesystem;

HMODULE g_tm = nullptr;

// One machine for the run: the product installed, the handheld user whose Address Book uses the
// mail client, the client running in this process, and N contacts in its contacts folder. The
// folder ID text of the contacts folder, empty on failure.
std::string UseMachine(int64_t n) {
  static std::map<int64_t, std::string> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  if (!made.empty()) return {};  // one machine per run: the client and the manager stay loaded
  const std::string root = fs::temp_directory_path().string() + "/qm-desktopstore-bench";
  fs::remove_all(root);
  std::string error;
  if (!qm::machine::MakeMachine(root, {}, &error) || !qm::testing::MakeHandheldUser()) return {};
  const char* apps = "Software\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps";
  qm::RegWriteString(HKEY_LOCAL_MACHINE, apps, "hotsync.exe", "Microsoft Outlook");
  CoInitialize(nullptr);
  const bool started = SUCCEEDED(qm::mail::StartClient());
  CoUninitialize();
  if (!started) return {};
  qm::testing::StoreContacts mail;
  for (int64_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    if (!mail.Save(mail.contacts, 0, "First" + k, "Lastname" + k)) return {};
  }
  CreateDirectory("C:\\bench", nullptr);
  g_tm = LoadLibrary((qm::machine::MachineBuild().programFolder + "\\CORVENNA.DLL").c_str());
  if (!g_tm) return {};
  return made[n] = mail.FolderId(mail.contacts);
}

void BM_LongUnloadOfContactsThroughTheTranslationManager(benchmark::State& state) {
  const std::string folderId = UseMachine(state.range(0));
  if (folderId.empty()) return state.SkipWithError("no machine");
  for (auto _ : state)
    if (qm::Status s = qm::corvenna_testing::RunPass(
            g_tm, {qm::kOutlookFormat, qm::kPilotFormat, folderId, "C:\\bench\\current.psa", qm::kTmLong,
                   "C:\\bench\\pass.map"}))
      return state.SkipWithError(("pass failed with " + std::to_string(s)).c_str());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_LongUnloadOfContactsThroughTheTranslationManager)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
