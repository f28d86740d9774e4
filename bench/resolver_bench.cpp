// The resolver's resolving run in process on the simulated mail client, through the real desktop
// store module: a queue of N contacts resolved from the user's resolve list, and "Resolve All"
// over a folder of N contacts. Each queued contact is opened once by its id, so the time should
// grow about linearly with N.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/hotsync_registry.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/running.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"
#include "resolver/gorsel.h"
#include "resolver/testdata/resolver_machine.h"

namespace {

using namespace qm;

// One machine per contact count, made on first use and kept for the run: the user "Jo" whose
// Address Book syncs with the mail client, N contacts with an e-mail address, the client running
// in this process.
struct Machine {
  std::string root;
  std::unique_ptr<gorsel::testdata::MailContacts> mail;
  CResolveEmailFile queue;
  std::string listPath = "C:\\Palm\\Jo\\Quillmere\\AddrBook\\QMR_Email.dat";
};

// The client runs in this process for the machine in use only.
void UseMachine(const std::string& root) {
  static std::string current;
  if (root == current) return;
  if (!current.empty()) mail::StopClient();
  current = root;
  SetMachineRoot(root);
}

Machine* MachineOf(int64_t n) {
  static std::map<int64_t, Machine> machines;
  auto [it, made] = machines.try_emplace(n);
  Machine& m = it->second;
  if (!made) {
    UseMachine(m.root);
    if (m.mail && !mail::IsClientRunning()) mail::StartClient();
    return m.mail ? &m : nullptr;
  }
  char folder[] = "/tmp/qm-resolver-bench-XXXXXX";
  m.root = mkdtemp(folder);
  UseMachine(m.root);
  std::string error;
  if (!machine::MakeMachine(m.root, {QM_BIN_DIR, false}, &error)) return nullptr;
  UseVirtualClock(1136073600);
  hotsync::UpdateUsers([](std::vector<hotsync::HotSyncUser>& users) {
    users.clear();
    users.push_back({1, "Jo", "Jo", {}, {}, true});
    return true;
  });
  m.mail = std::make_unique<gorsel::testdata::MailContacts>();
  if (!m.mail->store || gorsel::testdata::MakeHandheldUser("Jo", kStoreOutlook, m.mail->FolderRef()) != 0)
    return nullptr;
  m.queue.m_path = m.listPath;
  for (int64_t i = 0; i < n; ++i) {
    const std::string name = "Contact" + std::to_string(i);
    const int64_t id = m.mail->Add(name, "Bench", name + "@example.com");
    m.queue.AddEntry(new CResolveEmail(0, m.mail->EntryIdText(id), "Bench," + name + ",", 1));
  }
  static const bool com = SUCCEEDED(CoInitialize(nullptr));
  if (!com || FAILED(mail::StartClient())) return nullptr;
  return &m;
}

void Resolve(benchmark::State& state, int32_t resolveAll) {
  Machine* m = MachineOf(state.range(0));
  if (!m) {
    state.SkipWithError("the machine could not be made");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!resolveAll) m->queue.WriteToFile(m->listPath);
    gorsel::CGorselApp app;
    app.m_userName = "Jo";
    app.LoadUserList();
    app.LoadResolveList();
    state.ResumeTiming();
    const int32_t result = app.ResolveAndClear(resolveAll);
    if (result != 0) state.SkipWithError("the resolving failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ResolveQueue(benchmark::State& state) { Resolve(state, 0); }
void ResolveAll(benchmark::State& state) { Resolve(state, 1); }

BENCHMARK(ResolveQueue)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ResolveAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
