// Interrupted HotSyncs on a demo machine: one scenario per conduit (adds, changes and deletes on
// both sides after a first HotSync paired them), kept as a snapshot of the whole machine so that
// every trial starts from the same state; the faults a trial injects (a link dropped at a sync
// call, a mail-store save that fails, HotSync.exe killed at a sync call); the recovery a user
// makes (HotSyncs until one succeeds, choosing Re-Synchronize Once where the log asks for it);
// and the check of both sides afterwards.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/control_file.h"
#include "platform/machine/testdata/demo_machine_fixture.h"

namespace qm::testing {

// The connected handheld's file of a database ("AddressDB" ...).
std::string HandheldDatabaseFile(const std::string& database);
// Changes a handheld database as its own applications do (the edit marks what it changes dirty,
// a deletion keeps the record's id marked deleted until the next HotSync): loaded, edited, saved.
void EditHandheldDatabase(const std::string& database,
                          const std::function<void(handheld::HandheldDatabase&)>& edit);

// Late-bound calls on the automation view of the mail store, in the test's own process: the items
// of one of the default store's default folders. The stores are let go with it.
class DesktopFolder {
 public:
  explicit DesktopFolder(int folder);
  ~DesktopFolder();
  DesktopFolder(const DesktopFolder&) = delete;
  DesktopFolder& operator=(const DesktopFolder&) = delete;
  bool ok() const { return bool(items_); }

  int Count() const { return Long(items_.Get(), "Count"); }
  ComPtr<IDispatch> Item(int index) const;  // 1 .. Count()
  ComPtr<IDispatch> Add(int itemKind) const;
  ComPtr<IDispatch> ItemFromId(const std::string& entryId) const;

  // A member that is an object (a method's or a property's), null when it is none.
  static ComPtr<IDispatch> Obj(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {});
  static std::string Text(IDispatch* object, const std::string& member);
  static int Long(IDispatch* object, const std::string& member);  // VT_I4 or VT_BOOL, else 0
  static double Date(IDispatch* object, const std::string& member);
  static bool Put(IDispatch* object, const std::string& member, VARIANT value);  // takes the value
  static bool PutText(IDispatch* object, const std::string& member, const std::string& text);
  static bool Call(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {});

 private:
  ComPtr<IDispatch> nameSpace_, items_;
};

// A conduit as the scenarios see it: its handheld database and desktop folder, and for each side
// how a record's key (what a user recognises it by) and value (the field the scenario edits)
// are read and written.
struct InterruptRow {
  const char* name;       // as the log names the conduit ("for the <name> conduit,")
  uint32_t creator;       // the HotSync registration's creator
  int32_t conduitType;    // the control's conduit type
  const char* database;   // handheld database
  int folder;             // the mail store's default folder
  int itemKind;           // the automation's item kind
  const char* keyMember;  // automation members of the key and the value
  const char* valueMember;
  std::vector<uint8_t> (*pack)(const std::string& key, const std::string& value);
  bool (*unpack)(const std::vector<uint8_t>& bytes, std::string* key, std::string* value);
  std::vector<std::string> demoKeys;  // the demo machine's own records of this conduit
  // Puts a new desktop item needs besides its key and value (null: none).
  bool (*fillItem)(IDispatch* item) = nullptr;
  // The key and the value are the lines of one text (keyMember): the first line is the key.
  bool oneText = false;
};

const std::vector<InterruptRow>& InterruptRows();
// A row as a test's parameter prints: its name.
void PrintTo(const InterruptRow& row, std::ostream* os);
// A row's name as a test name ("AddressBook").
std::string RowTestName(const ::testing::TestParamInfo<InterruptRow>& info);

// One side's records: key -> the values of the records with that key (more than one: a duplicate).
using SideRecords = std::map<std::string, std::vector<std::string>>;

// What one trial found after its recovery.
struct TrialOutcome {
  int hotSyncs = 0;                   // recovery HotSyncs until success
  int resyncs = 0;                    // Re-Synchronize Once chosen because the log asked for it
  int deletionsBack = 0;              // deleted records present again after the recovery
  int lost = 0;                       // records or edits missing on a side
  int duplicated = 0;                 // records present more than once on a side
  std::vector<std::string> problems;  // losses, duplicates, damaged files, no success
};

// What a run of trials found, summed.
struct Tally {
  int trials = 0, resyncs = 0, deletionsBack = 0, lost = 0, duplicated = 0;
  void Add(const TrialOutcome& t);
  // "<n> trials, <n> lost, <n> duplicated, <n> deletions back, <n> Re-Synchronize"
  std::string Figures() const;
};

class InterruptTest : public DemoMachineTest {
 protected:
  void TearDown() override;

  // Switches the other conduits off, adds the scenario's records on both sides, runs the first
  // HotSync that pairs them, then makes the scenario's changes on both sides and keeps the
  // machine as the snapshot every trial starts from.
  void PrepareScenario(const InterruptRow& row);
  // Puts the machine back as the snapshot has it.
  void Restore();

  // Faults for the next HotSync: the link drops at sync call `call` (1 = the first); mail-store
  // message save `save` fails; HotSync.exe is killed at sync call `call`.
  void DropAtCall(int64_t call);
  void FailSave(int64_t save);
  void KillAtCall(int64_t call);
  void ClearFaults();
  // Counts the mail-store message saves of the next HotSync; read with SavesCounted.
  void CountSaves();
  int64_t SavesCounted();

  // One HotSync: true when it reported success.
  bool HotSyncSucceeded();
  // Changes a conduit's settings in the demo user's control file, as the configuration program
  // saves them.
  void ChangeControl(int32_t conduitType, const std::function<void(CPsCtrl&)>& change);
  // HotSyncs as a user makes them until one succeeds, then the check of both sides.
  TrialOutcome RecoverAndCheck(const InterruptRow& row);

  // The number of sync calls the scenario's HotSync makes when nothing interrupts it, as
  // HotSync.exe journals it (0 after a fatal failure): every interruption point lies below it.
  int64_t SyncCallsOfOneHotSync();
  // Adds a trial's findings to tally_ and fails the test once for each problem, saying where.
  void Account(const InterruptRow& row, const TrialOutcome& t, const std::string& where);
  // One trial from the snapshot: the link dropped (or HotSync.exe killed) at sync call `call`, the
  // HotSync expected to fail, then the recovery and the check, accounted under `where`.
  enum class Interruption { kLinkDropped, kKilled };
  TrialOutcome InterruptedAt(const InterruptRow& row, Interruption how, int64_t call,
                             const std::string& where);

  SideRecords HandheldSide(const InterruptRow& row);
  SideRecords DesktopSide(const InterruptRow& row);

  std::string snapshot_;
  Tally tally_;
};

}  // namespace qm::testing
