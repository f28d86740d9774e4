// End to end through the translation manager: Date Book, To Do and Memo record files of the
// handheld-side module go into the simulated store with an Update pass, then come back with a Long
// unload: the records are the same, each repeating event travelling as one unbroken run of records.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "foundation/record_file.h"
#include "foundation/record_model.h"
#include "platform/corvenna/testdata/pass_driver.h"
#include "samplugins/desktopstore/items/recurrence_testing.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

// A field of a handheld record: its id, type and bytes.
struct Field {
  int16_t id;
  uint16_t type;
  std::string bytes;
};
using Record = std::vector<Field>;

// Packs the words as they lie in memory, two bytes each and without gaps, the form in which Read
// takes them apart again.
std::string Words(std::initializer_list<uint16_t> words) {
  std::string out;
  for (uint16_t w : words) out.append(reinterpret_cast<const char*>(&w), 2);
  return out;
}
// The closing zero is part of the field's bytes and so of its length; Read depends on it when it
// takes the data as a C string.
Field Text(int16_t id, const std::string& text) { return {id, kSamText, text + '\0'}; }
Field Date(int16_t id, int y, int m, int d) {
  return {id, kSamDate, Words({uint16_t(y), uint16_t(m), uint16_t(d)})};
}
// The third word, the seconds, is 0, so a time of 9:00 reads back as "9.0.0".
Field Time(int16_t id, int h, int m) { return {id, kSamTime, Words({uint16_t(h), uint16_t(m), 0})}; }
Field Flag(int16_t id, uint8_t on) { return {id, kSamFlag, std::string(1, char(on))}; }
Field Exception(int y, int m, int d, uint16_t kind) {
  const auto b = EncodeExceptionBlock(ExceptionBlock{RepeatDate{int16_t(y), int16_t(m), int16_t(d)}, kind});
  return {2102, kSamRepeatException, std::string(b.begin(), b.end())};
}
Field Repeat(const RepeatBlock& block) {
  const auto b = EncodeRepeatBlock(block);
  return {2101, kSamRepeat, std::string(b.begin(), b.end())};
}

// Field numbers of the handheld-side tables.
const std::map<std::pair<int32_t, int16_t>, int16_t> kSlots = {
    {{1, 2003}, 3},  {{1, 2004}, 5},  {{1, 2005}, 6}, {{1, 2014}, 7}, {{1, 2006}, 8}, {{1, 2007}, 9},
    {{1, 2101}, 21}, {{1, 2102}, 22}, {{4, 3003}, 3}, {{4, 3013}, 4}, {{4, 3004}, 5}, {{8, 4002}, 3}};

// Supplies the steps the tests share: Write makes a handheld record file, Update brings it into a
// store folder, Run unloads that folder to a second file, and Read turns the result into lines
// that can be compared.
class EndToEndTest : public StorePassTest {
 protected:
  // Names a default folder of the profile's first store as the pass expects it: the store's entry
  // id and the folder's, both in hex, joined by a comma. The folder's own id is looked up in the
  // store under "default." and the number, such as "default.9" for the calendar.
  std::string FolderId(int number) {
    HRESULT hr = S_OK;
    auto info = mail::ListStores(mail::DefaultProfile()).front();
    auto store = mail::OpenStore(info, &hr);
    return mail::HexText(mail::MakeEntryId(info.uid, 0, 0)) + "," +
           mail::HexText(mail::MakeEntryId(info.uid, mail::kFolder,
                                           store->MetaInt("default." + std::to_string(number))));
  }

  // Returns void because the ASSERT macros can only be used in such a function.
  void Write(int32_t dataType, const std::string& path, const std::vector<Record>& records) {
    CPsFile file;
    PsFileInitHeader(&file.Header(), kDataFileMagic, kStoreOutlook, kHandheldPilot, uint32_t(dataType));
    for (const Record& fields : records) {
      auto record = std::make_unique<CPsRecord>();
      record->m_header.status = 1;
      for (const Field& f : fields) {
        PsFieldDesc d;
        // A field id without a row in kSlots for this data type makes at() throw, so a test that
        // uses a new field needs its row there first.
        d.slot = kSlots.at({dataType, f.id});
        d.id = f.id;
        d.type = f.type;
        d.word8 = uint16_t(-4);
        d.length = uint32_t(f.bytes.size());
        ASSERT_EQ(record->AddField(d, reinterpret_cast<const uint8_t*>(f.bytes.data())), 0);
      }
      ASSERT_EQ(file.AddRecord(std::move(record)), 0);
    }
    ASSERT_EQ(file.Save(path, 0), 0);
  }

  // "id=value" of the listed fields of each record, in file order.
  static std::vector<std::string> Read(const std::string& path, std::initializer_list<int16_t> ids) {
    CPsFile file;
    // EXPECT rather than ASSERT, as this function returns a value; a file that fails to load is
    // reported with its path.
    EXPECT_EQ(file.Load(path, 0), 0) << path;
    std::vector<std::string> out;
    for (const auto& record : file.Records()) {
      std::string line;
      for (int16_t id : ids) {
        const CPsField* f = record->FindField(id);
        // A field the record lacks leaves no trace in the line, so the expected text also proves
        // which fields are absent: a deleted occurrence shows its title and exception but no date.
        if (!f) continue;
        std::string value;
        if (f->Type() == kSamText) {
          value = reinterpret_cast<const char*>(f->Data());
        } else if (f->Type() == kSamRepeat) {
          RepeatBlock b;
          DecodeRepeatBlock(f->Data(), f->Length(), &b);
          value = "kind " + std::to_string(b.kind) + " every " + std::to_string(b.interval) + " from " +
                  std::to_string(b.start.year) + "-" + std::to_string(b.start.month) + "-" +
                  std::to_string(b.start.day) + " exceptions " + std::to_string(b.hasExceptions);
        } else if (f->Type() == kSamRepeatException) {
          ExceptionBlock e;
          DecodeExceptionBlock(f->Data(), f->Length(), &e);
          value = std::to_string(e.kind) + "@" + std::to_string(e.date.year) + "-" +
                  std::to_string(e.date.month) + "-" + std::to_string(e.date.day);
        } else {
          // Other types are shown as words joined by dots: a date of 6 bytes gives "2026.1.5". An
          // odd last byte is left out, so a one-byte flag would show an empty value.
          for (uint32_t i = 0; i + 1 < f->Length(); i += 2) {
            uint16_t w;
            // Copied out because the field's bytes need not be aligned for a 16-bit read.
            std::memcpy(&w, f->Data() + i, 2);
            value += (i ? "." : "") + std::to_string(w);
          }
        }
        line += (line.empty() ? "" : " ") + std::to_string(id) + "=" + value;
      }
      // A record with none of the listed fields still adds an empty line, so the number of lines
      // is the number of records.
      out.push_back(line);
    }
    return out;
  }

  Status Run(int32_t dataType, uint32_t from, uint32_t to, const std::string& source,
             const std::string& target, int32_t mode) {
    // The counter gives each pass a map file of its own, so the passes of one test do not share
    // one.
    corvenna_testing::PassSpec pass{from,   to,   source,
                                    target, mode, "C:\\Data\\pass" + std::to_string(++passes_) + ".map"};
    pass.dataType = dataType;
    return corvenna_testing::RunPass(manager_, pass);
  }

  // An Update into the folder: a Long unload first leaves the key archive the Update starts from.
  Status Update(int32_t dataType, const std::string& source, const std::string& folder) {
    // The first pass runs the other way round, from the folder to a scratch file. Should it fail,
    // its status is returned and the folder is not written to.
    const Status status =
        Run(dataType, kOutlookFormat, kPilotFormat, folder, "C:\\Data\\before.psa", kTmLong);
    if (status != kOk) return status;
    return Run(dataType, kPilotFormat, kOutlookFormat, source, folder, kTmUpdate);
  }
};

TEST_F(EndToEndTest, DateBookRecordsGoInAndComeBackAsTheSameRuns) {
  // 6 January 2026 is a Tuesday, matching the one day set in the pattern; the exceptions on the
  // 13th and the 20th fall on the same weekday.
  const RepeatBlock weekly = WeeklyBlock({2026, 1, 6}, "-T-----", true);
  // Starts as a copy of the weekly block, so what belongs to the weekly series has to be
  // overwritten: kind, start, exception flag and weekdays. The interval is left as it was, yet the
  // series is expected back as every 12.
  RepeatBlock yearly = weekly;
  yearly.kind = kRepeatYearlyDate;
  yearly.start = {2026, 2, 14};
  yearly.month = 2;
  yearly.dayOfMonth = 14;
  yearly.hasExceptions = 0;
  // Copies the seven day marks without the literal's closing zero.
  std::memcpy(yearly.weekDays.data(), "-------", 7);
  // Two single appointments, then a series whose records must stay together: the Review with its
  // repeat block, the occurrence of the 13th deleted, that of the 20th changed into Lab on the
  // 21st, and the end record. Birthday has no exceptions and so needs no end record.
  Write(1, "C:\\Data\\datebook.psa",
        {{Text(2003, "Dentist"), Date(2004, 2026, 1, 5), Time(2005, 9, 0), Date(2006, 2026, 1, 5),
          Time(2007, 10, 0)},
         {Text(2003, "Holiday"), Date(2004, 2026, 1, 7), Flag(2014, 1), Date(2006, 2026, 1, 7)},
         {Text(2003, "Review"), Date(2004, 2026, 1, 6), Time(2005, 10, 0), Date(2006, 2026, 1, 6),
          Time(2007, 11, 0), Repeat(weekly)},
         {Text(2003, "Review"), Exception(2026, 1, 13, kExceptionDeleted)},
         {Text(2003, "Lab"), Date(2004, 2026, 1, 21), Time(2005, 11, 0), Date(2006, 2026, 1, 21),
          Time(2007, 12, 0), Exception(2026, 1, 20, kExceptionChanged)},
         {Exception(0, 0, 0, kExceptionEnd)},
         {Text(2003, "Birthday"), Date(2004, 2026, 2, 14), Time(2005, 8, 0), Date(2006, 2026, 2, 14),
          Time(2007, 9, 0), Repeat(yearly)}});
  const std::string calendar = FolderId(9);
  ASSERT_EQ(Update(1, "C:\\Data\\datebook.psa", calendar), kOk) << Log();
  ASSERT_EQ(Run(1, kOutlookFormat, kPilotFormat, calendar, "C:\\Data\\back.psa", kTmLong), kOk) << Log();
  // Only these fields are compared; the end date and time and the flag 2014 are written but not
  // checked here. Single appointments come back with a repeat field of kind 0, which the input did
  // not have, and Holiday, written without a time, comes back starting at 0:00.
  std::vector<std::string> back = Read("C:\\Data\\back.psa", {2003, 2004, 2005, 2101, 2102});
  // The appointments come back in the store's order; each series is one unbroken run.
  std::vector<std::string> want = {
      "2003=Dentist 2004=2026.1.5 2005=9.0.0 2101=kind 0 every 0 from 0-0-0 exceptions 0",
      "2003=Holiday 2004=2026.1.7 2005=0.0.0 2101=kind 0 every 0 from 0-0-0 exceptions 0",
      "2003=Review 2004=2026.1.6 2005=10.0.0 2101=kind 2 every 1 from 2026-1-6 exceptions 1",
      "2003=Review 2102=1@2026-1-13",
      "2003=Lab 2004=2026.1.21 2005=11.0.0 2102=2@2026-1-20",
      "2102=4@0-0-0",
      "2003=Birthday 2004=2026.2.14 2005=8.0.0 2101=kind 5 every 12 from 2026-2-14 exceptions 0"};
  EXPECT_EQ(back, want) << Log();
}

// Each half uses its own data type and default folder, 4 with folder 13 and 8 with folder 12, so
// the task and the memo do not meet in one file.
TEST_F(EndToEndTest, ToDoAndMemoRecordsGoInAndComeBack) {
  Write(4, "C:\\Data\\todo.psa",
        {{Text(3003, "Call Bob"), Text(3013, "About the report"), Date(3004, 2026, 3, 10)}});
  const std::string tasks = FolderId(13);
  ASSERT_EQ(Update(4, "C:\\Data\\todo.psa", tasks), kOk) << Log();
  ASSERT_EQ(Run(4, kOutlookFormat, kPilotFormat, tasks, "C:\\Data\\todo_back.psa", kTmLong), kOk) << Log();
  EXPECT_EQ(Read("C:\\Data\\todo_back.psa", {3003, 3013, 3004}),
            (std::vector<std::string>{"3003=Call Bob 3013=About the report 3004=2026.3.10"}));

  // The line break inside the memo has to survive both directions as the same two characters.
  Write(8, "C:\\Data\\memo.psa", {{Text(4002, "Shopping\r\nmilk")}});
  const std::string notes = FolderId(12);
  ASSERT_EQ(Update(8, "C:\\Data\\memo.psa", notes), kOk) << Log();
  ASSERT_EQ(Run(8, kOutlookFormat, kPilotFormat, notes, "C:\\Data\\memo_back.psa", kTmLong), kOk) << Log();
  EXPECT_EQ(Read("C:\\Data\\memo_back.psa", {4002}), (std::vector<std::string>{"4002=Shopping\r\nmilk"}));
}

}  // namespace
}  // namespace qm::testing
