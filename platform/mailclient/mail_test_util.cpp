/*
 * Sets up a mail machine for each test and acts on it from three sides: automation members called
 * by name, MAPI objects opened by binary entry id, and the qm-mail program in a process of its
 * own. SetUp fills store_, session_, app_ and ns_, which the folder, item and message helpers then
 * use; TearDown gives them up before the libraries under them close. Automation helpers end in
 * DispatchCall, while the named property helpers turn hex text into an entry id, open the message
 * and resolve the tag first. Failures are recorded as test expectations, so a helper can still
 * return an empty pointer or text.
 */
#include "platform/mailclient/mail_test_util.h"

#include <cstdio>

#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/member_map.h"

namespace qm::mail::testing {

DATE MakeDate(int y, int mo, int d, int h, int mi) {
  // The third field is the weekday, which DateFromParts does not read, so 0 will do.
  SYSTEMTIME st = {static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d),
                   static_cast<WORD>(h), static_cast<WORD>(mi), 0, 0};
  // Stays 0, the date 1899-12-30, when the parts name no real day, because DateFromParts writes
  // nothing on failure.
  DATE date = 0;
  DateFromParts(st, &date);
  return date;
}

int64_t Ticks(DATE d) {
  // A date that TicksFromDate refuses gives 0 ticks.
  int64_t t = 0;
  TicksFromDate(d, &t);
  return t;
}

void MailTest::SetUp() {
  MachineTest::SetUp();
  // The profile comes before the logon, and both libraries are initialized before an object is
  // asked of them. A failed ASSERT leaves SetUp at once, but TearDown still runs, so later members
  // may be empty there.
  ASSERT_EQ(EnsureDefaultProfile(&store_), S_OK);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, session_.Out()), S_OK);
  ASSERT_EQ(CreateApplication(app_.Out()), S_OK);
  ns_ = Obj(app_.Get(), "GetNamespace", {VarText("MAPI")});
}

void MailTest::TearDown() {
  // Automation and session pointers are released while COM and MAPI are still up; releasing them
  // after the uninitialize calls would run code of a closed library. The stores close after both,
  // before the base fixture ends the machine.
  ns_.Reset();
  app_.Reset();
  if (session_) session_->Logoff(0, 0, 0);
  session_.Reset();
  MAPIUninitialize();
  CoUninitialize();
  CloseStores();
  MachineTest::TearDown();
}

ComPtr<IMsgStore> MailTest::DefaultStore() {
  ComPtr<IMsgStore> store;
  // Kind 0 and row 0 make the entry id of the store itself rather than of something in it.
  std::string eid = MakeEntryId(store_.uid, 0, 0);
  EXPECT_EQ(
      session_->OpenMsgStore(0, static_cast<ULONG>(eid.size()), reinterpret_cast<const BYTE*>(eid.data()),
                             nullptr, MDB_WRITE | MAPI_DEFERRED_ERRORS, store.Out()),
      S_OK);
  return store;
}

ComPtr<IMAPIFolder> MailTest::MapiFolder(int number) {
  HRESULT hr = S_OK;
  auto store = OpenStore(store_, &hr);
  // The store keeps its default folders' row ids as numbers under names such as "default.10", the
  // entry read for contacts.
  std::string eid = MakeEntryId(store_.uid, kFolder, store->MetaInt("default." + std::to_string(number)));
  ComPtr<IUnknown> out;
  ULONG type = 0;
  EXPECT_EQ(session_->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<const BYTE*>(eid.data()),
                                nullptr, MAPI_MODIFY, &type, out.Out()),
            S_OK);
  EXPECT_EQ(type, MAPI_FOLDER);
  // Detach hands over the one reference OpenEntry gave. The cast relies on the type checked just
  // above.
  return ComPtr<IMAPIFolder>(static_cast<IMAPIFolder*>(out.Detach()));
}

ComPtr<IDispatch> MailTest::Obj(IDispatch* object, const std::string& member, std::vector<VARIANT> args) {
  VARIANT r;
  VariantInit(&r);
  SCODE scode = 0;
  HRESULT hr =
      DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r, &scode);
  EXPECT_EQ(hr, S_OK) << member << " scode " << std::hex << scode;
  if (r.vt != VT_DISPATCH) {
    VariantClear(&r);
    return ComPtr<IDispatch>();
  }
  // The VARIANT is not cleared here, as its reference passes to the returned pointer.
  return ComPtr<IDispatch>(r.pdispVal);
}

std::string MailTest::Text(IDispatch* object, const std::string& member) {
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(DispatchCall(object, member, DISPATCH_PROPERTYGET, {}, &r), S_OK) << member;
  std::string s = r.vt == VT_BSTR ? AnsiFromBstr(r.bstrVal) : "";
  VariantClear(&r);
  return s;
}

int32_t MailTest::Long(IDispatch* object, const std::string& member) {
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(DispatchCall(object, member, DISPATCH_PROPERTYGET, {}, &r), S_OK) << member;
  VARIANT l;
  VariantInit(&l);
  // Brings smaller integer types and booleans to 32 bits, so callers need not know the member's
  // own type.
  VariantChangeType(&l, &r, 0, VT_I4);
  VariantClear(&r);
  return l.lVal;
}

HRESULT MailTest::PutValue(IDispatch* object, const std::string& member, VARIANT value, SCODE* scode) {
  // Returns the result without an expectation, so a test can also check a put that must be
  // refused.
  return DispatchCall(object, member, DISPATCH_PROPERTYPUT, {value}, nullptr, scode);
}

void MailTest::Method(IDispatch* object, const std::string& member) {
  SCODE scode = 0;
  EXPECT_EQ(DispatchCall(object, member, DISPATCH_METHOD, {}, nullptr, &scode), S_OK)
      << member << " scode " << std::hex << scode;
}

ComPtr<IDispatch> MailTest::DefaultFolder(int number) {
  return Obj(ns_.Get(), "GetDefaultFolder", {VarLong(number)});
}

ComPtr<IDispatch> MailTest::NewItem(int kind) {
  // A kind other than contact, task or note goes to the calendar.
  int number = kind == kContactItem ? kFolderContacts
               : kind == kTaskItem  ? kFolderTasks
               : kind == kNoteItem  ? kFolderNotes
                                    : kFolderCalendar;
  ComPtr<IDispatch> items = Obj(DefaultFolder(number).Get(), "Items");
  ComPtr<IDispatch> item = Obj(items.Get(), "Add", {VarLong(kind)});
  Method(item.Get(), "Save");
  return item;
}

ComPtr<IDispatch> MailTest::NewSeries(const std::string& subject, DATE start, DATE end,
                                      std::vector<std::pair<const char*, VARIANT>> pattern) {
  ComPtr<IDispatch> appt = NewItem(kAppointmentItem);
  EXPECT_EQ(PutValue(appt.Get(), "Subject", VarText(subject)), S_OK);
  EXPECT_EQ(PutValue(appt.Get(), "Start", VarDate(start)), S_OK);
  EXPECT_EQ(PutValue(appt.Get(), "End", VarDate(end)), S_OK);
  ComPtr<IDispatch> p = Obj(appt.Get(), "GetRecurrencePattern");
  for (auto& [member, value] : pattern) EXPECT_EQ(PutValue(p.Get(), member, value), S_OK) << member;
  // NewItem already saved the blank appointment; this second Save stores the times and the
  // pattern, which has no save call of its own.
  Method(appt.Get(), "Save");
  return appt;
}

std::string MailTest::Bytes(const std::string& hex) {
  std::string b;
  BytesFromHex(hex, &b);
  return b;
}

std::string MailTest::Hex(const std::string& bytes) { return HexText(bytes); }

ComPtr<IMessage> MailTest::OpenMessage(const std::string& eid, ULONG flags) {
  ComPtr<IUnknown> out;
  ULONG type = 0;
  HRESULT hr = session_->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<const BYTE*>(eid.data()),
                                   nullptr, flags, &type, out.Out());
  EXPECT_EQ(hr, S_OK);
  if (FAILED(hr)) return ComPtr<IMessage>();
  EXPECT_EQ(type, MAPI_MESSAGE);
  return ComPtr<IMessage>(static_cast<IMessage*>(out.Detach()));
}

ULONG MailTest::Named(IMAPIProp* object, uint16_t lid, ULONG type) {
  GUID set = PropertySetOfLid(lid);
  MAPINAMEID name;
  name.lpguid = &set;
  name.ulKind = MNID_ID;
  name.Kind.lID = lid;
  LPMAPINAMEID names[1] = {&name};
  LPSPropTagArray tags = nullptr;
  EXPECT_EQ(object->GetIDsFromNames(1, names, MAPI_CREATE, &tags), S_OK);
  // The returned tag carries only the id, so the caller's type is put in: id 0x8005 with PT_BINARY
  // (0x0102) becomes 0x80050102.
  ULONG tag = tags ? CHANGE_PROP_TYPE(tags->aulPropTag[0], type) : 0;
  MAPIFreeBuffer(tags);
  return tag;
}

std::string MailTest::NamedBinary(const std::string& entryIdText, uint16_t lid) {
  ComPtr<IMessage> msg = OpenMessage(Bytes(entryIdText));
  if (!msg) return "";
  LPSPropValue v = nullptr;
  if (HrGetOneProp(msg.Get(), Named(msg.Get(), lid, PT_BINARY), &v) != S_OK) return "";
  // Copied by length, which keeps zero bytes, and before the buffer is freed.
  std::string bytes(reinterpret_cast<const char*>(v->Value.bin.lpb), v->Value.bin.cb);
  MAPIFreeBuffer(v);
  return bytes;
}

void MailTest::SetNamedBinary(const std::string& entryIdText, uint16_t lid, const std::string& bytes) {
  ComPtr<IMessage> msg = OpenMessage(Bytes(entryIdText), MAPI_MODIFY);
  ASSERT_TRUE(msg);
  // MAPI's value structure takes a non-const pointer, so it gets a copy that lives until SetProps
  // has returned.
  std::string copy = bytes;
  SPropValue v;
  v.ulPropTag = Named(msg.Get(), lid, PT_BINARY);
  v.Value.bin.cb = static_cast<ULONG>(copy.size());
  v.Value.bin.lpb = reinterpret_cast<BYTE*>(copy.data());
  ASSERT_EQ(msg->SetProps(1, &v, nullptr), S_OK);
  // Without this the new value would stay in the open message and not reach the store.
  ASSERT_EQ(msg->SaveChanges(0), S_OK);
}

std::string MailTest::Tool() { return std::string(QM_BIN_DIR) + "/qm-mail"; }

std::string MailTest::RunTool(const std::string& args, int* status) {
  std::string out;
  // The shell splits the line, so the caller must quote arguments with spaces or backslashes.
  FILE* p = popen((Tool() + " " + args + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  // This is the wait status, not the exit code: a tool that exits with 2 gives 512. It is -1 when
  // the process could not be started.
  int rc = p ? pclose(p) : -1;
  if (status) *status = rc;
  return out;
}

}  // namespace qm::mail::testing
