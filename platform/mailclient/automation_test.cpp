// The automation view: every mapped member written through automation reads back through MAPI,
// the date rules, the object model's shape, recurrence, Check Names, deletes and dispatch errors.
#include <sqlite3.h>

#include <cctype>
#include <cmath>

#include "platform/crt/win_timezone.h"
#include "platform/mailclient/mail_test_util.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/mapi_values.h"
#include "platform/mailclient/member_map.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win_registry.h"
#include "platform/win32/win_window.h"

namespace qm::mail::testing {
namespace {

// Drives the simulated mail client through late-bound calls and checks what they leave in the
// store. The fixture sets a time zone five hours behind UTC, and its ReadMapi turns a row of the
// member table into a property tag and reads that property from a newly opened message. Several
// tests put values on an item, call Save and then read them by entry id, through MAPI or a second
// automation object, so checks on the store have to follow the Save. Others change the store
// through MAPI or SQLite and check that automation objects already held follow the change.
class AutomationTest : public MailTest {
 protected:
  void SetUp() override {
    // The base fixture goes first; the zone is then set before the test body creates items or
    // writes dates.
    MailTest::SetUp();
    // Five hours behind UTC all year, so every shift shows.
    TIME_ZONE_INFORMATION zone = {};
    // Bias is in minutes and is added to local time to get UTC, so 300 turns 14:30 into 19:30. The
    // rest stays zero, which means no daylight-saving change.
    zone.Bias = 300;
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
  }
  // Automation gives the entry id as hexadecimal text, while OpenMessage takes the raw bytes.
  std::string EntryId(IDispatch* item) { return Bytes(Text(item, "EntryID")); }
  // The MAPI value of a member's property, read from a freshly opened message.
  bool ReadMapi(const std::string& eid, const MemberProp& m, Prop* out) {
    // A newly opened message shows what has been saved, not what an automation object still holds
    // in its buffer.
    ComPtr<IMessage> msg = OpenMessage(eid);
    ULONG tag = m.tag;
    // A member with a numeric lid has no fixed property id. The id is looked up through the
    // message, and the table's tag supplies the type alone.
    if (m.lid) tag = Named(msg.Get(), m.lid, PROP_TYPE(m.tag));
    if (m.name) {
      std::u16string name = WideFromAnsi(m.name);
      // The braces can fill only the first union member, so the string pointer is set on the next
      // line. It points into the local name, which has to outlive GetIDsFromNames.
      MAPINAMEID id{const_cast<GUID*>(&PS_PUBLIC_STRINGS), MNID_STRING, {0}};
      id.Kind.lpwstrName = name.data();
      LPMAPINAMEID names[1] = {&id};
      LPSPropTagArray tags = nullptr;
      msg->GetIDsFromNames(1, names, MAPI_CREATE, &tags);
      // GetIDsFromNames returns tags without a type. The member's own type is put in, so that the
      // read below asks for the right kind of value.
      tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PROP_TYPE(m.tag));
      MAPIFreeBuffer(tags);
    }
    LPSPropValue v = nullptr;
    // False is how callers learn that a property is absent; the date and Check Names tests rely on
    // it. Nothing has been allocated on this path, so there is nothing to free.
    if (HrGetOneProp(msg.Get(), tag, &v) != S_OK) return false;
    *out = FromPropValue(*v);
    MAPIFreeBuffer(v);
    return true;
  }
};

// Scripts spell members in any case; each kind finds its own row of the table, and a name that is
// only a prefix or a longer spelling of a member finds nothing.
TEST(MemberMapTest, MembersAreFoundInAnyCaseForTheirKind) {
  for (int kind : {kAppointmentItem, kContactItem, kTaskItem, kNoteItem})
    for (const MemberProp& m : MemberProps()) {
      // One row can serve several item kinds, since kinds is a bit mask; rows without this kind's
      // bit are passed over.
      if (!(m.kinds & KindBit(kind))) continue;
      std::string upper = m.member, lower = m.member;
      // The cast matters because toupper and tolower are undefined for negative char values.
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      for (const std::string& spelt : {std::string(m.member), upper, lower}) {
        const MemberProp* found = FindMemberProp(kind, spelt);
        ASSERT_NE(found, nullptr) << spelt;
        EXPECT_STREQ(found->member, m.member);
        // The name alone is not enough: the row found must also carry this kind's bit, or a lookup
        // that ignored the kind would pass.
        EXPECT_TRUE(found->kinds & KindBit(kind)) << spelt;
      }
    }
  EXPECT_EQ(FindMemberProp(kContactItem, "FullNam"), nullptr);
  EXPECT_EQ(FindMemberProp(kContactItem, "BusinessTelephoneNumbers"), nullptr);
  EXPECT_EQ(FindMemberProp(kContactItem, ""), nullptr);
  EXPECT_EQ(FindMemberProp(kNoteItem, "BusinessTelephoneNumber"), nullptr);  // a contact's member
  ASSERT_NE(FindMemberProp(kContactItem, "businesstelephonenumber"), nullptr);
  // The low half of the tag, 001E, is the type for 8-bit text; the high half is the property id.
  EXPECT_EQ(FindMemberProp(kContactItem, "businesstelephonenumber")->tag, 0x3A08001Eu);
}

// The number written to a whole-number member: 3, or the top of a closed range below it.
int32_t LongWritten(const MemberProp& m) { return m.ranged && m.high < 3 ? int32_t(m.high) : 3; }

// Fills every writable member of an item, apart from a contact's mailing set, before a single
// Save. Two members that wrongly shared one property would therefore overwrite each other and show
// up in the reads that follow.
TEST_F(AutomationTest, EveryMappedMemberWrittenThroughAutomationReadsBackThroughMapi) {
  const DATE when = MakeDate(2024, 5, 2, 14, 30);
  const DATE day = MakeDate(2024, 5, 2);
  for (int kind : {kAppointmentItem, kContactItem, kTaskItem, kNoteItem}) {
    ComPtr<IDispatch> item = NewItem(kind);
    // Holds pointers to table rows, not copies, so the table has to outlast this loop.
    std::vector<const MemberProp*> written;
    for (const MemberProp& m : MemberProps()) {
      // Read-only members are left out because a put to one is refused with DISP_E_MEMBERNOTFOUND.
      if (!(m.kinds & KindBit(kind)) || m.readOnly) continue;
      std::string member = m.member;
      if (kind == kContactItem &&
          (member.rfind("MailingAddress", 0) == 0 || member == "SelectedMailingAddress"))
        continue;  // the mailing set has its own test
      VARIANT value;
      switch (m.value) {
        case Value::kText:
          // The text contains the member's name, so each value is different and a value stored
          // under the wrong property is noticed.
          value = VarText("v-" + member);
          break;
        case Value::kList:
          // The list goes in as one text. In MAPI it must come out as two values, with the comma
          // and the blank after it gone.
          value = VarText("Red, Blue");
          break;
        case Value::kLong:
          value = VarLong(LongWritten(m));
          break;
        case Value::kBool:
          value = VarBool(true);
          break;
        case Value::kDouble:
          // 42.5 has an exact binary form, so the later check can use plain equality.
          value = VarDouble(42.5);
          break;
        case Value::kDate:
          // Members that hold only a day get midnight; the others get 14:30, so a lost or wrongly
          // shifted time shows.
          value = VarDate(m.rule == DateRule::kDateOnly || m.rule == DateRule::kBirthday ? day : when);
          break;
      }
      ASSERT_EQ(PutValue(item.Get(), member, value), S_OK) << member;
      written.push_back(&m);
    }
    Method(item.Get(), "Save");
    std::string eid = EntryId(item.Get());
    // A second object made from the id reads what was stored, not what the first object may still
    // remember.
    ComPtr<IDispatch> reopened = Obj(ns_.Get(), "GetItemFromID", {VarText(Hex(eid)), VarMissing()});
    for (const MemberProp* m : written) {
      Prop p;
      ASSERT_TRUE(ReadMapi(eid, *m, &p)) << InterfaceOf(kind) << "." << m->member;
      switch (m->value) {
        case Value::kText:
          EXPECT_EQ(p.s, "v-" + std::string(m->member)) << m->member;
          EXPECT_EQ(Text(reopened.Get(), m->member), p.s);
          break;
        case Value::kList:
          EXPECT_EQ(p.mv, (std::vector<std::string>{"Red", "Blue"})) << m->member;
          break;
        case Value::kLong:
        case Value::kBool:
          // True is 1 in the MAPI value but VARIANT_TRUE, which is -1, through automation, so the
          // two views are compared with different numbers.
          EXPECT_EQ(p.i, m->value == Value::kBool ? 1 : LongWritten(*m)) << m->member;
          EXPECT_EQ(Long(reopened.Get(), m->member), m->value == Value::kBool ? -1 : LongWritten(*m))
              << m->member;
          break;
        case Value::kDouble:
          EXPECT_EQ(p.d, 42.5);
          break;
        case Value::kDate: {
          // Local times are stored five hours later (UTC); dates stay as written except
          // birthdays and anniversaries, which are shifted like times.
          int64_t expected = m->rule == DateRule::kDateOnly   ? Ticks(day)
                             : m->rule == DateRule::kBirthday ? Ticks(day) + 5 * 36000000000LL
                                                              : Ticks(when) + 5 * 36000000000LL;
          // An hour is 36000000000 ticks of 100 nanoseconds. The 14:30 values are thus stored as
          // 19:30, a birthday's midnight as 05:00, and a date-only value stays at 00:00.
          EXPECT_EQ(p.i, expected) << m->member;
          VARIANT back;
          VariantInit(&back);
          DispatchCall(reopened.Get(), m->member, DISPATCH_PROPERTYGET, {}, &back);
          // Reading undoes the shift, so each member gives back the local value that was put. The
          // tolerance of a millionth of a day, under a tenth of a second, absorbs rounding in the
          // fraction.
          EXPECT_NEAR(back.date, m->rule == DateRule::kNone || m->rule == DateRule::kLocalUtc ? when : day,
                      1e-6)
              << m->member;
          break;
        }
      }
    }
    ComPtr<IMessage> msg = OpenMessage(eid);
    LPSPropValue cls = nullptr;
    ASSERT_EQ(HrGetOneProp(msg.Get(), PR_MESSAGE_CLASS, &cls), S_OK);
    // The message class is what marks the saved message as an appointment, contact, task or note,
    // so it must match the kind asked for.
    EXPECT_STREQ(cls->Value.lpszA, MessageClassOf(kind));
    MAPIFreeBuffer(cls);
  }
}

TEST_F(AutomationTest, DateRulesAtTheirEdges) {
  ComPtr<IDispatch> task = NewItem(kTaskItem);
  VARIANT due;
  VariantInit(&due);
  DispatchCall(task.Get(), "DueDate", DISPATCH_PROPERTYGET, {}, &due);
  EXPECT_EQ(due.date, kNoDate);  // absent reads as 4501-01-01
  ASSERT_EQ(PutValue(task.Get(), "DueDate", VarDate(MakeDate(2024, 1, 1))), S_OK);
  Method(task.Get(), "Save");
  const MemberProp* dueProp = FindMemberProp(kTaskItem, "DueDate");
  Prop p;
  // Proves the property exists first; otherwise its absence after the next Save would say nothing
  // about removal.
  ASSERT_TRUE(ReadMapi(EntryId(task.Get()), *dueProp, &p));
  ASSERT_EQ(PutValue(task.Get(), "DueDate", VarDate(kNoDate)), S_OK);  // 4501-01-01 removes it
  Method(task.Get(), "Save");
  EXPECT_FALSE(ReadMapi(EntryId(task.Get()), *dueProp, &p));

  // A birthday is shifted both ways in every year, before 1900 as after.
  ComPtr<IDispatch> contact = NewItem(kContactItem);
  const MemberProp* birthday = FindMemberProp(kContactItem, "Birthday");
  // Dates before 30 December 1899 are negative, and their time fraction counts away from zero.
  // Adding 5/24 straight to -100.0 would give about -99.79, which is day -99 at 19:00 instead of
  // day -100 at 05:00. The year 1850 catches that mistake.
  for (int year : {1850, 1900, 1999}) {
    ASSERT_EQ(PutValue(contact.Get(), "Birthday", VarDate(MakeDate(year, 3, 4))), S_OK);
    Method(contact.Get(), "Save");
    ASSERT_TRUE(ReadMapi(EntryId(contact.Get()), *birthday, &p));
    EXPECT_EQ(p.i, Ticks(MakeDate(year, 3, 4)) + 5 * 36000000000LL) << year;
    VARIANT back;
    VariantInit(&back);
    DispatchCall(contact.Get(), "Birthday", DISPATCH_PROPERTYGET, {}, &back);
    EXPECT_EQ(back.date, MakeDate(year, 3, 4)) << year;
  }
}

TEST_F(AutomationTest, MailingAddressFollowsTheSelectedSet) {
  ComPtr<IDispatch> contact = NewItem(kContactItem);
  ASSERT_EQ(PutValue(contact.Get(), "HomeAddressCity", VarText("Leeds")), S_OK);
  ASSERT_EQ(PutValue(contact.Get(), "SelectedMailingAddress", VarLong(1)), S_OK);
  // Nothing has been saved yet: the read goes through the selection, 1 for the home set, to the
  // buffered home city.
  EXPECT_EQ(Text(contact.Get(), "MailingAddressCity"), "Leeds");
  ASSERT_EQ(PutValue(contact.Get(), "SelectedMailingAddress", VarLong(2)), S_OK);
  // With 2 selected, puts to the mailing members land in the business set, as the reads after Save
  // show.
  ASSERT_EQ(PutValue(contact.Get(), "MailingAddressStreet", VarText("1 High St")), S_OK);
  ASSERT_EQ(PutValue(contact.Get(), "MailingAddressPostOfficeBox", VarText("PO 9")), S_OK);
  Method(contact.Get(), "Save");
  EXPECT_EQ(Text(contact.Get(), "BusinessAddressStreet"), "1 High St");
  EXPECT_EQ(Text(contact.Get(), "BusinessAddressPostOfficeBox"), "PO 9");
  // The home set was selected earlier but not when the street was put, so it must stay empty.
  EXPECT_EQ(Text(contact.Get(), "HomeAddressStreet"), "");
  Prop p;
  // The mailing post office box is also a property of its own in MAPI and must hold the same text
  // as the business one.
  ASSERT_TRUE(
      ReadMapi(EntryId(contact.Get()), *FindMemberProp(kContactItem, "MailingAddressPostOfficeBox"), &p));
  EXPECT_EQ(p.s, "PO 9");
  EXPECT_EQ(Long(contact.Get(), "SelectedMailingAddress"), 2);
}

TEST_F(AutomationTest, ObjectModelShapeAndIdsMatchMapi) {
  ComPtr<IDispatch> folders = Obj(ns_.Get(), "Folders");
  EXPECT_EQ(Long(folders.Get(), "Count"), 1);
  ComPtr<IDispatch> top = Obj(folders.Get(), "Item", {VarLong(1)});
  EXPECT_EQ(Text(top.Get(), "Name"), "Personal Folders");
  // Above the top folder is the NameSpace, which answers no folder member.
  ComPtr<IDispatch> above = Obj(top.Get(), "Parent");
  std::u16string member = u"DefaultItemType";
  LPOLESTR name = member.data();
  // Zero is itself a valid member id, so starting from it proves that the failed lookup wrote
  // DISPID_UNKNOWN.
  DISPID id = 0;
  EXPECT_EQ(above->GetIDsOfNames(IID_NULL, &name, 1, 2048, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);

  const struct {
    int number, itemType;
  } folderKinds[] = {
      {kFolderCalendar, 1}, {kFolderContacts, 2}, {kFolderTasks, 3}, {kFolderNotes, 5}, {kFolderInbox, 0}};
  for (auto& f : folderKinds) {
    ComPtr<IDispatch> folder = DefaultFolder(f.number);
    EXPECT_EQ(Long(folder.Get(), "DefaultItemType"), f.itemType);
    ComPtr<IMAPIFolder> mapi = MapiFolder(f.number);
    LPSPropValue eid = nullptr;
    HrGetOneProp(mapi.Get(), PR_ENTRYID, &eid);
    // The length comes from cb, because an entry id is binary and may contain zero bytes that
    // would cut a C string short.
    EXPECT_EQ(Text(folder.Get(), "EntryID"),
              Hex(std::string(reinterpret_cast<char*>(eid->Value.bin.lpb), eid->Value.bin.cb)));
    MAPIFreeBuffer(eid);
    // The store's own id is built from its uid with zeros in the other two places.
    EXPECT_EQ(Text(folder.Get(), "StoreID"), Hex(MakeEntryId(store_.uid, 0, 0)));
    // Feeds the folder's id back in, so the text handed out must also be accepted as input.
    ComPtr<IDispatch> again =
        Obj(ns_.Get(), "GetFolderFromID", {VarText(Text(folder.Get(), "EntryID")), VarMissing()});
    EXPECT_EQ(Text(again.Get(), "Name"), Text(folder.Get(), "Name"));
    EXPECT_EQ(Text(Obj(folder.Get(), "Parent").Get(), "Name"), "Personal Folders");
  }

  // A new item has its entry id once saved; Count follows.
  ComPtr<IDispatch> items = Obj(DefaultFolder(kFolderNotes).Get(), "Items");
  ComPtr<IDispatch> note = Obj(items.Get(), "Add", {VarLong(kNoteItem)});
  EXPECT_EQ(Text(note.Get(), "EntryID"), "");
  // Add only makes the item. Until it is saved, it has no id and the folder does not count it.
  EXPECT_EQ(Long(items.Get(), "Count"), 0);
  Method(note.Get(), "Save");
  EXPECT_EQ(Long(items.Get(), "Count"), 1);
  EXPECT_EQ(Text(Obj(items.Get(), "Item", {VarLong(1)}).Get(), "EntryID"), Text(note.Get(), "EntryID"));

  // Item takes the items in the order they were made; a position outside 1..Count is refused.
  ComPtr<IDispatch> second = Obj(items.Get(), "Add", {VarLong(kNoteItem)});
  Method(second.Get(), "Save");
  EXPECT_EQ(Text(Obj(items.Get(), "Item", {VarLong(2)}).Get(), "EntryID"), Text(second.Get(), "EntryID"));
  EXPECT_EQ(Text(Obj(items.Get(), "Item", {VarLong(1)}).Get(), "EntryID"), Text(note.Get(), "EntryID"));
  // Two items exist here, so 0 and 3 lie just outside the valid positions and -1 checks a negative
  // one.
  for (int32_t bad : {0, 3, -1}) {
    SCODE scode = 0;
    EXPECT_EQ(DispatchCall(items.Get(), "Item", DISPATCH_METHOD, {VarLong(bad)}, nullptr, &scode),
              DISP_E_EXCEPTION)
        << bad;
    // The dispatch result says only that an exception was raised; the reason travels in scode.
    EXPECT_EQ(scode, DISP_E_BADINDEX) << bad;
  }
}

// Item by position over a folder that changes between the calls: through this process, and
// through another connection to the store's file, as another process writes it.
TEST_F(AutomationTest, ItemByPositionFollowsTheFolderAsItChanges) {
  // This one Items object is used to the end, so anything it remembers about positions has to be
  // renewed when the folder changes.
  ComPtr<IDispatch> items = Obj(DefaultFolder(kFolderNotes).Get(), "Items");
  std::vector<std::string> made;
  for (int i = 0; i < 5; ++i) {
    ComPtr<IDispatch> note = Obj(items.Get(), "Add", {VarLong(kNoteItem)});
    Method(note.Get(), "Save");
    made.push_back(Text(note.Get(), "EntryID"));
  }
  auto at = [&](int32_t i) { return Text(Obj(items.Get(), "Item", {VarLong(i)}).Get(), "EntryID"); };
  EXPECT_EQ(at(1), made[0]);
  EXPECT_EQ(at(2), made[1]);
  // Asking for the same position twice must give the same item and not step on to the next.
  EXPECT_EQ(at(2), made[1]);
  // Leaves made[1] to made[4], so position 2 is now made[2] and position 3 is made[3].
  Method(Obj(items.Get(), "Item", {VarLong(1)}).Get(), "Delete");
  EXPECT_EQ(at(2), made[2]);  // the first is gone: the rest moved up
  EXPECT_EQ(at(3), made[3]);

  sqlite3* other = nullptr;
  // A separate SQLite connection changes the file without going through any of the client's own
  // calls, so the client gets no notice from its own code.
  ASSERT_EQ(sqlite3_open((MailFolder() + "/" + store_.file).c_str(), &other), SQLITE_OK);
  // The newest row of kind 2 is made[4], and its parent is the notes folder. The lowest id left in
  // that folder is made[1], so that is the row deleted; made[2], made[3] and made[4] remain.
  ASSERT_EQ(
      sqlite3_exec(other,
                   "DELETE FROM objects WHERE id = (SELECT MIN(id) FROM objects WHERE kind = 2 AND parent = "
                   "(SELECT parent FROM objects WHERE id = (SELECT MAX(id) FROM objects WHERE kind = 2)))",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(at(3), made[4]);  // the second went in another process
  EXPECT_EQ(Long(items.Get(), "Count"), 3);
}

TEST_F(AutomationTest, DispatchErrorsForBadInput) {
  ComPtr<IDispatch> task = NewItem(kTaskItem);
  // Read now because the id is needed after the item is deleted, when reads from this object fail.
  std::string eid = Text(task.Get(), "EntryID");
  SCODE scode = 0;
  const struct {
    const char* member;
    VARIANT value;
    HRESULT hr;
  } puts[] = {
      {"Status", VarText("not a number"), DISP_E_TYPEMISMATCH},
      {"NoSuchMember", VarLong(1), DISP_E_UNKNOWNNAME},
      {"IsRecurring", VarBool(true), DISP_E_MEMBERNOTFOUND},  // read-only
      {"Color", VarLong(1), DISP_E_UNKNOWNNAME},              // a note member on a task
  };
  // These mistakes are reported as the dispatch result itself, unlike the failures below, which
  // arrive as DISP_E_EXCEPTION with a code in scode.
  for (auto& p : puts) EXPECT_EQ(PutValue(task.Get(), p.member, p.value), p.hr) << p.member;

  // The setting names an interface and a member and gives the error that member must raise;
  // 0x80070005 is E_ACCESSDENIED.
  SetSetting("fault.member.TaskItem.Body", "0x80070005");
  EXPECT_EQ(PutValue(task.Get(), "Body", VarText("x"), &scode), DISP_E_EXCEPTION);
  EXPECT_EQ(scode, E_ACCESSDENIED);
  EXPECT_EQ(PutValue(task.Get(), "Subject", VarText("kept"), &scode), S_OK);  // the rest still works
  RemoveSetting("fault.member.TaskItem.Body");

  // An item of another store named with this store's id, and a deleted item.
  StoreInfo other, request;
  request.profile = store_.profile;
  request.displayName = "Archive";
  ASSERT_EQ(CreateStore(request, &other), S_OK);
  // The item exists, but the store id given is Archive's. The mismatch is reported as an invalid
  // id, not as an item that was not found.
  EXPECT_EQ(DispatchCall(ns_.Get(), "GetItemFromID", DISPATCH_METHOD,
                         {VarText(eid), VarText(Hex(MakeEntryId(other.uid, 0, 0)))}, nullptr, &scode),
            DISP_E_EXCEPTION);
  EXPECT_EQ(scode, MAPI_E_INVALID_ENTRYID);
  ComPtr<IMAPIFolder> tasks = MapiFolder(kFolderTasks);
  std::string bytes = Bytes(eid);
  // The structure points into bytes and owns nothing, so bytes must live until DeleteMessages
  // returns.
  SBinary bin = {static_cast<ULONG>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  ENTRYLIST list = {1, &bin};
  // Deletes through MAPI while the automation object is still held. That object and a lookup by id
  // must then both report MAPI_E_NOT_FOUND.
  ASSERT_EQ(tasks->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  EXPECT_EQ(DispatchCall(task.Get(), "Subject", DISPATCH_PROPERTYGET, {}, nullptr, &scode), DISP_E_EXCEPTION);
  EXPECT_EQ(scode, MAPI_E_NOT_FOUND);
  EXPECT_EQ(DispatchCall(ns_.Get(), "GetItemFromID", DISPATCH_METHOD, {VarText(eid), VarMissing()}, nullptr,
                         &scode),
            DISP_E_EXCEPTION);
  EXPECT_EQ(scode, MAPI_E_NOT_FOUND);
}

TEST_F(AutomationTest, RecurrencePatternMarksTheSeriesAndClearingDropsExceptions) {
  ComPtr<IDispatch> appt = NewItem(kAppointmentItem);
  EXPECT_EQ(Long(appt.Get(), "IsRecurring"), 0);
  ComPtr<IDispatch> pattern = Obj(appt.Get(), "GetRecurrencePattern");
  ASSERT_EQ(PutValue(pattern.Get(), "RecurrenceType", VarLong(1)), S_OK);
  SCODE scode = 0;
  // A weekly pattern needs at least one day, so an empty mask is refused at the put and does not
  // wait for Save.
  EXPECT_EQ(PutValue(pattern.Get(), "DayOfWeekMask", VarLong(0), &scode),
            DISP_E_EXCEPTION);  // weekly, no day
  // The mask has two bits set, 0x20 and 0x02, as a weekly series may fall on several days.
  ASSERT_EQ(PutValue(pattern.Get(), "DayOfWeekMask", VarLong(0x22)), S_OK);
  EXPECT_EQ(PutValue(pattern.Get(), "Instance", VarLong(6), &scode), DISP_E_EXCEPTION);
  Method(appt.Get(), "Save");
  EXPECT_EQ(Long(appt.Get(), "IsRecurring"), -1);
  EXPECT_EQ(Long(pattern.Get(), "DayOfWeekMask"), 0x22);

  // The converters write the blob and an exception attachment through MAPI.
  std::string eid = EntryId(appt.Get());
  // MAPI_MODIFY is needed because the message is about to be written to.
  ComPtr<IMessage> msg = OpenMessage(eid, MAPI_MODIFY);
  SPropValue blob;
  blob.ulPropTag = Named(msg.Get(), 0x8216, PT_BINARY);
  // Four bytes are enough, since the test asks only whether the property is there and never reads
  // a pattern from it.
  BYTE bytes[4] = {4, 3, 4, 3};
  blob.Value.bin = {4, bytes};
  ASSERT_EQ(msg->SetProps(1, &blob, nullptr), S_OK);
  ComPtr<IAttach> attach;
  ULONG num = 0;
  ASSERT_EQ(msg->CreateAttach(nullptr, 0, &num, attach.Out()), S_OK);
  // The attachment is saved before its message; the message's own SaveChanges is what makes it
  // permanent.
  ASSERT_EQ(attach->SaveChanges(0), S_OK);
  ASSERT_EQ(msg->SaveChanges(0), S_OK);

  // The blob and attachment were added behind this object's back, so clearing has to act on what
  // the store holds now.
  Method(appt.Get(), "ClearRecurrencePattern");
  Method(appt.Get(), "Save");
  EXPECT_EQ(Long(appt.Get(), "IsRecurring"), 0);
  ComPtr<IMessage> after = OpenMessage(eid);
  LPSPropValue v = nullptr;
  EXPECT_EQ(HrGetOneProp(after.Get(), blob.ulPropTag, &v), MAPI_E_NOT_FOUND);
  ComPtr<IMAPITable> table;
  after->GetAttachmentTable(0, table.Out());
  // Starts at 1 so that a call that left it untouched could not pass as an empty table.
  ULONG count = 1;
  table->GetRowCount(0, &count);
  EXPECT_EQ(count, 0u);
}

TEST_F(AutomationTest, CheckNamesThroughTheInspectorFillsEmailSlots) {
  ComPtr<IDispatch> contact = NewItem(kContactItem);
  PutValue(contact.Get(), "FirstName", VarText("Jo"));
  PutValue(contact.Get(), "LastName", VarText("Smith"));
  PutValue(contact.Get(), "EMail1Address", VarText("jo@example.com"));
  Method(contact.Get(), "Save");
  std::string eid = EntryId(contact.Get());
  ComPtr<IMessage> before = OpenMessage(eid);
  LPSPropValue stamp = nullptr;
  HrGetOneProp(before.Get(), PR_LAST_MODIFICATION_TIME, &stamp);
  // Copied out by value, because the buffer that holds the stamp is freed on the next line.
  FILETIME first = stamp->Value.ft;
  MAPIFreeBuffer(stamp);

  ComPtr<IDispatch> inspector = Obj(contact.Get(), "GetInspector");
  // The button is reached as a user would reach it: menu bar, Tools menu, that menu's own bar,
  // then the item. Captions are given with their ampersands.
  ComPtr<IDispatch> bar = Obj(Obj(inspector.Get(), "CommandBars").Get(), "Item", {VarText("Menu Bar")});
  ComPtr<IDispatch> tools = Obj(Obj(bar.Get(), "Controls", {VarText("&Tools")}).Get(), "CommandBar");
  ComPtr<IDispatch> check = Obj(tools.Get(), "Controls", {VarText("Chec&k Names")});
  Method(check.Get(), "Execute");
  ASSERT_EQ(DispatchCall(inspector.Get(), "Display", DISPATCH_METHOD, {VarBool(false)}, nullptr), S_OK);
  // The test calls no Save after Execute, so whatever the checks below find in the store was put
  // there by way of the inspector.
  ASSERT_EQ(DispatchCall(inspector.Get(), "Close", DISPATCH_METHOD, {VarLong(0)}, nullptr), S_OK);

  EXPECT_EQ(SettingInt("client.checknames_count", 0), 1);
  Prop display, entry;
  ASSERT_TRUE(ReadMapi(eid, *FindMemberProp(kContactItem, "EMail1DisplayName"), &display));
  EXPECT_EQ(display.s, "Jo Smith (jo@example.com)");
  // A row made by hand lets ReadMapi fetch a named property by its number without a lookup in the
  // member table.
  MemberProp entryProp = {0, "", Value::kText, PT_BINARY, 0x8085, nullptr, DateRule::kNone, false};
  ASSERT_TRUE(ReadMapi(eid, entryProp, &entry));
  EXPECT_NE(entry.s.find("jo@example.com"), std::string::npos);
  Prop none;
  // The matching property of the second address slot must be absent, as only the first address was
  // filled in.
  EXPECT_FALSE(
      ReadMapi(eid, {0, "", Value::kText, PT_BINARY, 0x8095, nullptr, DateRule::kNone, false}, &none));
  ComPtr<IMessage> after = OpenMessage(eid);
  HrGetOneProp(after.Get(), PR_LAST_MODIFICATION_TIME, &stamp);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Joined this way, the two times compare as single numbers.
  EXPECT_GT((static_cast<uint64_t>(stamp->Value.ft.dwHighDateTime) << 32) | stamp->Value.ft.dwLowDateTime,
            (static_cast<uint64_t>(first.dwHighDateTime) << 32) | first.dwLowDateTime);
  MAPIFreeBuffer(stamp);
}

TEST_F(AutomationTest, DeleteMovesToDeletedItemsThenRemoves) {
  ComPtr<IDispatch> appt = NewItem(kAppointmentItem);
  Method(appt.Get(), "Delete");
  ComPtr<IDispatch> trash = Obj(DefaultFolder(kFolderDeletedItems).Get(), "Items");
  EXPECT_EQ(Long(trash.Get(), "Count"), 1);
  EXPECT_EQ(Long(Obj(DefaultFolder(kFolderCalendar).Get(), "Items").Get(), "Count"), 0);
  // The same object still refers to the item after the move. Deleting it again, now from Deleted
  // Items, removes it for good.
  Method(appt.Get(), "Delete");
  EXPECT_EQ(Long(trash.Get(), "Count"), 0);
}

TEST_F(AutomationTest, RunningClientIsFoundThroughTheRunningObjectTable) {
  // Registered but not running: no object.
  ASSERT_EQ(RegWriteString(HKEY_CLASSES_ROOT, "Outlook.Application\\CLSID", "",
                           GuidToString(CLSID_OutlookApplication)),
            0);
  ASSERT_EQ(RegWriteString(HKEY_CLASSES_ROOT,
                           "CLSID\\" + GuidToString(CLSID_OutlookApplication) + "\\LocalServer32", "",
                           "C:\\OUTLOOK.EXE /Automation"),
            0);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Outlook.Application", &clsid), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.Class", &clsid), CO_E_CLASSSTRING);
  ComPtr<IDispatch> app;
  // The class is registered, so the failure is one of starting the server and not an unknown
  // class.
  EXPECT_EQ(CoCreateInstance(CLSID_OutlookApplication, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(app.Out())),
            CO_E_SERVER_EXEC_FAILURE);
  EXPECT_FALSE(IsClientRunning());

  for (const char* version : {"8.5.5104", "9.0.0.4201"}) {
    // Set before StartClient, because the version decides which class id the client is listed
    // under.
    SetSetting("client.version", version);
    ASSERT_EQ(StartClient(), S_OK);
    EXPECT_TRUE(IsClientRunning());
    EXPECT_NE(FindWindow("rctrl_renwnd32", nullptr), nullptr);
    // The listed name is an exclamation mark followed by a class id; version 9 uses a different id
    // from version 8.
    std::string wanted = std::string(version)[0] == '9' ? "!{0006F03A-0000-0000-C000-000000000046}"
                                                        : "!{0006F033-0000-0000-C000-000000000046}";
    ComPtr<IRunningObjectTable> rot;
    ASSERT_EQ(GetRunningObjectTable(0, rot.Out()), S_OK);
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(rot->EnumRunning(monikers.Out()), S_OK);
    ComPtr<IMoniker> found;
    for (;;) {
      ComPtr<IMoniker> m;
      ULONG n = 0;
      if (monikers->Next(1, m.Out(), &n) != S_OK || n == 0) break;
      LPOLESTR text = nullptr;
      m->GetDisplayName(nullptr, nullptr, &text);
      // Keeps its own reference, since m releases its moniker at the end of each round.
      if (AnsiFromBstr(text) == wanted) found = m;
      CoTaskMemFree(text);
    }
    ASSERT_TRUE(found) << wanted;
    ComPtr<IUnknown> object;
    ASSERT_EQ(rot->GetObject(found.Get(), object.Out()), S_OK);
    ComPtr<IDispatch> viaRot;
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(viaRot.Out())), S_OK);
    EXPECT_EQ(Text(viaRot.Get(), "Version"), version);
    ASSERT_EQ(CoCreateInstance(CLSID_OutlookApplication, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(app.Out())),
              S_OK);
    // Each round ends with the client stopped, so the second version has to register itself
    // afresh.
    StopClient();
    EXPECT_FALSE(IsClientRunning());
    MSG quit;  // stopping leaves nothing that would end the thread's next modal dialog
    EXPECT_FALSE(PeekMessage(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  }
}

// An address put without a type is saved as an Internet address; a type given, or one the item
// already has, stands.
TEST_F(AutomationTest, AnAddressPutWithoutATypeIsAnInternetAddress) {
  ComPtr<IDispatch> contact = NewItem(kContactItem);
  ASSERT_EQ(PutValue(contact.Get(), "EMail1Address", VarText("tom@moss.test")), S_OK);
  ASSERT_EQ(PutValue(contact.Get(), "EMail2Address", VarText("/o=Moss/cn=tom")), S_OK);
  // The type is put after the address, so the SMTP default must not override a type that arrives
  // before Save.
  ASSERT_EQ(PutValue(contact.Get(), "EMail2AddressType", VarText("EX")), S_OK);
  Method(contact.Get(), "Save");
  EXPECT_EQ(Text(contact.Get(), "EMail1AddressType"), "SMTP");
  EXPECT_EQ(Text(contact.Get(), "EMail2AddressType"), "EX");
  // A slot without an address gets no type either.
  EXPECT_EQ(Text(contact.Get(), "EMail3AddressType"), "");
  // Only the address changes here. The EX type saved earlier must not be replaced by the default.
  ASSERT_EQ(PutValue(contact.Get(), "EMail2Address", VarText("/o=Moss/cn=thomas")), S_OK);
  Method(contact.Get(), "Save");
  EXPECT_EQ(Text(contact.Get(), "EMail2AddressType"), "EX");
}

}  // namespace
}  // namespace qm::mail::testing
