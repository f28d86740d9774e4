// Contacts through the item half against the simulated mail client: a record put and read back
// under each way of writing e-mail addresses (automation, MAPI with Check Names, the resolve list),
// every mapped field with its conversions; filing new contacts; the name parts an update clears;
// deletes; unknown ids; birthdays in zones either side of UTC; the contact item's own accessors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/resolve_email.h"
#include "platform/crt/test_zones.h"
#include "samplugins/desktopstore/items/item_fixture.h"
#include "samplugins/desktopstore/items/ol_datetime.h"

namespace qm::testing {
namespace {

// Text fields and the value each is offered; "back" is what the get sends when it differs.
struct TextCase {
  // Def() turns this key into the field number and sub index that a record is offered and searched
  // by.
  uint16_t key;
  std::string value;
  // Empty means the value returns unchanged, so a case cannot ask for a filled field to come back
  // empty.
  std::string back;
};

// The put and the checks after the get both read this table, so a key added here is offered and
// verified without further edits. The values need to stay valid under every address mode, since
// the round-trip test runs the whole table once per mode.
std::vector<TextCase> TextCases() {
  // A 0xDF byte that opens a name comes back as B, while the one inside the street-like word at
  // key 10 is kept. That literal is split before its e because a hex escape swallows every hex
  // digit after it; the o in the first name is no hex digit, so no split is needed there.
  std::vector<TextCase> cases = {
      {7, "Dr.", ""},
      {8, "\xDFob", "Bob"},
      {9, "Q", ""},
      {10,
       "Stra\xDF"
       "e",
       ""},
      {100, "Jr.", ""},
      {54, "Acme\xAE", ""},
      {12, "1 Home St", ""},
      {15, "Hometown", ""},
      {16, "HS", ""},
      {17, "11111", ""},
      {18, "usa", "USA"},
      {20, "2 Work Ave", ""},
      {23, "Worktown", ""},
      {24, "WS", ""},
      {25, "22222", ""},
      {26, "UNITED STATES OF AMERICA", "USA"},
      {28, "3 Other Rd", ""},
      {31, "Othertown", ""},
      {32, "OS", ""},
      {33, "33333", ""},
      {34, "France", ""},
      {56, "Call back\r\n\r\n", "Call back"},
      {58, "Room 5", ""},
      {59, "Headquarters", ""},
      {79, "PO 1", ""},
      {210, "PO 2", ""},
  };
  // The mailing address: business (selection 2), sent back from the business address.
  const char* mailing[] = {"2 Work Ave", "Worktown", "WS", "22222", "usa"};
  // Keys 195 to 199 repeat the business values of keys 20 and 23 to 26, because both describe one
  // stored address. Only the country is spelled differently: key 26 offers the long form and key
  // 199 offers "usa", and both must return as "USA".
  for (int i = 0; i < 5; ++i) cases.push_back({uint16_t(195 + i), mailing[i], i == 4 ? "USA" : ""});
  // The key is part of the value, for example "555-36" for key 36, so two fields stored in each
  // other's place fail the comparison.
  for (uint16_t key : {35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53})
    cases.push_back({key, "555-" + std::to_string(key), ""});
  // Same scheme as the numbers above: key 55 carries "t55", which no other key offers.
  for (uint16_t key : {55, 57, 60, 61, 62, 63,  64,  66,  67,  70,  71,  72,  74, 75,
                       76, 80, 81, 82, 83, 203, 204, 205, 206, 207, 208, 209, 211})
    cases.push_back({key, "t" + std::to_string(key), ""});
  return cases;
}

// Adds contact-specific offers and calls to the item fixture, which supplies the sam object, the
// record double and the key recorder used throughout.
class ContactTest : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    // The base set-up has to run first; this then points the fixture at the contacts folder.
    Bind(mail::kFolderContacts);
  }
  // Offers every mapped field but the e-mail slots.
  void OfferContact() {
    for (const TextCase& c : TextCases()) OfferText(c.key, c.value);
    // Four little-endian bytes holding 2, the business selection. It has to agree with the mailing
    // rows of TextCases(), which repeat the business address.
    OfferBytes(202, kSamLong, {2, 0, 0, 0});
    OfferDate(68, 1970, 5, 17);
    OfferDate(69, 2000, 2, 29);
    // A list travels as zero-terminated strings with one more zero at the end, here "Ann" and "Bo"
    // in 8 bytes.
    OfferBytes(73, kSamBinary, {'A', 'n', 'n', 0, 'B', 'o', 0, 0});
    OfferBytes(78, kSamBinary, {'W', 'o', 'r', 'k', 0, 'G', 'o', 'l', 'f', 0, 0});
    // The label is taken from the object rather than spelled out, so the test does not depend on
    // its wording.
    OfferText(77, sam.GenderLabel(1));
    OfferBytes(101, kSamFlag, {1});
  }
  // Puts the record as a new contact; its entry id.
  std::string PutNew() {
    // Action 1 creates a contact, 2 updates the one named by key 84, and 3 deletes it.
    record.put.action = 1;
    EXPECT_EQ(sam.PutContactRecord(&record.put), 0);
    // Holds only if the list of new ids was empty before the put, so a test that creates several
    // contacts with this record must clear it in between.
    EXPECT_EQ(record.newIds.size(), 1u);
    // EXPECT does not stop the test, so this guard keeps back() from being called on an empty
    // list. Callers can detect the failure by the empty id.
    if (record.newIds.empty()) return "";
    const auto& data = record.newIds.back().data;
    return std::string(data.begin(), data.end());
  }
  // Earlier output is dropped first, so that later checks see this get alone. SBinary wants a
  // writable pointer, hence the local copy, which lives until the call returns.
  int16_t Get(const std::string& entryId) {
    record.sent.clear();
    std::string bytes = entryId;
    SBinary id{ULONG(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    return sam.GetContactRecord(&record.get, &id);
  }
  // The simulated client keeps this count in a setting that is not reset here, so tests compare
  // the difference across a call rather than the value itself.
  int64_t CheckNamesRuns() { return mail::SettingInt("client.checknames_count", 0); }
};

// All modes run on one fixture, so each pass resets the options, the recorded calls and the new
// ids before it puts a contact of its own.
TEST_F(ContactTest, RecordsComeBackUnderEveryWayOfWritingAddresses) {
  const struct {
    const char* name;
    uint32_t emailMode;
    bool oldClient, disableCheckNames, resolveLater;
    // Check Names is expected only for the old client with the feature enabled, and a resolve list
    // entry only when resolving is postponed.
    bool checkNames, listed;  // expected
  } kCases[] = {
      {"automation, prefix mode", 1, false, false, false, false, false},
      {"automation, SMTP mode", 0, false, false, false, false, false},
      {"old client: MAPI and Check Names", 0, true, false, false, true, false},
      {"old client, Check Names disabled", 1, true, true, false, false, false},
      {"resolve later", 0, false, false, true, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sam.m_contactOptions = ContactOptions{};
    sam.m_contactOptions.emailMode = c.emailMode;
    sam.m_contactOptions.oldClient = c.oldClient;
    sam.m_contactOptions.resolveLater = c.resolveLater;
    sam.m_contactOptions.resolveListPath = "C:\\QMR_Email.dat";
    sam.m_disableCheckNames = c.disableCheckNames;
    keys.calls.clear();
    record.newIds.clear();
    OfferContact();
    const bool prefix = c.emailMode == 1;
    // In prefix mode the address carries its own type in front, so a non-SMTP address can be
    // offered; otherwise a plain SMTP address is used.
    OfferText(85, prefix ? "EX:/o=Org/cn=ann" : "ann@example.com");
    OfferText(88, "Ann");
    OfferText(90, "bob@example.org");
    OfferText(93, "Bob");
    const int64_t runs = CheckNamesRuns();
    const std::string id = PutNew();
    ASSERT_FALSE(id.empty());

    // One run covers the contact, although two addresses were offered.
    EXPECT_EQ(CheckNamesRuns() - runs, c.checkNames ? 1 : 0);
    ASSERT_FALSE(keys.calls.empty());
    // Checked before the get, which appends a "sent" call of its own and would become the last
    // entry.
    EXPECT_EQ(keys.calls.back().kind, "update");
    EXPECT_EQ(keys.calls.back().entryId, Hex(id));
    EXPECT_EQ(keys.calls.size(), c.checkNames ? 2u : 1u);  // again after the Check Names save
    // The list is not emptied between passes. The exact count of 1 works because the postponed
    // case comes last and is the only one that adds an entry.
    EXPECT_EQ(sam.m_resolveList.GetCount(), c.listed ? 1 : 0);
    if (c.listed) {
      const CResolveEmail* entry = sam.m_resolveList.GetAt(0);
      EXPECT_EQ(entry->m_textA, Hex(id));
      // Last name, first name and company joined by commas, as they were offered: the first name
      // still starts with 0xDF here, although the get returns it as "Bob".
      EXPECT_EQ(entry->m_textB,
                "Stra\xDF"
                "e,\xDF"
                "ob,Acme\xAE");
      EXPECT_EQ(entry->m_numberA, 0u);
      EXPECT_EQ(entry->m_numberB, 2u);
    }

    ASSERT_EQ(Get(id), 0);
    for (const TextCase& t : TextCases())
      EXPECT_EQ(SentText(t.key), t.back.empty() ? t.value : t.back) << t.key;
    // The explicit length matters in these comparisons, because a string built from the bare
    // literal would end at its first zero byte.
    EXPECT_EQ(SentBytes(202), std::string("\x02\0\0\0", 4));
    // A date is three little-endian 16-bit numbers: 0x07B2 is 1970, then month 5, then 0x11 for
    // day 17. The next line reads the same way as 2000, 2 and 29.
    EXPECT_EQ(SentBytes(68), std::string("\xB2\x07\x05\0\x11\0", 6));
    EXPECT_EQ(SentBytes(69), std::string("\xD0\x07\x02\0\x1D\0", 6));
    EXPECT_EQ(SentBytes(73), std::string("Ann\0Bo\0\0", 8));
    EXPECT_EQ(SentBytes(78), std::string("Work\0Golf\0\0", 11));
    EXPECT_EQ(SentText(77), sam.GenderLabel(1));
    EXPECT_EQ(SentBytes(101), "\x01");
    EXPECT_EQ(SentBytes(84), id);
    // c_str() makes the comparison stop at the first zero, so the expected text is the single byte
    // 0x02.
    EXPECT_EQ(SentText(416), std::string("\x02\0\0\0", 4).c_str());
    EXPECT_EQ(SentBytes(441), std::string("\x0F\0\0\0", 4));
    if (prefix) {
      EXPECT_EQ(SentText(85), "EX:/o=Org/cn=ann");
      // The type is sent in its own field as well, while the address keeps its prefix. The second
      // address was offered without one and is reported as SMTP.
      EXPECT_EQ(SentText(86), "EX");
      EXPECT_EQ(SentText(90), "bob@example.org");
      EXPECT_EQ(SentText(91), "SMTP");
      // Key 87 is left out in prefix mode; in SMTP mode it arrives as a two-byte 1.
      EXPECT_EQ(SentFor(87).size(), 0u);
    } else {
      EXPECT_EQ(SentText(85), "ann@example.com");
      EXPECT_EQ(SentText(90), "bob@example.org");
      EXPECT_EQ(SentText(86), "SMTP");
      EXPECT_EQ(SentBytes(87), std::string("\x01\0", 2));
    }
    if (c.oldClient || c.resolveLater) {
      EXPECT_EQ(SentText(88), "Ann");
      EXPECT_EQ(SentText(93), "Bob");
    }
    EXPECT_EQ(keys.calls.back().kind, "sent");
    EXPECT_EQ(SentFor(95).size(), 0u);  // slot 3 has no address type
  }

  // The list goes to its file at the end, read back by the foundation.
  sam.FlushResolveEmailList();
  // Flushing writes the entries to the path set in the options and empties the list in memory, so
  // the file has to hold the one entry afterwards.
  EXPECT_EQ(sam.m_resolveList.GetCount(), 0);
  CResolveEmailFile file;
  ASSERT_EQ(file.ReadFromFile("C:\\QMR_Email.dat"), 0);
  EXPECT_EQ(file.GetCount(), 1);
}

TEST_F(ContactTest, NonSmtpAddressesGoOutAsThePlaceholderInPartialMode) {
  // Prefix mode is needed for the put so that the EX address gets stored; the switch to mode 0
  // afterwards is what makes the get answer with the placeholder.
  sam.m_contactOptions.emailMode = 1;
  OfferText(10, "Doe");
  OfferText(85, "EX:/o=Org/cn=doe");
  const std::string id = PutNew();
  sam.m_contactOptions.emailMode = 0;
  ASSERT_EQ(Get(id), 0);
  EXPECT_EQ(SentText(85), sam.m_reservedLabel);
  EXPECT_EQ(SentText(88), sam.m_reservedLabel);
  EXPECT_EQ(SentText(86), "SMTP");
  // Without this check, an empty placeholder would let the comparisons above pass on empty fields.
  EXPECT_FALSE(sam.m_reservedLabel.empty());
  // In SMTP mode the placeholder coming back is never written over the stored address.
  record.put.action = 2;
  OfferId(84, id);
  OfferText(85, sam.m_reservedLabel, 1);
  ASSERT_EQ(sam.PutContactRecord(&record.put), 0);
  // Back to prefix mode, since SMTP mode would show the placeholder whether or not the stored
  // address had survived.
  sam.m_contactOptions.emailMode = 1;
  ASSERT_EQ(Get(id), 0);
  EXPECT_EQ(SentText(85), "EX:/o=Org/cn=doe");
}

TEST_F(ContactTest, NewContactsAreFiledByTheOrder) {
  // Each row gives an order, the name parts, and the expected kind and text. Missing parts take
  // their punctuation with them: order 5 without a last name gives "Acme (Jo)", not "Acme (, Jo)".
  // Order 1 with only a last name falls back to kind 0x3001 and "Doe". With no parts at all, or
  // with the unknown order 9, the result is kind 0 and no text.
  const struct {
    uint32_t order;
    const char *last, *first, *company;
    int32_t kind;
    const char* text;
  } kCases[] = {
      {1, "Doe", "Jo", "Acme", 0x8017, "Doe, Jo"},
      {5, "Doe", "Jo", "Acme", 0x8018, "Acme (Doe, Jo)"},
      {4, "Doe", "Jo", "Acme", 0x8019, "Doe, Jo (Acme)"},
      {2, "Doe", "Jo", "Acme", 0x3001, "Jo Doe"},
      {5, "", "Jo", "Acme", 0x8018, "Acme (Jo)"},
      {0, "", "", "Acme", 0x3A16, "Acme"},
      {3, "Doe", "Jo", "Acme", 0x3A16, "Acme"},
      {1, "Doe", "", "", 0x3001, "Doe"},
      {0, "", "", "", 0, ""},
      {9, "Doe", "Jo", "Acme", 0, ""},
  };
  for (const auto& c : kCases) {
    const FileAsChoice choice = ChooseFileAs(c.order, c.last, c.first, c.company);
    EXPECT_EQ(choice.kind, c.kind) << c.order << c.last << c.first << c.company;
    EXPECT_EQ(choice.text, c.text);
  }
  // Through a put: FileAs through automation, the kind through MAPI.
  sam.m_contactOptions.fileAsOrder = 5;
  sam.m_contactOptions.journalNew = 1;
  OfferText(10, "Doe");
  OfferText(8, "Jo");
  OfferText(54, "Acme");
  const std::string id = PutNew();
  ComPtr<IDispatch> item = Obj(ns_.Get(), "GetItemFromID", {mail::VarText(Hex(id))});
  EXPECT_EQ(Text(item.Get(), "FileAs"), "Acme (Doe, Jo)");
  // Automation represents a true boolean as -1.
  EXPECT_EQ(Long(item.Get(), "Journal"), -1);
  EXPECT_EQ(Text(item.Get(), "LastName"), "Doe");
  EXPECT_EQ(Text(item.Get(), "CompanyName"), "Acme");
  ComPtr<IMessage> message = OpenMessage(id);
  SPropValue* kind = nullptr;
  // HrGetOneProp allocates the value, so it must be freed below. The assertion stops the test
  // before a failed read is dereferenced.
  ASSERT_EQ(HrGetOneProp(message.Get(), Named(message.Get(), 0x8006, PT_LONG), &kind), S_OK);
  EXPECT_EQ(kind->Value.l, 0x8018);
  MAPIFreeBuffer(kind);
}

// A save the mail store refuses fails the put: the contact keeps what it had, and a new contact is
// not left behind empty.
TEST_F(ContactTest, ARefusedSaveFailsThePutAndChangesNothing) {
  OfferText(10, "Doe");
  OfferText(54, "Kept Co");
  const std::string id = PutNew();
  // Neither refused put may report to the key recorder, so this count has to be the same at the
  // end.
  const size_t told = keys.calls.size();
  // Reads the folder's count afresh on each call, which allows a comparison before and after the
  // failures.
  auto contacts = [&] {
    return Long(Obj(DefaultFolder(mail::kFolderContacts).Get(), "Items").Get(), "Count");
  };
  const int32_t count = contacts();
  auto offer = [&](RecordDouble& r, uint16_t key, const std::string& text) {
    const faeFieldDef def = Def(key);
    r.OfferText(def.fieldNumber, def.subIndex, text);
  };
  {
    RecordDouble change;
    change.Attach(&sam);
    change.put.action = 2;
    const faeFieldDef def = Def(84);
    change.Offer(def.fieldNumber, def.subIndex, kSamUniqueId, std::vector<uint8_t>(id.begin(), id.end()));
    offer(change, 54, "Changed Co");
    // The setting's value selects which save fails: with 1 it is the first, and an update fails
    // there.
    mail::SetSetting(mail::kMessageSaveFault, "1");  // the contact's own save
    EXPECT_EQ(sam.PutContactRecord(&change.put), -1);
  }
  {
    RecordDouble fresh;
    fresh.Attach(&sam);
    fresh.put.action = 1;
    offer(fresh, 10, "Roe");
    // With 2 the first save goes through, so the contact already exists when the second one fails.
    // The unchanged folder count below shows that it was removed again.
    mail::SetSetting(mail::kMessageSaveFault, "2");  // a new contact's first save makes it
    EXPECT_EQ(sam.PutContactRecord(&fresh.put), -1);
  }
  mail::RemoveSetting(mail::kMessageSaveFault);

  EXPECT_EQ(contacts(), count);
  EXPECT_EQ(keys.calls.size(), told);
  RecordDouble collector;
  collector.Attach(&sam);
  std::string bytes = id;
  SBinary bin{ULONG(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  ASSERT_EQ(sam.GetContactRecord(&collector.get, &bin), 0);
  const faeFieldDef company = Def(54);
  auto sent = collector.SentFor(company.fieldNumber, company.subIndex);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->Text(), "Kept Co");
}

TEST_F(ContactTest, UpdatesDeletesAndUnknownIds) {
  OfferText(7, "Dr.");
  OfferText(9, "Q");
  OfferText(100, "Jr.");
  OfferText(8, "Jo");
  OfferText(10, "Doe");
  OfferText(36, "555-1");
  const std::string id = PutNew();

  // A record without the name fields leaves the other name parts alone; one with both empty
  // clears them. The contact is updated in place.
  RecordDouble update;
  update.Attach(&sam);
  update.put.action = 2;
  auto offerId = [&](RecordDouble& r) {
    const faeFieldDef def = Def(84);
    r.Offer(def.fieldNumber, def.subIndex, kSamUniqueId, std::vector<uint8_t>(id.begin(), id.end()));
  };
  offerId(update);
  const faeFieldDef phone = Def(36);
  update.OfferText(phone.fieldNumber, phone.subIndex, "555-2");
  ASSERT_EQ(sam.PutContactRecord(&update.put), 0);
  // An update reports no new id, as the contact keeps the one it has.
  EXPECT_TRUE(update.newIds.empty());
  // The text() helper below reads through this alias, so it sees only what the update record
  // collected; the later records have to be searched directly.
  RecordDouble& collector = update;
  collector.sent.clear();
  std::string bytes = id;
  // Points into the local copy above and is reused by later gets, so that string must not change
  // or go away before the last of them.
  SBinary bin{ULONG(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  ASSERT_EQ(sam.GetContactRecord(&collector.get, &bin), 0);
  auto text = [&](uint16_t key) {
    const faeFieldDef def = Def(key);
    auto sent = collector.SentFor(def.fieldNumber, def.subIndex);
    // The marker separates a field that was not sent, or was sent more than once, from one sent as
    // empty text.
    return sent.size() == 1 ? sent[0]->Text() : std::string("<none>");
  };
  EXPECT_EQ(text(7), "Dr.");
  EXPECT_EQ(text(36), "555-2");

  RecordDouble blank;
  blank.Attach(&sam);
  blank.put.action = 2;
  offerId(blank);
  // First and last name both arrive empty, which also clears title, middle name and suffix (keys
  // 7, 9 and 100). The earlier update left both names out, and the title survived.
  for (uint16_t key : {8, 10}) {
    const faeFieldDef def = Def(key);
    blank.OfferText(def.fieldNumber, def.subIndex, "");
  }
  ASSERT_EQ(sam.PutContactRecord(&blank.put), 0);
  ASSERT_EQ(sam.GetContactRecord(&blank.get, &bin), 0);
  for (uint16_t key : {7, 9, 100}) {
    const faeFieldDef def = Def(key);
    auto sent = blank.SentFor(def.fieldNumber, def.subIndex);
    // A cleared part may be left out or sent as empty text; either is accepted.
    EXPECT_TRUE(sent.empty() || sent[0]->Text().empty()) << key;
  }

  // A delete the folder refuses keeps the archive's record; one that works moves the contact to
  // the deleted items and drops the record.
  RecordDouble gone;
  gone.Attach(&sam);
  gone.put.action = 3;
  offerId(gone);
  keys.calls.clear();
  // Both the move and the plain delete are made to fail, so neither route can remove the contact.
  // The settings stay in place, yet the second put is expected to work, so each fault applies to
  // one call.
  mail::SetSetting("fault.copymessages", "1");
  mail::SetSetting("fault.deletemessages", "1");
  // A refused delete still answers 0; the only sign of it is that no "remove" call was recorded.
  ASSERT_EQ(sam.PutContactRecord(&gone.put), 0);
  EXPECT_TRUE(keys.calls.empty());
  HRESULT hr = S_OK;
  auto store = mail::OpenStore(store_, &hr);
  const int64_t deleted = store->MetaInt("default.3");
  // Counted after the refused attempt, so the increase of one below belongs to the delete that
  // worked.
  const size_t before = store->CountChildren(deleted, mail::kMessage);
  ASSERT_EQ(sam.PutContactRecord(&gone.put), 0);
  ASSERT_EQ(keys.calls.size(), 1u);
  EXPECT_EQ(keys.calls[0].kind, "remove");
  EXPECT_EQ(store->CountChildren(deleted, mail::kMessage), before + 1);
  // The contact now in the deleted items is neither written nor read.
  RecordDouble stale;
  stale.Attach(&sam);
  stale.put.action = 2;
  offerId(stale);
  stale.OfferText(phone.fieldNumber, phone.subIndex, "555-3");
  // 501 is the answer when the id leads to no contact that can be updated, both here and for the
  // made-up id below.
  EXPECT_EQ(sam.PutContactRecord(&stale.put), 501);
  EXPECT_NE(sam.GetContactRecord(&stale.get, &bin), 0);
  EXPECT_EQ(stale.get.progress, 100);
  EXPECT_TRUE(stale.sent.empty());

  // A delete without an id does nothing; an update of an id that names no item writes nothing;
  // a get of one sends nothing and marks the record.
  RecordDouble none;
  none.Attach(&sam);
  none.put.action = 3;
  EXPECT_EQ(sam.PutContactRecord(&none.put), 0);
  none.put.action = 2;
  // Flipping bits in the last byte gives an id of the same length that is certain to differ from
  // the real one.
  const std::string bogus = id.substr(0, id.size() - 1) + char(id.back() ^ 0x55);
  const faeFieldDef def = Def(84);
  none.Offer(def.fieldNumber, def.subIndex, kSamUniqueId, std::vector<uint8_t>(bogus.begin(), bogus.end()));
  EXPECT_EQ(sam.PutContactRecord(&none.put), 501);
  EXPECT_TRUE(none.newIds.empty());
  std::string bogusBytes = bogus;
  SBinary bogusBin{ULONG(bogusBytes.size()), reinterpret_cast<BYTE*>(bogusBytes.data())};
  // Reset first, so the 100 below must come from this get.
  none.get.progress = 0;
  EXPECT_NE(sam.GetContactRecord(&none.get, &bogusBin), 0);
  EXPECT_EQ(none.get.progress, 100);
  EXPECT_TRUE(none.sent.empty());
  // A deleted record sends its unique id alone.
  sam.m_changeStatus = 3;
  // Succeeds although the contact is already in the deleted items, where the ordinary get above
  // failed for the same id.
  EXPECT_EQ(sam.GetContactRecord(&none.get, &bin), 0);
  ASSERT_EQ(none.sent.size(), 1u);
  EXPECT_EQ(none.sent[0].value.fieldNumber, def.fieldNumber);
}

TEST_F(ContactTest, BirthdaysKeepTheirDateInEveryZone) {
  // The bias is in minutes to add to local time to reach UTC, so 600 lies ten hours behind UTC and
  // -600 ten hours ahead. With -600, midnight on 29 February 2000 is 14:00 UTC on the 28th, so a
  // conversion applied in one direction only would move the birthday by a day.
  const TIME_ZONE_INFORMATION kZones[] = {testzones::Record(600, "M10", SYSTEMTIME{}, "", SYSTEMTIME{}),
                                          testzones::Record(-600, "P10", SYSTEMTIME{}, "", SYSTEMTIME{})};
  // The dates take in both sides of the automation date origin, 30 December 1899, where day
  // numbers turn negative, and a leap day.
  const uint16_t kDates[][3] = {{1899, 5, 1}, {1900, 1, 1}, {2000, 2, 29}};
  for (const TIME_ZONE_INFORMATION& zone : kZones) {
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
    // The object works from its own captured zone, so it has to be changed together with the
    // system's.
    sam.CaptureZone(zone, false);
    for (const auto& d : kDates) {
      SCOPED_TRACE(std::to_string(zone.Bias) + " " + std::to_string(d[0]));
      RecordDouble one;
      one.Attach(&sam);
      const faeFieldDef def = Def(68);
      const uint16_t date[3] = {d[0], d[1], d[2]};
      one.Offer(def.fieldNumber, def.subIndex, kSamDate,
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(date),
                                     reinterpret_cast<const uint8_t*>(date) + 6));
      // No date: never written.
      const faeFieldDef bad = Def(69);
      // The put still succeeds with this field in the record; only the invalid date is dropped,
      // and the valid birthday beside it is kept.
      const uint16_t month13[3] = {2001, 13, 1};
      one.Offer(bad.fieldNumber, bad.subIndex, kSamDate,
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(month13),
                                     reinterpret_cast<const uint8_t*>(month13) + 6));
      one.put.action = 1;
      ASSERT_EQ(sam.PutContactRecord(&one.put), 0);
      ASSERT_EQ(one.newIds.size(), 1u);
      std::string id(one.newIds[0].data.begin(), one.newIds[0].data.end());
      SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(id.data())};
      ASSERT_EQ(sam.GetContactRecord(&one.get, &bin), 0);
      auto sent = one.SentFor(def.fieldNumber, def.subIndex);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(std::string(sent[0]->data.begin(), sent[0]->data.end()),
                std::string(reinterpret_cast<const char*>(date), 6));
      EXPECT_TRUE(one.SentFor(bad.fieldNumber, bad.subIndex).empty());
    }
  }
}

TEST_F(ContactTest, ContactItemAccessorsAndCheckNames) {
  OfferText(8, "Jo");
  OfferText(58, "Room 5");
  const std::string id = PutNew();
  std::string bytes = id;
  SBinary bin{ULONG(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  COLItem* item = nullptr;
  ASSERT_EQ(folder.GetItem(&bin, &item), 0);
  auto* contact = static_cast<COLContact*>(item);
  // Null texts change nothing; empty ones write the empty string.
  EXPECT_EQ(contact->SetText(&_DContactItem::SetFirstName, nullptr), 0);
  EXPECT_EQ(contact->SetText(&_DContactItem::SetMiddleName, ""), 1);
  // A member that raises leaves only itself unchanged.
  mail::SetSetting("fault.member.ContactItem.LastName", "0x80070005");
  EXPECT_EQ(contact->SetText(&_DContactItem::SetLastName, "Doe"), 0);
  mail::RemoveSetting("fault.member.ContactItem.LastName");
  EXPECT_EQ(contact->SetText(&_DContactItem::SetJobTitle, "Chief"), 1);
  EXPECT_EQ(contact->Save(), 1);
  const char* text = nullptr;
  ASSERT_EQ(contact->GetText(1, &text), 1);
  EXPECT_STREQ(text, "Jo");
  ASSERT_EQ(contact->GetText(55, &text), 1);
  EXPECT_STREQ(text, "Room 5");
  // An index with no text to give returns 0 and sets the pointer to null, so the previous result
  // is not left in it. A null output pointer also returns 0.
  EXPECT_EQ(contact->GetText(3, &text), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(contact->GetText(0, nullptr), 0);
  const int64_t runs = CheckNamesRuns();
  EXPECT_EQ(contact->CheckNames(), S_OK);
  EXPECT_EQ(CheckNamesRuns(), runs + 1);
  // A menu without the command: the run stops there, and still answers S_OK.
  mail::SetSetting("fault.member.CommandBar.Controls", "0x80020003");
  EXPECT_EQ(contact->CheckNames(), S_OK);
  // The count stays where it was because the run ended before reaching the command.
  EXPECT_EQ(CheckNamesRuns(), runs + 1);
  mail::RemoveSetting("fault.member.CommandBar.Controls");
  // The command or the inspector's closing save failing is the caller's to hear of, through the
  // contact and through the resolver alike.
  for (const char* fault : {"fault.member.CommandBarControl.Execute", "fault.member.Inspector.Close"}) {
    // This value is E_FAIL, and the caller is expected to receive the same code unchanged.
    mail::SetSetting(fault, "0x80004005");
    EXPECT_EQ(contact->CheckNames(), E_FAIL) << fault;
    // The wrapper built on the next line releases the pointer when it goes out of scope, so it
    // needs a reference of its own. Without this, the contact would lose the one it still uses.
    contact->AutoItem()->m_lpDispatch->AddRef();
    _DContactItem bare(contact->AutoItem()->m_lpDispatch);
    EXPECT_EQ(CAddressResolver().HRResolveItem(&bare), E_FAIL) << fault;
    mail::RemoveSetting(fault);
  }
  // The automation object is released before the item that holds it is deleted; GetItem left both
  // steps to the caller.
  contact->Release();
  delete item;

  // The resolver over the folder runs Check Names once per contact; an empty folder is E_FAIL.
  CAddressResolver resolver;
  // Detach passes the reference on to the wrapper, which then releases it.
  Items items(Obj(DefaultFolder(mail::kFolderContacts).Get(), "Items").Detach());
  const int64_t before = CheckNamesRuns();
  EXPECT_EQ(resolver.ResolveFolderItems(&items), S_OK);
  EXPECT_EQ(CheckNamesRuns(), before + items.GetCount());
  mail::SetSetting("fault.member.Inspector.Close", "0x80004005");
  // One contact that fails is enough to make the result for the whole folder E_FAIL.
  EXPECT_EQ(resolver.ResolveFolderItems(&items), E_FAIL);
  mail::RemoveSetting("fault.member.Inspector.Close");
  // This test puts nothing into the notes folder, which therefore serves as the empty one.
  Items empty(Obj(DefaultFolder(mail::kFolderNotes).Get(), "Items").Detach());
  EXPECT_EQ(resolver.ResolveFolderItems(&empty), E_FAIL);
  EXPECT_EQ(resolver.HRResolveItem(nullptr), E_FAIL);
}

}  // namespace
}  // namespace qm::testing
