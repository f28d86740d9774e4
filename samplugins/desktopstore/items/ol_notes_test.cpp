// Notes and tasks through their converters against the simulated mail client: put, got back,
// changed and deleted; the task's date reconciliation, reminder shift, status codes and the
// archive switch of a completed recurring task.
#include "samplugins/desktopstore/items/ol_notes.h"

#include <gtest/gtest.h>

#include <map>

#include "samplugins/desktopstore/items/converter_fixture.h"
#include "samplugins/desktopstore/items/ol_tasks.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm::testing {
namespace {

// Note fields by field number: body 1, colour 2, categories 3, unique id 4.
TEST_F(ConverterTest, NotePutGotChangedAndDeleted) {
  Use(12, kItemNote);
  NewRecord().OfferText(1, 0, "Buy milk\r\n");
  record->OfferWord<int32_t>(2, 0, kSamLong, 3);
  const uint8_t list[] = {'a', 0, 'b', 0, 0};
  record->Offer(3, 0, kSamBinary, std::vector<uint8_t>(list, list + sizeof list));
  ASSERT_EQ(sam.PutNoteRecord(&record->put), 0) << Log();
  const std::string id = NewId();
  ASSERT_EQ(Archived("update").size(), 1u);
  EXPECT_EQ(Archived("update")[0], Hex(id));

  Get(id, &COLSamItems::GetNoteRecord);
  EXPECT_EQ(TextOf(1), "Buy milk");  // the line end is not sent
  EXPECT_EQ(WordOf<int32_t>(2), 3);
  ASSERT_EQ(record->SentFor(3).size(), 1u);
  EXPECT_EQ(record->SentFor(3)[0]->data, std::vector<uint8_t>(list, list + sizeof list));
  ASSERT_EQ(record->SentFor(4).size(), 1u);
  EXPECT_EQ(std::string(record->SentFor(4)[0]->data.begin(), record->SentFor(4)[0]->data.end()), id);

  // A change keeps what the record does not bring.
  NewRecord(2).OfferText(1, 0, "Buy bread");
  OfferId(4, id);
  ASSERT_EQ(sam.PutNoteRecord(&record->put), 0);
  EXPECT_TRUE(record->newIds.empty());
  Get(id, &COLSamItems::GetNoteRecord);
  EXPECT_EQ(TextOf(1), "Buy bread");
  EXPECT_EQ(WordOf<int32_t>(2), 3);

  // A deleted record sends its unique id alone.
  NewRecord();
  sam.m_changeStatus = 3;
  SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(id.data()))};
  EXPECT_EQ(sam.GetNoteRecord(&record->get, &bin), 0);
  ASSERT_EQ(record->sent.size(), 1u);
  EXPECT_EQ(record->sent[0].value.fieldNumber, 4);

  NewRecord(3);
  EXPECT_EQ(sam.PutNoteRecord(&record->put), 0);  // no unique id: nothing to delete
  EXPECT_TRUE(Archived("remove").empty());
  NewRecord(3);
  OfferId(4, id);
  EXPECT_EQ(sam.PutNoteRecord(&record->put), 0);
  ASSERT_EQ(Archived("remove").size(), 1u);

  // A unique id that no longer opens.
  NewRecord(2).OfferText(1, 0, "x");
  OfferId(4, id.substr(0, id.size() - 1) + char(id.back() + 1));
  EXPECT_EQ(sam.PutNoteRecord(&record->put), 501);
  EXPECT_NE(Log().find("Couldn't get existing item to write in PutNoteRecord()"), std::string::npos);
}

// Task fields by field number (the task catalogue): subject 1, start 2, due 3, completed 4,
// reminder date 5 and time 6, reminder on 7, notes 8, status 10, status code 11, unique id 26.
class TaskTest : public ConverterTest {
 protected:
  // A new task running from |startDay| to |dueDay|: a record with a start date alone sets both
  // dates, one with a due date after it keeps the start.
  std::string PutTask(int startDay, int dueDay, int month = 5) {
    NewRecord().OfferText(1, 0, "Plan");
    OfferDate(2, 2026, month, startDay);
    EXPECT_EQ(sam.PutTaskRecord(&record->put), 0) << Log();
    const std::string id = NewId();
    EXPECT_EQ(Change(id, 3, 2026, month, dueDay), "2026-" + std::to_string(month) + "-" +
                                                      std::to_string(startDay) + " / 2026-" +
                                                      std::to_string(month) + "-" + std::to_string(dueDay));
    return id;
  }
  // Changes the task's dates and reads them back as "start / due".
  std::string Change(const std::string& id, int16_t field, int y, int m, int d) {
    NewRecord(2);
    OfferId(26, id);
    OfferDate(field, y, m, d);
    EXPECT_EQ(sam.PutTaskRecord(&record->put), 0) << Log();
    Get(id, &COLSamItems::GetTaskRecord);
    return DateOf(2) + " / " + DateOf(3);
  }
};

TEST_F(TaskTest, DatesFollowTheHandheldsDueDate) {
  Use(13, kItemTask);
  // A due date of year 0 leaves the task with neither date.
  EXPECT_EQ(Change(PutTask(1, 3), 3, 0, 3, 10), "<none> / <none>");
  // A due date before the task's start clears the start.
  EXPECT_EQ(Change(PutTask(12, 14, 3), 3, 2026, 3, 10), "<none> / 2026-3-10");
  // A start date alone moves the task and keeps its length.
  EXPECT_EQ(Change(PutTask(1, 3), 2, 2026, 5, 5), "2026-5-5 / 2026-5-7");
  // A new task given only a due date has no start.
  NewRecord().OfferText(1, 0, "Due");
  OfferDate(3, 2026, 6, 2);
  ASSERT_EQ(sam.PutTaskRecord(&record->put), 0);
  Get(NewId(), &COLSamItems::GetTaskRecord);
  EXPECT_EQ(DateOf(2) + " / " + DateOf(3), "<none> / 2026-6-2");
}

TEST_F(TaskTest, ReminderStatusAndFieldsTravel) {
  Use(13, kItemTask, testzones::Record(300, "EST", {}, "", {}));
  NewRecord().OfferText(1, 0, "Call (Bob)");
  OfferDate(3, 2026, 1, 20);
  OfferDate(5, 2026, 1, 19);
  OfferTime(6, 9, 0);
  record->OfferWord<uint8_t>(7, 0, kSamFlag, 1);
  record->OfferText(8, 0, "Ask about the report\r\n");
  record->OfferText(10, 0, "Waiting");
  ASSERT_EQ(sam.PutTaskRecord(&record->put), 0) << Log();
  const std::string id = NewId();

  // The reminder is stored in UTC (bias 300: 14:00) and read back in local time.
  COLItem* item = nullptr;
  SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(id.data()))};
  ASSERT_EQ(folder->GetTypedItem(0, &bin, &item), 0);
  auto* task = static_cast<COLTask*>(item);
  COleDateTime stored;
  ASSERT_EQ(task->Props().GetTime(kTaskReminderTime, &stored), 1);
  SYSTEMTIME st{};
  ASSERT_TRUE(stored.GetAsSystemTime(&st));
  EXPECT_EQ(st.wHour, 14);
  int32_t status = 0;
  ASSERT_EQ(task->Props().GetLong(kTaskStatus, &status), 1);
  EXPECT_EQ(status, 3);
  delete item;

  Get(id, &COLSamItems::GetTaskRecord);
  EXPECT_EQ(TextOf(1), "Call (Bob)");
  EXPECT_EQ(DateOf(3), "2026-1-20");
  EXPECT_EQ(DateOf(2), "<none>");
  EXPECT_EQ(DateOf(5), "2026-1-19");
  EXPECT_EQ(TimeOf(6), "9:0");
  EXPECT_EQ(WordOf<uint8_t>(7), 1);
  EXPECT_EQ(TextOf(8), "Ask about the report");
  EXPECT_EQ(TextOf(10), "Waiting");
  EXPECT_EQ(WordOf<int16_t>(11), 2);  // the handheld's code of "waiting"

  // Without a label the handheld code gives the status: code 2 is waiting (3).
  NewRecord(2);
  OfferId(26, id);
  OfferDate(3, 2026, 1, 20);
  record->OfferWord<int16_t>(11, 0, kSamShort, 2);
  ASSERT_EQ(sam.PutTaskRecord(&record->put), 0);
  Get(id, &COLSamItems::GetTaskRecord);
  EXPECT_EQ(TextOf(10), "Waiting");
}

TEST_F(TaskTest, ACompletedRecurringTaskStaysChangedInTheArchive) {
  Use(13, kItemTask);
  const std::string id = PutTask(1, 3);
  const size_t updates = Archived("update").size();
  // The client's own recurrence state of the task.
  HRESULT hr = S_OK;
  auto info = mail::ListStores(mail::DefaultProfile()).front();
  auto store = mail::OpenStore(info, &hr);
  mail::EntryIdParts parts;
  ASSERT_TRUE(mail::ParseEntryId(reinterpret_cast<const BYTE*>(id.data()), ULONG(id.size()), &parts));
  GUID set = GetPropertySetForID(0x8126);
  MAPINAMEID name{&set, MNID_ID, {0x8126}};
  LPMAPINAMEID names[] = {&name};
  SPropTagArray* tags = nullptr;
  ASSERT_EQ(folder->GetMAPIFolder()->GetIDsFromNames(1, names, MAPI_CREATE, &tags), S_OK);
  const ULONG recurring = PROP_TAG(PT_BOOLEAN, PROP_ID(tags->aulPropTag[0]));
  MAPIFreeBuffer(tags);
  mail::PropMap m;
  m[PROP_ID(recurring)] = mail::Prop::Long(recurring, 1);
  int64_t taskId = parts.id;
  ASSERT_EQ(store->Save(mail::kMessage, store->MetaInt("default.13"), 0, &taskId, m, {}), S_OK);

  NewRecord(2);
  OfferId(26, id);
  OfferDate(3, 2026, 5, 3);
  record->OfferText(10, 0, "Complete");
  ASSERT_EQ(sam.PutTaskRecord(&record->put), 0);
  EXPECT_EQ(Archived("update").size(), updates);  // not updated
  EXPECT_TRUE(sam.m_updateArchive);               // on again after the put
  NewRecord(2);
  OfferId(26, id);
  OfferDate(3, 2026, 5, 3);
  record->OfferText(10, 0, "In Progress");
  ASSERT_EQ(sam.PutTaskRecord(&record->put), 0);
  EXPECT_EQ(Archived("update").size(), updates + 1);
}

// A save the mail store refuses fails the put and leaves the folder as it was: an existing item
// keeps its contents and its stamp (a new stamp alone makes the next HotSync take it for changed
// on the desktop, and a handheld change of it for a conflict), a new item is not left behind
// empty, and the key archive hears of neither.
class RefusedSaveTest : public ConverterTest {
 protected:
  // Every message of the default folder |number|: its last-modification stamp, by row.
  std::map<int64_t, int64_t> Stamps(int number) {
    HRESULT hr = S_OK;
    auto store = mail::OpenStore(mail::ListStores(mail::DefaultProfile()).front(), &hr);
    std::map<int64_t, int64_t> out;
    if (!store) return out;
    for (const mail::ObjRow& row :
         store->Children(store->MetaInt("default." + std::to_string(number)), mail::kMessage))
      out[row.id] = store->LoadProps(row.id)[PROP_ID(PR_LAST_MODIFICATION_TIME)].i;
    return out;
  }
  // |text| to field 1 (the body or subject) of a new item, or of item |id| when one is given.
  int16_t PutText(int16_t (COLSamItems::*put)(_putRecordDef*), int16_t idField, const std::string& text,
                  const std::string& id = "") {
    NewRecord(id.empty() ? 1 : 2).OfferText(1, 0, text);
    if (!id.empty()) OfferId(idField, id);
    return (sam.*put)(&record->put);
  }
  void Check(int number, uint32_t type, int16_t idField, int16_t (COLSamItems::*put)(_putRecordDef*),
             int16_t (COLSamItems::*get)(getRecordDef*, const SBinary*)) {
    Use(number, type);
    ASSERT_EQ(PutText(put, idField, "Kept"), 0) << Log();
    const std::string id = NewId();
    const auto stamps = Stamps(number);
    const size_t told = keys.calls.size();

    mail::SetSetting(mail::kMessageSaveFault, "1");  // the item's own save
    EXPECT_EQ(PutText(put, idField, "Changed", id), -1);
    EXPECT_NE(Log().find("Couldn't save the item"), std::string::npos);
    mail::SetSetting(mail::kMessageSaveFault, "2");  // a new item's first save makes it, the second fails
    EXPECT_EQ(PutText(put, idField, "New"), -1);
    mail::RemoveSetting(mail::kMessageSaveFault);

    EXPECT_EQ(Stamps(number), stamps);
    EXPECT_EQ(keys.calls.size(), told);
    Get(id, get);
    EXPECT_EQ(TextOf(1), "Kept");
  }
};

TEST_F(RefusedSaveTest, Note) {
  Check(12, kItemNote, 4, &COLSamItems::PutNoteRecord, &COLSamItems::GetNoteRecord);
}
TEST_F(RefusedSaveTest, Task) {
  Check(13, kItemTask, 26, &COLSamItems::PutTaskRecord, &COLSamItems::GetTaskRecord);
}

}  // namespace
}  // namespace qm::testing
