// The MAPI view: stores table, folders, messages, named properties, tables and restrictions,
// attachments, recipients, streams, moves, and the errors of bad input.
#include <cstring>

#include "platform/mailclient/mail_test_util.h"
#include "platform/mailclient/mapi_values.h"
#include "platform/mailclient/member_map.h"
#include "platform/win32/win_registry.h"

namespace qm::mail::testing {
namespace {

// Drives the MAPI objects of a mail store through their COM interfaces and checks results,
// returned rows and error codes. The fixture supplies a session and a default store; its helpers
// save a message and hand back the entry id, which the tests use to reopen, restrict on, move or
// delete that message. Most data therefore makes a round trip: set properties, save, then read
// back through a property call or a table cursor. Faults are switched on through settings before
// the call they should hit. Buffers that calls return are released with MAPIFreeBuffer, row sets
// with FreeProws.
class MapiTest : public MailTest {
 protected:
  // A new message in |folder| with the given class and subject; returns its entry id.
  std::string AddMessage(IMAPIFolder* folder, const char* cls, const char* subject) {
    ComPtr<IMessage> m;
    // EXPECT is used in the helpers because the ASSERT macros return without a value and so
    // compile only in void functions. A failure here is recorded but the helper carries on.
    EXPECT_EQ(folder->CreateMessage(nullptr, 0, m.Out()), S_OK);
    SPropValue v[2];
    v[0].ulPropTag = PR_MESSAGE_CLASS;
    v[0].Value.lpszA = const_cast<char*>(cls);
    v[1].ulPropTag = PR_SUBJECT;
    v[1].Value.lpszA = const_cast<char*>(subject);
    EXPECT_EQ(m->SetProps(2, v, nullptr), S_OK);
    // The message must stay open after this save, since its entry id is read from the same object
    // on the next line.
    EXPECT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    return Binary(m.Get(), PR_ENTRYID);
  }
  // Copies the bytes into a string so that the MAPI buffer can be freed here. The tag must be a
  // binary one, because the bin member of the union is read without a type check. A property that
  // can't be read gives an empty string.
  static std::string Binary(IMAPIProp* object, ULONG tag) {
    LPSPropValue v = nullptr;
    if (HrGetOneProp(object, tag, &v) != S_OK) return {};
    std::string s(reinterpret_cast<const char*>(v->Value.bin.lpb), v->Value.bin.cb);
    MAPIFreeBuffer(v);
    return s;
  }
  // Joins the two 32-bit halves of a FILETIME into one count that can be compared: high 1 and low
  // 5 give 4294967301. The high half is widened before the shift, as shifting a 32-bit value by 32
  // is undefined. A failed read gives 0, so callers that need a real time check for that first.
  static int64_t Time(IMAPIProp* object, ULONG tag) {
    LPSPropValue v = nullptr;
    if (HrGetOneProp(object, tag, &v) != S_OK) return 0;
    int64_t t = static_cast<int64_t>((static_cast<uint64_t>(v->Value.ft.dwHighDateTime) << 32) |
                                     v->Value.ft.dwLowDateTime);
    MAPIFreeBuffer(v);
    return t;
  }
  // Reads up to count rows from the cursor and leaves the cursor after them, so repeated calls
  // page through the table. Only the first column is taken; a value that is not an 8-bit string,
  // such as a missing property, shows as "<error>".
  static std::vector<std::string> Strings(IMAPITable* table, LONG count = 100) {
    std::vector<std::string> out;
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(count, 0, &rows), S_OK);
    // The null check matters because a failed EXPECT above does not stop the helper.
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
      const SPropValue& v = rows->aRow[r].lpProps[0];
      out.push_back(PROP_TYPE(v.ulPropTag) == PT_STRING8 ? v.Value.lpszA : "<error>");
    }
    FreeProws(rows);
    return out;
  }
};

TEST_F(MapiTest, StoreOfAnotherProviderShowsItsOwnProviderUid) {
  StoreInfo made;
  StoreInfo request;
  request.profile = store_.profile;
  request.displayName = "Archive";
  request.kind = kOtherProvider;
  ASSERT_EQ(CreateStore(request, &made), S_OK);
  ComPtr<IMAPITable> table;
  ASSERT_EQ(session_->GetMsgStoresTable(0, table.Out()), S_OK);
  // Column order fixes the index used below: lpProps[0] is the name and lpProps[1] the provider
  // UID.
  SizedSPropTagArray<2> cols = {2, {PR_DISPLAY_NAME, PR_MDB_PROVIDER}};
  table->SetColumns(cols, 0);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  bool seen = false;
  for (ULONG r = 0; r < rows->cRows; ++r) {
    // The table also lists the fixture's own store, so the row is picked by name and not by
    // position.
    if (std::string(rows->aRow[r].lpProps[0].Value.lpszA) != "Archive") continue;
    seen = true;
    // The size is asserted first because GuidFromBytes is given a bare pointer with no length.
    ASSERT_EQ(rows->aRow[r].lpProps[1].Value.bin.cb, 16u);
    GUID provider = GuidFromBytes(rows->aRow[r].lpProps[1].Value.bin.lpb);
    for (const GUID* known :
         {&kProviderPersonalFolders, &kProviderPrivateMailbox, &kProviderPublicFolders, &kProviderDelegate})
      EXPECT_NE(provider, *known);
  }
  FreeProws(rows);
  // Without this the test would pass when no row is named "Archive", since the loop's checks would
  // not run.
  EXPECT_TRUE(seen);
}

TEST_F(MapiTest, StoresTableFindsDefaultStoreAndPrivateMailboxByProvider) {
  // Resource flags are the fixture's to set: nothing puts bit 0x1 on a store by itself.
  store_.resourceFlags = STATUS_DEFAULT_STORE;
  // The changed flag sits only in the fixture's StoreInfo until this call hands it on, and the
  // table below has to show it.
  ASSERT_EQ(UpdateStore(store_), S_OK);
  StoreInfo mailbox;
  StoreInfo request;
  request.profile = store_.profile;
  request.offline = true;
  request.displayName = "Mailbox - Jo";
  request.kind = kPrivateMailbox;
  request.userName = "Jo Smith";
  ASSERT_EQ(CreateStore(request, &mailbox), S_OK);

  ComPtr<IMAPITable> table;
  ASSERT_EQ(session_->GetMsgStoresTable(0, table.Out()), S_OK);
  ULONG count = 0;
  table->GetRowCount(0, &count);
  // The two rows are the fixture's default store and the mailbox just created.
  EXPECT_EQ(count, 2u);

  // Default store: bitmask restriction on PR_RESOURCE_FLAGS, as the store browser asks.
  SRestriction isDefault;
  isDefault.rt = RES_BITMASK;
  // BMR_NEZ keeps a row when its flags ANDed with the mask are not zero, so other bits set on the
  // store don't matter.
  isDefault.res.resBitMask = {BMR_NEZ, PR_RESOURCE_FLAGS, STATUS_DEFAULT_STORE};
  SizedSPropTagArray<1> cols = {1, {PR_DISPLAY_NAME}};
  // Only the name is a column, while the restrictions test the flags and the provider UID. A
  // restriction must be able to see properties that the table does not show.
  table->SetColumns(cols, 0);
  table->Restrict(&isDefault, 0);
  EXPECT_EQ(Strings(table.Get()), std::vector<std::string>{"Personal Folders"});

  // Private mailbox: property restriction on the 16-byte provider UID.
  std::string uid = GuidBytes(kProviderPrivateMailbox);
  SPropValue want;
  want.ulPropTag = PR_MDB_PROVIDER;
  // The value points into uid and the restriction points at want, so both must live until the
  // table has been restricted.
  want.Value.bin = {16, reinterpret_cast<BYTE*>(uid.data())};
  SRestriction byProvider;
  byProvider.rt = RES_PROPERTY;
  byProvider.res.resProperty = {RELOP_EQ, PR_MDB_PROVIDER, &want};
  // A new restriction replaces the one before it. If the two were combined no row would be left,
  // because the mailbox did not pass the first one. The cursor also returns to the start, which
  // the next read relies on.
  table->Restrict(&byProvider, 0);
  EXPECT_EQ(Strings(table.Get()), std::vector<std::string>{"Mailbox - Jo"});
  // The row and the opened store agree on the offline flag.
  SizedSPropTagArray<1> offline = {1, {PR_STORE_OFFLINE}};
  table->SetColumns(offline, 0);
  // Strings has already read the single matching row, so the cursor must go back before that row
  // can be read again with the new column.
  table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  LPSRowSet row = nullptr;
  ASSERT_EQ(table->QueryRows(1, 0, &row), S_OK);
  EXPECT_EQ(row->aRow[0].lpProps[0].Value.b, 1);
  FreeProws(row);

  // An entry id made from the store's uid with two zeros names the store itself, which is the form
  // OpenMsgStore takes here.
  std::string eid = MakeEntryId(mailbox.uid, 0, 0);
  ComPtr<IMsgStore> store;
  ASSERT_EQ(
      session_->OpenMsgStore(0, static_cast<ULONG>(eid.size()), reinterpret_cast<const BYTE*>(eid.data()),
                             nullptr, MDB_WRITE, store.Out()),
      S_OK);
  SizedSPropTagArray<3> user = {3, {PR_USER_ENTRYID, PR_USER_NAME, PR_STORE_OFFLINE}};
  ULONG n = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(store->GetProps(user, 0, &n, &values), S_OK);
  // A property that could not be read would come back with type PT_ERROR, so checking the type
  // shows that the user's entry id is really there.
  EXPECT_EQ(PROP_TYPE(values[0].ulPropTag), PT_BINARY);
  EXPECT_STREQ(values[1].Value.lpszA, "Jo Smith");
  EXPECT_EQ(values[2].Value.b, 1);
  MAPIFreeBuffer(values);

  // Profiles made through the client are listed where the analyzer looks for them.
  request.profile = "Travel";
  // The request is reused with only the profile changed, so the new profile gets a mailbox with
  // the same name and user. The caller may pass null when it does not want the created store's
  // data.
  ASSERT_EQ(CreateStore(request, nullptr), S_OK);
  std::string value;
  // Only the presence of the value is checked; its text is not compared.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, std::string(kProfilesKey) + "\\Travel", "", &value),
            ERROR_SUCCESS);
}

TEST_F(MapiTest, FolderPathWalkThroughHierarchyTables) {
  ComPtr<IMsgStore> store = DefaultStore();
  std::string subtree = Binary(store.Get(), PR_IPM_SUBTREE_ENTRYID);
  ComPtr<IUnknown> top;
  ULONG type = 0;
  ASSERT_EQ(
      store->OpenEntry(static_cast<ULONG>(subtree.size()), reinterpret_cast<const BYTE*>(subtree.data()),
                       nullptr, MAPI_MODIFY, &type, top.Out()),
      S_OK);
  // OpenEntry hands back a plain IUnknown. The cast holds because the id came from the subtree
  // property and so names a folder; for an id of unknown kind, the returned type would have to be
  // checked first.
  auto* folder = static_cast<IMAPIFolder*>(top.Get());
  LPSPropValue name = nullptr;
  ASSERT_EQ(HrGetOneProp(folder, PR_DISPLAY_NAME, &name), S_OK);
  EXPECT_STREQ(name->Value.lpszA, "Personal Folders");  // the top folder carries the store's name
  MAPIFreeBuffer(name);

  ComPtr<IMAPITable> hierarchy;
  ASSERT_EQ(folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, hierarchy.Out()), S_OK);
  SizedSPropTagArray<2> cols = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  hierarchy->SetColumns(cols, 0);
  SPropValue want;
  want.ulPropTag = PR_DISPLAY_NAME;
  // The search text is in lower case on purpose: it must still find "Contacts", so RELOP_EQ on a
  // string ignores case.
  want.Value.lpszA = const_cast<char*>("contacts");
  SRestriction byName;
  byName.rt = RES_PROPERTY;
  byName.res.resProperty = {RELOP_EQ, PR_DISPLAY_NAME, &want};
  ASSERT_EQ(hierarchy->FindRow(&byName, BOOKMARK_BEGINNING, 0), S_OK);
  LPSRowSet rows = nullptr;
  // FindRow leaves the cursor on the row it found, so reading one row from here returns the match
  // itself.
  ASSERT_EQ(hierarchy->QueryRows(1, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_STREQ(rows->aRow[0].lpProps[1].Value.lpszA, "Contacts");
  // The id is copied out before FreeProws releases the memory it lies in.
  std::string contacts(reinterpret_cast<const char*>(rows->aRow[0].lpProps[0].Value.bin.lpb),
                       rows->aRow[0].lpProps[0].Value.bin.cb);
  FreeProws(rows);
  ComPtr<IMAPIFolder> byId = MapiFolder(kFolderContacts);
  // The id found by walking the table and the one of the folder opened by its number must be the
  // same bytes, or ids from the two routes could not be compared.
  EXPECT_EQ(Binary(byId.Get(), PR_ENTRYID), contacts);

  // byName holds a pointer to want, so changing the value here also changes the restriction.
  want.Value.lpszA = const_cast<char*>("No Such Folder");
  // The search starts again at the beginning, so the miss can't be due to where the earlier search
  // left the cursor.
  EXPECT_EQ(hierarchy->FindRow(&byName, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
}

TEST_F(MapiTest, SaveStampsStrictlyIncreasingTimesAndKeepsIdsStable) {
  ComPtr<IMAPIFolder> notes = MapiFolder(kFolderNotes);
  std::string eid = AddMessage(notes.Get(), "IPM.StickyNote", "first");
  ComPtr<IMessage> m = OpenMessage(eid);
  int64_t t1 = Time(m.Get(), PR_LAST_MODIFICATION_TIME);
  std::string key = Binary(m.Get(), PR_RECORD_KEY);
  // Time gives 0 when the property can't be read; without this check the comparison with t2 below
  // could pass against a stamp that was not there.
  ASSERT_NE(t1, 0);

  // The clock does not move between saves: the stamp still grows.
  SPropValue body;
  body.ulPropTag = PR_BODY;
  body.Value.lpszA = const_cast<char*>("text");
  ASSERT_EQ(m->SetProps(1, &body, nullptr), S_OK);
  // Kept open once more, because the new time, the record key and the entry id are then read from
  // the same object.
  ASSERT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  int64_t t2 = Time(m.Get(), PR_LAST_MODIFICATION_TIME);
  EXPECT_GT(t2, t1);
  EXPECT_EQ(Binary(m.Get(), PR_RECORD_KEY), key);
  EXPECT_EQ(Binary(m.Get(), PR_ENTRYID), eid);

  // A later save that sets one tag leaves the others as they were.
  ComPtr<IMessage> again = OpenMessage(eid);
  body.ulPropTag = PR_ICON_INDEX;
  // The same SPropValue now carries a number. Tag and union member must change together, as the
  // tag decides which member is read.
  body.Value.l = 771;
  ASSERT_EQ(again->SetProps(1, &body, nullptr), S_OK);
  ASSERT_EQ(again->SaveChanges(0), S_OK);
  SizedSPropTagArray<3> tags = {3, {PR_SUBJECT, PR_BODY, PR_ICON_INDEX}};
  ULONG n = 0;
  LPSPropValue values = nullptr;
  // The values are read through a newly opened message, so they show what was stored and not what
  // one of the earlier objects still holds. S_OK also means that none of the three came back as an
  // error value.
  ASSERT_EQ(OpenMessage(eid)->GetProps(tags, 0, &n, &values), S_OK);
  EXPECT_STREQ(values[0].Value.lpszA, "first");
  EXPECT_STREQ(values[1].Value.lpszA, "text");
  EXPECT_EQ(values[2].Value.l, 771);
  MAPIFreeBuffer(values);
}

TEST_F(MapiTest, GetPropsAnswersMissingAndWrongTypedPropertiesWithErrorValues) {
  ComPtr<IMAPIFolder> notes = MapiFolder(kFolderNotes);
  ComPtr<IMessage> m = OpenMessage(AddMessage(notes.Get(), "IPM.StickyNote", "s"));
  // One tag for each case: a property that is set, one that is absent, and one that is set but
  // asked for as a type it does not have.
  SizedSPropTagArray<3> tags = {3, {PR_SUBJECT, PR_BODY, CHANGE_PROP_TYPE(PR_SUBJECT, PT_LONG)}};
  ULONG n = 0;
  LPSPropValue values = nullptr;
  // The result is a warning and not a failure: the array is still returned, with one slot per
  // requested tag in request order, and must still be freed.
  ASSERT_EQ(m->GetProps(tags, 0, &n, &values), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(values[0].ulPropTag, PR_SUBJECT);
  // The slot keeps the property id and only its type becomes PT_ERROR, so a caller can still tell
  // which property is missing.
  EXPECT_EQ(values[1].ulPropTag, CHANGE_PROP_TYPE(PR_BODY, PT_ERROR));
  EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(PROP_TYPE(values[2].ulPropTag), PT_ERROR);
  MAPIFreeBuffer(values);
}

TEST_F(MapiTest, SetPropsReportsBadTagsAsProblemsAndKeepsTheRest) {
  ComPtr<IMAPIFolder> notes = MapiFolder(kFolderNotes);
  ComPtr<IMessage> m = OpenMessage(AddMessage(notes.Get(), "IPM.StickyNote", "s"));
  SPropValue v[4];
  v[0].ulPropTag = PR_ENTRYID;  // computed
  v[0].Value.bin = {0, nullptr};
  v[1].ulPropTag = PROP_TAG(PT_LONG, 0x8F00);  // a named id no name maps to
  v[1].Value.l = 1;
  v[2].ulPropTag = CHANGE_PROP_TYPE(PR_BODY, PT_ERROR);  // not a storable type
  v[2].Value.err = 0;
  v[3].ulPropTag = PR_BODY;
  v[3].Value.lpszA = const_cast<char*>("kept");
  LPSPropProblemArray problems = nullptr;
  // Bad tags do not make the call fail. S_OK comes back with the problem array filled, so a caller
  // that passes null for it can't learn that some values were refused.
  ASSERT_EQ(m->SetProps(4, v, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 3u);
  // Problems are listed in the order of the input: the first three values are refused, each for
  // its own reason, and the fourth gives no entry.
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_COMPUTED);
  EXPECT_EQ(problems->aProblem[1].scode, MAPI_E_NOT_FOUND);
  EXPECT_EQ(problems->aProblem[2].scode, MAPI_E_INVALID_TYPE);
  MAPIFreeBuffer(problems);
  ASSERT_EQ(m->SaveChanges(0), S_OK);
  LPSPropValue body = nullptr;
  ASSERT_EQ(HrGetOneProp(m.Get(), PR_BODY, &body), S_OK);
  EXPECT_STREQ(body->Value.lpszA, "kept");
  MAPIFreeBuffer(body);
}

TEST_F(MapiTest, NamedPropertiesAreStablePerStoreAndComeBackUntyped) {
  ComPtr<IMAPIFolder> tasks = MapiFolder(kFolderTasks);
  GUID task = {0x00062003, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  std::u16string keywords = u"Keywords";
  MAPINAMEID byId{&task, MNID_ID, {0x8104}};
  // The union starts as a numeric id of 0; the next line puts the string pointer in its place, and
  // MNID_STRING tells the reader to use that one. The text belongs to keywords, which must outlive
  // the calls.
  MAPINAMEID byName{const_cast<GUID*>(&PS_PUBLIC_STRINGS), MNID_STRING, {0}};
  byName.Kind.lpwstrName = keywords.data();
  LPMAPINAMEID names[2] = {&byId, &byName};

  LPSPropTagArray none = nullptr;
  // Without MAPI_CREATE unknown names are only looked up. The call gives a warning and still
  // returns an array, with an error-typed tag where a name has no id.
  EXPECT_EQ(tasks->GetIDsFromNames(2, names, 0, &none), MAPI_W_ERRORS_RETURNED);  // not created yet
  EXPECT_EQ(PROP_TYPE(none->aulPropTag[0]), PT_ERROR);
  MAPIFreeBuffer(none);

  LPSPropTagArray first = nullptr, second = nullptr;
  ASSERT_EQ(tasks->GetIDsFromNames(2, names, MAPI_CREATE, &first), S_OK);
  // The same names are asked for through a different folder of the same store. Equal tags show
  // that the mapping belongs to the store and not to the folder.
  ASSERT_EQ(MapiFolder(kFolderContacts)->GetIDsFromNames(2, names, MAPI_CREATE, &second), S_OK);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(PROP_TYPE(first->aulPropTag[k]), PT_UNSPECIFIED);
    // Ids from 0x8000 up are the range MAPI keeps for named properties.
    EXPECT_GE(PROP_ID(first->aulPropTag[k]), 0x8000u);
    EXPECT_EQ(first->aulPropTag[k], second->aulPropTag[k]);
  }
  EXPECT_NE(first->aulPropTag[0], first->aulPropTag[1]);

  // A value written under the resolved tag reads back, and the name comes back for the id.
  ComPtr<IMessage> m = OpenMessage(AddMessage(tasks.Get(), "IPM.Task", "t"));
  SPropValue list;
  // The resolved tag has no type yet, so the caller must put one in before storing a value; here
  // it is a list of 8-bit strings.
  list.ulPropTag = CHANGE_PROP_TYPE(first->aulPropTag[1], PT_MV_STRING8);
  char* words[] = {const_cast<char*>("Work"), const_cast<char*>("Caf\xE9")};
  list.Value.MVszA = {2, words};
  ASSERT_EQ(m->SetProps(1, &list, nullptr), S_OK);
  ASSERT_EQ(m->SaveChanges(0), S_OK);
  LPSPropValue back = nullptr;
  ASSERT_EQ(HrGetOneProp(m.Get(), list.ulPropTag, &back), S_OK);
  ASSERT_EQ(back->Value.MVszA.cValues, 2u);
  // The second word ends in a byte above 0x7F, so this also shows that non-ASCII text comes back
  // with its bytes unchanged.
  EXPECT_STREQ(back->Value.MVszA.lppszA[1], "Caf\xE9");
  MAPIFreeBuffer(back);
  SizedSPropTagArray<1> one = {1, {list.ulPropTag}};
  // GetNamesFromIDs takes the address of a tag array pointer, so the sized array first needs a
  // pointer variable of its own.
  LPSPropTagArray ask = one;
  ULONG n = 0;
  LPMAPINAMEID* found = nullptr;
  ASSERT_EQ(m->GetNamesFromIDs(&ask, nullptr, 0, &n, &found), S_OK);
  EXPECT_EQ(found[0]->ulKind, MNID_STRING);
  EXPECT_EQ(AnsiFromBstr(found[0]->Kind.lpwstrName), "Keywords");
  MAPIFreeBuffer(found);
  MAPIFreeBuffer(first);
  MAPIFreeBuffer(second);
}

TEST_F(MapiTest, ContentsTableRestrictsSortsSeeksAndPages) {
  ComPtr<IMAPIFolder> calendar = MapiFolder(kFolderCalendar);
  AddMessage(calendar.Get(), "IPM.Appointment", "b");
  AddMessage(calendar.Get(), "IPM.Note", "mail");
  AddMessage(calendar.Get(), "IPM.Appointment.Special", "c");
  // Written in lower case so that the restriction below has to ignore case to find it.
  AddMessage(calendar.Get(), "ipm.appointment", "a");
  ComPtr<IMAPITable> table;
  ASSERT_EQ(calendar->GetContentsTable(MAPI_DEFERRED_ERRORS, table.Out()), S_OK);
  SizedSPropTagArray<4> cols = {4, {PR_SUBJECT, PR_ENTRYID, PR_RECORD_KEY, PR_LAST_MODIFICATION_TIME}};
  ASSERT_EQ(table->SetColumns(cols, 0), S_OK);

  // Insertion order first.
  EXPECT_EQ(Strings(table.Get()), (std::vector<std::string>{"b", "mail", "c", "a"}));

  SPropValue prefix;
  prefix.ulPropTag = PR_MESSAGE_CLASS;
  prefix.Value.lpszA = const_cast<char*>("IPM.Appointment");
  SRestriction r;
  r.rt = RES_CONTENT;
  // The prefix match takes "IPM.Appointment", "IPM.Appointment.Special" and "ipm.appointment" but
  // not "IPM.Note", which leaves three of the four messages.
  r.res.resContent = {FL_PREFIX | FL_IGNORECASE, PR_MESSAGE_CLASS, &prefix};
  ASSERT_EQ(table->Restrict(&r, 0), S_OK);
  SSortOrderSet order = {1, 0, 0, {{PR_SUBJECT, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(table->SortTable(&order, 0), S_OK);
  ULONG count = 0;
  table->GetRowCount(0, &count);
  EXPECT_EQ(count, 3u);
  // Three rows read two at a time give a full page, a short page and then an empty one. The end of
  // the table is an empty row set with S_OK, not an error.
  EXPECT_EQ(Strings(table.Get(), 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Strings(table.Get(), 2), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(Strings(table.Get(), 2).empty());
  LONG sought = 0;
  // The cursor is at the end after paging. One row on from the beginning is the second row in
  // sorted order, "b", and sought reports how far the cursor moved.
  ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 1, &sought), S_OK);
  EXPECT_EQ(sought, 1);
  EXPECT_EQ(Strings(table.Get(), 1), (std::vector<std::string>{"b"}));

  // Every row carries the columns the key archive reads.
  table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
  EXPECT_EQ(rows->aRow[0].lpProps[1].ulPropTag, PR_ENTRYID);
  EXPECT_EQ(rows->aRow[0].lpProps[2].ulPropTag, PR_RECORD_KEY);
  EXPECT_EQ(rows->aRow[0].lpProps[3].ulPropTag, PR_LAST_MODIFICATION_TIME);
  FreeProws(rows);

  // A null restriction lifts the filter, so the mail message is counted again.
  ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
  table->GetRowCount(0, &count);
  EXPECT_EQ(count, 4u);
}

// Rows carry only what a table shows or tests, yet every value is the one a whole message has:
// computed ids, a display name taken from the subject, defaults and stored values alike.
TEST_F(MapiTest, ContentsTableRowsAndRestrictionsSeeComputedAndDerivedValues) {
  ComPtr<IMAPIFolder> contacts = MapiFolder(kFolderContacts);
  AddMessage(contacts.Get(), "IPM.Contact", "first");
  const std::string second = AddMessage(contacts.Get(), "IPM.Contact", "second");
  ComPtr<IMAPITable> table;
  ASSERT_EQ(contacts->GetContentsTable(0, table.Out()), S_OK);
  // None of these columns but the message class was set by AddMessage, which writes only class and
  // subject. The other three have to be worked out for each row.
  SizedSPropTagArray<4> cols = {4, {PR_DISPLAY_NAME, PR_ENTRYID, PR_MESSAGE_CLASS, PR_ACCESS}};
  ASSERT_EQ(table->SetColumns(cols, 0), S_OK);

  SPropValue name;
  name.ulPropTag = PR_DISPLAY_NAME;
  name.Value.lpszA = const_cast<char*>("second");
  SRestriction byName;
  byName.rt = RES_PROPERTY;
  byName.res.resProperty = {RELOP_EQ, PR_DISPLAY_NAME, &name};
  SPropValue entry;
  entry.ulPropTag = PR_ENTRYID;
  // The value points at the bytes of second without copying them; the const_cast is only there
  // because SBinary holds a non-const pointer.
  entry.Value.bin = {ULONG(second.size()), reinterpret_cast<BYTE*>(const_cast<char*>(second.data()))};
  SRestriction byEntry;
  byEntry.rt = RES_PROPERTY;
  byEntry.res.resProperty = {RELOP_EQ, PR_ENTRYID, &entry};
  // Both restrictions must pick the same single row, one through the derived name and one through
  // the computed id. The second replaces the first.
  for (SRestriction* r : {&byName, &byEntry}) {
    ASSERT_EQ(table->Restrict(r, 0), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    const SPropValue* v = rows->aRow[0].lpProps;
    EXPECT_STREQ(v[0].Value.lpszA, "second");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[1].Value.bin.lpb), v[1].Value.bin.cb), second);
    EXPECT_STREQ(v[2].Value.lpszA, "IPM.Contact");
    // A value that could not be worked out would have PT_ERROR in the type half of its tag, so an
    // equal tag shows that the row holds a real value.
    EXPECT_EQ(v[3].ulPropTag, PR_ACCESS);
    FreeProws(rows);
  }
}

TEST_F(MapiTest, BadEntryIdsGiveMapiErrors) {
  ComPtr<IMAPIFolder> notes = MapiFolder(kFolderNotes);
  std::string eid = AddMessage(notes.Get(), "IPM.StickyNote", "gone");
  StoreInfo other;
  StoreInfo request;
  request.profile = store_.profile;
  request.displayName = "Archive";
  ASSERT_EQ(CreateStore(request, &other), S_OK);
  // The id is well formed and names a folder, but carries the other store's uid, which is what the
  // notes folder must turn down.
  std::string otherFolder = MakeEntryId(other.uid, kFolder, 3);

  ComPtr<IUnknown> out;
  ULONG type = 0;
  // The lambda writes to the shared out and type, so each call's result must be looked at before
  // the next call.
  auto open = [&](IMAPIFolder* f, const std::string& id) {
    return f->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()), nullptr, 0,
                        &type, out.Out());
  };
  EXPECT_EQ(open(notes.Get(), otherFolder), MAPI_E_INVALID_ENTRYID);  // another store's id
  EXPECT_EQ(open(notes.Get(), "garbage"), MAPI_E_INVALID_ENTRYID);

  // A short-term alias opens the living item, which names itself by its long-term id.
  std::string shortTerm = eid;
  // Only the first byte changes. The rest still names the same message, so the alias can be
  // resolved to it.
  shortTerm[0] = static_cast<char>(0x80);
  ASSERT_EQ(open(notes.Get(), shortTerm), S_OK);
  EXPECT_EQ(Binary(static_cast<IMessage*>(out.Get()), PR_ENTRYID), eid);
  out.Reset();

  // Opened before the delete, so that below an object can be tried whose message has gone while it
  // was held.
  ComPtr<IMessage> held = OpenMessage(eid);
  SBinary bin = {static_cast<ULONG>(eid.size()), reinterpret_cast<BYTE*>(eid.data())};
  ENTRYLIST list = {1, &bin};
  ASSERT_EQ(notes->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  EXPECT_EQ(open(notes.Get(), eid), MAPI_E_NOT_FOUND);
  EXPECT_EQ(open(notes.Get(), shortTerm), MAPI_E_NOT_FOUND);
  EXPECT_EQ(held->SaveChanges(0), MAPI_E_OBJECT_DELETED);
  // Deleting an id that is already gone gives neither S_OK nor a failure: the top bit of this code
  // is clear, so a FAILED test would not catch it.
  EXPECT_EQ(notes->DeleteMessages(&list, 0, nullptr, 0), MakeHr(0x00040680));
}

TEST_F(MapiTest, MoveToDeletedItemsAndMessageStatus) {
  ComPtr<IMAPIFolder> contacts = MapiFolder(kFolderContacts);
  ComPtr<IMAPIFolder> trash = MapiFolder(kFolderDeletedItems);
  std::string eid = AddMessage(contacts.Get(), "IPM.Contact", "Jo");
  ULONG status = 0;
  // The two equal arguments are the new status and the mask of bits to change. The value this call
  // writes to status is then overwritten by GetMessageStatus, which supplies the one that is
  // checked.
  ASSERT_EQ(
      contacts->SetMessageStatus(static_cast<ULONG>(eid.size()), reinterpret_cast<const BYTE*>(eid.data()),
                                 MSGSTATUS_IN_CONFLICT, MSGSTATUS_IN_CONFLICT, &status),
      S_OK);
  ASSERT_EQ(contacts->GetMessageStatus(static_cast<ULONG>(eid.size()),
                                       reinterpret_cast<const BYTE*>(eid.data()), 0, &status),
            S_OK);
  EXPECT_EQ(status, MSGSTATUS_IN_CONFLICT);

  SBinary bin = {static_cast<ULONG>(eid.size()), reinterpret_cast<BYTE*>(eid.data())};
  ENTRYLIST list = {1, &bin};
  ASSERT_EQ(contacts->CopyMessages(&list, nullptr, static_cast<IMAPIFolder*>(trash.Get()), 0, nullptr,
                                   MESSAGE_MOVE),
            S_OK);
  LPSPropValue count = nullptr;
  ASSERT_EQ(HrGetOneProp(trash.Get(), PR_CONTENT_COUNT, &count), S_OK);
  EXPECT_EQ(count->Value.l, 1);
  MAPIFreeBuffer(count);
  // The message keeps its entry id when it moves within the store: the old id still opens it, and
  // only its parent is now the trash folder.
  EXPECT_EQ(Binary(OpenMessage(eid).Get(), PR_PARENT_ENTRYID), Binary(trash.Get(), PR_ENTRYID));

  SetSetting("fault.copymessages", "1");  // the move fails once; callers then delete outright
  std::string second = AddMessage(contacts.Get(), "IPM.Contact", "Al");
  SBinary bin2 = {static_cast<ULONG>(second.size()), reinterpret_cast<BYTE*>(second.data())};
  ENTRYLIST list2 = {1, &bin2};
  EXPECT_EQ(contacts->CopyMessages(&list2, nullptr, static_cast<IMAPIFolder*>(trash.Get()), 0, nullptr,
                                   MESSAGE_MOVE),
            MAPI_E_CALL_FAILED);
  // The same call now works, which shows that the one counted failure is used up and that the
  // failed move left the message in its folder.
  EXPECT_EQ(contacts->CopyMessages(&list2, nullptr, static_cast<IMAPIFolder*>(trash.Get()), 0, nullptr,
                                   MESSAGE_MOVE),
            S_OK);
}

TEST_F(MapiTest, CountedDeleteFaultFailsOnlyTheNextDeletes) {
  ComPtr<IMAPIFolder> notes = MapiFolder(kFolderNotes);
  std::string eid = AddMessage(notes.Get(), "IPM.StickyNote", "Parking");
  SBinary bin = {static_cast<ULONG>(eid.size()), reinterpret_cast<BYTE*>(eid.data())};
  ENTRYLIST list = {1, &bin};
  // The setting holds a count: with 1 the next delete fails and the one after it goes through.
  SetSetting("fault.deletemessages", "1");
  EXPECT_EQ(notes->DeleteMessages(&list, 0, nullptr, 0), MAPI_E_CALL_FAILED);
  EXPECT_TRUE(OpenMessage(eid));  // still there
  EXPECT_EQ(notes->DeleteMessages(&list, 0, nullptr, 0), S_OK);
}

TEST_F(MapiTest, ExceptionAttachmentsWithEmbeddedMessages) {
  ComPtr<IMAPIFolder> calendar = MapiFolder(kFolderCalendar);
  std::string eid = AddMessage(calendar.Get(), "IPM.Appointment", "series");
  ComPtr<IMessage> m = OpenMessage(eid, MAPI_MODIFY);
  const int64_t days[] = {3, 1, 2};  // created out of order: the table sorts by start
  for (int64_t day : days) {
    ULONG num = 0;
    ComPtr<IAttach> a;
    ASSERT_EQ(m->CreateAttach(nullptr, 0, &num, a.Out()), S_OK);
    // FILETIME counts steps of 100 ns, and 864000000000 of them make one day. Day 3 thus lies
    // 2592000000000 ticks after the base, and the three starts are whole days apart.
    int64_t ticks = 130000000000000000LL + day * 864000000000LL;
    SPropValue start;
    start.ulPropTag = PR_EXCEPTION_STARTTIME;
    // FILETIME keeps its low half first, so the order of the two casts matters.
    start.Value.ft = {static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    ASSERT_EQ(a->SetProps(1, &start, nullptr), S_OK);
    SPropValue method;
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.l = ATTACH_EMBEDDED_MSG;
    ASSERT_EQ(a->SetProps(1, &method, nullptr), S_OK);
    ComPtr<IUnknown> inner;
    // MAPI_CREATE makes the embedded message, as a new attachment has none yet. The read loop
    // further down opens the same property with no flags.
    ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY, inner.Out()),
              S_OK);
    auto* embedded = static_cast<IMessage*>(inner.Get());
    std::string subject = "day " + std::to_string(day);
    SPropValue v[2];
    v[0].ulPropTag = PR_MESSAGE_CLASS;
    v[0].Value.lpszA = const_cast<char*>("IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}");
    v[1].ulPropTag = PR_SUBJECT;
    v[1].Value.lpszA = subject.data();
    ASSERT_EQ(embedded->SetProps(2, v, nullptr), S_OK);
    // Saves go from the inside out: the embedded message, then its attachment, then the
    // appointment after the loop. Each level becomes part of its parent only when the parent is
    // saved, so leaving one out would lose the data below it.
    ASSERT_EQ(embedded->SaveChanges(0), S_OK);
    ASSERT_EQ(a->SaveChanges(0), S_OK);
  }
  ASSERT_EQ(m->SaveChanges(0), S_OK);

  ComPtr<IMessage> read = OpenMessage(eid);
  ComPtr<IMAPITable> table;
  ASSERT_EQ(read->GetAttachmentTable(0, table.Out()), S_OK);
  SizedSPropTagArray<2> cols = {2, {PR_ATTACH_NUM, PR_EXCEPTION_STARTTIME}};
  table->SetColumns(cols, 0);
  SSortOrderSet order = {1, 0, 0, {{PR_EXCEPTION_STARTTIME, TABLE_SORT_ASCEND}}};
  table->SortTable(&order, 0);
  table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  std::vector<std::string> subjects;
  std::vector<ULONG> nums;
  // Reads one row per pass, which leaves the cursor on the next, and stops at the first empty row
  // set. That set is freed as well before the loop ends.
  for (;;) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    if (rows->cRows == 0) {
      FreeProws(rows);
      break;
    }
    ULONG num = static_cast<ULONG>(rows->aRow[0].lpProps[0].Value.l);
    nums.push_back(num);
    FreeProws(rows);
    ComPtr<IAttach> a;
    // The attachment is opened by the number from its row, not by the row's position, since
    // sorting has changed the order.
    ASSERT_EQ(read->OpenAttach(num, nullptr, 0, a.Out()), S_OK);
    ComPtr<IUnknown> inner;
    ASSERT_EQ(a->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, inner.Out()), S_OK);
    LPSPropValue s = nullptr;
    ASSERT_EQ(HrGetOneProp(static_cast<IMessage*>(inner.Get()), PR_SUBJECT, &s), S_OK);
    subjects.push_back(s->Value.lpszA);
    MAPIFreeBuffer(s);
  }
  // Created as 3, 1, 2 and listed as 1, 2, 3, so the order comes from the sort on the start time.
  EXPECT_EQ(subjects, (std::vector<std::string>{"day 1", "day 2", "day 3"}));
  // nums was filled in sorted order, so nums[0] is the number of "day 1". The message is not saved
  // after this, yet the newly opened one below must already show two attachments.
  ASSERT_EQ(m->DeleteAttach(nums[0], 0, nullptr, 0), S_OK);
  ComPtr<IMAPITable> after;
  OpenMessage(eid)->GetAttachmentTable(0, after.Out());
  ULONG count = 0;
  after->GetRowCount(0, &count);
  EXPECT_EQ(count, 2u);
  // The embedded messages never show in the folder.
  ComPtr<IMAPITable> contents;
  calendar->GetContentsTable(0, contents.Out());
  contents->GetRowCount(0, &count);
  EXPECT_EQ(count, 1u);
}

TEST_F(MapiTest, RecipientTableRestrictedByType) {
  ComPtr<IMAPIFolder> calendar = MapiFolder(kFolderCalendar);
  ComPtr<IMessage> m = OpenMessage(AddMessage(calendar.Get(), "IPM.Appointment", "meet"), MAPI_MODIFY);
  const struct {
    const char* name;
    ULONG type;
  } people[] = {{"Ann", MAPI_TO}, {"Bob", MAPI_CC}, {"Cy", MAPI_TO}};
  void* base = nullptr;
  // An address list and a row set have the same layout, so the row set's size formula gives the
  // right size for three entries.
  MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(3)), &base);
  auto* list = static_cast<ADRLIST*>(base);
  list->cRows = 3;
  for (int k = 0; k < 3; ++k) {
    void* p = nullptr;
    // Each entry's property array needs its own allocation, because FreePadrlist frees these
    // arrays one by one before the list. The names point to literals and are not freed with them.
    MAPIAllocateBuffer(sizeof(SPropValue) * 2, &p);
    auto* v = static_cast<SPropValue*>(p);
    v[0].ulPropTag = PR_DISPLAY_NAME;
    v[0].Value.lpszA = const_cast<char*>(people[k].name);
    v[1].ulPropTag = PR_RECIPIENT_TYPE;
    v[1].Value.l = static_cast<int32_t>(people[k].type);
    list->aRow[k] = {0, 2, v};
  }
  // Flags of 0 replace the whole recipient list with this one instead of adding to it.
  ASSERT_EQ(m->ModifyRecipients(0, list), S_OK);
  // The list is freed before the save, so the message must hold its own copy of the recipients by
  // now.
  FreePadrlist(list);
  ASSERT_EQ(m->SaveChanges(0), S_OK);

  ComPtr<IMAPITable> table;
  ASSERT_EQ(m->GetRecipientTable(0, table.Out()), S_OK);
  SizedSPropTagArray<2> cols = {2, {PR_DISPLAY_NAME, PR_EMAIL_ADDRESS}};
  table->SetColumns(cols, 0);
  SPropValue to;
  to.ulPropTag = PR_RECIPIENT_TYPE;
  to.Value.l = MAPI_TO;
  SRestriction r;
  r.rt = RES_PROPERTY;
  r.res.resProperty = {RELOP_EQ, PR_RECIPIENT_TYPE, &to};
  table->Restrict(&r, 0);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  // Of the three people Ann and Cy are MAPI_TO, so Bob's row drops out and the second row is Cy.
  ASSERT_EQ(rows->cRows, 2u);
  EXPECT_STREQ(rows->aRow[1].lpProps[0].Value.lpszA, "Cy");
  EXPECT_EQ(PROP_TYPE(rows->aRow[1].lpProps[1].ulPropTag), PT_ERROR);  // no address: not a text
  FreeProws(rows);
}

TEST_F(MapiTest, LargeValuesGoThroughAStreamWhenGetPropsRefusesThem) {
  ComPtr<IMAPIFolder> notes = MapiFolder(kFolderNotes);
  ComPtr<IMessage> m = OpenMessage(AddMessage(notes.Get(), "IPM.StickyNote", "big"), MAPI_MODIFY);
  std::string body(10000, 'x');
  // A different last character makes a read that stops short or repeats an earlier part show up in
  // the comparison.
  body[9999] = 'y';
  SPropValue v;
  v.ulPropTag = PR_BODY;
  v.Value.lpszA = body.data();
  ASSERT_EQ(m->SetProps(1, &v, nullptr), S_OK);
  ASSERT_EQ(m->SaveChanges(0), S_OK);
  // Set after the body has been stored, so that only reading is affected: 10000 characters are
  // over the limit of 4096.
  SetSetting("fault.getprops_limit", "4096");

  LPSPropValue got = nullptr;
  EXPECT_EQ(HrGetOneProp(m.Get(), PR_BODY, &got), MAPI_E_NOT_ENOUGH_MEMORY);
  ComPtr<IUnknown> unk;
  ASSERT_EQ(m->OpenProperty(PR_BODY, &IID_IStream, 0, 0, unk.Out()), S_OK);
  auto* stream = static_cast<IStream*>(unk.Get());
  ULARGE_INTEGER size;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // Moving by zero from the end returns the end position, which is the length. It is 10000, so the
  // stream does not count a terminating zero.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_END, &size), S_OK);
  EXPECT_EQ(size.QuadPart, 10000u);
  // The seek above left the stream at its end, where a read would return no data.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string read(10000, '\0');
  ULONG n = 0;
  ASSERT_EQ(stream->Read(read.data(), 10000, &n), S_OK);
  EXPECT_EQ(read, body);
}

TEST_F(MapiTest, FaultSwitchesReachTheCallers) {
  SetSetting("fault.openmsgstore", "0x8004011D");
  // The context travels separately from the error code: the failing call returns only the code,
  // and the caller gets this number through GetLastError.
  SetSetting("fault.openmsgstore.context", "0x100D0201");
  std::string eid = MakeEntryId(store_.uid, 0, 0);
  ComPtr<IMsgStore> store;
  EXPECT_EQ(
      session_->OpenMsgStore(0, static_cast<ULONG>(eid.size()), reinterpret_cast<const BYTE*>(eid.data()),
                             nullptr, MDB_WRITE, store.Out()),
      MAPI_E_FAILONEPROVIDER);
  LPMAPIERROR error = nullptr;
  ASSERT_EQ(session_->GetLastError(MAPI_E_FAILONEPROVIDER, 0, &error), S_OK);
  EXPECT_EQ(error->ulContext, MAPI_CONTEXT_PST_OMI);
  MAPIFreeBuffer(error);
  // This fault is not tied to one store, so it has to go before the fixture's store can open
  // below.
  RemoveSetting("fault.openmsgstore");

  // A fault named by one store's entry id fails that store only; the others open.
  StoreInfo other;
  StoreInfo request;
  request.profile = store_.profile;
  request.displayName = "Delegate - Al";
  request.kind = kDelegate;
  ASSERT_EQ(CreateStore(request, &other), S_OK);
  std::string otherId = MakeEntryId(other.uid, 0, 0);
  // The setting's name ends in the hex text of the entry id, so the caller must open the store
  // with these same bytes for the fault to apply.
  SetSetting("fault.openmsgstore." + HexText(otherId), "0x8004011D");
  EXPECT_EQ(
      session_->OpenMsgStore(0, static_cast<ULONG>(otherId.size()),
                             reinterpret_cast<const BYTE*>(otherId.data()), nullptr, MDB_WRITE, store.Out()),
      MAPI_E_FAILONEPROVIDER);
  // Run while the other store's fault is still set, to show that it does not spread.
  EXPECT_EQ(
      session_->OpenMsgStore(0, static_cast<ULONG>(eid.size()), reinterpret_cast<const BYTE*>(eid.data()),
                             nullptr, MDB_WRITE, store.Out()),
      S_OK);

  SetSetting("fault.savechanges", "1");
  ComPtr<IMAPIFolder> notes = MapiFolder(kFolderNotes);
  ComPtr<IMessage> m;
  notes->CreateMessage(nullptr, 0, m.Out());
  EXPECT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_CALL_FAILED);
  EXPECT_EQ(m->SaveChanges(KEEP_OPEN_READWRITE), S_OK);  // only the first save fails

  // This setting holds an error code, unlike the count used for the save above, and the caller
  // gets that code back as it is: 0x80004005 is E_FAIL.
  SetSetting("fault.getidsfromnames", "0x80004005");
  GUID set = PropertySetOfLid(0x8B00);
  MAPINAMEID name{&set, MNID_ID, {0x8B00}};
  LPMAPINAMEID names[1] = {&name};
  LPSPropTagArray tags = nullptr;
  // MAPI_CREATE would otherwise let the name be added, so the failure comes from the setting and
  // not from an unknown name.
  EXPECT_EQ(notes->GetIDsFromNames(1, names, MAPI_CREATE, &tags), E_FAIL);
}

}  // namespace
}  // namespace qm::mail::testing
