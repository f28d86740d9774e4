// The dispatch-ID cache and the automation wrappers. The module looks each member of the mail
// client's object model up once per load, by name, all names of an interface on the first use of
// that interface, and copies the block into every wrapper of that interface; each invoker then
// makes one Invoke. DISPIDs belong to their interface: a wrapper must only ever hold an object of
// its own interface. The command-bar driver keeps its own four process-wide ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/object.h"
#include "platform/oleauto/ole_dispatch.h"

namespace qm {

// The eleven blocks of the cache, in their order.
enum class DispIface : int {
  kApplication,
  kMAPIFolder,
  kAppointmentItem,
  kContactItem,
  kNoteItem,
  kTaskItem,
  kFolders,
  kInspector,
  kItems,
  kNameSpace,
  kRecurrencePattern,
};
constexpr int kDispIfaceCount = 11;

// The interface's name and its member names, in block order.
const char* DispIfaceName(DispIface iface);
const std::vector<std::string>& DispIfaceMembers(DispIface iface);
// The position of |member| (spelt exactly) in the interface's table, -1 when it has none.
int DispIfaceMemberIndex(DispIface iface, std::string_view member);

class COLAutoWrapper;

// A 4-byte integer argument (an index or an item kind) for the invokers that take a VARIANT.
inline VARIANT LongVariant(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

class COLDispMgr : public CObject {
 public:
  COLDispMgr();

  // One GetIDsOfNames with the null interface id and locale 2048; -1 for a null dispatch (no call)
  // or a name the object does not know (logged).
  static DISPID GetDispid(const char* member, IDispatch* dispatch);
  // The loader: E_FAIL without a dispatch; else every name of the block looked up, the block
  // marked loaded (also when names failed), 0.
  HRESULT LoadDispIDs(DispIface iface, COLAutoWrapper* wrapper);
  // The copy-out: E_FAIL for a null wrapper; runs the loader when the block is not loaded (its
  // result is returned) and copies the block and its flag into the wrapper.
  HRESULT CopyDispIDs(DispIface iface, COLAutoWrapper* wrapper);

  bool IsLoaded(DispIface iface) const { return m_blocks[int(iface)].loaded != 0; }

 private:
  struct Block {
    std::vector<DISPID> ids;
    uint32_t loaded = 0;
  };
  Block m_blocks[kDispIfaceCount];
};

// A dispatch driver of one interface with its copy of the interface's DISPIDs and its loaded flag.
// Wrappers release their dispatch when deleted.
class COLAutoWrapper : public COleDispatchDriver {
 public:
  explicit COLAutoWrapper(DispIface iface, IDispatch* dispatch = nullptr)
      : COleDispatchDriver(dispatch, TRUE), m_iface(iface) {}
  DispIface Interface() const { return m_iface; }

  std::vector<DISPID> m_dispids;
  uint32_t m_loaded = 0;

 protected:
  // Step one of every invoker: the block is copied in when this wrapper has none; false when it
  // still has none (no dispatch), and the invoker then answers its empty value without a call.
  bool Ready();
  DISPID Id(const char* member) const;

  int32_t GetLong(const char* member);
  BOOL GetBool(const char* member);
  DATE GetDate(const char* member);
  std::string GetText(const char* member);
  IDispatch* GetDispatch(const char* member);
  void PutLong(const char* member, int32_t value);
  void PutBool(const char* member, BOOL value);
  void PutDate(const char* member, DATE value);
  void PutText(const char* member, const char* value);
  IDispatch* CallForDispatch(const char* member, std::initializer_list<DispArg> args);
  void Call(const char* member, std::initializer_list<DispArg> args = {});

 private:
  DispIface m_iface;
};

class _DApplication : public COLAutoWrapper {
 public:
  explicit _DApplication(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kApplication, d) {}
  std::string GetVersion() { return GetText("Version"); }
  IDispatch* GetNamespace(const char* type) { return CallForDispatch("GetNamespace", {DispArg::Text(type)}); }
};

class NameSpace : public COLAutoWrapper {
 public:
  explicit NameSpace(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kNameSpace, d) {}
  IDispatch* GetFolders() { return GetDispatch("Folders"); }
  IDispatch* GetDefaultFolder(int32_t type) {
    return CallForDispatch("GetDefaultFolder", {DispArg::Long(type)});
  }
  IDispatch* GetFolderFromID(const char* entryId, const VARIANT& storeId) {
    return CallForDispatch("GetFolderFromID", {DispArg::Text(entryId), DispArg::Variant(storeId)});
  }
  IDispatch* GetItemFromID(const char* entryId, const VARIANT& storeId) {
    return CallForDispatch("GetItemFromID", {DispArg::Text(entryId), DispArg::Variant(storeId)});
  }
  void Logon(const VARIANT& profile, const VARIANT& password, const VARIANT& showDialog,
             const VARIANT& newSession) {
    Call("Logon", {DispArg::Variant(profile), DispArg::Variant(password), DispArg::Variant(showDialog),
                   DispArg::Variant(newSession)});
  }
  void Logoff() { Call("Logoff"); }
};

class Folders : public COLAutoWrapper {
 public:
  explicit Folders(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kFolders, d) {}
  int32_t GetCount() { return GetLong("Count"); }
  IDispatch* Item(const VARIANT& index) { return CallForDispatch("Item", {DispArg::Variant(index)}); }
};

class MAPIFolder : public COLAutoWrapper {
 public:
  explicit MAPIFolder(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kMAPIFolder, d) {}
  int32_t GetDefaultItemType() { return GetLong("DefaultItemType"); }
  std::string GetEntryID() { return GetText("EntryID"); }
  IDispatch* GetItems() { return GetDispatch("Items"); }
  std::string GetName() { return GetText("Name"); }
  IDispatch* GetParent() { return GetDispatch("Parent"); }
  std::string GetStoreID() { return GetText("StoreID"); }
};

class Items : public COLAutoWrapper {
 public:
  explicit Items(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kItems, d) {}
  int32_t GetCount() { return GetLong("Count"); }
  IDispatch* Add(const VARIANT& type) { return CallForDispatch("Add", {DispArg::Variant(type)}); }
  IDispatch* Item(const VARIANT& index) { return CallForDispatch("Item", {DispArg::Variant(index)}); }
};

class Inspector : public COLAutoWrapper {
 public:
  explicit Inspector(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kInspector, d) {}
  IDispatch* GetCommandBars() { return GetDispatch("CommandBars"); }
  void Close(int32_t saveMode) { Call("Close", {DispArg::Long(saveMode)}); }
  void Display(const VARIANT& modal) { Call("Display", {DispArg::Variant(modal)}); }
};

class _DAppointmentItem : public COLAutoWrapper {
 public:
  explicit _DAppointmentItem(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kAppointmentItem, d) {}
  std::string GetEntryID() { return GetText("EntryID"); }
  BOOL GetIsRecurring() { return GetBool("IsRecurring"); }
  void SetBody(const char* v) { PutText("Body", v); }
  void SetBusyStatus(int32_t v) { PutLong("BusyStatus", v); }
  void SetEnd(DATE v) { PutDate("End", v); }
  void SetReminderMinutesBeforeStart(int32_t v) { PutLong("ReminderMinutesBeforeStart", v); }
  void SetReminderSet(BOOL v) { PutBool("ReminderSet", v); }
  void SetStart(DATE v) { PutDate("Start", v); }
  void Delete() { Call("Delete"); }
  void Save() { Call("Save"); }
  void ClearRecurrencePattern() { Call("ClearRecurrencePattern"); }
  IDispatch* GetRecurrencePattern() { return CallForDispatch("GetRecurrencePattern", {}); }
};

class _DTaskItem : public COLAutoWrapper {
 public:
  explicit _DTaskItem(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kTaskItem, d) {}
  std::string GetEntryID() { return GetText("EntryID"); }
  DATE GetDueDate() { return GetDate("DueDate"); }
  BOOL GetIsRecurring() { return GetBool("IsRecurring"); }
  DATE GetStartDate() { return GetDate("StartDate"); }
  void SetBody(const char* v) { PutText("Body", v); }
  void SetDateCompleted(DATE v) { PutDate("DateCompleted", v); }
  void SetDueDate(DATE v) { PutDate("DueDate", v); }
  void SetReminderSet(BOOL v) { PutBool("ReminderSet", v); }
  void SetStartDate(DATE v) { PutDate("StartDate", v); }
  void SetStatus(int32_t v) { PutLong("Status", v); }
  void Save() { Call("Save"); }
};

class _DNoteItem : public COLAutoWrapper {
 public:
  explicit _DNoteItem(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kNoteItem, d) {}
  std::string GetEntryID() { return GetText("EntryID"); }
  void SetBody(const char* v) { PutText("Body", v); }
  void SetColor(int32_t v) { PutLong("Color", v); }
  void Save() { Call("Save"); }
};

class RecurrencePattern : public COLAutoWrapper {
 public:
  explicit RecurrencePattern(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kRecurrencePattern, d) {}
  void SetDayOfMonth(int32_t v) { PutLong("DayOfMonth", v); }
  void SetDayOfWeekMask(int32_t v) { PutLong("DayOfWeekMask", v); }
  void SetInstance(int32_t v) { PutLong("Instance", v); }
  void SetInterval(int32_t v) { PutLong("Interval", v); }
  void SetMonthOfYear(int32_t v) { PutLong("MonthOfYear", v); }
  void SetOccurrences(int32_t v) { PutLong("Occurrences", v); }
  void SetRecurrenceType(int32_t v) { PutLong("RecurrenceType", v); }
  void SetNoEndDate(BOOL v) { PutBool("NoEndDate", v); }
  void SetPatternEndDate(DATE v) { PutDate("PatternEndDate", v); }
  void SetPatternStartDate(DATE v) { PutDate("PatternStartDate", v); }
};

// The contact's text members that the item side writes.
#define QM_CONTACT_TEXT_MEMBERS(X) \
  X(Account)                       \
  X(AssistantName)                 \
  X(AssistantTelephoneNumber)      \
  X(BillingInformation)            \
  X(Body)                          \
  X(Business2TelephoneNumber)      \
  X(BusinessAddressCity)           \
  X(BusinessAddressCountry)        \
  X(BusinessAddressPostalCode)     \
  X(BusinessAddressPostOfficeBox)  \
  X(BusinessAddressState)          \
  X(BusinessAddressStreet)         \
  X(BusinessFaxNumber)             \
  X(BusinessTelephoneNumber)       \
  X(CallbackTelephoneNumber)       \
  X(CarTelephoneNumber)            \
  X(CompanyMainTelephoneNumber)    \
  X(CompanyName)                   \
  X(ComputerNetworkName)           \
  X(CustomerID)                    \
  X(Department)                    \
  X(EMail1Address)                 \
  X(EMail1AddressType)             \
  X(EMail2Address)                 \
  X(EMail2AddressType)             \
  X(EMail3Address)                 \
  X(EMail3AddressType)             \
  X(FileAs)                        \
  X(FirstName)                     \
  X(FTPSite)                       \
  X(GovernmentIDNumber)            \
  X(Hobby)                         \
  X(Home2TelephoneNumber)          \
  X(HomeAddressCity)               \
  X(HomeAddressCountry)            \
  X(HomeAddressPostalCode)         \
  X(HomeAddressPostOfficeBox)      \
  X(HomeAddressState)              \
  X(HomeAddressStreet)             \
  X(HomeFaxNumber)                 \
  X(HomeTelephoneNumber)           \
  X(Initials)                      \
  X(ISDNNumber)                    \
  X(JobTitle)                      \
  X(Language)                      \
  X(LastName)                      \
  X(MailingAddressCity)            \
  X(MailingAddressCountry)         \
  X(MailingAddressPostalCode)      \
  X(MailingAddressPostOfficeBox)   \
  X(MailingAddressState)           \
  X(MailingAddressStreet)          \
  X(ManagerName)                   \
  X(MiddleName)                    \
  X(Mileage)                       \
  X(MobileTelephoneNumber)         \
  X(NickName)                      \
  X(OfficeLocation)                \
  X(OrganizationalIDNumber)        \
  X(OtherAddressCity)              \
  X(OtherAddressCountry)           \
  X(OtherAddressPostalCode)        \
  X(OtherAddressPostOfficeBox)     \
  X(OtherAddressState)             \
  X(OtherAddressStreet)            \
  X(OtherFaxNumber)                \
  X(OtherTelephoneNumber)          \
  X(PagerNumber)                   \
  X(PersonalHomePage)              \
  X(PrimaryTelephoneNumber)        \
  X(Profession)                    \
  X(RadioTelephoneNumber)          \
  X(ReferredBy)                    \
  X(Spouse)                        \
  X(Suffix)                        \
  X(TelexNumber)                   \
  X(Title)                         \
  X(TTYTDDTelephoneNumber)         \
  X(User1)                         \
  X(User2)                         \
  X(User3)                         \
  X(User4)                         \
  X(WebPage)

class _DContactItem : public COLAutoWrapper {
 public:
  explicit _DContactItem(IDispatch* d = nullptr) : COLAutoWrapper(DispIface::kContactItem, d) {}
  std::string GetEntryID() { return GetText("EntryID"); }
  IDispatch* GetGetInspector() { return GetDispatch("GetInspector"); }
  int32_t GetSelectedMailingAddress() { return GetLong("SelectedMailingAddress"); }
  std::string GetFileAs() { return GetText("FileAs"); }
  void SetAnniversary(DATE v) { PutDate("Anniversary", v); }
  void SetBirthday(DATE v) { PutDate("Birthday", v); }
  void SetJournal(BOOL v) { PutBool("Journal", v); }
  void SetSensitivity(int32_t v) { PutLong("Sensitivity", v); }
  void SetSelectedMailingAddress(int32_t v) { PutLong("SelectedMailingAddress", v); }
#define QM_CONTACT_TEXT_SETTER(name) \
  void Set##name(const char* v) { PutText(#name, v); }
  QM_CONTACT_TEXT_MEMBERS(QM_CONTACT_TEXT_SETTER)
#undef QM_CONTACT_TEXT_SETTER
  void Save() { Call("Save"); }
};

// The command bars of an inspector, driven without the cache: "Item", "Controls", "CommandBar"
// and "Execute" are looked up against the driver's own object the first time (and again while a
// lookup fails) and kept process-wide.
class COLCommandBarDriver : public COleDispatchDriver {
 public:
  explicit COLCommandBarDriver(IDispatch* d = nullptr) : COleDispatchDriver(d, TRUE) {}
  IDispatch* Item(const char* name);
  IDispatch* Controls(const char* caption);
  IDispatch* CommandBar();
  void Execute();
  DISPID LookUpDispid(const char* member);

 private:
  DISPID Id(int slot, const char* member);
};

}  // namespace qm
