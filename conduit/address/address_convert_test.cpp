// The Address record between the handheld's raw form and the table, the phone slots, custom
// labels, the comparisons the merge uses, and the field check.
#include <gtest/gtest.h>

#include <cstring>

#include "conduit/address/testdata/address_fixture.h"
#include "conduit/engine/field_check.h"
#include "foundation/hotsync_log.h"
#include "foundation/test_support.h"
#include "foundation/trace.h"
#include "platform/handheld/packed_records.h"

namespace qm::testing {
namespace {

using namespace qm::address;

// Runs the converter in both directions on plain byte vectors, so that a test can look at single
// bytes of the handheld's form or damage them.
class AddressConvertTest : public AddressTest {
 protected:
  // Converts a table record to its raw bytes.
  std::vector<uint8_t> ToRaw(CAddressRecord& r, SyncRawRecord* raw = nullptr) {
    // A caller passes its own raw record when it also wants the attributes and category, which the
    // returned bytes do not contain.
    SyncRawRecord local;
    SyncRawRecord& out = raw ? *raw : local;
    EXPECT_EQ(converter_.ConvertToRemote(r, out), 0);
    return std::vector<uint8_t>(out.data, out.data + out.recordSize);
  }
  // The raw record points straight at the caller's bytes; the cast is there because its data
  // pointer is not const. The category is not filled in, so only attributes and texts make the way
  // back.
  LONG FromRaw(const std::vector<uint8_t>& bytes, CAddressRecord& r, BYTE attributes = 0) {
    SyncRawRecord raw;
    raw.recordId = 9;
    raw.attributes = attributes;
    raw.data = const_cast<BYTE*>(bytes.data());
    raw.recordSize = DWORD(bytes.size());
    return converter_.ConvertFromRemote(r, raw);
  }
  CKrAddrConverter converter_;
};

TEST_F(AddressConvertTest, RawRecordsRoundTrip) {
  // A record without texts: nine bytes, no flags, company offset 0; back: empty, display phone 1.
  CAddressRecord empty;
  std::vector<uint8_t> bytes = ToRaw(empty);
  ASSERT_EQ(bytes.size(), 9u);
  // Bytes 4 to 7 are the flags that tell which texts follow, and byte 8 is the company offset. The
  // bytes before them hold phone labels and the display phone and are not checked here.
  EXPECT_EQ(bytes[4] | bytes[5] | bytes[6] | bytes[7] | bytes[8], 0);
  CAddressRecord back;
  ASSERT_EQ(FromRaw(bytes, back), 0);
  int display = 0;
  back.GetDisplayPhone(display);
  // The display phone is stored one lower than the table counts it, so a stored 0 comes back as 1.
  EXPECT_EQ(display, 1);

  // Company as the first text: offset 0; CRs are dropped going out and come back before each LF.
  CAddressRecord r;
  r.SetCompany("Acme");
  // One CRLF and one lone LF, to show that both leave as a single LF.
  r.SetNote("one\r\ntwo\nthree");
  r.SetPhone(2, "555");
  r.SetPhoneLabel(2, kMobile);
  r.SetDisplayPhone(2);
  r.SetPrivate(true);
  r.SetCategoryId(3);
  r.SetStatus(kRecStatusUpdate);
  SyncRawRecord raw;
  bytes = ToRaw(r, &raw);
  // Offset 0 also stands in a record without a company; only the flags tell the two apart.
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(raw.attributes, kSyncRecPrivate | kSyncRecDirty);
  EXPECT_EQ(raw.category, 3);
  // The expected tail is 15 bytes: the NUL that ends the text before the note, 13 characters of
  // note and its own NUL. The length 14 is spelled out because the literal would otherwise stop at
  // its embedded NUL.
  EXPECT_EQ(std::string(bytes.end() - 15, bytes.end()),
            std::string("one\ntwo\nthree\0", 14).insert(0, 1, '\0'));
  // FromRaw builds a new raw record, so the attributes have to be passed in again for the status
  // and the private mark to come back.
  ASSERT_EQ(FromRaw(bytes, back, kSyncRecDirty | kSyncRecPrivate), 0);
  std::string text;
  back.GetNote(text);
  // The note does not return exactly as it was set: the lone LF after "two" is now a CRLF.
  EXPECT_EQ(text, "one\r\ntwo\r\nthree");
  back.GetCompany(text);
  EXPECT_EQ(text, "Acme");
  int label = 0, status = 0;
  back.GetPhoneLabel(2, label);
  back.GetDisplayPhone(display);
  back.GetStatus(status);
  EXPECT_EQ(label, kMobile);
  EXPECT_EQ(display, 2);
  EXPECT_EQ(status, kRecStatusUpdate);
  bool isPrivate = false;
  back.IsPrivate(isPrivate);
  EXPECT_TRUE(isPrivate);

  // A company after the name: the offset is the name's length and terminator.
  r.SetName("Lee");
  bytes = ToRaw(r);
  // "Lee" and its NUL take four bytes, so the company starts at 4.
  EXPECT_EQ(bytes[8], 4);

  // A deleted record converts to status 4 and keeps its texts.
  CAddressRecord kept;
  kept.SetName("Keep");
  // Empty bytes are accepted here only because of the deleted attribute; without it the same input
  // fails in the next test.
  ASSERT_EQ(FromRaw({}, kept, kSyncRecDeleted), 0);
  kept.GetName(text);
  kept.GetStatus(status);
  EXPECT_EQ(text, "Keep");
  EXPECT_EQ(status, kRecStatusDelete);
}

TEST_F(AddressConvertTest, MalformedRawRecordsFailWith4112) {
  handheld::AddressRecord good;
  good.fields[handheld::kAddrName] = "Lee";
  good.fields[handheld::kAddrCompany] = "Acme";
  // 18 bytes: nine of header, "Lee" with its NUL up to byte 13, then "Acme" with its NUL. The cuts
  // below follow from that: 6 ends inside the header, and 13 leaves the company flagged but
  // absent.
  const std::vector<uint8_t> base = handheld::PackAddress(good);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"header cut", std::vector<uint8_t>(base.begin(), base.begin() + 6)},
      {"last NUL missing", std::vector<uint8_t>(base.begin(), base.end() - 1)},
      {"a flagged text missing", std::vector<uint8_t>(base.begin(), base.begin() + 13)},
  };
  std::vector<uint8_t> offset = base;
  offset[8] = 200;  // the company offset past the texts
  cases.push_back({"company offset outside", offset});
  for (const Case& c : cases) {
    CAddressRecord r;
    EXPECT_EQ(FromRaw(c.bytes, r), kErrFromRemote) << c.what;
  }
  // The undamaged bytes convert, so each failure above comes from its own damage.
  CAddressRecord r;
  EXPECT_EQ(FromRaw(base, r), 0);
}

TEST_F(AddressConvertTest, PhoneSlotsMapLabelsToDesktopFields) {
  // The marks of used fields sit in a list shared by the whole process, so each group of takes
  // starts with a reset.
  ResetPhoneSlotUse();
  EXPECT_EQ(TakePhoneSlotField(kWork), kFidWork);
  EXPECT_EQ(TakePhoneSlotField(kWork), kFidWork2);
  EXPECT_EQ(TakePhoneSlotField(kWork), 0);  // no third work field
  EXPECT_EQ(TakePhoneSlotField(kEmail), kFidEmail);
  EXPECT_EQ(TakePhoneSlotField(kEmail), kFidEmail2);
  EXPECT_EQ(TakePhoneSlotField(kEmail), kFidEmail3);
  ResetPhoneSlotUse();
  EXPECT_EQ(TakePhoneSlotField(kFax), kFidFax);
  EXPECT_EQ(TakePhoneSlotField(kFax), kFidFax2);
  EXPECT_EQ(PhoneFieldLabel(kFidMobile2), kMobile);
  // 1102 is a name field and so has no phone label.
  EXPECT_EQ(PhoneFieldLabel(1102), -1);

  struct Slot {
    int16_t field;
    int slot;
  };
  // Pager has no slot of its own and gets the default 3, as does the second fax field.
  for (Slot s :
       {Slot{kFidWork, 1}, Slot{kFidWork2, 2}, Slot{kFidHome, 2}, Slot{kFidHome2, 3}, Slot{kFidOther, 4},
        Slot{kFidFax, 3}, Slot{kFidFax2, 3}, Slot{kFidEmail3, 5}, Slot{kFidPager, 3}})
    EXPECT_EQ(AddrPreferredPhoneSlot(s.field), s.slot) << s.field;

  // A map whose phone order puts the twins first: they move down a slot, their firsts up one;
  // the fax pair is 1356 and 1366.
  Session().fieldMap = std::make_unique<CPsMapFile>();
  const int16_t order[] = {kFidWork2, kFidWork, kFidFax2, kFidFax, 1102, 9999, kFidEmail};
  // All thirty options are written; the first 0 after the seven ids ends the order.
  for (int i = 0; i < 30; ++i)
    Session().fieldMap->SetOptionWord(20 + i, i < int(std::size(order)) ? uint32_t(order[i]) : 0);
  // The list is rebuilt only by this call; changing the session's map alone has no effect on it.
  SelectPhoneSlotList();
  // Work and its twin trade 1 and 2; the fax fields both start from 3 and part to 4 and 2.
  EXPECT_EQ(AddrPreferredPhoneSlot(kFidWork), 2);
  EXPECT_EQ(AddrPreferredPhoneSlot(kFidWork2), 1);
  EXPECT_EQ(AddrPreferredPhoneSlot(kFidFax), 4);
  EXPECT_EQ(AddrPreferredPhoneSlot(kFidFax2), 2);
  ResetPhoneSlotUse();
  EXPECT_EQ(TakePhoneSlotField(kWork), kFidWork2);  // the map's order, unknown ids left out
  EXPECT_EQ(TakePhoneSlotField(kEmail), kFidEmail);
  // Home is not in the map's order, so a home phone has no field at all.
  EXPECT_EQ(TakePhoneSlotField(kHome), 0);
}

TEST_F(AddressConvertTest, CustomLabelsFold) {
  struct Case {
    const char* name;
    const char* label;
  };
  // Up to 12 characters stay as they are, and one longer word is cut to 12. Two words keep six
  // letters each and may reach 13 with the space. From the fourth word on the words are joined
  // before the cut, so "Four Five" gives "Fou".
  for (Case c : {Case{"  Birthday  ", "Birthday"}, Case{"Twelve chars", "Twelve chars"},
                 Case{"Anniversaries",
                      "Annivers"
                      "arie"},
                 Case{"Assistant Telephone", "Assist Teleph"}, Case{"Home Address Street", "Hom Add Str"},
                 Case{"One Two Three Four Five", "OneTwoThrFou"}, Case{"             ", ""}})
    EXPECT_EQ(FoldCustomLabel(c.name), c.label) << c.name;
}

TEST_F(AddressConvertTest, PhonesAndCountriesCompareByTheirRules) {
  struct Case {
    const char* a;
    int la;
    const char* b;
    int lb;
    bool equal;
  };
  // Without the dash both numbers are the same, but the comparison gives up once it has walked
  // past 256 characters and calls them different.
  const std::string longA = std::string(300, '5'), longB = std::string(300, '5') + "-";
  // In "555 1234 x" the letter counts as a phone character, so one side still has something left
  // when the other ends.
  for (Case c : {Case{"555-123-4567", kWork, "(555) 123 4567", kWork, true},
                 Case{"555-12", kWork, "(555) 12", kWork, false},  // fewer than 7 compared
                 Case{"a.b@c.test", kEmail, "ab@c.test", kEmail, false},
                 Case{"a@c.test", kEmail, "a@c.test", kEmail, true},
                 Case{"555 1234 x", kHome, "5551234", kHome, false},
                 Case{longA.c_str(), kWork, longB.c_str(), kWork, false}})
    EXPECT_EQ(AddrPhonesEqual(c.a, c.la, c.b, c.lb), c.equal) << c.a << " / " << c.b;
  EXPECT_TRUE(CountriesEqual("USA", "United States Of America"));
  EXPECT_TRUE(CountriesEqual("usa", "united states of america"));
  EXPECT_TRUE(CountriesEqual("France", "FRANCE"));
  EXPECT_FALSE(CountriesEqual("USA", "US"));
}

TEST_F(AddressConvertTest, FieldCheckCutsAndRepairs) {
  SetTraceLevel(5);
  // The trace has to be open before the conversion, because the bad label and display phone are
  // already reported there.
  ASSERT_EQ(OpenTraceFile("C:\\qm\\trace.txt", "Test"), 1);
  // A raw record with the label 9 in slot 3 and display phone 8.
  handheld::AddressRecord packed;
  packed.fields[handheld::kAddrName] = "Lee";
  std::vector<uint8_t> bytes = handheld::PackAddress(packed);
  bytes[1] = 0x74;  // display phone 7 + 1, slot 5 label 4
  bytes[2] = 0x39;  // slot 4 label 3, slot 3 label 9
  CAddressRecord r;
  ASSERT_EQ(FromRaw(bytes, r), 0);
  int label = -1, display = -1;
  r.GetPhoneLabel(3, label);
  r.GetDisplayPhone(display);
  // Invalid values are replaced by label 0 and display phone 1, not refused; the conversion itself
  // still returns 0.
  EXPECT_EQ(label, 0);
  EXPECT_EQ(display, 1);
  r.SetCompany(std::string(300, 'c'));
  r.SetNote(std::string(4192, 'n'));
  ASSERT_EQ(CheckAddressRecordFields(r, kCheckFromDesktop), 0);
  std::string text;
  r.GetCompany(text);
  EXPECT_EQ(text.size(), 256u);
  r.GetNote(text);
  // 4192 is the longest note kept whole; one character more is cut back to it below.
  EXPECT_EQ(text.size(), 4192u);
  r.SetNote(std::string(4193, 'n'));
  CheckAddressRecordFields(r, kCheckToHandheld);
  r.GetNote(text);
  EXPECT_EQ(text.size(), 4192u);
  // The trace is closed before its text is read, so that everything written is in the file.
  CloseTraceFile(0);
  const std::string trace = FileText("C:\\qm\\trace.txt");
  EXPECT_NE(trace.find("         Bad Field- Company:Field too long = ccc"), std::string::npos);
  EXPECT_NE(trace.find("Bad Field- Phone Label 3:Invalid Phone Label = 9"), std::string::npos);
  EXPECT_NE(trace.find("Bad Field- DisplayPhone:Show In List = 8"), std::string::npos);
  EXPECT_NE(trace.find("Bad Field- Notes:Field too long"), std::string::npos);
  EXPECT_TRUE(CapturedLog().empty());  // severity 1 goes to the trace only
  CapturedLog().clear();

  // Severity 3 reaches the HotSync log once per record, under the header line.
  ResetFieldCheck(kCheckFromHandheld, [] { return std::string("       Lee, Ann, Acme"); });
  ReportBadField("Last Name", 2, "x");
  ReportBadField("First Name", 2, "y");
  ASSERT_GE(CapturedLog().size(), 3u);
  // Only the last three lines are compared: one header for the record and one line for each
  // report, with no second header between them.
  CapturedLog().erase(CapturedLog().begin(), CapturedLog().end() - 3);
  EXPECT_EQ(CapturedLog(), (std::vector<std::string>{"From HH: Lee, Ann, Acme",
                                                     "         Bad Field- Last Name:Internal Error = x",
                                                     "         Bad Field- First Name:Internal Error = y"}));
  EXPECT_EQ(GetFieldCheckState(), 2);
  std::string cut = "abcdef";
  // A text that fits returns 0 and is left alone; a cut one returns 4 here, its new length.
  EXPECT_EQ(TruncateFieldText(cut, 6), 0);
  EXPECT_EQ(TruncateFieldText(cut, 4), 4);
  EXPECT_EQ(cut, "abcd");
}

}  // namespace
}  // namespace qm::testing
