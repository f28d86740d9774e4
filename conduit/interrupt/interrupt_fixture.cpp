// The interrupted-HotSync scenarios, faults, recovery and check (interrupt_fixture.h).
#include "conduit/interrupt/interrupt_fixture.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "foundation/control_file.h"
#include "platform/handheld/db_journal.h"
#include "platform/hotsync/user_list.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/member_map.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_registry.h"

namespace qm::testing {

namespace {

// A text's first line and the rest, whichever line end it has.
void SplitFirstLine(const std::string& text, std::string* first, std::string* rest) {
  // Handheld memos are written with a bare line feed and desktop notes with CR LF, so both are
  // accepted. In "HNew\r\nfirst" the end is at 4 and the rest starts at 6; in "HNew\nfirst" it
  // starts at 5. Without a line end the whole text is the first line and the rest is empty.
  const size_t end = text.find_first_of("\r\n");
  *first = text.substr(0, end);
  *rest = end == std::string::npos ? "" : text.substr(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
}

// The name and company fields are the handheld's counterparts of LastName and CompanyName, which
// the Address Book row reads on the desktop. The pair must match, or the two sides could not be
// compared by key and value.
std::vector<uint8_t> PackAddressRow(const std::string& key, const std::string& value) {
  handheld::AddressRecord a;
  a.fields[handheld::kAddrName] = key;
  a.fields[handheld::kAddrCompany] = value;
  return handheld::PackAddress(a);
}
// On false, key and value are left as they were; HandheldSide then files the record as unreadable.
bool UnpackAddressRow(const std::vector<uint8_t>& bytes, std::string* key, std::string* value) {
  handheld::AddressRecord a;
  if (!handheld::UnpackAddress(bytes, &a)) return false;
  *key = a.fields[handheld::kAddrName];
  *value = a.fields[handheld::kAddrCompany];
  return true;
}
// Description and note correspond to the Subject and Body members in the To Do List row.
std::vector<uint8_t> PackToDoRow(const std::string& key, const std::string& value) {
  handheld::ToDoRecord t;
  t.description = key;
  t.note = value;
  return handheld::PackToDo(t);
}
bool UnpackToDoRow(const std::vector<uint8_t>& bytes, std::string* key, std::string* value) {
  handheld::ToDoRecord t;
  if (!handheld::UnpackToDo(bytes, &t)) return false;
  *key = t.description;
  *value = t.note;
  return true;
}

// Memos: the first line the key, the rest the value.
std::vector<uint8_t> PackMemoRow(const std::string& key, const std::string& value) {
  // With an empty value no line end is added, and unpacking gives the key and an empty value
  // again.
  return handheld::PackMemo(value.empty() ? key : key + "\n" + value);
}
bool UnpackMemoRow(const std::vector<uint8_t>& bytes, std::string* key, std::string* value) {
  std::string body;
  if (!handheld::UnpackMemo(bytes, &body)) return false;
  SplitFirstLine(body, key, value);
  return true;
}

// Date Book events: one hour on 2024-06-03, the description the key, the note the value.
std::vector<uint8_t> PackEventRow(const std::string& key, const std::string& value) {
  handheld::DatebookRecord d;
  d.date = {2024, 6, 3};
  d.startHour = 10;
  d.endHour = 11;
  d.description = key;
  // The flag follows the value, so an event with an empty value is packed as one without a note.
  d.hasNote = !value.empty();
  d.note = value;
  return handheld::PackDatebook(d);
}
bool UnpackEventRow(const std::vector<uint8_t>& bytes, std::string* key, std::string* value) {
  handheld::DatebookRecord d;
  if (!handheld::UnpackDatebook(bytes, &d)) return false;
  *key = d.description;
  *value = d.note;
  return true;
}
// Gives a new appointment the same hour that PackEventRow uses. Desktop::Add calls it before Save,
// and a false result keeps the item from being saved.
bool FillEvent(IDispatch* item) {
  // The third field is the day of the week, left at 0; the day of the month, 3, comes fourth, then
  // the hour, 10.
  SYSTEMTIME st = {2024, 6, 0, 3, 10, 0, 0, 0};
  DATE start = 0;
  mail::DateFromParts(st, &start);
  // A DATE counts days, so 1.0 / 24 is one hour and the event ends at 11:00.
  return SUCCEEDED(
             mail::DispatchCall(item, "Start", DISPATCH_PROPERTYPUT, {mail::VarDate(start)}, nullptr)) &&
         SUCCEEDED(mail::DispatchCall(item, "End", DISPATCH_PROPERTYPUT, {mail::VarDate(start + 1.0 / 24)},
                                      nullptr));
}

// The scenario: records on both sides before the first HotSync, then the changes made before the
// interrupted one. Keys start with the side that made them.
constexpr const char* kFirstValue = "first";
constexpr const char* kHandheldEdit = "changed on the handheld";
constexpr const char* kDesktopEdit = "changed on the desktop";
// Each side later changes and deletes only records that it made itself. No record is edited on
// both sides, so there is one right value for each key and no conflict to settle.
const std::vector<std::string> kHandheldFirst = {"HKeep", "HChange", "HDelete"};
const std::vector<std::string> kDesktopFirst = {"DKeep", "DChange", "DDelete"};
// After the changes: every key with the value it must have on both sides.
const std::map<std::string, std::string> kExpected = {{"HKeep", kFirstValue},    {"HChange", kHandheldEdit},
                                                      {"HNew", kFirstValue},     {"DKeep", kFirstValue},
                                                      {"DChange", kDesktopEdit}, {"DNew", kFirstValue}};
// These keys are absent from kExpected. RecoverAndCheck tests for them first, so a returned
// deletion is counted as such and not as an unknown record.
const std::vector<std::string> kDeleted = {"HDelete", "DDelete"};

// A conduit's records in its default folder, read and written by their key and value.
class Desktop {
 public:
  // The row is kept by reference and must outlive this object. The mail stores are closed when
  // folder_ is destroyed, so callers keep a Desktop in a short scope that ends before the next
  // HotSync.
  explicit Desktop(const InterruptRow& row) : row_(row), folder_(row.folder) {}
  bool ok() const { return folder_.ok(); }

  // Items are numbered from 1, as in the mail client's collections. Each key maps to a list of
  // values, so a doubled record shows as two entries instead of overwriting the first. An item
  // that cannot be fetched is passed over.
  SideRecords Records() {
    SideRecords out;
    const int count = folder_.Count();
    for (int i = 1; i <= count; ++i) {
      ComPtr<IDispatch> item = folder_.Item(i);
      if (!item) continue;
      std::string key, value;
      KeyValue(item.Get(), &key, &value);
      out[key].push_back(value);
    }
    return out;
  }
  bool Add(const std::string& key, const std::string& value) {
    // The chain stops at the first failure, so Save is reached only when the texts and, where the
    // row has a fillItem, its extra properties are set.
    ComPtr<IDispatch> item = folder_.Add(row_.itemKind);
    return item && PutKeyValue(item.Get(), key, value) && (!row_.fillItem || row_.fillItem(item.Get())) &&
           DesktopFolder::Call(item.Get(), "Save");
  }
  bool Change(const std::string& key, const std::string& value) {
    ComPtr<IDispatch> item = Find(key);
    return item && PutKeyValue(item.Get(), key, value) && DesktopFolder::Call(item.Get(), "Save");
  }
  // Delete takes effect without a Save; a key that is not found gives false.
  bool Delete(const std::string& key) {
    ComPtr<IDispatch> item = Find(key);
    return item && DesktopFolder::Call(item.Get(), "Delete");
  }

 private:
  // For a one-text row such as Memo Pad, both member names are Body, so key and value must be
  // split out of the one text.
  void KeyValue(IDispatch* item, std::string* key, std::string* value) {
    if (row_.oneText) {
      SplitFirstLine(DesktopFolder::Text(item, row_.keyMember), key, value);
    } else {
      *key = DesktopFolder::Text(item, row_.keyMember);
      *value = DesktopFolder::Text(item, row_.valueMember);
    }
  }
  bool PutKeyValue(IDispatch* item, const std::string& key, const std::string& value) {
    // The desktop text gets CR LF where PackMemoRow writes a line feed alone. SplitFirstLine takes
    // either, so the two sides compare equal.
    if (row_.oneText)
      return DesktopFolder::PutText(item, row_.keyMember, value.empty() ? key : key + "\r\n" + value);
    return DesktopFolder::PutText(item, row_.keyMember, key) &&
           DesktopFolder::PutText(item, row_.valueMember, value);
  }
  // A linear scan that stops at the first match; if a key were doubled, only the first item would
  // be changed or deleted. An empty pointer means no match.
  ComPtr<IDispatch> Find(const std::string& key) {
    const int count = folder_.Count();
    for (int i = 1; i <= count; ++i) {
      ComPtr<IDispatch> item = folder_.Item(i);
      std::string k, v;
      if (item) KeyValue(item.Get(), &k, &v);
      if (k == key) return item;
    }
    return ComPtr<IDispatch>();
  }

  const InterruptRow& row_;
  DesktopFolder folder_;
};

std::string HandheldFile(const InterruptRow& row) { return HandheldDatabaseFile(row.database); }

// Changes the handheld database as its own applications do: a new or changed record is dirty, a
// deleted one keeps its id marked deleted until the next HotSync.
void EditHandheld(const InterruptRow& row, const std::function<void(handheld::HandheldDatabase&)>& edit) {
  EditHandheldDatabase(row.database, edit);
}
// The pointer refers to an element of db.records, so new records have to be added before it is
// taken, as PrepareScenario does with HNew. Records that do not unpack are passed over; null means
// that the key was not found.
handheld::HandheldRecord* HandheldRecordOf(const InterruptRow& row, handheld::HandheldDatabase& db,
                                           const std::string& key) {
  for (auto& rec : db.records) {
    std::string k, v;
    if (row.unpack(rec.data, &k, &v) && k == key) return &rec;
  }
  return nullptr;
}

// Copies a machine folder. The installed programs and modules are large and never written: they
// are hard-linked, which keeps a restore cheap; every other file is copied.
void CopyMachine(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  // No overwrite option is used below, so a file already present in the target makes the copy
  // throw. Restore therefore removes the machine folder before it copies the snapshot back.
  fs::create_directories(to);
  // The iterator gives a directory before its contents, so the parent of each target exists by the
  // time it is needed.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
    const fs::path target = fs::path(to) / fs::relative(e.path(), from);
    // Links are tested first because is_directory and is_regular_file look through a link to its
    // target. Files of 1048576 bytes or more are hard-linked: both folders then share one content,
    // and a write in place to such a file would change the snapshot as well.
    if (e.is_symlink())
      fs::copy_symlink(e.path(), target);
    else if (e.is_directory())
      fs::create_directories(target);
    else if (e.is_regular_file() && e.file_size() >= (1u << 20))
      fs::create_hard_link(e.path(), target);
    else if (e.is_regular_file())
      fs::copy_file(e.path(), target);
  }
}

std::string DeviceIni() { return handheld::HandheldFolder(handheld::ConnectedHandheld()) + "/device.ini"; }
// A failed ASSERT returns from this helper alone; the caller goes on and the test is marked as
// failed.
void SetFaultKey(const char* key, int64_t value) {
  const std::string text = std::to_string(value);
  ASSERT_TRUE(WriteProfileValue(DeviceIni(), "Faults", key, &text));
}

}  // namespace

std::string HandheldDatabaseFile(const std::string& database) {
  return handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), database);
}

// Loads the whole database, lets the callback change it in memory and writes it back. A failed
// ASSERT inside the callback leaves only the callback, so the save still follows.
void EditHandheldDatabase(const std::string& database,
                          const std::function<void(handheld::HandheldDatabase&)>& edit) {
  handheld::HandheldDatabase db;
  ASSERT_EQ(handheld::LoadHandheldDatabase(HandheldDatabaseFile(database), &db), handheld::PdbStatus::kOk)
      << database;
  edit(db);
  ASSERT_EQ(handheld::SaveHandheldDatabase(HandheldDatabaseFile(database), db), handheld::PdbStatus::kOk)
      << database;
}

// Each step runs only when the one before gave an object. After a failure items_ stays empty, and
// Item and Add then return empty pointers instead of calling into the mail client.
DesktopFolder::DesktopFolder(int folder) {
  ComPtr<IDispatch> app;
  if (FAILED(mail::CreateApplication(app.Out()))) return;
  nameSpace_ = Obj(app.Get(), "GetNamespace", {mail::VarText("MAPI")});
  ComPtr<IDispatch> found;
  if (nameSpace_) found = Obj(nameSpace_.Get(), "GetDefaultFolder", {mail::VarLong(folder)});
  if (found) items_ = Obj(found.Get(), "Items");
}

// The pointers are released by hand because members are destroyed only after the destructor's
// body, which would be after the stores were closed.
DesktopFolder::~DesktopFolder() {
  items_.Reset();
  nameSpace_.Reset();
  mail::CloseStores();
}

ComPtr<IDispatch> DesktopFolder::Item(int index) const {
  return items_ ? Obj(items_.Get(), "Item", {mail::VarLong(index)}) : ComPtr<IDispatch>();
}

ComPtr<IDispatch> DesktopFolder::Add(int itemKind) const {
  return items_ ? Obj(items_.Get(), "Add", {mail::VarLong(itemKind)}) : ComPtr<IDispatch>();
}

// The lookup goes through the name space and not through this folder's items. The store id is
// optional and is passed as a missing argument.
ComPtr<IDispatch> DesktopFolder::ItemFromId(const std::string& entryId) const {
  return nameSpace_ ? Obj(nameSpace_.Get(), "GetItemFromID", {mail::VarText(entryId), mail::VarMissing()})
                    : ComPtr<IDispatch>();
}

// Both dispatch flags are given because the callers reach methods, such as GetNamespace, and
// properties, such as Items, in the same way. A null object, a failed call and a result that is no
// object all give an empty pointer.
ComPtr<IDispatch> DesktopFolder::Obj(IDispatch* object, const std::string& member,
                                     std::vector<VARIANT> args) {
  VARIANT r;
  VariantInit(&r);
  if (!object ||
      FAILED(
          mail::DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r)) ||
      r.vt != VT_DISPATCH) {
    VariantClear(&r);
    return ComPtr<IDispatch>();
  }
  // The variant is not cleared on this path: VariantClear would release the reference that the
  // call returned with the object.
  return ComPtr<IDispatch>(r.pdispVal);
}

std::string DesktopFolder::Text(IDispatch* object, const std::string& member) {
  return object ? mail::DispatchText(object, member) : std::string();
}

int DesktopFolder::Long(IDispatch* object, const std::string& member) {
  VARIANT r;
  VariantInit(&r);
  if (object) mail::DispatchCall(object, member, DISPATCH_PROPERTYGET, {}, &r);
  // A true VARIANT_BOOL is -1 and is turned into 1. Any other type gives 0, as does a failed call,
  // so 0 does not tell a missing property from a zero one.
  const int n = r.vt == VT_I4 ? int(r.lVal) : r.vt == VT_BOOL ? (r.boolVal ? 1 : 0) : 0;
  VariantClear(&r);
  return n;
}

double DesktopFolder::Date(IDispatch* object, const std::string& member) {
  VARIANT r;
  VariantInit(&r);
  if (object) mail::DispatchCall(object, member, DISPATCH_PROPERTYGET, {}, &r);
  // A result that is not a date gives 0, which as a DATE would be 30 December 1899.
  const double d = r.vt == VT_DATE ? r.date : 0;
  VariantClear(&r);
  return d;
}

bool DesktopFolder::Put(IDispatch* object, const std::string& member, VARIANT value) {
  return object && SUCCEEDED(mail::DispatchCall(object, member, DISPATCH_PROPERTYPUT, {value}, nullptr));
}

bool DesktopFolder::PutText(IDispatch* object, const std::string& member, const std::string& text) {
  return Put(object, member, mail::VarText(text));
}

// The method's own result is dropped; only success or failure comes back, which is enough for Save
// and Delete.
bool DesktopFolder::Call(IDispatch* object, const std::string& member, std::vector<VARIANT> args) {
  return object && SUCCEEDED(mail::DispatchCall(object, member, DISPATCH_METHOD, std::move(args), nullptr));
}

// The rows are built once and live until the program ends, so references to them stay valid. The
// name is more than a label: RecoverAndCheck looks for it in the HotSync log, so it must be
// spelled as the log spells the conduit. The demo keys are records that the machine holds beside
// the scenario's own; for Memo Pad each one is a memo's first line.
const std::vector<InterruptRow>& InterruptRows() {
  static const std::vector<InterruptRow> rows = {
      {"Address Book",
       FourCC("addr"),
       2,
       "AddressDB",
       mail::kFolderContacts,
       mail::kContactItem,
       "LastName",
       "CompanyName",
       PackAddressRow,
       UnpackAddressRow,
       {"Smith", "Lee"}},
      {"To Do List",
       FourCC("todo"),
       4,
       "ToDoDB",
       mail::kFolderTasks,
       mail::kTaskItem,
       "Subject",
       "Body",
       PackToDoRow,
       UnpackToDoRow,
       {"Buy milk", "Call the bank"}},
      {"Date Book",
       FourCC("date"),
       1,
       "DatebookDB",
       mail::kFolderCalendar,
       mail::kAppointmentItem,
       "Subject",
       "Body",
       PackEventRow,
       UnpackEventRow,
       {"Team meeting", "Morning run", "Bank holiday", "Dentist", "Book club"},
       FillEvent},
      {"Memo Pad",
       FourCC("memo"),
       8,
       "MemoDB",
       mail::kFolderNotes,
       mail::kNoteItem,
       "Body",
       "Body",
       PackMemoRow,
       UnpackMemoRow,
       {"Shopping", "Parking: level 3"},
       nullptr,
       true},
  };
  return rows;
}

// GoogleTest finds this function by its name and prints the row's name with it instead of the raw
// bytes of the struct.
void PrintTo(const InterruptRow& row, std::ostream* os) { *os << row.name; }

std::string RowTestName(const ::testing::TestParamInfo<InterruptRow>& info) {
  std::string name;
  // Test names may not contain spaces, so "Address Book" becomes "AddressBook". The cast keeps a
  // negative char from reaching isalnum, which is undefined for it.
  for (const char* p = info.param.name; *p; ++p)
    if (std::isalnum(uint8_t(*p))) name += *p;
  return name;
}

void Tally::Add(const TrialOutcome& t) {
  ++trials;
  resyncs += t.resyncs;
  deletionsBack += t.deletionsBack;
  lost += t.lost;
  duplicated += t.duplicated;
}

std::string Tally::Figures() const {
  return std::to_string(trials) + " trials, " + std::to_string(lost) + " lost, " +
         std::to_string(duplicated) + " duplicated, " + std::to_string(deletionsBack) + " deletions back, " +
         std::to_string(resyncs) + " Re-Synchronize";
}

// ADD_FAILURE does not end the test, so a sweep goes on to its remaining points after a bad one.
void InterruptTest::Account(const InterruptRow& row, const TrialOutcome& t, const std::string& where) {
  tally_.Add(t);
  for (const std::string& p : t.problems) ADD_FAILURE() << row.name << ", " << where << ": " << p;
}

TrialOutcome InterruptTest::InterruptedAt(const InterruptRow& row, Interruption how, int64_t call,
                                          const std::string& where) {
  Restore();
  if (how == Interruption::kLinkDropped)
    DropAtCall(call);
  else
    KillAtCall(call);
  // A HotSync that succeeds here never reached the fault, for instance because it made fewer calls
  // than the number given; the trial would then prove nothing.
  EXPECT_FALSE(HotSyncSucceeded()) << where;
  // The faults must be off before recovery, or the recovering HotSyncs would be interrupted too.
  ClearFaults();
  const TrialOutcome t = RecoverAndCheck(row);
  Account(row, t, where);
  return t;
}

int64_t InterruptTest::SyncCallsOfOneHotSync() {
  Restore();
  EXPECT_TRUE(HotSyncSucceeded()) << summary_;
  const std::vector<JournalEntry> runs = JournalOf("hotsync");
  EXPECT_FALSE(runs.empty()) << "HotSync.exe journals its sync calls";
  if (runs.empty()) return 0;
  // The last entry belongs to the HotSync just made; earlier runs may stand before it.
  const int64_t calls = std::stoll(runs.back().Get("sync-calls"));
  EXPECT_GT(calls, 0);
  return calls;
}

// The snapshot lies beside the machine folder, not in it, so it is removed here. The error_code
// form keeps a failed removal from throwing during the teardown. The name is empty when
// PrepareScenario stopped before taking a snapshot.
void InterruptTest::TearDown() {
  if (!snapshot_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(snapshot_, ec);
  }
  DemoMachineTest::TearDown();
}

// Puts three records on each side, lets one undisturbed HotSync pair them, makes an addition, a
// change and a deletion on each side, and copies the machine in that state. Every trial starts
// from that copy. A failed ASSERT ends only this function, so the caller has to test
// HasFatalFailure before it goes on.
void InterruptTest::PrepareScenario(const InterruptRow& row) {
  // Only this conduit runs: the others' registrations are switched off as a user unchecks them.
  for (int n = 0; n < 100; ++n) {
    const std::string key = std::string(hotsync::kHotSyncRootKey) + "\\Application" + std::to_string(n);
    DWORD creator = 0;
    // Numbers without a registration are skipped and do not end the loop, since the slots in use
    // may have gaps.
    if (RegReadDword(HKEY_CURRENT_USER, key, "Creator", &creator) != ERROR_SUCCESS) continue;
    if (creator != row.creator) {
      ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, key, "Conduit", ""), ERROR_SUCCESS);
    }
  }
  EditHandheld(row, [&](handheld::HandheldDatabase& db) {
    for (const std::string& key : kHandheldFirst)
      db.records.push_back({db.AssignId(), handheld::kAttrDirty, 0, row.pack(key, kFirstValue)});
  });
  {
    // The block ends the Desktop, and with it this process's hold on the mail stores, before the
    // HotSync runs.
    Desktop desktop(row);
    ASSERT_TRUE(desktop.ok());
    for (const std::string& key : kDesktopFirst) ASSERT_TRUE(desktop.Add(key, kFirstValue)) << key;
  }
  ASSERT_TRUE(HotSyncSucceeded()) << summary_;
  // The handheld's keys are looked up on the desktop and the desktop's on the handheld, which
  // shows that the first HotSync carried records both ways. A missing key gives an empty list, and
  // the size check fails.
  for (const std::string& key : kHandheldFirst) ASSERT_EQ(DesktopSide(row)[key].size(), 1u) << key;
  for (const std::string& key : kDesktopFirst) ASSERT_EQ(HandheldSide(row)[key].size(), 1u) << key;
  // The changes follow at once, in the second the HotSync ended.
  EditHandheld(row, [&](handheld::HandheldDatabase& db) {
    // Added before the pointers below are taken, because growing the list could move the records
    // they refer to.
    db.records.push_back({db.AssignId(), handheld::kAttrDirty, 0, row.pack("HNew", kFirstValue)});
    handheld::HandheldRecord* changed = HandheldRecordOf(row, db, "HChange");
    ASSERT_NE(changed, nullptr);
    // Only the data and the dirty flag change. The record keeps its id, so it is an edit of a
    // known record and not a new one.
    changed->data = row.pack("HChange", kHandheldEdit);
    changed->attributes |= handheld::kAttrDirty;
    handheld::HandheldRecord* deleted = HandheldRecordOf(row, db, "HDelete");
    ASSERT_NE(deleted, nullptr);
    deleted->attributes |= handheld::kAttrDeleted;
  });
  {
    Desktop desktop(row);
    ASSERT_TRUE(desktop.Add("DNew", kFirstValue));
    ASSERT_TRUE(desktop.Change("DChange", kDesktopEdit));
    ASSERT_TRUE(desktop.Delete("DDelete"));
  }
  StopStartedMailClients();
  snapshot_ = Root() + "-snapshot";
  CopyMachine(Root(), snapshot_);
}

// Needs the snapshot made by PrepareScenario: without it the machine folder would be removed and
// the copy back would throw. The snapshot itself is only read, so this can be repeated for each
// trial.
void InterruptTest::Restore() {
  StopStartedMailClients();
  // This process lets go of the machine's files (mail connections, the sync link) and takes
  // them up again from the copy.
  qm::SetMachineRoot(Root());
  std::filesystem::remove_all(Root());
  CopyMachine(snapshot_, Root());
  qm::SetMachineRoot(Root());
}

// The setting holds the number of calls that pass before the fault, so the failing call is one
// higher: call 1 writes 0 and call 27 writes 26.
void InterruptTest::DropAtCall(int64_t call) { SetFaultKey("DisconnectAfter", call - 1); }
void InterruptTest::KillAtCall(int64_t call) { SetFaultKey("KillAfter", call - 1); }
// Saves are numbered from 1 and the number is written as it is, without the subtraction that the
// call faults need.
void InterruptTest::FailSave(int64_t save) {
  mail::SetSetting(mail::kMessageSaveFault, std::to_string(save));
}
// The call faults are switched off with -1, since 0 already means the first call. The save fault
// is removed altogether.
void InterruptTest::ClearFaults() {
  SetFaultKey("DisconnectAfter", -1);
  SetFaultKey("KillAfter", -1);
  mail::RemoveSetting(mail::kMessageSaveFault);
}
// Called after Restore and before the HotSync to be measured, so that the count covers that
// HotSync alone.
void InterruptTest::CountSaves() { mail::SetSetting(mail::kMessageSaveCounter, "0"); }
int64_t InterruptTest::SavesCounted() { return mail::SettingInt(mail::kMessageSaveCounter, 0); }

// The exit status is not enough: the summary must also name a HotSync and hold neither failure
// word. The search minds case, hence both "FAIL" and "failed". The stores are closed whatever the
// result, so this process holds none open when the caller inspects or restores the machine.
bool InterruptTest::HotSyncSucceeded() {
  const int status = HotSync();
  mail::CloseStores();
  return status == 0 && summary_.find("HotSync for") != std::string::npos &&
         summary_.find("FAIL") == std::string::npos && summary_.find("failed") == std::string::npos;
}

// The control file must exist already, as any load status but 0 fails the test. The callback
// changes the control in memory, and SaveFile then writes the user's whole file.
void InterruptTest::ChangeControl(int32_t conduitType, const std::function<void(CPsCtrl&)>& change) {
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  CPsCtrl* ctrl = user.GetCtrl(conduitType);
  ASSERT_NE(ctrl, nullptr) << "conduit type " << conduitType;
  change(*ctrl);
  ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
}

SideRecords InterruptTest::HandheldSide(const InterruptRow& row) {
  SideRecords out;
  handheld::HandheldDatabase db;
  EXPECT_EQ(handheld::LoadHandheldDatabase(HandheldFile(row), &db), handheld::PdbStatus::kOk);
  for (const auto& rec : db.records) {
    std::string key, value;
    // A record marked deleted stays in the file until a HotSync removes it. Counting it would
    // report the deletion as undone.
    if (rec.attributes & handheld::kAttrDeleted) continue;
    // A record that does not unpack goes under a key that no scenario expects, so RecoverAndCheck
    // reports it as unknown instead of overlooking it.
    if (row.unpack(rec.data, &key, &value))
      out[key].push_back(value);
    else
      out["(unreadable record)"].push_back("");
  }
  return out;
}

SideRecords InterruptTest::DesktopSide(const InterruptRow& row) {
  Desktop desktop(row);
  EXPECT_TRUE(desktop.ok());
  return desktop.ok() ? desktop.Records() : SideRecords{};
}

// Plays the user after an interruption: up to four HotSyncs, with Re-Synchronize Once chosen
// whenever the log asks for it, then a comparison of both sides. If the first attempt fails with
// that request and the second succeeds, the outcome has hotSyncs 2 and resyncs 1. Faults must be
// cleared beforehand.
TrialOutcome InterruptTest::RecoverAndCheck(const InterruptRow& row) {
  TrialOutcome out;
  const std::string logFile = hotsync::CoreFolder() + "\\DemoUser\\HotSync.Log";
  bool succeeded = false;
  for (int attempt = 0; attempt < 4 && !succeeded; ++attempt) {
    // Only text added by this attempt may count, or an old request would be answered again. If the
    // log has become shorter, say 300 bytes after 900, the start is held to 300 and the new text
    // is empty, where substr(900) would throw.
    const size_t logBefore = FileText(logFile).size();
    ++out.hotSyncs;
    succeeded = HotSyncSucceeded();
    if (succeeded) break;
    // The log of this HotSync asks for Re-Synchronize Once by the conduit's name: chosen as the
    // configuration program chooses it.
    const std::string log = FileText(logFile).substr(std::min(logBefore, FileText(logFile).size()));
    // Both phrases must appear, so a request that concerns another conduit does not change this
    // one.
    if (log.find("choose Re-Synchronize Once") != std::string::npos &&
        log.find(std::string("for the ") + row.name + " conduit") != std::string::npos) {
      ChangeControl(row.conduitType, [](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncResyncOnce; });
      // The ASSERTs in ChangeControl leave only that function. Stopping here also keeps a choice
      // that was not saved out of the count.
      if (HasFatalFailure()) break;
      ++out.resyncs;
    }
  }
  // The comparison goes on even now, so the report also tells what state the failure left.
  if (!succeeded) out.problems.push_back("no HotSync succeeded: " + summary_);

  // Both sides: every expected record once with its value, the demo records once, deletions
  // only back where a Re-Synchronize was chosen, nothing else.
  for (const auto& [side, records] :
       {std::pair{"handheld", HandheldSide(row)}, {"desktop", DesktopSide(row)}}) {
    for (const auto& [key, values] : records) {
      const bool deleted = std::find(kDeleted.begin(), kDeleted.end(), key) != kDeleted.end();
      const bool demo = std::find(row.demoKeys.begin(), row.demoKeys.end(), key) != row.demoKeys.end();
      if (deleted) {
        // Counted once for each side, so HDelete back on both sides adds 2. After a Re-Synchronize
        // it is still counted but is no problem.
        ++out.deletionsBack;
        if (!out.resyncs) out.problems.push_back(std::string(side) + ": deleted " + key + " is back");
      } else if (!demo && !kExpected.count(key)) {
        out.problems.push_back(std::string(side) + ": unknown record " + key);
      }
      if (values.size() > 1) {
        // Counts the surplus copies: three records of one key add 2 but give a single problem
        // line. This covers demo and deleted keys as well as expected ones.
        out.duplicated += int(values.size()) - 1;
        out.problems.push_back(std::string(side) + ": " + key + " twice");
      }
    }
    auto lost = [&](const std::string& key) {
      ++out.lost;
      out.problems.push_back(std::string(side) + ": " + key + " lost");
    };
    for (const auto& [key, value] : kExpected) {
      auto it = records.find(key);
      if (it == records.end()) {
        lost(key);
      } else if (it->second[0] != value) {
        // Only the first value is compared; further copies were reported above. A record that is
        // present with the wrong text counts as a loss, just like a missing one.
        ++out.lost;  // an edit lost
        out.problems.push_back(std::string(side) + ": " + key + " has \"" + it->second[0] + "\", not \"" +
                               value + "\"");
      }
    }
    // Demo records are checked for presence only, not for their values.
    for (const std::string& key : row.demoKeys)
      if (!records.count(key)) lost(key);
  }
  // The handheld's file is a standard one again, its journal folded.
  handheld::PdbDatabase raw;
  if (handheld::LoadPdbFile(HandheldFile(row), &raw) != handheld::PdbStatus::kOk)
    out.problems.push_back("handheld database damaged");
  if (std::filesystem::exists(handheld::JournalFile(HandheldFile(row))))
    out.problems.push_back("handheld journal left after a successful HotSync");
  return out;
}

}  // namespace qm::testing
