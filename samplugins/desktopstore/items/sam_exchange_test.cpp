// The typed exchange: what each send operation puts into the record, what each read operation
// takes from it (and refuses), the unique-id folder tag and the code tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/items/record_double.h"
#include "samplugins/desktopstore/items/sam_items.h"

namespace qm::testing {
namespace {

// Runs a COLSamItems against a RecordDouble that stands in for both ends of the exchange. Use must
// come first in a test: it loads the catalogue for one item type and attaches the double. Sending
// tests then inspect what the double stored in sent and newIds, while reading tests offer it
// values and call the getters. The methods under test take catalogue keys, but the double is
// addressed by field number and sub-index, so the two sets of numbers differ.
class ExchangeTest : public MachineTest {
 protected:
  // The module handle is set before InitInstance, which takes it, and the label lookups use it
  // too. A second call within a test swaps the catalogue for another item type.
  void Use(uint32_t itemType) {
    sam.m_hInstance = QM_THIS_MODULE();
    sam.m_lpoFields = std::make_unique<COLFields>();
    sam.m_lpoFields->InitInstance(itemType, sam.m_hInstance);
    record.Attach(&sam);
  }
  // Requires the payload to be exactly as large as T. A mismatch fails the test but does not end
  // it, so the copy is skipped and zero returned instead of reading past the data.
  template <typename T>
  T Word(const RecordDouble::Sent* s) {
    T value{};
    EXPECT_EQ(s->data.size(), sizeof value);
    if (s->data.size() == sizeof value) std::memcpy(&value, s->data.data(), sizeof value);
    return value;
  }

  RecordDouble record;
  COLSamItems sam;
};

TEST_F(ExchangeTest, SendsOneValueOfTheCataloguesType) {
  Use(kItemContact);
  sam.SendString("Smith", 10);
  sam.SendString("", 9);
  sam.SendString(nullptr, 8);
  sam.SendLong(3, 202);
  sam.SendShort(-2, 87);
  sam.SendByte(1, 101);
  // Zeros in the middle and at the end show that binary data goes by its length and isn't cut at a
  // NUL as text would be.
  const uint8_t list[] = {'a', 0, 'b', 0, 0};
  sam.SendBinary(list, sizeof list, 78);
  // Lies before COleDateTime's zero day, 30 December 1899, so the stored number is negative; the
  // parts must still come out right with a time of day present.
  sam.SendDate(COleDateTime(1899, 5, 1, 13, 0, 0), 68);
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  sam.SendDate(invalid, 69);
  const uint8_t stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  sam.SendStatus(stamp, 301);
  // Wrong type for the key, or a key the catalogue lacks: nothing.
  EXPECT_EQ(sam.SendLong(5, 10), 0);
  EXPECT_EQ(sam.SendString("x", 150), 0);

  // Twelve sends leave eight records: the null text, the invalid date, the long for a text key and
  // the unknown key drop out.
  ASSERT_EQ(record.sent.size(), 8u);
  // Key 10 is field 1, sub-index 4; keys 9 and 8 are sub-indexes 3 and 2 of the same field.
  const auto* last = record.SentFor(1, 4).at(0);
  EXPECT_EQ(last->Text(), "Smith");
  EXPECT_EQ(last->value.length, 6u);
  EXPECT_EQ(last->value.fieldId, 1102);
  EXPECT_EQ(last->value.descWord, -4);
  // The status a plain send carries when no other is passed.
  EXPECT_EQ(last->value.recordStatus, 1);
  EXPECT_EQ(record.SentFor(1, 3).at(0)->value.length, 1u);  // the NUL alone
  EXPECT_TRUE(record.SentFor(1, 2).empty());
  EXPECT_EQ(Word<int32_t>(record.SentFor(60).at(0)), 3);
  EXPECT_EQ(Word<int16_t>(record.SentFor(25, 3).at(0)), -2);
  EXPECT_EQ(Word<uint8_t>(record.SentFor(59).at(0)), 1);
  EXPECT_EQ(record.SentFor(52).at(0)->data, std::vector<uint8_t>(list, list + 5));
  const auto* birthday = record.SentFor(42).at(0);
  uint16_t date[3];
  ASSERT_EQ(birthday->data.size(), 6u);
  std::memcpy(date, birthday->data.data(), 6);
  EXPECT_EQ(date[0], 1899);
  EXPECT_EQ(date[1], 5);
  EXPECT_EQ(date[2], 1);
  EXPECT_TRUE(record.SentFor(43).empty());
  EXPECT_EQ(record.SentFor(70).at(0)->data, std::vector<uint8_t>(stamp, stamp + 8));

  // Keys mean something only within an item type: 150 was refused for a contact above and is a
  // time for an appointment below.
  Use(kItemTask);
  sam.Send8Byte(0x11, 0x22, 121);
  ASSERT_EQ(record.SentFor(19).size(), 1u);
  EXPECT_EQ(Word<uint64_t>(record.SentFor(19).at(0)), 0x2200000011ull);
  Use(kItemAppointment);
  sam.SendTime(COleDateTime(2026, 3, 8, 14, 25, 30), 150);
  uint16_t time[3];
  ASSERT_EQ(record.SentFor(3).size(), 1u);
  std::memcpy(time, record.SentFor(3).at(0)->data.data(), 6);
  EXPECT_EQ(time[0], 14);
  EXPECT_EQ(time[1], 25);
  EXPECT_EQ(time[2], 30);
}

TEST_F(ExchangeTest, UniqueIdsCarryTheFolderTagAndTheChangeStatus) {
  Use(kItemContact);
  uint8_t bytes[8] = {0xEF, 1, 2, 3, 4, 5, 6, 7};
  const SBinary entryId{8, bytes};
  // 0 and 101 sit just outside the tagged range and 1 and 100 on its edges; a tag adds two bytes
  // to the 8 of the id.
  const struct {
    int32_t index;
    size_t length;
  } kCases[] = {{0, 8}, {1, 10}, {7, 10}, {100, 10}, {101, 8}};
  for (const auto& c : kCases) {
    record.sent.clear();
    sam.m_folderIndex = c.index;
    // Differs from the default status 1, so the check below proves that the record took it from
    // m_changeStatus.
    sam.m_changeStatus = 3;
    sam.SendUniqueId(entryId, 84);
    ASSERT_EQ(record.sent.size(), 1u);
    const auto& s = record.sent[0];
    EXPECT_EQ(s.data.size(), c.length) << c.index;
    EXPECT_EQ(s.value.recordStatus, 3);
    if (c.length == 10) {
      EXPECT_EQ(s.data[0], '#');
      EXPECT_EQ(s.data[1], c.index);
    }
    // The offset is 0 for an untagged id and 2 for a tagged one, so one comparison covers both:
    // the id's own bytes always come last.
    EXPECT_EQ(std::memcmp(s.data.data() + (c.length - 8), bytes, 8), 0);
  }
  sam.m_folderIndex = 7;
  // New ids leave through their own callback and so arrive in newIds rather than sent, tagged in
  // the same way.
  sam.PutNewUniqueId(entryId, 84);
  ASSERT_EQ(record.newIds.size(), 1u);
  EXPECT_EQ(record.newIds[0].data.size(), 10u);
  EXPECT_EQ(record.newIds[0].value.dataType, kSamUniqueId);

  // Received: a tag of 1..100 is stripped; "#" 0 and "#" 101 stay whole; "#" alone is no id.
  const struct {
    std::vector<uint8_t> data;
    int32_t result, index;
    ULONG length;
  } kReceived[] = {{{'#', 7, 1, 2, 3, 4, 5, 6, 7, 8}, 1, 7, 8},
                   {{'#', 0, 1, 2, 3, 4, 5, 6, 7, 8}, 1, 0, 10},
                   {{'#', 0x65, 1, 2, 3, 4, 5, 6, 7, 8}, 1, 0, 10},
                   {{'#', 9}, 0, 0, 0},
                   {{}, 0, 0, 0}};
  for (const auto& c : kReceived) {
    record.Offer(58, 0, kSamUniqueId, c.data);
    SBinary id{};
    // Starts at a value no row expects, so the zeros in the refused rows must have been written by
    // the call.
    int32_t index = -1;
    EXPECT_EQ(sam.GetUniqueIdField(84, &id, &index), c.result);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(id.cb, c.length);
  }
}

TEST_F(ExchangeTest, ReadsTrustAValueOnlyWithinItsLength) {
  Use(kItemContact);
  record.OfferText(1, 4, "Smith");
  record.Offer(1, 2, kSamText, {'A', 'n', 'n', 'a'});  // no NUL inside its length
  record.Offer(1, 3, kSamText, {'J', 'o', 0, 'X'}, 0, 2);
  record.OfferWord<int32_t>(60, 0, kSamLong, 2);
  record.OfferWord<int16_t>(25, 3, kSamShort, 9);
  record.OfferWord<uint8_t>(59, 0, kSamFlag, 1);
  // The trailing 1 is the field status that FieldFlag reports for key 78 below.
  record.Offer(52, 0, kSamBinary, {'a', 0, 'b'}, 1);
  record.OfferWord<int32_t>(54, 0, kSamLong, 7);  // a long for the text "User 1"
  record.OfferText(55, 0, "x");
  // The type and length still fit a text, leaving the null pointer as the only ground for refusal.
  record.OfferedValue(55, 0)->data = nullptr;     // a null data pointer is no value
  record.OfferWord<int16_t>(45, 0, kSamLong, 1);  // a long of two bytes

  std::string text;
  EXPECT_EQ(sam.GetStringField(10, &text), 1);
  EXPECT_EQ(text, "Smith");
  EXPECT_EQ(sam.GetStringField(8, &text), 1);
  EXPECT_EQ(text, "Anna");
  EXPECT_EQ(sam.GetStringField(9, &text), 1);
  EXPECT_EQ(text, "Jo");
  int32_t l = -1;
  EXPECT_EQ(sam.GetLongField(202, &l), 1);
  EXPECT_EQ(l, 2);
  int16_t s = 0;
  EXPECT_EQ(sam.GetShortField(87, &s), 1);
  EXPECT_EQ(s, 9);
  uint8_t b = 0;
  EXPECT_EQ(sam.GetByteField(101, &b), 1);
  EXPECT_EQ(b, 1);
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(sam.GetBinaryField(78, &data, &length), 1);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(sam.FieldFlag(78), 1);
  // This field was offered with a clear flag, while key 82 has no record at all; both answer 0.
  EXPECT_EQ(sam.FieldFlag(10), 0);
  EXPECT_EQ(sam.FieldFlag(82), 0);  // absent

  // Old content shows that a failed read clears the output instead of leaving it; the 5 put into
  // the long below does the same job.
  text = "old";
  EXPECT_EQ(sam.GetStringField(82, &text), 0);  // absent (502)
  EXPECT_EQ(text, "");
  EXPECT_EQ(sam.GetStringField(80, &text), 0);   // another type
  EXPECT_EQ(sam.GetStringField(81, &text), 0);   // null data
  EXPECT_EQ(sam.GetStringField(150, &text), 0);  // not in the catalogue
  l = 5;
  EXPECT_EQ(sam.GetLongField(82, &l), 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(sam.GetLongField(10, &l), 0);  // the catalogue says text
  // Replaces the earlier value with one of the right type but only two bytes, so the minimum
  // length of 4 alone makes the read fail.
  record.OfferWord<int16_t>(60, 0, kSamLong, 1);
  EXPECT_EQ(sam.GetLongField(202, &l), 0);  // shorter than a long
}

TEST_F(ExchangeTest, DatesAndTimesKeepTheOtherHalf) {
  Use(kItemAppointment);
  // Writes three little-endian 16-bit words, the layout SendDate produces: 2026 is 0x07EA and
  // becomes 0xEA, 0x07. Month and day fit in one byte, so their high bytes are 0.
  const auto offerDate = [&](int16_t field, uint16_t y, uint16_t m, uint16_t d) {
    record.Offer(field, 0, kSamDate, {uint8_t(y), uint8_t(y >> 8), uint8_t(m), 0, uint8_t(d), 0});
  };
  offerDate(2, 2026, 3, 8);
  record.Offer(3, 0, kSamTime, {14, 0, 25, 0, 0, 0});
  // Both halves differ from what is offered, so a half that was not replaced would show.
  COleDateTime value(2000, 1, 1, 9, 30, 0);
  EXPECT_EQ(sam.GetDateTimeFields(149, 150, &value), 1);
  SYSTEMTIME st{};
  ASSERT_TRUE(value.GetAsSystemTime(&st));
  EXPECT_EQ(st.wYear, 2026);
  EXPECT_EQ(st.wDay, 8);
  EXPECT_EQ(st.wHour, 14);
  EXPECT_EQ(st.wMinute, 25);
  // A date without a time keeps the time of day.
  offerDate(4, 2026, 4, 30);
  // Only a date is offered for this pair of keys, so 09:30 has to survive while the call still
  // reports success.
  value = COleDateTime(2000, 1, 1, 9, 30, 0);
  EXPECT_EQ(sam.GetDateTimeFields(151, 152, &value), 1);
  ASSERT_TRUE(value.GetAsSystemTime(&st));
  EXPECT_EQ(st.wMonth, 4);
  EXPECT_EQ(st.wHour, 9);
  // No date (31 April, month 13, year 0): nothing set.
  for (const auto& bad : {std::array<uint16_t, 3>{2026, 4, 31}, {2026, 13, 1}, {0, 1, 1}}) {
    offerDate(9, bad[0], bad[1], bad[2]);
    value = COleDateTime(2000, 1, 1, 0, 0, 0);
    EXPECT_EQ(sam.GetDateField(156, &value), 0);
    ASSERT_TRUE(value.GetAsSystemTime(&st));
    // The starting year is still there, so a refused date didn't reach the caller's value.
    EXPECT_EQ(st.wYear, 2000);
  }
}

TEST_F(ExchangeTest, FolderFields) {
  Use(kItemNote);
  COLFolder folder;  // no id text, no type yet
  sam.m_folder = &folder;
  sam.SendFolderFields(true);
  // A folder without an id skips only that field; type and permissions still go out.
  EXPECT_TRUE(record.SentFor(7).empty());
  ASSERT_EQ(record.SentFor(8).size(), 1u);
  EXPECT_EQ(Word<int32_t>(record.SentFor(8).at(0)), 0);
  EXPECT_EQ(Word<int32_t>(record.SentFor(9).at(0)), 271);
  sam.SendFolderFields(false);
  // The second call adds to the records of the first, hence index 1.
  EXPECT_EQ(Word<int32_t>(record.SentFor(9).at(1)), 15);
  // The folder is a local and sam a fixture member that outlives it, so the pointer is cleared
  // before the folder goes.
  sam.m_folder = nullptr;
}

// The expected words are the module's own string resources, reached through the handle that Use
// sets.
TEST_F(ExchangeTest, CodeTables) {
  Use(kItemContact);
  EXPECT_EQ(sam.GenderLabel(1), "Female");
  EXPECT_EQ(sam.GenderLabel(2), "Male");
  EXPECT_EQ(sam.GenderLabel(0), "Unspecified");
  EXPECT_EQ(sam.GenderCode("Male"), 2);
  EXPECT_EQ(sam.GenderCode("Female"), 1);
  // Labels are compared exactly, so a difference in case is an unknown label.
  EXPECT_EQ(sam.GenderCode("male"), 0);
  EXPECT_EQ(sam.TaskStatusLabel(3), "Waiting");
  EXPECT_EQ(sam.TaskStatusLabel(9), "Not Started");
  EXPECT_EQ(sam.TaskStatusCode("Deferred"), 4);
  // Not an entry of the status table; 0 is the result for whatever doesn't match.
  EXPECT_EQ(sam.TaskStatusCode("Not Started"), 0);
  EXPECT_EQ(sam.BusyStatusLabel(3), "Out Of Office");
  EXPECT_EQ(sam.BusyStatusLabel(0), "Free");
  EXPECT_EQ(sam.PriorityLabel(-1), "Low");
  EXPECT_EQ(sam.PriorityLabel(0), "Normal");
  EXPECT_EQ(sam.PriorityCode("High"), 1);
  // The same word is 1 as a priority and 2 as an importance, because the importance scale starts
  // at 0.
  EXPECT_EQ(sam.ImportanceCode("High"), 2);
  EXPECT_EQ(sam.ImportanceCode("Normal"), 1);
  EXPECT_EQ(sam.LoadFieldLabel(201), "Outlook Reserved");
  EXPECT_EQ(sam.LoadFieldLabel(401), "Personal");
}

}  // namespace
}  // namespace qm::testing
