// The Address Book conduit against the real desktop store module: a demo machine (the product
// installed, the mail client's default store with a contact, the handheld with an address, the
// demo user's Address Book configured and Pellory registered), then HotSync.exe; the handheld
// address reaches the contacts folder and the contact reaches the handheld.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "foundation/control_file.h"
#include "foundation/map_file.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/member_map.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_process.h"

namespace qm::testing {
namespace {

std::string Tool(const std::string& name, const std::string& args);

class AddressVantryTest : public DemoMachineTest {
 protected:
  // A HotSync without edits leaves the handheld's addresses as they are.
  void ExpectIdleHotSyncLeavesTheHandheld() {
    const std::string handheld = Tool("qm-handheld", "show AddressDB");
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(Tool("qm-handheld", "show AddressDB"), handheld);
  }
};

TEST_F(AddressVantryTest, AddressesCrossBothWays) {
  const std::set<std::string> handheldBefore = HandheldNames(), contactsBefore = Contacts();
  ASSERT_FALSE(handheldBefore.empty());
  ASSERT_FALSE(contactsBefore.empty());
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_NE(summary_.find("QMR Address Book"), std::string::npos) << summary_;
  EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
  const std::set<std::string> handheld = HandheldNames(), contacts = Contacts();
  for (const std::string& name : contactsBefore) EXPECT_TRUE(handheld.count(name)) << name;
  for (const std::string& name : handheldBefore) EXPECT_TRUE(contacts.count(name)) << name;

  // A HotSync without changes changes neither side.
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(HandheldNames(), handheld);
  EXPECT_EQ(Contacts(), contacts);
}

// The mail client's and the handheld's own tools, as a person uses them on this machine.
std::string Tool(const std::string& name, const std::string& args) {
  std::string out;
  FILE* p = popen(("'" + BuiltFile(name) + "' " + args + " 2>&1").c_str(), "r");
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A contact that holds a mailing address of its own without a selected address set keeps it when
// the handheld changes another field: only a record that brings a mailing address chooses a set,
// which the mail client copies over the mailing address. An address typed on the handheld goes
// to the business set, as for any contact without a selection.
TEST_F(AddressVantryTest, OwnMailingAddressSurvivesAHandheldEditOfAnotherField) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  const std::string added = Tool("qm-mail",
                                 "add contact FirstName=Mo LastName=Mail 'MailingAddressStreet=3 Mail St' "
                                 "MailingAddressCity=Mailtown");
  std::string entry;
  std::istringstream rows(Tool("qm-mail", "items contacts"));
  for (std::string row; std::getline(rows, row);)
    if (row.find("Mo Mail") != std::string::npos) entry = row.substr(0, row.find(' '));
  ASSERT_FALSE(entry.empty()) << added;
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string id = Tool("qm-handheld", "find AddressDB Mail");
  ASSERT_FALSE(id.empty());
  Tool("qm-handheld", "change AddressDB " + id.substr(0, id.find('\n')) + " note=hello");
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::string shown = Tool("qm-mail", "show " + entry);
  EXPECT_NE(shown.find("\"hello\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"3 Mail St\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"Mailtown\""), std::string::npos) << shown;

  Tool("qm-handheld", "change AddressDB " + id.substr(0, id.find('\n')) + " 'address=9 Hand Rd'");
  ASSERT_EQ(HotSync(), 0) << summary_;
  shown = Tool("qm-mail", "show " + entry);
  EXPECT_NE(shown.find("(LID 0x8045)  \"9 Hand Rd\""), std::string::npos) << shown;  // business street
  EXPECT_NE(shown.find("(LID 0x8022)  2"), std::string::npos) << shown;
  mail::CloseStores();
}

// The README's own example: an e-mail address typed through the mail client's tool, with no
// address type given, reaches the handheld's e-mail field.
TEST_F(AddressVantryTest, AnAddressTypedThroughTheToolReachesTheHandheld) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  const std::string added =
      Tool("qm-mail", "add contact FirstName=Tom LastName=Moss Email1Address=tom@moss.test");
  ASSERT_EQ(HotSync(), 0) << summary_ << added;
  const std::string shown = Tool("qm-handheld", "show AddressDB");
  ASSERT_NE(shown.find("Moss"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tom@moss.test"), std::string::npos) << shown;
  mail::CloseStores();
}

// The entry id of the contact whose row in the folder's list names `name`.
std::string ContactEntry(const std::string& name) {
  std::istringstream rows(Tool("qm-mail", "items contacts"));
  for (std::string row; std::getline(rows, row);)
    if (row.find(name) != std::string::npos) return row.substr(0, row.find(' '));
  return "";
}

// Private records stay on the handheld, so each HotSync finds more records there than on the
// desktop and takes the desktop's table from the handheld again. A note whose lines the desktop
// ends with a line feed alone comes back from the handheld with CR LF: that is no change, and the
// HotSync after the one that carried the contact leaves it untouched.
TEST_F(AddressVantryTest, ATableTakenFromTheHandheldLeavesANoteEndingItsLinesWithLineFeedsAlone) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    const CPsCtrl* ctrl = user.GetCtrl(2);
    ASSERT_NE(ctrl, nullptr);
    CPsMapFile map;
    ASSERT_EQ(map.ReadMapFile(ctrl->GetMapFilePath()), 0);
    map.SetOptionWord(2, 1);
    ASSERT_EQ(map.WriteMapFile(ctrl->GetMapFilePath()), 0);
  }
  mail::CloseStores();
  Tool("qm-handheld", "add AddressDB name=Hidden --private");
  Tool("qm-mail", "add contact FirstName=Bob LastName=Lines 'Body=two\nlines'");
  const std::string entry = ContactEntry("Bob Lines");
  ASSERT_FALSE(entry.empty());
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string before = Tool("qm-mail", "show " + entry);
  ASSERT_NE(before.find("two\nlines"), std::string::npos) << before;

  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Tool("qm-mail", "show " + entry), before);
  mail::CloseStores();
}

// A contact added alike on both sides pairs whatever ends the lines of its note (the handheld's
// copy comes with CR LF, the desktop's ends them with a line feed alone): it stays the desktop's
// own item, with what the handheld does not carry.
TEST_F(AddressVantryTest, AContactAddedAlikeOnBothSidesPairsWhateverEndsItsNotesLines) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  Tool("qm-handheld", "add AddressDB name=Twin first=Tom 'note=two\\nlines'");
  Tool("qm-mail", "add contact FirstName=Tom LastName=Twin NickName=Tommy 'Body=two\nlines'");
  const std::string entry = ContactEntry("Tom Twin");
  ASSERT_FALSE(entry.empty());
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::istringstream rows(Tool("qm-mail", "items contacts"));
  int twins = 0;
  for (std::string row; std::getline(rows, row);) twins += row.find("Tom Twin") != std::string::npos;
  EXPECT_EQ(twins, 1);
  const std::string shown = Tool("qm-mail", "show " + entry);
  EXPECT_NE(shown.find("\"Tommy\""), std::string::npos) << shown;
  const std::string ids = Tool("qm-handheld", "find AddressDB Twin");
  EXPECT_EQ(ids.find('\n'), ids.rfind('\n')) << ids;
  mail::CloseStores();
}

// A handheld edit whose second half (the values the store module writes through MAPI after the
// automation save: here the category) cannot be saved even on the retry fails the HotSync and
// leaves the contact as it was, not with the automation half alone; the next HotSync carries the
// record again and the contact takes all of it.
TEST_F(AddressVantryTest, AnEditWhoseSecondHalfCannotBeSavedLeavesTheContactAsItWas) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  Tool("qm-mail", "add contact FirstName=Mo LastName=Mail");
  std::string entry;
  std::istringstream rows(Tool("qm-mail", "items contacts"));
  for (std::string row; std::getline(rows, row);)
    if (row.find("Mo Mail") != std::string::npos) entry = row.substr(0, row.find(' '));
  ASSERT_FALSE(entry.empty());
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string id = Tool("qm-handheld", "find AddressDB Mail");
  ASSERT_FALSE(id.empty());
  Tool("qm-handheld",
       "change AddressDB " + id.substr(0, id.find('\n')) + " --category 1 note=hello title=Dr");
  const std::string before = Tool("qm-mail", "show " + entry);
  ASSERT_NE(before.find("\"Mail, Mo\""), std::string::npos) << before;

  mail::SetSetting("fault.savechanges", "2");
  EXPECT_NE(HotSync(), 0) << summary_;
  mail::RemoveSetting("fault.savechanges");
  EXPECT_NE(summary_.find("QMR Address Book: fast sync: failed"), std::string::npos) << summary_;
  EXPECT_EQ(Tool("qm-mail", "show " + entry), before);

  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string shown = Tool("qm-mail", "show " + entry);
  EXPECT_NE(shown.find("\"hello\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"Dr\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("[\"Business\"]"), std::string::npos) << shown;
  const std::string handheld = Tool("qm-handheld", "show AddressDB");
  EXPECT_NE(handheld.find(
                "cat=1 (Business)\n    Last name: Mail\n    First name: Mo\n    Title: Dr\n    Note: hello"),
            std::string::npos)
      << handheld;
  mail::CloseStores();
}

// The Address Book's "Do not synchronize private records" (the field map's private option).
void SetPrivateOption(uint32_t value) {
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  const CPsCtrl* ctrl = user.GetCtrl(2);
  ASSERT_NE(ctrl, nullptr);
  CPsMapFile map;
  ASSERT_EQ(map.ReadMapFile(ctrl->GetMapFilePath()), 0);
  map.SetOptionWord(2, value);
  ASSERT_EQ(map.WriteMapFile(ctrl->GetMapFilePath()), 0);
}

// The handheld record id of the one address that holds `text`.
std::string HandheldId(const std::string& text) {
  const std::string ids = Tool("qm-handheld", "find AddressDB " + text);
  return ids.substr(0, ids.find('\n'));
}

// Adds a contact through the mail client's tool; the entry id of the row that names `name`.
std::string AddContact(const std::string& members, const std::string& name) {
  Tool("qm-mail", "add contact " + members);
  return ContactEntry(name);
}

// Changes the one handheld address that holds `text`, as the handheld's tool does.
void ChangeAddress(const std::string& text, const std::string& change) {
  Tool("qm-handheld", "change AddressDB " + HandheldId(text) + " " + change);
}

// How many rows of the contacts folder's list name `name`.
int ContactRows(const std::string& name) {
  std::istringstream rows(Tool("qm-mail", "items contacts"));
  int count = 0;
  for (std::string row; std::getline(rows, row);) count += row.find(name) != std::string::npos;
  return count;
}

// How many live handheld addresses hold `text`.
int HandheldRows(const std::string& text) {
  std::istringstream ids(Tool("qm-handheld", "find AddressDB " + text));
  int count = 0;
  for (std::string id; std::getline(ids, id);)
    count += !id.empty() && id.find_first_not_of("0123456789") == std::string::npos;
  return count;
}

// A handheld edit that leaves the record's category as it was leaves the contact's categories as
// the desktop has them, also those the handheld holds too; a category the handheld chose anew
// still replaces the handheld categories of the contact.
TEST_F(AddressVantryTest, AHandheldEditKeepsEveryCategoryOfTheContactUnlessItMovesTheRecord) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  const std::string multi =
      AddContact("LastName=Multi FirstName=A 'Categories=Personal,Business'", "A Multi");
  const std::string moved =
      AddContact("LastName=Moved FirstName=B 'Categories=Personal,Business'", "B Moved");
  ASSERT_EQ(HotSync(), 0) << summary_;
  ChangeAddress("Multi", "note=x");
  ChangeAddress("Moved", "--category 3 note=y");  // QuickList
  ASSERT_EQ(HotSync(), 0) << summary_;

  std::string shown = Tool("qm-mail", "show " + multi);
  EXPECT_NE(shown.find("\"x\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("[\"Personal\", \"Business\"]"), std::string::npos) << shown;
  shown = Tool("qm-mail", "show " + moved);
  EXPECT_NE(shown.find("\"y\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("[\"QuickList\"]"), std::string::npos) << shown;

  ExpectIdleHotSyncLeavesTheHandheld();
  mail::CloseStores();
}

// The Address Book's control, as the conduit's settings page changes it.
void ChangeControl(const std::function<void(CPsCtrl&)>& change) {
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  CPsCtrl* ctrl = user.GetCtrl(2);
  ASSERT_NE(ctrl, nullptr);
  change(*ctrl);
  ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
}

// A contact in several categories that a HotSync pairs anew with its handheld address (a slow
// sync by its content, Re-Synchronize Once by its id) stays the desktop's own item with its
// further categories, though its note ends its lines with a line feed alone and the handheld's
// copy with CR LF.
TEST_F(AddressVantryTest, AContactPairedAnewKeepsItsOtherCategories) {
  mail::CloseStores();
  ChangeControl([](CPsCtrl& c) { c.m_conflictRule = kConflictUseHandheld; });
  const std::string entry = AddContact(
      "LastName=Twin FirstName=Ty 'Body=two\nlines' "
      "BusinessTelephoneNumber=555-0101 EMail1Address=ann@x.test EMail1AddressType=SMTP "
      "'Categories=Business, Personal' Sensitivity=0",
      "Ty Twin");
  Tool("qm-handheld",
       "add AddressDB name=Twin first=Ty 'note=two\\nlines' phone1=Work:555-0101 "
       "phone5=E-mail:ann@x.test --category 1");
  for (const char* how : {"first", "resync", "slow"}) {
    SCOPED_TRACE(how);
    if (how == std::string("resync")) ChangeControl([](CPsCtrl& c) { c.m_syncMethod = kSyncResyncOnce; });
    if (how != std::string("resync")) Tool("qm-handheld", "device LastPCId=24256");
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(HandheldRows("Twin"), 1);
    EXPECT_EQ(ContactRows("Ty Twin"), 1);
    EXPECT_EQ(ContactEntry("Ty Twin"), entry);
    const std::string shown = Tool("qm-mail", "show " + ContactEntry("Ty Twin"));
    EXPECT_NE(shown.find("[\"Business\", \"Personal\"]"), std::string::npos) << shown;
    mail::CloseStores();
  }
  ExpectIdleHotSyncLeavesTheHandheld();
  mail::CloseStores();
}

// Categories the handheld cannot hold (a name over 15 characters, one more than its sixteen) are
// named in the HotSync log with the reason; the contact keeps them.
TEST_F(AddressVantryTest, CategoriesTheHandheldCannotHoldAreNamedInTheLog) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  // The handheld holds Unfiled, Business, Personal and QuickList: twelve more fit.
  std::string categories = "Categories=";
  for (int i = 1; i <= 13; ++i) categories += (i < 10 ? "C0" : "C") + std::to_string(i) + ",";
  Tool("qm-mail", "add contact LastName=Cats '" + categories + "AVeryLongCategoryName'");
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string log = Log();
  const size_t head = log.find("categories can not be used on the handheld and were dropped.");
  ASSERT_NE(head, std::string::npos) << log;
  EXPECT_NE(log.find("     AVeryLongCategoryName - Invalid category name", head), std::string::npos) << log;
  EXPECT_NE(log.find("     C13 - Too many categories", head), std::string::npos) << log;
  EXPECT_EQ(log.find("     C12 -", head), std::string::npos) << log;
  const std::string shown = Tool("qm-mail", "show " + ContactEntry("Cats"));
  EXPECT_NE(shown.find("\"C13\", \"AVeryLongCategoryName\""), std::string::npos) << shown;
  mail::CloseStores();
}

// A label changed on the handheld moves the number to the desktop field of the new label: one
// contact, no line about a record changed on both sides.
TEST_F(AddressVantryTest, APhoneLabelChangedOnTheHandheldMovesTheNumberToTheFieldOfTheLabel) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  ChangeAddress("Smith", "phone1=main:501");
  ASSERT_EQ(HotSync(), 0) << summary_;
  ChangeAddress("Smith", "phone1=work:5013");
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Log().find("Both versions are kept"), std::string::npos) << Log();
  EXPECT_EQ(HandheldRows("Smith"), 1);
  ASSERT_EQ(ContactRows("Jo Smith"), 1);
  const std::string shown = Tool("qm-mail", "show " + ContactEntry("Jo Smith"));
  EXPECT_NE(shown.find("\"5013\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\"501\""), std::string::npos) << shown;
  const std::string handheld = Tool("qm-handheld", "show AddressDB");
  EXPECT_NE(handheld.find("phone1: Work: 5013"), std::string::npos) << handheld;
  ExpectIdleHotSyncLeavesTheHandheld();
  mail::CloseStores();
}

// A contact changed on both sides: the handheld changes the e-mail address and adds a home number,
// the desktop clears the e-mail address and adds a work number. The e-mail address is settled by
// the conflict rule; the work number is no conflict and reaches a free slot of the handheld.
TEST_F(AddressVantryTest, ANumberAddedOnTheDesktopReachesAFreeSlotWhileTheHandheldChangesAnother) {
  struct RuleCase {
    const char* name;
    int32_t rule;
    bool handheldEmail;
  };
  for (const RuleCase& c :
       {RuleCase{"Handwin", kConflictUseHandheld, true}, RuleCase{"Deskwin", kConflictUseDesktop, false}}) {
    SCOPED_TRACE(c.name);
    mail::CloseStores();
    ChangeControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = c.rule; });
    const std::string entry = AddContact(
        std::string("LastName=") + c.name + " FirstName=Bo EMail1Address=ann@x.test EMail1AddressType=SMTP",
        std::string("Bo ") + c.name);
    ASSERT_EQ(HotSync(), 0) << summary_;
    mail::CloseStores();
    ChangeAddress(c.name, "phone2=Home:555-0202 'phone1=E-mail:bo@y.test'");
    Tool("qm-mail", "change " + entry + " BusinessTelephoneNumber=555-0199 EMail1Address=''");
    ASSERT_EQ(HotSync(), 0) << summary_;
    const std::string shown = Tool("qm-mail", "show " + entry);
    const std::string handheld = Tool("qm-handheld", "show AddressDB");
    const size_t at = handheld.find("Last name: " + std::string(c.name));
    ASSERT_NE(at, std::string::npos) << handheld;
    const std::string record = handheld.substr(at, handheld.find("Last name:", at + 1) - at);
    for (const char* number : {"555-0199", "555-0202"}) {
      EXPECT_NE(shown.find(number), std::string::npos) << number << "\n" << shown;
      EXPECT_NE(record.find(number), std::string::npos) << number << "\n" << record;
    }
    EXPECT_NE(record.find("Work: 555-0199"), std::string::npos) << record;
    EXPECT_EQ(shown.find("bo@y.test") != std::string::npos, c.handheldEmail) << shown;
    EXPECT_EQ(record.find("bo@y.test") != std::string::npos, c.handheldEmail) << record;
    EXPECT_EQ(shown.find("ann@x.test"), std::string::npos) << shown;
    EXPECT_EQ(HandheldRows(c.name), 1);
    EXPECT_EQ(ContactRows("Bo " + std::string(c.name)), 1);
    ExpectIdleHotSyncLeavesTheHandheld();
  }
  // Both sides clear the home number in its slot, and the desktop adds a work number: it goes
  // to the handheld too, though the handheld cleared the slot the work number would take first.
  mail::CloseStores();
  ChangeControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictUseHandheld; });
  const std::string entry =
      AddContact("LastName=Cleared FirstName=Al HomeTelephoneNumber=555-0202", "Al Cleared");
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  ASSERT_NE(Tool("qm-handheld", "show AddressDB").find("phone1: Home: 555-0202"), std::string::npos);
  ChangeAddress("Cleared", "phone1=Home: company=Acme");
  Tool("qm-mail", "change " + entry + " BusinessTelephoneNumber=555-0199 HomeTelephoneNumber=''");
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string handheld = Tool("qm-handheld", "show AddressDB");
  const size_t at = handheld.find("Last name: Cleared");
  ASSERT_NE(at, std::string::npos) << handheld;
  const std::string record = handheld.substr(at, handheld.find("Last name:", at + 1) - at);
  EXPECT_NE(record.find("Work: 555-0199"), std::string::npos) << record;
  EXPECT_EQ(record.find("555-0202"), std::string::npos) << record;
  EXPECT_NE(Tool("qm-mail", "show " + entry).find("555-0199"), std::string::npos);
  ExpectIdleHotSyncLeavesTheHandheld();
  mail::CloseStores();
}

// Numbers and addresses beyond the handheld's five slots stay on the desktop, through a handheld
// edit of the contact too, and the HotSync that carries the contact says which were not carried.
TEST_F(AddressVantryTest, PhonesBeyondTheFiveSlotsStayOnTheDesktopAndAreNamed) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  const std::string entry = AddContact(
      "LastName=Slots FirstName=Sue BusinessTelephoneNumber=5551 HomeTelephoneNumber=5552 "
      "BusinessFaxNumber=5553 OtherTelephoneNumber=5554 Email1Address=s1@x.test MobileTelephoneNumber=5556 "
      "PagerNumber=5557 Email2Address=s2@x.test Email3Address=s3@x.test",
      "Sue Slots");
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::string log = Log();
  const size_t head = log.find("were not copied to the handheld");
  ASSERT_NE(head, std::string::npos) << log;
  EXPECT_NE(log.find("Slots", head), std::string::npos) << log;
  for (const char* value : {"\"5556\"", "\"5557\"", "\"s2@x.test\"", "\"s3@x.test\""})
    EXPECT_NE(log.find(value, head), std::string::npos) << value << "\n" << log;
  EXPECT_EQ(log.find("\"5554\"", head), std::string::npos) << log;

  ChangeAddress("Slots", "note=five");
  ASSERT_EQ(HotSync(), 0) << summary_;
  log = Log();
  EXPECT_EQ(log.find("were not copied to the handheld", log.rfind("HotSync started")), std::string::npos)
      << log;
  const std::string shown = Tool("qm-mail", "show " + entry);
  for (const char* value : {"\"five\"", "\"5556\"", "\"5557\"", "\"s2@x.test\"", "\"s3@x.test\"", "\"5554\""})
    EXPECT_NE(shown.find(value), std::string::npos) << value << "\n" << shown;
  mail::CloseStores();
}

// The value `shown` (qm-mail show) gives a contact's member: the text between the quotes on the
// line of the member's property, "" when the contact has no such line.
std::string ShownMember(const std::string& shown, const std::string& member) {
  const mail::MemberProp* prop = mail::FindMemberProp(mail::kContactItem, member);
  if (!prop) return "?";
  char key[32];
  if (prop->lid)
    std::snprintf(key, sizeof key, "(LID 0x%04X)", unsigned(prop->lid));
  else
    std::snprintf(key, sizeof key, "0x%08X ", unsigned(prop->tag));
  const size_t at = shown.find(key);
  if (at == std::string::npos) return "";
  const size_t open = shown.find('"', at), eol = shown.find('\n', at);
  if (open == std::string::npos || open > eol) return "";
  return shown.substr(open + 1, shown.rfind('"', eol) - open - 1);
}
std::string ContactMember(const std::string& entry, const std::string& member) {
  return ShownMember(Tool("qm-mail", "show " + entry), member);
}

// The handheld record of the one address that holds `text`, as qm-handheld shows it.
std::string HandheldRecord(const std::string& text) {
  const std::string handheld = Tool("qm-handheld", "show AddressDB");
  const size_t at = handheld.find("Last name: " + text);
  if (at == std::string::npos) return "";
  return handheld.substr(at, handheld.find("Last name:", at + 1) - at);
}

// Numbers and e-mail addresses the desktop holds in a field the handheld has no label of its own
// for (the assistant's phone, the car phone, the second e-mail slot ...) reach the handheld under
// the nearest label and go back to the field they came from: a handheld edit of another field, a
// quiet HotSync, a desktop change of the number and a handheld change of it never copy the
// number into the field of the handheld's label, and a number the handheld clears leaves the
// desktop field it came from.
TEST_F(AddressVantryTest, ANumberInADesktopOnlyFieldStaysInThatField) {
  struct FieldCase {
    const char* name;
    const char* member;
    const char* value;
    const char* label;    // the handheld's
    const char* nearest;  // the desktop member of the handheld's label
  };
  const FieldCase cases[] = {
      {"Asst", "AssistantTelephoneNumber", "771", "Other", "OtherTelephoneNumber"},
      {"Car", "CarTelephoneNumber", "772", "Mobile", "MobileTelephoneNumber"},
      {"Radio", "RadioTelephoneNumber", "773", "Pager", "PagerNumber"},
      {"Primary", "PrimaryTelephoneNumber", "774", "Main", "CompanyMainTelephoneNumber"},
      {"Homefax", "HomeFaxNumber", "775", "Fax", "BusinessFaxNumber"},
      {"Biztwo", "Business2TelephoneNumber", "776", "Work", "BusinessTelephoneNumber"},
      {"Mailtwo", "EMail2Address", "m2@x.test", "E-mail", "EMail1Address"},
      {"Mailthree", "EMail3Address", "m3@x.test", "E-mail", "EMail1Address"},
  };
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  std::map<std::string, std::string> entries;
  for (const FieldCase& c : cases) {
    std::string members = std::string("LastName=") + c.name + " FirstName=Al " + c.member + "=" + c.value;
    if (std::string(c.member).rfind("EMail", 0) == 0)
      members += " " + std::string(c.member).substr(0, 6) + "AddressType=SMTP";
    entries[c.name] = AddContact(members, std::string("Al ") + c.name);
    ASSERT_FALSE(entries[c.name].empty()) << c.name;
  }
  auto expectDesktop = [&](const FieldCase& c, const std::string& value, const char* step) {
    const std::string shown = Tool("qm-mail", "show " + entries[c.name]);
    EXPECT_EQ(ShownMember(shown, c.member), value) << c.name << " " << step << "\n" << shown;
    EXPECT_EQ(ShownMember(shown, c.nearest), "") << c.name << " " << step << "\n" << shown;
  };
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const FieldCase& c : cases)
    EXPECT_NE(HandheldRecord(c.name).find(std::string(c.label) + ": " + c.value), std::string::npos)
        << c.name << "\n"
        << HandheldRecord(c.name);

  for (const FieldCase& c : cases) ChangeAddress(c.name, "first=Bo");
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const FieldCase& c : cases) {
    expectDesktop(c, c.value, "handheld edit of another field");
    EXPECT_EQ(ContactMember(entries[c.name], "FirstName"), "Bo") << c.name;
  }
  ExpectIdleHotSyncLeavesTheHandheld();
  for (const FieldCase& c : cases) expectDesktop(c, c.value, "quiet HotSync");

  // The desktop changes the number, then the handheld does.
  for (const FieldCase& c : cases)
    Tool("qm-mail", "change " + entries[c.name] + " " + c.member + "=9" + c.value);
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const FieldCase& c : cases) {
    expectDesktop(c, std::string("9") + c.value, "desktop change");
    EXPECT_NE(HandheldRecord(c.name).find(std::string(c.label) + ": 9" + c.value), std::string::npos)
        << c.name << "\n"
        << HandheldRecord(c.name);
  }
  for (const FieldCase& c : cases)
    ChangeAddress(c.name, std::string("'phone1=") + c.label + ":8" + c.value + "'");
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const FieldCase& c : cases) expectDesktop(c, std::string("8") + c.value, "handheld change");
  ExpectIdleHotSyncLeavesTheHandheld();

  for (const FieldCase& c : cases) ChangeAddress(c.name, std::string("'phone1=") + c.label + ":'");
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const FieldCase& c : cases) {
    expectDesktop(c, "", "handheld clear");
    if (std::string(c.member).rfind("EMail", 0) == 0) {  // the address type goes with the address
      EXPECT_EQ(ContactMember(entries[c.name], std::string(c.member).substr(0, 6) + "AddressType"), "")
          << c.name;
    }
  }
  EXPECT_EQ(Log().find("Both versions are kept"), std::string::npos) << Log();
  mail::CloseStores();
}

// A contact whose one address is its home or its other address reaches the handheld with that
// address; a handheld edit of another field leaves it as it is, and a city typed on the handheld
// goes to that set, not to a business address of its own.
TEST_F(AddressVantryTest, AContactsOnlyAddressIsTheOneTheHandheldHolds) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  std::map<std::string, std::string> entries;
  for (const char* set : {"Home", "Other"})
    entries[set] = AddContact(std::string("LastName=Only") + set + " FirstName=Al '" + set +
                                  "AddressStreet=1 " + set + " Rd' " + set + "AddressCity=" + set + "town",
                              std::string("Al Only") + set);
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const auto& [set, entry] : entries) {
    const std::string record = HandheldRecord("Only" + set);
    EXPECT_NE(record.find("City: " + set + "town"), std::string::npos) << record;
    EXPECT_NE(record.find("1 " + set + " Rd"), std::string::npos) << record;
    ChangeAddress("Only" + set, "title=Dr");
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const auto& [set, entry] : entries) {
    const std::string shown = Tool("qm-mail", "show " + entry);
    EXPECT_EQ(ShownMember(shown, set + "AddressCity"), set + "town") << shown;
    EXPECT_EQ(ShownMember(shown, "BusinessAddressCity"), "") << shown;
    EXPECT_EQ(ShownMember(shown, "JobTitle"), "Dr") << shown;
    ChangeAddress("Only" + set, "city=Newtown");
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const auto& [set, entry] : entries) {
    const std::string shown = Tool("qm-mail", "show " + entry);
    EXPECT_EQ(ShownMember(shown, set + "AddressCity"), "Newtown") << shown;
    EXPECT_EQ(ShownMember(shown, set + "AddressStreet"), "1 " + set + " Rd") << shown;
    EXPECT_EQ(ShownMember(shown, "BusinessAddressCity"), "") << shown;
    EXPECT_EQ(ShownMember(shown, "BusinessAddressStreet"), "") << shown;
  }
  ExpectIdleHotSyncLeavesTheHandheld();
  mail::CloseStores();
}

// "Handheld Overwrites Desktop" keeps on the desktop what the handheld could not hold: the
// numbers beyond its five slots stay, and the log names them again; a number the handheld holds
// under another label stays in its own field, not copied into the field of the label.
TEST_F(AddressVantryTest, HandheldOverwritesDesktopKeepsTheNumbersTheHandheldCannotHold) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  const std::string full = AddContact(
      "LastName=Full FirstName=Sue BusinessTelephoneNumber=5551 HomeTelephoneNumber=5552 "
      "BusinessFaxNumber=5553 OtherTelephoneNumber=5554 Email1Address=s1@x.test Email1AddressType=SMTP "
      "MobileTelephoneNumber=5556 Business2TelephoneNumber=5557 CarTelephoneNumber=5558",
      "Sue Full");
  const std::string longText = std::string(250, 'C') + "-theend";
  const std::string asst = AddContact(
      "LastName=Asst FirstName=Al AssistantTelephoneNumber=771 CompanyName=" + longText, "Al Asst");
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::string log = Log();
  size_t head = log.find("were not copied to the handheld");
  ASSERT_NE(head, std::string::npos) << log;
  // The desktop's names of the fields, as the field map gives them.
  for (const char* line : {"Mobile Phone: \"5556\"", "Phone 5: \"5557\"", "Mobile Phone (2): \"5558\""})
    EXPECT_NE(log.find(line, head), std::string::npos) << line << "\n" << log;

  ChangeControl([](CPsCtrl& c) { c.m_syncMethod = kSyncHandheldToDesktop; });
  ChangeAddress("Full", "first=Sam");
  ASSERT_EQ(HotSync(), 0) << summary_;
  log = Log();
  head = log.find("were not copied to the handheld", log.rfind("HotSync started"));
  ASSERT_NE(head, std::string::npos) << log;
  EXPECT_NE(log.find("Full", head), std::string::npos) << log;
  for (const char* line : {"Mobile Phone: \"5556\"", "Phone 5: \"5557\"", "Mobile Phone (2): \"5558\""})
    EXPECT_NE(log.find(line, head), std::string::npos) << line << "\n" << log;
  std::string shown = Tool("qm-mail", "show " + full);
  EXPECT_EQ(ShownMember(shown, "FirstName"), "Sam") << shown;
  for (const auto& [member, value] : std::map<std::string, std::string>{{"BusinessTelephoneNumber", "5551"},
                                                                        {"OtherTelephoneNumber", "5554"},
                                                                        {"MobileTelephoneNumber", "5556"},
                                                                        {"Business2TelephoneNumber", "5557"},
                                                                        {"CarTelephoneNumber", "5558"}})
    EXPECT_EQ(ShownMember(shown, member), value) << member << "\n" << shown;
  head = log.find("keeps whole:", log.rfind("HotSync started"));
  ASSERT_NE(head, std::string::npos) << log;
  EXPECT_NE(log.find("Asst", head), std::string::npos) << log;
  shown = Tool("qm-mail", "show " + asst);
  EXPECT_EQ(ShownMember(shown, "CompanyName"), longText) << shown;
  EXPECT_EQ(ShownMember(shown, "AssistantTelephoneNumber"), "771") << shown;
  EXPECT_EQ(ShownMember(shown, "OtherTelephoneNumber"), "") << shown;
  mail::CloseStores();
}

// A handheld e-mail entry that is not an address the desktop store takes stays on the handheld as
// it is, and the HotSync that brings it from the handheld names it with its record; an address
// alike on both sides, and one the handheld holds since an earlier HotSync, is not named again.
TEST_F(AddressVantryTest, AHandheldEmailTheDesktopCannotTakeIsNamed) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  Tool("qm-handheld", "add AddressDB name=Badmail first=Al 'phone1=E-mail:not an address'");
  const std::string good =
      AddContact("LastName=Goodmail FirstName=Bo EMail1Address=bo@x.test", "Bo Goodmail");
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::string log = Log();
  size_t head = log.find("not e-mail addresses", log.rfind("HotSync started"));
  ASSERT_NE(head, std::string::npos) << log;
  EXPECT_NE(log.find("Badmail", head), std::string::npos) << log;
  EXPECT_NE(log.find("E-Mail: \"not an address\"", head), std::string::npos) << log;
  const std::string bad = ContactEntry("Al Badmail");
  ASSERT_FALSE(bad.empty());
  EXPECT_EQ(ContactMember(bad, "EMail1Address"), "");
  EXPECT_NE(HandheldRecord("Badmail").find("E-mail: not an address"), std::string::npos);

  // A handheld edit of another field says nothing more; one that makes an address bad does.
  ChangeAddress("Badmail", "title=Dr");
  ChangeAddress("Goodmail", "'phone1=E-mail:bo at x'");
  ASSERT_EQ(HotSync(), 0) << summary_;
  log = Log();
  head = log.find("not e-mail addresses", log.rfind("HotSync started"));
  ASSERT_NE(head, std::string::npos) << log;
  EXPECT_NE(log.find("Goodmail", head), std::string::npos) << log;
  EXPECT_EQ(log.find("Badmail", head), std::string::npos) << log;
  EXPECT_EQ(ContactMember(good, "EMail1Address"), "bo@x.test");
  ExpectIdleHotSyncLeavesTheHandheld();
  log = Log();
  EXPECT_EQ(log.find("not e-mail addresses", log.rfind("HotSync started")), std::string::npos) << log;
  mail::CloseStores();
}

// A desktop text longer than the handheld holds reaches the handheld cut to its size and stays
// whole on the desktop through a handheld edit of another field and a quiet HotSync; a handheld
// change of the field itself replaces it, and the log names the record.
TEST_F(AddressVantryTest, ATextTheHandheldHoldsTheStartOfStaysWholeOnTheDesktop) {
  const std::string long1 = std::string(250, 'C') + "-theend", long2 = std::string(250, 'T') + "-thetail";
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  const std::string entry =
      AddContact("LastName=Longco FirstName=Al CompanyName=" + long1 + " JobTitle=" + long2, "Al Longco");
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_NE(HandheldRecord("Longco").find("Company: " + long1.substr(0, 255) + "\n"), std::string::npos)
      << HandheldRecord("Longco");
  EXPECT_EQ(ContactMember(entry, "CompanyName"), long1);
  ChangeAddress("Longco", "first=Bo");
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::string shown = Tool("qm-mail", "show " + entry);
  EXPECT_EQ(ShownMember(shown, "FirstName"), "Bo") << shown;
  EXPECT_EQ(ShownMember(shown, "CompanyName"), long1) << shown;
  EXPECT_EQ(ShownMember(shown, "JobTitle"), long2) << shown;
  ExpectIdleHotSyncLeavesTheHandheld();
  EXPECT_EQ(ContactMember(entry, "CompanyName"), long1);

  ChangeAddress("Longco", "title=Boss");
  ASSERT_EQ(HotSync(), 0) << summary_;
  shown = Tool("qm-mail", "show " + entry);
  EXPECT_EQ(ShownMember(shown, "JobTitle"), "Boss") << shown;
  EXPECT_EQ(ShownMember(shown, "CompanyName"), long1) << shown;
  const std::string log = Log();
  const size_t head = log.find("text was replaced by the handheld's", log.rfind("HotSync started"));
  ASSERT_NE(head, std::string::npos) << log;
  EXPECT_NE(log.find("Longco", head), std::string::npos) << log;
  EXPECT_NE(log.find("\"Boss\"", head), std::string::npos) << log;
  mail::CloseStores();
}

// The contact's "file as" name follows a rename on the handheld when it was the one its names
// gave; one the user typed stays.
TEST_F(AddressVantryTest, TheFileAsNameFollowsAHandheldRename) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  const std::string old = AddContact("FirstName=Jay LastName=Old", "Jay Old");
  const std::string own = AddContact("FirstName=Kay LastName=Own 'FileAs=My dentist'", "Kay Own");
  ASSERT_EQ(HotSync(), 0) << summary_;
  ChangeAddress("Old", "name=New");
  ChangeAddress("Own", "name=Mine");
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::string shown = Tool("qm-mail", "show " + old);
  EXPECT_NE(shown.find("(LID 0x8005)  \"New, Jay\""), std::string::npos) << shown;
  shown = Tool("qm-mail", "show " + own);
  EXPECT_NE(shown.find("(LID 0x8005)  \"My dentist\""), std::string::npos) << shown;
  mail::CloseStores();
}

// "Do not synchronize private records" on: a record made private on either side leaves
// the other side, and the log names it; switched off again, it comes back once, and the HotSync
// after that changes nothing.
TEST_F(AddressVantryTest, PrivateRecordsLeaveAndComeBackOnceWithTheSetting) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  SetPrivateOption(1);
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  Tool("qm-mail", "change " + ContactEntry("Jo Smith") + " Sensitivity=2");
  ChangeAddress("Lee", "--private");
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(HandheldRows("Smith"), 0);
  EXPECT_EQ(ContactRows("Ann Lee"), 0);
  std::string log = Log();
  EXPECT_NE(log.find("Smith, Jo"), std::string::npos) << log;
  EXPECT_NE(log.find("Lee, Ann"), std::string::npos) << log;

  SetPrivateOption(0);
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(HandheldRows("Smith"), 1);
  EXPECT_EQ(ContactRows("Jo Smith"), 1);
  EXPECT_EQ(HandheldRows("Lee"), 1);
  EXPECT_EQ(ContactRows("Ann Lee"), 1);
  const std::string handheld = Tool("qm-handheld", "show AddressDB");
  const std::set<std::string> contacts = Contacts();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Tool("qm-handheld", "show AddressDB"), handheld);
  EXPECT_EQ(Contacts(), contacts);
  mail::CloseStores();
}

// The label of a phone slot the handheld holds empty carries nothing the desktop could keep: a
// slow sync after it (the private setting switched) takes a desktop edit of the contact as the
// only change, not as one made on both sides that keeps two contacts.
TEST_F(AddressVantryTest, AnEmptyPhoneSlotsLabelIsNoChangeInASlowSync) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  ChangeAddress("Smith", "phone4=e-mail:");
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_EQ(HotSync(), 0) << summary_;
  SetPrivateOption(1);
  mail::CloseStores();
  Tool("qm-mail", "change " + ContactEntry("Jo Smith") + " Body=moved");
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Log().find("Both versions are kept"), std::string::npos) << Log();
  EXPECT_EQ(HandheldRows("Smith"), 1);
  EXPECT_EQ(ContactRows("Jo Smith"), 1);
  mail::CloseStores();
}

// Records private on both sides when the setting is switched on stay where they are, and the
// HotSyncs that follow the switch, either way, change nothing a second time.
TEST_F(AddressVantryTest, SwitchingThePrivateSettingChangesThingsOnce) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  ChangeAddress("Lee", "--private");
  Tool("qm-mail", "change " + ContactEntry("Jo Smith") + " Sensitivity=2");
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (uint32_t option : {1u, 0u}) {
    SCOPED_TRACE(option);
    SetPrivateOption(option);
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(HandheldRows("Smith"), 1);
    EXPECT_EQ(HandheldRows("Lee"), 1);
    EXPECT_EQ(ContactRows("Jo Smith"), 1);
    EXPECT_EQ(ContactRows("Ann Lee"), 1);
    const std::set<std::string> contacts = Contacts();
    ExpectIdleHotSyncLeavesTheHandheld();
    EXPECT_EQ(Contacts(), contacts);
  }
  mail::CloseStores();
}
// A record private on both sides that the handheld kept while the setting was on is one the
// handheld holds: deleted there in the HotSync that switches the setting off, it leaves the
// desktop too, and stays gone.
TEST_F(AddressVantryTest, APrivateRecordTheHandheldKeptAndDeletesAsTheSettingGoesOffLeavesTheDesktop) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  ChangeAddress("Lee", "--private");
  ASSERT_EQ(HotSync(), 0) << summary_;
  SetPrivateOption(1);
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_EQ(ContactRows("Ann Lee"), 1);
  SetPrivateOption(0);
  Tool("qm-handheld", "delete AddressDB " + HandheldId("Lee"));
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(HandheldRows("Lee"), 0);
  EXPECT_EQ(ContactRows("Ann Lee"), 0);
  const std::set<std::string> contacts = Contacts();
  ExpectIdleHotSyncLeavesTheHandheld();
  EXPECT_EQ(HandheldRows("Lee"), 0);
  EXPECT_EQ(Contacts(), contacts);
  mail::CloseStores();
}

// A desktop category dropped for want of a slot on the handheld is made there once a slot is
// free, and takes its contacts: they no longer stay Unfiled on the handheld.
TEST_F(AddressVantryTest, ACategoryMadeOnTheHandheldOnceASlotIsFreeTakesItsContacts) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  // The handheld holds Unfiled, Business, Personal and QuickList: twelve more fit, C13 does not.
  for (int i = 1; i <= 13; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    Tool("qm-mail", "add contact LastName=Cat" + n + " Categories=C" + n);
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_NE(Log().find("     C13 - Too many categories"), std::string::npos) << Log();
  mail::CloseStores();
  // The user frees a slot on the handheld: C01's only address goes, and the category with it.
  {
    const std::string file =
        handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "AddressDB");
    handheld::HandheldDatabase db;
    ASSERT_EQ(handheld::LoadHandheldDatabase(file, &db), handheld::PdbStatus::kOk);
    handheld::AppInfoBlock info;
    ASSERT_TRUE(handheld::UnpackAppInfo(db.appInfo, &info));
    uint8_t c01 = 0;
    for (uint8_t i = 1; i < handheld::kCategoryCount; ++i)
      if (info.categories.names[i] == "C01") c01 = i;
    ASSERT_NE(c01, 0);
    info.categories.names[c01].clear();
    info.categories.ids[c01] = 0;
    db.appInfo = handheld::PackAppInfo(info);
    for (auto& rec : db.records)
      if (rec.category == c01) {
        rec.attributes |= handheld::kAttrDeleted | handheld::kAttrDirty;
        rec.category = 0;
      }
    ASSERT_EQ(handheld::SaveHandheldDatabase(file, db), handheld::PdbStatus::kOk);
  }
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(HotSync(), 0) << summary_;
    mail::CloseStores();
  }
  const std::string categories = Tool("qm-handheld", "categories AddressDB");
  ASSERT_NE(categories.find("C13"), std::string::npos) << categories;
  const std::string shown = Tool("qm-handheld", "show AddressDB");
  const size_t at = shown.find("Cat13");
  ASSERT_NE(at, std::string::npos) << shown;
  // The record's head line, before its fields.
  const size_t line = shown.rfind('\n', shown.rfind('\n', at) - 1);
  const std::string row = shown.substr(line + 1, shown.rfind('\n', at) - line - 1);
  EXPECT_NE(row.find("C13"), std::string::npos) << row << "\n" << categories << shown;
  ExpectIdleHotSyncLeavesTheHandheld();
  mail::CloseStores();
}

// A handheld whose settings were lost (a reset, garbage in its device file) slow-syncs without the
// last HotSync's copy: a contact nobody touched since is one contact on each side, though the
// desktop holds no phone shown in the handheld's list and the handheld holds one category only.
TEST_F(AddressVantryTest, AResetHandheldKeepsAnUntouchedContactOnce) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  mail::CloseStores();
  Tool("qm-handheld",
       "add AddressDB name=Deal title=Clerk 'note=naïve note' phone1=Work:555-0199 "
       "'phone2=Home:+44 20 7946 0000' phone3=Fax:555-0313 phone5=E-mail:ann@x.test --category 2");
  const std::string entry = AddContact(
      "LastName=Deal JobTitle=Clerk 'Body=naïve note' BusinessTelephoneNumber=555-0199 "
      "'HomeTelephoneNumber=+44 20 7946 0000' BusinessFaxNumber=555-0313 EMail1Address=ann@x.test "
      "EMail1AddressType=SMTP 'Categories=Personal, Garden' Sensitivity=0",
      "Deal");
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_EQ(HandheldRows("Deal"), 1);
  ASSERT_EQ(ContactRows("Deal"), 1);
  mail::CloseStores();
  {
    std::string garbage(300, '\0');
    uint32_t x = 12345;
    for (char& c : garbage) c = char((x = x * 1103515245u + 12345u) >> 24);
    std::ofstream(handheld::HandheldFolder(handheld::ConnectedHandheld()) + "/device.ini", std::ios::binary)
        << garbage;
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_NE(summary_.find("(new or reset handheld)"), std::string::npos) << summary_;
  EXPECT_EQ(Log().find("changed on both"), std::string::npos) << Log();
  EXPECT_EQ(HandheldRows("Deal"), 1);
  EXPECT_EQ(ContactRows("Deal"), 1);
  EXPECT_EQ(ContactEntry("Deal"), entry);
  const std::string shown = Tool("qm-mail", "show " + entry);
  EXPECT_NE(shown.find("[\"Personal\", \"Garden\"]"), std::string::npos) << shown;
  mail::CloseStores();
  ExpectIdleHotSyncLeavesTheHandheld();
  mail::CloseStores();
}

}  // namespace
}  // namespace qm::testing
