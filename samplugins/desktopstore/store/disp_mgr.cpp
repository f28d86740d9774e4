// The member tables of the eleven interfaces (spelled as the object model spells them; every name
// is looked up, used or not), the cache's loader and copy-out, the invokers' common steps and the
// command-bar driver.
#include "samplugins/desktopstore/store/disp_mgr.h"

#include <sstream>
#include <string_view>
#include <unordered_map>

#include "samplugins/desktopstore/store/store_context.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {

// 2048 is 0x0800, the Windows LOCALE_SYSTEM_DEFAULT. Both name lookups in this file pass it.
constexpr LCID kSystemDefaultLocale = 2048;

// One interface's row. |count| sizes the id block in the COLDispMgr constructor, while LoadDispIDs
// fills that block by walking the names split from |members|. The two must therefore match: a
// count below the number of names would let the loader write past the end of the block.
struct IfaceTable {
  const char* name;
  size_t count;
  const char* members;  // blank-separated
};

// Rows must follow the order of DispIface, whose value is used directly as the index. The member
// lists are adjacent literals joined by the compiler, so each line but the last of a list needs
// its trailing blank; without it two names would fuse into one that no lookup finds. Adding a
// member means raising the count as well.
const IfaceTable kIfaces[kDispIfaceCount] = {
    {"Application", 11,
     "GetNamespace AddRef Release ActiveExplorer ActiveInspector CreateItem CreateItemFromTemplate "
     "CreateObject Quit Assistant Version"},
    {"MAPIFolder", 23,
     "AddRef Application CopyTo DefaultItemType DefaultMessageClass Delete Description Display "
     "EntryID Folders GetExplorer GetIDsOfNames GetTypeInfo GetTypeInfoCount Invoke Items MoveTo Name "
     "Parent QueryInterface Release StoreID UnReadItemCount"},
    {"AppointmentItem", 65,
     "Actions AddRef AllDayEvent Application Attachments BillingInformation Body BusyStatus "
     "Categories ClearRecurrencePattern Close Companies Copy CreationTime Delete Display Duration End "
     "EntryID FormDescription GetIDsOfNames GetInspector GetRecurrencePattern GetTypeInfo "
     "GetTypeInfoCount Importance Invoke IsRecurring LastModificationTime Location MeetingStatus "
     "MessageClass Mileage Move NoAging OptionalAttendees Organizer OutlookInternalVersion "
     "OutlookVersion Parent PrintOut QueryInterface Recipients Release ReminderMinutesBeforeStart "
     "ReminderOverrideDefault ReminderPlaySound ReminderSet ReminderSoundFile ReplyTime "
     "RequiredAttendees Resources Respond ResponseRequested ResponseStatus Save SaveAs Saved Send "
     "Sensitivity Size Start Subject Unread UserProperties"},
    {"ContactItem", 145,
     "Account Actions AddRef Anniversary Application AssistantName AssistantTelephoneNumber "
     "Attachments BillingInformation Birthday Body Business2TelephoneNumber BusinessAddress "
     "BusinessAddressCity BusinessAddressCountry BusinessAddressPostalCode "
     "BusinessAddressPostOfficeBox BusinessAddressState BusinessAddressStreet BusinessFaxNumber "
     "BusinessHomePage BusinessTelephoneNumber CallbackTelephoneNumber CarTelephoneNumber Categories "
     "Children Close Companies CompanyAndFullName CompanyMainTelephoneNumber CompanyName "
     "ComputerNetworkName Copy CreationTime CustomerID Delete Department Display EMail1Address "
     "EMail1AddressType EMail1DisplayName EMail1EntryID EMail2Address EMail2AddressType "
     "EMail2DisplayName EMail2EntryID EMail3Address EMail3AddressType EMail3DisplayName EMail3EntryID "
     "EntryID FileAs FirstName FormDescription FTPSite FullName FullNameAndCompany Gender "
     "GetIDsOfNames GetInspector GetTypeInfo GetTypeInfoCount GovernmentIDNumber Hobby "
     "Home2TelephoneNumber HomeAddress HomeAddressCity HomeAddressCountry HomeAddressPostalCode "
     "HomeAddressPostOfficeBox HomeAddressState HomeAddressStreet HomeFaxNumber HomeTelephoneNumber "
     "Importance Initials Invoke ISDNNumber JobTitle Journal Language LastModificationTime LastName "
     "LastNameAndFirstName MailingAddress MailingAddressCity MailingAddressCountry "
     "MailingAddressPostalCode MailingAddressPostOfficeBox MailingAddressState MailingAddressStreet "
     "ManagerName MessageClass MiddleName Mileage MobileTelephoneNumber Move NickName NoAging "
     "OfficeLocation OrganizationalIDNumber OtherAddress OtherAddressCity OtherAddressCountry "
     "OtherAddressPostalCode OtherAddressPostOfficeBox OtherAddressState OtherAddressStreet "
     "OtherFaxNumber OtherTelephoneNumber OutlookInternalVersion OutlookVersion PagerNumber Parent "
     "PersonalHomePage PrimaryTelephoneNumber PrintOut Profession QueryInterface RadioTelephoneNumber "
     "ReferredBy Release Save SaveAs Saved SelectedMailingAddress Sensitivity Size Spouse Subject "
     "Suffix TelexNumber Title TTYTDDTelephoneNumber UnRead User1 User2 User3 User4 UserCertificate "
     "UserProperties WebPage YomiCompanyName YomiFirstName YomiLastName"},
    {"NoteItem", 32,
     "AddRef Application Body Categories Close Color Copy CreationTime Delete Display EntryID "
     "GetIDsOfNames GetInspector GetTypeInfo GetTypeInfoCount Height Invoke LastModificationTime Left "
     "MessageClass Move Parent PrintOut QueryInterface Release Save SaveAs Saved Size Subject Top "
     "Width"},
    {"TaskItem", 77,
     "Actions ActualWork AddRef Application Assign Attachments BillingInformation Body "
     "CancelResponseState CardData Categories ClearRecurrencePattern Close Companies Complete "
     "Contacts Copy CreationTime DateCompleted DelegationState Delegator Delete Display DueDate "
     "EntryID FormDescription GetIDsOfNames GetInspector GetRecurrencePattern GetTypeInfo "
     "GetTypeInfoCount Importance Invoke IsRecurring LastModificationTime MarkComplete MessageClass "
     "Mileage Move NoAging Ordinal OutlookInternalVersion OutlookVersion Owner Ownership Parent "
     "PercentComplete PrintOut QueryInterface Recipients Release ReminderOverrideDefault "
     "ReminderPlaySound ReminderSet ReminderSoundFile ReminderTime Respond ResponseState Role Save "
     "SaveAs Saved SchedulePlusPriority Send Sensitivity Size SkipRecurrence StartDate Status "
     "StatusOnCompletionRecipients StatusReport StatusUpdateRecipients Subject TeamTask TotalWork "
     "UnRead UserProperties"},
    {"Folders", 11,
     "Add AddRef Count GetIDsOfNames GetTypeInfo GetTypeInfoCount Invoke Item QueryInterface Release "
     "Remove"},
    {"Inspector", 18,
     "AddRef Application Close CommandBars CurrentItem Display GetIDsOfNames GetTypeInfo "
     "GetTypeInfoCount HideFormPage Invoke IsWordMail ModifiedFormPages Parent QueryInterface Release "
     "SetCurrentFormPage ShowFormPage"},
    {"Items", 16,
     "Add AddRef Count Find FindNext GetIDsOfNames GetTypeInfo GetTypeInfoCount IncludeRecurrences "
     "Invoke Item QueryInterface Release Remove Restrict Sort"},
    {"NameSpace", 20,
     "AddRef Application CreateRecipient CurrentUser Folders GetDefaultFolder GetFolderFromID "
     "GetIDsOfNames GetItemFromID GetRecipientFromID GetSharedDefaultFolder GetTypeInfo "
     "GetTypeInfoCount Invoke Logoff Logon Parent QueryInterface Release Type"},
    {"RecurrencePattern", 21,
     "AddRef DayOfMonth DayOfWeekMask Duration EndTime GetIDsOfNames GetTypeInfo GetTypeInfoCount "
     "Instance Interval Invoke MonthOfYear NoEndDate Occurrences PatternEndDate PatternStartDate "
     "QueryInterface RecurrenceType Regenerate Release StartTime"},
};

// Splits every member list at its blanks into static tables and returns the first of them. It
// appends, so a second run would double the names; the static pointer in DispIfaceMembers makes
// sure it runs once.
const std::vector<std::string>* BuildMembers() {
  static std::vector<std::string> tables[kDispIfaceCount];
  for (int i = 0; i < kDispIfaceCount; ++i) {
    std::istringstream in(kIfaces[i].members);
    std::string name;
    while (in >> name) tables[i].push_back(name);
  }
  return tables;
}

}  // namespace

const char* DispIfaceName(DispIface iface) { return kIfaces[int(iface)].name; }

// The first call for any interface builds the tables of all of them; later calls only index. The
// returned reference stays good for as long as the module's statics live.
const std::vector<std::string>& DispIfaceMembers(DispIface iface) {
  static const std::vector<std::string>* tables = BuildMembers();
  return tables[int(iface)];
}

int DispIfaceMemberIndex(DispIface iface, std::string_view member) {
  // Every invoker names its member, once per property of every record: a hash of each block's
  // names (views into the tables, which live as long) instead of a walk over up to 145 of them.
  // Destroyed with the module like the tables, since the module is loaded and unloaded.
  static const std::unordered_map<std::string_view, int>* indexes = [] {
    // The map keys are views, so the strings in the member tables must not be changed or moved
    // once this index has been built.
    static std::unordered_map<std::string_view, int> all[kDispIfaceCount];
    for (int i = 0; i < kDispIfaceCount; ++i) {
      const auto& names = DispIfaceMembers(DispIface(i));
      for (size_t k = 0; k < names.size(); ++k) all[i].emplace(names[k], int(k));  // the first one wins
    }
    return all;
  }();
  // The match is exact, including case: in Folders, "Count" gives 2 and "count" gives -1.
  // COLAutoWrapper::Id turns -1 into DISPID_UNKNOWN.
  const auto& index = indexes[int(iface)];
  auto it = index.find(member);
  return it == index.end() ? -1 : it->second;
}

// Every slot starts as DISPID_UNKNOWN at full size, so a block copied out before a successful load
// still has its right length and holds no id that could be mistaken for a real one.
COLDispMgr::COLDispMgr() {
  for (int i = 0; i < kDispIfaceCount; ++i) m_blocks[i].ids.assign(kIfaces[i].count, DISPID_UNKNOWN);
}

DISPID COLDispMgr::GetDispid(const char* member, IDispatch* dispatch) {
  if (!dispatch || !member) return DISPID_UNKNOWN;
  // GetIDsOfNames wants wide text and an array of names. The array here is the single pointer
  // |names| into |wide|, which must live until the call returns.
  std::u16string wide = WideFromAnsi(member);
  LPOLESTR names = wide.data();
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(dispatch->GetIDsOfNames(IID_NULL, &names, 1, kSystemDefaultLocale, &id))) {
    TraceLog("COLDispMgr :: GetDispid() failed!\n");
    return DISPID_UNKNOWN;
  }
  return id;
}

// Fills the block that all wrappers of this interface share, using whichever object arrives first;
// that object must really be of this interface, or its ids would serve every later wrapper. One
// lookup is made per name, so ContactItem costs 145 calls once.
HRESULT COLDispMgr::LoadDispIDs(DispIface iface, COLAutoWrapper* wrapper) {
  if (!wrapper || !wrapper->m_lpDispatch) return E_FAIL;
  Block& block = m_blocks[int(iface)];
  const auto& names = DispIfaceMembers(iface);
  // Slot i belongs to name i, the same position DispIfaceMemberIndex returns. A name that fails
  // leaves DISPID_UNKNOWN in its slot without stopping the others.
  for (size_t i = 0; i < names.size(); ++i) block.ids[i] = GetDispid(names[i].c_str(), wrapper->m_lpDispatch);
  // Nothing in this class clears the flag again, so names that failed are not looked up a second
  // time.
  block.loaded = 1;
  return S_OK;
}

HRESULT COLDispMgr::CopyDispIDs(DispIface iface, COLAutoWrapper* wrapper) {
  if (!wrapper) return E_FAIL;
  Block& block = m_blocks[int(iface)];
  HRESULT hr = S_OK;
  // A failed load leaves the block unmarked, so the next wrapper that has a dispatch tries again.
  if (!block.loaded) hr = LoadDispIDs(iface, wrapper);
  // The copy is made even after a failure: the wrapper then gets unknown ids together with a flag
  // of 0, which keeps Ready() false.
  wrapper->m_dispids = block.ids;
  wrapper->m_loaded = block.loaded;
  return hr;
}

bool COLAutoWrapper::Ready() {
  // The result code is not needed, because the copied flag already says whether ids are there.
  // While it is 0, each further invoker call repeats the attempt.
  if (!m_loaded) StoreModule().dispMgr.CopyDispIDs(m_iface, this);
  return m_loaded != 0;
}

// Yields DISPID_UNKNOWN in three cases: the name is not in the table, the wrapper has no block
// yet, or the object did not know the name when the block was loaded.
DISPID COLAutoWrapper::Id(const char* member) const {
  const int i = DispIfaceMemberIndex(m_iface, member);
  return i >= 0 && size_t(i) < m_dispids.size() ? m_dispids[size_t(i)] : DISPID_UNKNOWN;
}

// Like the other invokers it calls Ready() before Id(), since Ready() is what fills m_dispids; the
// other way round, the first call on a new wrapper would find no id.
int32_t COLAutoWrapper::GetLong(const char* member) {
  int32_t v = 0;
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYGET, VT_I4, &v);
  return v;
}

BOOL COLAutoWrapper::GetBool(const char* member) {
  BOOL v = FALSE;
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYGET, VT_BOOL, &v);
  return v;
}

// The empty answer 0 is also a real DATE, midnight on 30 December 1899, so a caller cannot tell
// the two apart.
DATE COLAutoWrapper::GetDate(const char* member) {
  DATE v = 0;
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYGET, VT_DATE, &v);
  return v;
}

// The text arrives in a std::string, so the caller has no BSTR to free.
std::string COLAutoWrapper::GetText(const char* member) {
  std::string v;
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYGET, VT_BSTR, &v);
  return v;
}

// By COM's rules the caller owns the returned reference. Handing it to one of the wrappers passes
// that duty on, as they release their dispatch when deleted. The result is null when the wrapper
// is not ready, so it needs a check.
IDispatch* COLAutoWrapper::GetDispatch(const char* member) {
  IDispatch* v = nullptr;
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYGET, VT_DISPATCH, &v);
  return v;
}

// VT_EMPTY with a null target means that no result is expected. The setters return nothing, so a
// put on a wrapper that is not ready is dropped without a sign to the caller.
void COLAutoWrapper::PutLong(const char* member, int32_t value) {
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {DispArg::Long(value)});
}

void COLAutoWrapper::PutBool(const char* member, BOOL value) {
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {DispArg::Bool(value)});
}

void COLAutoWrapper::PutDate(const char* member, DATE value) {
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {DispArg::Date(value)});
}

void COLAutoWrapper::PutText(const char* member, const char* value) {
  if (Ready()) InvokeHelper(Id(member), DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {DispArg::Text(value)});
}

// For methods that return an object. The ownership rule of GetDispatch applies here too, and null
// comes back when the wrapper is not ready.
IDispatch* COLAutoWrapper::CallForDispatch(const char* member, std::initializer_list<DispArg> args) {
  IDispatch* v = nullptr;
  if (Ready()) InvokeHelper(Id(member), DISPATCH_METHOD, VT_DISPATCH, &v, args);
  return v;
}

void COLAutoWrapper::Call(const char* member, std::initializer_list<DispArg> args) {
  if (Ready()) InvokeHelper(Id(member), DISPATCH_METHOD, VT_EMPTY, nullptr, args);
}

// ---- command bars ----

DISPID COLCommandBarDriver::LookUpDispid(const char* member) {
  // The same lookup as COLDispMgr::GetDispid, but against the driver's own object and without a
  // log line on failure.
  if (!m_lpDispatch) return DISPID_UNKNOWN;
  std::u16string wide = WideFromAnsi(member);
  LPOLESTR names = wide.data();
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(m_lpDispatch->GetIDsOfNames(IID_NULL, &names, 1, kSystemDefaultLocale, &id)))
    return DISPID_UNKNOWN;
  return id;
}

DISPID COLCommandBarDriver::Id(int slot, const char* member) {
  // A reference into the module's shared slots, so the assignment below stores the id for every
  // driver. Each member needs a slot number of its own; two members sharing one would end up using
  // whichever id was found first.
  DISPID& id = StoreModule().commandBarIds[slot];
  if (id == DISPID_UNKNOWN) id = LookUpDispid(member);
  return id;
}

IDispatch* COLCommandBarDriver::Item(const char* name) {
  IDispatch* v = nullptr;
  // Item is read as a property that takes an argument, hence DISPATCH_PROPERTYGET together with a
  // text argument; Controls works the same way with a caption.
  InvokeHelper(Id(0, "Item"), DISPATCH_PROPERTYGET, VT_DISPATCH, &v, {DispArg::Text(name)});
  return v;
}

IDispatch* COLCommandBarDriver::Controls(const char* caption) {
  IDispatch* v = nullptr;
  InvokeHelper(Id(1, "Controls"), DISPATCH_PROPERTYGET, VT_DISPATCH, &v, {DispArg::Text(caption)});
  return v;
}

IDispatch* COLCommandBarDriver::CommandBar() {
  IDispatch* v = nullptr;
  InvokeHelper(Id(2, "CommandBar"), DISPATCH_PROPERTYGET, VT_DISPATCH, &v);
  return v;
}

// The only one of the four invoked as a method. It expects no result and reports none.
void COLCommandBarDriver::Execute() { InvokeHelper(Id(3, "Execute"), DISPATCH_METHOD, VT_EMPTY, nullptr); }

}  // namespace qm
