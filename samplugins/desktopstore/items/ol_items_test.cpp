// The item property lists and the item base against the simulated mail client: the four tables
// resolved through one folder, reads (long texts through the stream, cut to 6001 characters),
// saves that write only what was set (a long body survives a save of a list that was read),
// forced saves and the retry after a failed save, and the attachment cursor in start-time order.
#include "samplugins/desktopstore/items/ol_items.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_test_util.h"
#include "platform/mailclient/member_map.h"
#include "samplugins/desktopstore/items/ol_datetime.h"

namespace qm::testing {
namespace {

using mail::VarText;
using mail::testing::MailTest;

// Shares two helpers among the list tests: one yields an entry id as a byte string, the other the
// SBinary form the property list takes.
class PropListTest : public MailTest {
 protected:
  // A new contact (saved through automation) with |body|, and its binary entry id.
  std::string NewContact(const std::string& body) {
    ComPtr<IDispatch> item = NewItem(mail::kContactItem);
    EXPECT_EQ(PutValue(item.Get(), "Body", VarText(body)), S_OK);
    EXPECT_EQ(PutValue(item.Get(), "FirstName", VarText("Ada")), S_OK);
    Method(item.Get(), "Save");
    return Bytes(Text(item.Get(), "EntryID"));
  }
  // Borrows the string's buffer rather than copying it, so the string must outlive the SBinary and
  // stay unmodified. The non-const reference keeps a temporary from binding here.
  static SBinary Bin(std::string& bytes) {
    return SBinary{ULONG(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  }
};

TEST_F(PropListTest, TablesResolveOncePerFolder) {
  ComPtr<IMAPIFolder> folder = MapiFolder(mail::kFolderContacts);
  const struct {
    // Each row pairs an item type with the exact number of entries its table must have, so adding
    // or dropping an entry in a table means changing the count here.
    uint32_t type;
    int count;
  } kTables[] = {{1, 43}, {2, 98}, {4, 29}, {8, 10}};
  for (const auto& t : kTables) {
    CMAPIPropList list;
    ASSERT_EQ(list.InitInstance(folder.Get(), t.type), 1) << t.type;
    EXPECT_EQ(list.Count(), t.count);
    for (const auto& [index, entry] : list.m_entries) {
      EXPECT_EQ(entry.resolved, 1);
      // Until it is resolved, a named entry's tag holds only the type, so its id part is 0. An id
      // of 0x8000 or above, the range MAPI keeps for named properties, shows that the folder's
      // answer was merged in. Fixed tags are skipped.
      if (entry.lid || !entry.name.empty()) {
        EXPECT_GE(PROP_ID(entry.tag), 0x8000u) << index;
      }
    }
  }
  CMAPIPropList none;
  // Type 3 is no table of its own, and it is not taken as types 1 and 2 combined: the call answers
  // 0 and leaves the list empty.
  EXPECT_EQ(none.InitInstance(folder.Get(), 3), 0);
  EXPECT_EQ(none.Count(), 0);

  // An item's copy answers every index as the master does, and an index outside the table
  // answers nothing, read or written.
  CMAPIPropList master;
  ASSERT_EQ(master.InitInstance(folder.Get(), 2), 1);
  CMAPIPropList item;
  item.CopyFrom(master);
  ASSERT_EQ(item.Count(), master.Count());
  for (int i = 0; i < master.Count(); ++i) EXPECT_EQ(item.TagAt(i), master.TagAt(i)) << i;
  // Gives every entry a value slot. Without it SetLong would answer 0 for valid indexes too, and
  // the refusals below would prove nothing about the range.
  ASSERT_EQ(item.PrepareWrite(), 1);
  // The contact table has 98 entries, so valid indexes run from 0 to 97 and this tries -1, 98 and
  // 105.
  for (int index : {-1, item.Count(), item.Count() + 7}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(item.TagAt(index), 0u);
    EXPECT_EQ(item.Entry(index), nullptr);
    EXPECT_EQ(item.SetLong(index, 5), 0);
    int32_t value = 9;
    EXPECT_EQ(item.GetLong(index, &value), 0);
  }
  EXPECT_EQ(item.SetLong(93, 5), 1);  // a long, as above
  int32_t value = 0;
  // A value that was just set can be read back from the list itself, before any message is opened.
  EXPECT_EQ(item.GetLong(93, &value), 1);
  EXPECT_EQ(value, 5);

  CMAPIPropList appointments;
  ASSERT_EQ(appointments.InitInstance(folder.Get(), 1), 1);
  // Entries 34 and 35 carry the same tag, so an entry is identified by its index and cannot be
  // looked up by tag alone.
  EXPECT_EQ(appointments.TagAt(34), PR_EXCEPTION_STARTTIME);
  EXPECT_EQ(appointments.TagAt(35), PR_EXCEPTION_STARTTIME);

  // The business PO box has a property of its own (entry 91), apart from the mailing box (76).
  CMAPIPropList contacts;
  ASSERT_EQ(contacts.InitInstance(folder.Get(), 2), 1);
  // Ids of named properties are handed out by the store, so the expected tag is looked up through
  // the same folder. Entry 76 is a fixed property and can be compared with a constant: id 0x3A2B,
  // type 0x001E (PT_STRING8).
  EXPECT_EQ(contacts.TagAt(91), Named(folder.Get(), 0x804A, PT_STRING8));
  EXPECT_EQ(contacts.TagAt(76), 0x3A2B001Eu);
  EXPECT_EQ(contacts.TagAt(93), Named(folder.Get(), 0x8006, PT_LONG));
  // Rebuilds the tag from its own id and the multi-string type, so only the type is checked,
  // whatever id was assigned.
  EXPECT_EQ(contacts.TagAt(75), PROP_TAG(PT_MV_STRING8, PROP_ID(contacts.TagAt(75))));

  mail::SetSetting("fault.getidsfromnames", "0x80004005");
  CMAPIPropList failed;
  EXPECT_EQ(failed.InitInstance(folder.Get(), 2), 0);
  mail::RemoveSetting("fault.getidsfromnames");
}

TEST_F(PropListTest, LongTextsReadCutAndSurviveASave) {
  ComPtr<IMAPIFolder> folder = MapiFolder(mail::kFolderContacts);
  CMAPIPropList master;
  ASSERT_EQ(master.InitInstance(folder.Get(), 2), 1);
  const std::string body(10000, 'x');
  std::string eid = NewContact(body);
  SBinary id = Bin(eid);

  // The 4096 pass caps GetProps below the 10000-character body, which forces the read through the
  // stream. Both passes must give the same text.
  for (const char* limit : {"", "4096"}) {
    SCOPED_TRACE(limit);
    if (*limit) mail::SetSetting("fault.getprops_limit", limit);
    CMAPIPropList list;
    list.CopyFrom(master);
    ASSERT_EQ(list.OpenAndRead(&id), 1);
    const char* text = nullptr;
    ASSERT_EQ(list.GetString(53, &text), 1);
    // Of the 10000 characters the first 6001 are kept and the other 3999 dropped.
    EXPECT_EQ(std::string(text), body.substr(0, 6001));
    ASSERT_EQ(list.GetString(1, &text), 1);
    EXPECT_STREQ(text, "Ada");
    // Absent and mistyped reads give 0 with the output cleared.
    int32_t number = 7;
    // Entry 93 is a long that this contact lacks, while entry 1 is a text. The starting 7 shows
    // that the getter clears its output when it answers 0.
    EXPECT_EQ(list.GetLong(93, &number), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(list.GetLong(1, &number), 0);
    // Junk starting values: a null pointer and a zero length afterwards can only come from the
    // getter.
    char* children = reinterpret_cast<char*>(1);
    uint32_t length = 9;
    EXPECT_EQ(list.GetStringList(70, &children, &length), 0);
    EXPECT_EQ(children, nullptr);
    EXPECT_EQ(length, 0u);
    // Frees the list's allocation, so the pointer in text must not be used after this.
    list.UninitInstance();
    mail::RemoveSetting("fault.getprops_limit");
  }

  // A list read, one entry set and saved: the body stays whole.
  CMAPIPropList list;
  list.CopyFrom(master);
  ASSERT_EQ(list.OpenAndRead(&id), 1);
  // Marks entry 1 as changed. Body entry 53 now holds the cut text but carries no mark, so the
  // save leaves the stored body alone.
  ASSERT_EQ(list.SetString(1, "Grace"), 1);
  const char kChildren[] = "Ann\0Bob\0";
  // sizeof counts 9 bytes: "Ann" and "Bob" with a NUL each make 8, and the literal's own final NUL
  // is the empty string that closes the list.
  ASSERT_EQ(list.SetStringList(70, kChildren, sizeof kChildren), 1);
  EXPECT_EQ(list.SetLong(1, 3), 0);  // wrong type
  EXPECT_EQ(list.SetString(200, "x"), 0);
  ASSERT_TRUE(SUCCEEDED(list.SaveItem(&id, 0)));
  list.UninitInstance();

  CMAPIPropList again;
  again.CopyFrom(master);
  ASSERT_EQ(again.OpenAndRead(&id), 1);
  // The body is checked on the message directly, because the list's getter would return 6001
  // characters whether or not the stored body had been cut.
  ComPtr<IMessage> message = OpenMessage(eid);
  SizedSPropTagArray<1> tags = {1, {PR_BODY}};
  mail::SetSetting("fault.getprops_limit", "0");
  ULONG count = 0;
  SPropValue* values = nullptr;
  ASSERT_TRUE(SUCCEEDED(message->GetProps(tags, 0, &count, &values)));
  EXPECT_EQ(std::string(values[0].Value.lpszA).size(), 10000u);
  MAPIFreeBuffer(values);
  const char* text = nullptr;
  ASSERT_EQ(again.GetString(1, &text), 1);
  EXPECT_STREQ(text, "Grace");
  char* list2 = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(again.GetStringList(70, &list2, &length), 1);
  // Both sides are built with an explicit length, since a plain C string comparison would stop at
  // the NUL after "Ann".
  EXPECT_EQ(std::string(list2, length), std::string(kChildren, sizeof kChildren));
}

TEST_F(PropListTest, ForcedSaveAndRetry) {
  ComPtr<IMAPIFolder> folder = MapiFolder(mail::kFolderContacts);
  CMAPIPropList master;
  ASSERT_EQ(master.InitInstance(folder.Get(), 2), 1);
  std::string eid = NewContact("b");
  SBinary id = Bin(eid);
  // The expected flags are KEEP_OPEN_READWRITE (2) and FORCE_SAVE (4), so 2 | 4 gives "6". Force
  // alone or version 0x90000 alone leaves "2"; both are needed.
  const struct {
    int force;
    uint32_t version;
    const char* flags;
  } kCases[] = {{1, 0x90000, "6"}, {1, 0x80005, "2"}, {0, 0x90000, "2"}};
  for (const auto& c : kCases) {
    CMAPIPropList list;
    list.CopyFrom(master);
    ASSERT_EQ(list.PrepareWrite(), 1);
    ASSERT_EQ(list.SetLong(93, 0x8017), 1);
    ASSERT_TRUE(SUCCEEDED(list.SaveItem(&id, c.force, c.version)));
    std::string flags;
    ASSERT_TRUE(mail::GetSetting("client.savechanges_flags", &flags));
    EXPECT_EQ(flags, c.flags);
  }
  // A failed save: the message is opened again, the values written again and saved.
  mail::SetSetting("fault.savechanges", "1");
  CMAPIPropList list;
  list.CopyFrom(master);
  ASSERT_EQ(list.PrepareWrite(), 1);
  ASSERT_EQ(list.SetString(3, "Lovelace"), 1);
  // The retry works on a newly opened message that lacks the first attempt's write, so the list
  // must still hold the surname and its changed mark at that point.
  ASSERT_TRUE(SUCCEEDED(list.SaveItem(&id, 1, 0x90000)));
  list.UninitInstance();
  CMAPIPropList read;
  read.CopyFrom(master);
  ASSERT_EQ(read.OpenAndRead(&id), 1);
  const char* text = nullptr;
  ASSERT_EQ(read.GetString(3, &text), 1);
  EXPECT_STREQ(text, "Lovelace");
  int32_t kind = 0;
  // This value comes from the saves in the loop above. The last list set only entry 3, so its save
  // must not disturb entry 93.
  ASSERT_EQ(read.GetLong(93, &kind), 1);
  EXPECT_EQ(kind, 0x8017);
}

// Values that did not reach the message are never saved: a write refused once is made again on
// the message opened afresh; refused twice, the save fails and the message keeps its stamp.
TEST_F(PropListTest, RefusedWritesAreNotSaved) {
  ComPtr<IMAPIFolder> folder = MapiFolder(mail::kFolderContacts);
  CMAPIPropList master;
  ASSERT_EQ(master.InitInstance(folder.Get(), 2), 1);
  for (const std::string refusals : {"1", "2"}) {
    // Each pass gets its own contact, so the surname written in the first pass cannot show up in
    // the second.
    std::string eid = NewContact(refusals);
    SBinary id = Bin(eid);
    // The message's stamp and surname.
    auto state = [&] {
      // A new list per call reads the message from the store, not values left over from the save
      // under test.
      CMAPIPropList read;
      read.CopyFrom(master);
      EXPECT_EQ(read.OpenAndRead(&id), 1);
      SPropValue* value = nullptr;
      EXPECT_EQ(HrGetOneProp(read.Message(), PR_LAST_MODIFICATION_TIME, &value), S_OK);
      // Joins the two 32-bit halves of the FILETIME. The high half is widened before the shift, as
      // shifting a 32-bit value by 32 is undefined.
      const uint64_t ticks =
          value ? uint64_t(value->Value.ft.dwHighDateTime) << 32 | value->Value.ft.dwLowDateTime : 0;
      if (value) MAPIFreeBuffer(value);
      const char* text = nullptr;
      // The dash stands for an absent surname, which is the state before the save because
      // NewContact sets only a first name.
      return std::make_pair(ticks, read.GetString(3, &text) ? std::string(text) : std::string("-"));
    };
    const auto before = state();
    CMAPIPropList list;
    list.CopyFrom(master);
    ASSERT_EQ(list.PrepareWrite(), 1);
    ASSERT_EQ(list.SetString(3, "Hopper"), 1);
    mail::SetSetting("fault.setprops", refusals);
    const HRESULT hr = list.SaveItem(&id, 0);
    // Removed before the state is read again, so the fault covers the save alone.
    mail::RemoveSetting("fault.setprops");
    list.UninitInstance();
    const auto after = state();
    if (refusals == "1") {
      EXPECT_TRUE(SUCCEEDED(hr));
      EXPECT_EQ(after.second, "Hopper");
    } else {
      EXPECT_TRUE(FAILED(hr));
      // Compares stamp and surname together: an equal surname alone would not reveal a save that
      // went through without the value.
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(PropListTest, TypedValuesRoundTrip) {
  ComPtr<IMAPIFolder> folder = MapiFolder(mail::kFolderTasks);
  CMAPIPropList master;
  ASSERT_EQ(master.InitInstance(folder.Get(), 4), 1);
  ComPtr<IDispatch> task = NewItem(mail::kTaskItem);
  std::string eid = Bytes(Text(task.Get(), "EntryID"));
  SBinary id = Bin(eid);
  CMAPIPropList list;
  list.CopyFrom(master);
  ASSERT_EQ(list.PrepareWrite(), 1);
  // One day after the FILETIME epoch of 1601-01-01, so the conversion is tested close to its lower
  // end.
  COleDateTime start(1601, 1, 2, 3, 4, 5);
  ASSERT_EQ(list.SetTime(1, start), 1);
  COleDateTime bad;
  bad.SetStatus(COleDateTime::invalid);
  // A time with invalid status is refused and the entry stays unset, which is why reading entry 2
  // after the save gives 0.
  EXPECT_EQ(list.SetTime(2, bad), 0);
  ASSERT_EQ(list.SetBool(5, 1), 1);
  // The high word 0x3FE00000 has exponent 0x3FE, or 1022; less the bias of 1023 this is -1, and 2
  // to the power -1 is 0.5.
  ASSERT_EQ(list.SetDouble(17, 0, 0x3FE00000), 1);  // 0.5
  ASSERT_EQ(list.SetBinary(23, "\x01\x02", 2), 1);
  ASSERT_TRUE(SUCCEEDED(list.SaveItem(&id, 0)));
  list.UninitInstance();

  // The same list is used again without another CopyFrom: UninitInstance drops the values and the
  // message but keeps the resolved table.
  ASSERT_EQ(list.OpenAndRead(&id), 1);
  COleDateTime read;
  ASSERT_EQ(list.GetTime(1, &read), 1);
  EXPECT_EQ(DumpDateTime(read), "1601/1/2 3:4:5");
  EXPECT_EQ(list.GetTime(2, &read), 0);
  int16_t flag = 0;
  ASSERT_EQ(list.GetBool(5, &flag), 1);
  EXPECT_EQ(flag, 1);
  // Starts low at 1 and high at 0, both different from the expected values, so a getter that wrote
  // nothing would be noticed.
  uint32_t low = 1, high = 0;
  ASSERT_EQ(list.GetDouble(17, &low, &high), 1);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 0x3FE00000u);
  const SBinary* bin = nullptr;
  ASSERT_EQ(list.GetBinary(23, &bin), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bin->lpb), bin->cb), "\x01\x02");
  // No categories: the list is not present.
  char* buffer = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(list.GetStringList(10, &buffer, &length), 0);
}

// An item over an appointment, opened the way the folder opens it.
class TestItem : public COLItem {
 public:
  // InitFrom is protected, so the subclass exposes it; 0 means success and -1 failure.
  int32_t Init(CMAPIPropList* list, const SBinary* id) { return InitFrom(list, id, "TestItem failed\n"); }
};

TEST_F(PropListTest, AttachmentCursorWalksByStartTime) {
  ComPtr<IMAPIFolder> calendar = MapiFolder(mail::kFolderCalendar);
  CMAPIPropList master;
  ASSERT_EQ(master.InitInstance(calendar.Get(), 1), 1);
  ComPtr<IDispatch> appointment = NewItem(mail::kAppointmentItem);
  std::string eid = Bytes(Text(appointment.Get(), "EntryID"));
  SBinary id = Bin(eid);

  TestItem plain;
  ASSERT_EQ(plain.Init(&master, &id), 0);
  ASSERT_EQ(plain.LoadProperties(0), 1);
  // Without attachments the cursor answers null at once and the count stays 0.
  EXPECT_EQ(plain.NextAttachment(), nullptr);
  EXPECT_EQ(plain.AttachmentCount(), 0u);
  plain.ReleaseAttachmentTable();

  {
    ComPtr<IMessage> m = OpenMessage(eid, MAPI_MODIFY);
    // Created out of order, so a walk in creation order would give 3, 1, 2 and fail the check
    // below.
    for (int64_t day : {3, 1, 2}) {
      ULONG num = 0;
      ComPtr<IAttach> a;
      ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, a.Out()), S_OK);
      // 864000000000 is one day in FILETIME's 100-nanosecond units (86400 seconds times 10000000),
      // which puts the rows whole days apart.
      const int64_t ticks = 130000000000000000LL + day * 864000000000LL;
      SPropValue v[2];
      v[0].ulPropTag = PR_EXCEPTION_STARTTIME;
      v[0].Value.ft = {DWORD(ticks & 0xFFFFFFFF), DWORD(ticks >> 32)};
      v[1].ulPropTag = PR_ATTACH_METHOD;
      v[1].Value.l = int32_t(day);  // marks the row
      ASSERT_EQ(a->SetProps(2, v, nullptr), S_OK);
      // Each attachment is saved before the message: the attachment's save only reaches the open
      // message, and the message's own save then commits them all.
      ASSERT_EQ(a->SaveChanges(0), S_OK);
    }
    ASSERT_EQ(m->SaveChanges(0), S_OK);
  }
  TestItem item;
  ASSERT_EQ(item.Init(&master, &id), 0);
  ASSERT_EQ(item.LoadProperties(0), 1);
  std::vector<int32_t> order;
  // The caller owns each returned attachment and releases it; the property value is a separate
  // MAPI allocation, freed on its own.
  while (IAttach* attach = item.NextAttachment()) {
    SPropValue* value = nullptr;
    ASSERT_EQ(HrGetOneProp(attach, PR_ATTACH_METHOD, &value), S_OK);
    order.push_back(value->Value.l);
    MAPIFreeBuffer(value);
    attach->Release();
  }
  EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(item.AttachmentCount(), 3u);
  // Asking again after the end still gives null; the cursor does not start over.
  EXPECT_EQ(item.NextAttachment(), nullptr);

  // The message status: E_FAIL without a folder.
  EXPECT_EQ(item.HRPutMsgStatus(nullptr), E_FAIL);
  EXPECT_EQ(item.HRPutMsgStatus(calendar.Get()), S_OK);
  EXPECT_FALSE(item.InConflict());
  SBinary* copy = nullptr;
  // Hands out a copy that the caller frees with MAPIFreeBuffer, unlike EntryID(), which returns
  // the item's own pointer.
  ASSERT_EQ(item.GetEntryID(&copy), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(copy->lpb), copy->cb), eid);
  MAPIFreeBuffer(copy);
  EXPECT_EQ(item.GetEntryID(nullptr), 0);
}

}  // namespace
}  // namespace qm::testing
