// Appointments' put and get converters with the run of records of a repeating series (the series,
// one record per deleted or changed occurrence, the closing record). Times inside the recurrence
// blob and on the exception attachments are local wall-clock minutes; the appointment's own times
// and those of an embedded occurrence message are stored in UTC.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/text_utils.h"
#include "samplugins/desktopstore/items/ol_appointments.h"
#include "samplugins/desktopstore/items/ol_converters.h"
#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/conduit_link.h"
#include "samplugins/desktopstore/store/disp_mgr.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {
namespace {

// Catalogue keys of the appointment fields.
constexpr uint16_t kStartDateKey = 149, kStartTimeKey = 150, kEndDateKey = 151, kEndTimeKey = 152;
constexpr uint16_t kAllDayKey = 153, kLocationKey = 154, kDescriptionKey = 155, kReminderDateKey = 156;
constexpr uint16_t kReminderTimeKey = 157, kReminderOnKey = 158, kPriorityKey = 159, kShowTimeAsKey = 160;
constexpr uint16_t kCategoriesKey = 161, kPrivateKey = 164, kMileageKey = 165, kBillingKey = 166;
constexpr uint16_t kOrganizerLabel = 173, kRepeatKey = 179, kExceptionKey = 180, kSubjectKey = 181;
constexpr uint16_t kApptIdKey = 182, kColonLabel = 190, kApptStampKey = 302, kCreatorKey = 414;
constexpr uint32_t kBracketsLine = 451;
constexpr uint32_t kOptionBrackets = 1, kOptionLocationLine = 2, kOptionOrganizerLine = 4;
constexpr int16_t kDeleteRefused = 721;

bool IsValid(const COleDateTime& v) { return v.GetStatus() == COleDateTime::valid; }

uint32_t BlobMinutes(const COleDateTime& v) { return uint32_t(DateTimeToMinutes(v)); }

bool RepeatingKind(uint16_t kind) {
  switch (kind) {
    case kRepeatDaily:
    case kRepeatWeekly:
    case kRepeatMonthlyDate:
    case kRepeatMonthlyGrid:
    case kRepeatYearlyDate:
    case kRepeatYearlyWeekDay:
    case kRepeatMonthlyClass:
    case kRepeatYearlyClass:
      return true;
    default:
      return false;
  }
}

// Removes the lines the get side adds to a description (location and organizer lines).
std::string WithoutMeetingLines(const std::string& text, const std::string& locationPrefix,
                                const std::string& organizerPrefix) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    const bool meeting = (!locationPrefix.empty() && line.rfind(locationPrefix, 0) == 0) ||
                         (!organizerPrefix.empty() && line.rfind(organizerPrefix, 0) == 0);
    if (!meeting) out += line;
    at = end;
  }
  TrimTrailingNewlines(&out, 0);
  return out;
}

}  // namespace

// ---- the module object's series state ----

COLSamItems::COLSamItems() = default;
COLSamItems::~COLSamItems() = default;

void COLSamItems::ResetSeries() {
  m_series.reset();
  m_updateArchive = true;
}

bool COLSamItems::AppointmentSeriesPending() const { return m_series && m_series->pending; }

bool COLSamItems::FinishAppointmentSeries() {
  if (!m_series) return true;
  std::unique_ptr<COLApptSeries> series = std::move(m_series);
  COLAppointment* appt = series->appt.get();
  if (!appt) return true;
  if (series->writing) {
    // The deletions and changes gathered so far are kept.
    if (series->pending && series->pattern.IsParsed()) {
      appt->StoreRecurPattern(&series->pattern);
      if (!appt->Save()) series->saveFailed = true;
    }
    if (series->saveFailed) {
      TraceLog("Couldn't save the appointment in PutAppointmentRecord()\n");
      return false;
    }
    if (m_keyArchive && CurrentFolder())
      m_keyArchive->UpdateRecord(CurrentFolder()->GetMAPIFolder(), appt->EntryID());
  } else {
    const SBinary* recordKey = nullptr;
    if (appt->Load(0) && appt->Props().GetBinary(kApptRecordKey, &recordKey) && m_keyArchive)
      m_keyArchive->MarkRecordSent(recordKey, appt->EntryID());
  }
  return true;
}

// ---- the put ----

namespace {

// One put request's view of the record and the open series.
class ApptPut {
 public:
  ApptPut(COLSamItems& sam, COLApptSeries& series) : sam_(sam), s_(series), appt_(*series.appt) {}

  // Step 4: the appointment itself; false when it could not be written. |pending| is set when
  // exception records follow.
  bool WriteAppointment(int16_t action, bool* pending);
  // Records after the series: 1 while more are to come.
  bool NextException(const ExceptionBlock& block);
  // A change or deletion of one occurrence of an existing series.
  void ChangeOccurrence(const ExceptionBlock& block);
  void DeleteOccurrence(const ExceptionBlock& block);

 private:
  bool InsertChangeException(const RepeatDate& date);
  bool ModifyChangeException(const RepeatDate& date);
  // The subject and location of the record (split at the parentheses when the option asks).
  void SubjectAndLocation(std::string* subject, std::string* location, bool* hasLocation);
  // Minutes between a reminder and |start|; false without a reminder date.
  bool ReminderMinutes(const COleDateTime& start, int32_t* minutes);
  void FillOverrides(COLExceptionInfo* info, const COleDateTime& start);
  // The description without the lines the get side adds; false when the record has none.
  bool Description(std::string* text);
  // Billing, mileage, categories, private, priority and show-time-as, each when the record has it.
  void SetListFields(CMAPIPropList& list);
  void WriteOccurrenceMessage(COLExceptionAttachment& att, const COleDateTime& start, const COleDateTime& end,
                              uint32_t original);
  void WriteSeries() {
    appt_.StoreRecurPattern(&s_.pattern);
    if (!appt_.Save()) s_.saveFailed = true;
  }
  // Notes a refused save of an occurrence's message or attachment.
  void Saved(HRESULT hr) {
    if (FAILED(hr)) s_.saveFailed = true;
  }
  bool LoadPattern() {
    if (s_.pattern.IsParsed()) return true;
    if (appt_.LoadRecurPattern(&s_.pattern)) return true;
    TraceLog("No recurrence pattern to change in PutAppointmentRecord\n");
    return false;
  }

  COLSamItems& sam_;
  COLApptSeries& s_;
  COLAppointment& appt_;
};

void ApptPut::SubjectAndLocation(std::string* subject, std::string* location, bool* hasLocation) {
  *hasLocation = false;
  if (sam_.GetStringField(kSubjectKey, subject) && (sam_.MapOptionWord() & kOptionBrackets)) {
    std::string name, detail;
    SplitNameAndDetail(*subject, &name, &detail);
    *subject = name;
    if (!detail.empty()) *location = detail, *hasLocation = true;
  }
  std::string field;
  if (sam_.GetStringField(kLocationKey, &field)) *location = field, *hasLocation = true;
}

bool ApptPut::ReminderMinutes(const COleDateTime& start, int32_t* minutes) {
  COleDateTime reminder = start;
  if (!sam_.GetDateTimeFields(kReminderDateKey, kReminderTimeKey, &reminder) || !IsValid(reminder))
    return false;
  const int64_t between = DateTimeToMinutes(start) - DateTimeToMinutes(reminder);
  *minutes = between < 0 ? 0 : int32_t(between);
  return true;
}

bool ApptPut::Description(std::string* text) {
  if (!sam_.GetStringField(kDescriptionKey, text)) return false;
  const std::string colon = sam_.LoadFieldLabel(kColonLabel);
  *text = WithoutMeetingLines(*text, sam_.LoadFieldLabel(kLocationKey) + colon,
                              sam_.LoadFieldLabel(kOrganizerLabel) + colon);
  return true;
}

void ApptPut::SetListFields(CMAPIPropList& list) {
  std::string text;
  if (sam_.GetStringField(kBillingKey, &text)) list.SetString(kApptBilling, text.c_str());
  if (sam_.GetStringField(kMileageKey, &text)) list.SetString(kApptMileage, text.c_str());
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (sam_.GetBinaryField(kCategoriesKey, &data, &length))
    list.SetStringList(kApptKeywords, reinterpret_cast<const char*>(data), length);
  uint8_t flag = 0;
  if (sam_.GetByteField(kPrivateKey, &flag)) {
    uint32_t sensitivity = 0;
    PrivateToSensitivity(flag, &sensitivity);
    list.SetLong(kApptSensitivity, int32_t(sensitivity));
  }
  if (sam_.GetStringField(kPriorityKey, &text)) {
    list.SetLong(kApptPriority, sam_.PriorityCode(text));
    list.SetLong(kApptImportance, sam_.ImportanceCode(text));
  }
  int16_t showAs = 0;
  if (sam_.GetShortField(kShowTimeAsKey, &showAs)) {
    uint32_t busy = 0;
    ShowTimeAsToBusyStatus(&busy, showAs);
    list.SetLong(kApptBusyStatus, int32_t(busy));
  }
}

bool ApptPut::WriteAppointment(int16_t action, bool* pending) {
  *pending = false;
  s_.pattern.ClearRecurrencePattern();
  COleDateTime start(1899, 12, 30, 0, 0, 0);
  if (!sam_.GetDateField(kStartDateKey, &start)) return false;
  // Old occurrences and their attachments do not outlive a rewrite.
  if (appt_.IsRecurring()) appt_.ClearRecurrence();
  uint8_t allDayField = 0;
  const bool hasAllDay = sam_.GetByteField(kAllDayKey, &allDayField) != 0;
  bool allDay = hasAllDay && allDayField;
  if (!sam_.GetTimeField(kStartTimeKey, &start)) {
    DateTimeSetTimeParts(&start, 0, 0, 0);
    allDay = true;
  }
  COleDateTime end = start;
  sam_.GetDateField(kEndDateKey, &end);
  if (!sam_.GetTimeField(kEndTimeKey, &end)) {
    end = start;
    DateTimeSetMinutes(&end, DateTimeToMinutes(start) + 60);
  }
  if (allDay && DateTimeMinuteOfDay(end) != 0) {
    DateTimeSetTimeParts(&end, 0, 0, 0);
    DateTimeAddDays(&end, 1);
  }
  if (!appt_.SetStart(start) || !appt_.SetEnd(end)) return false;
  CMAPIPropList& list = appt_.Props();
  if (!appt_.Load(1)) return false;
  if (action == 1 || sam_.FieldFlag(kAllDayKey)) {
    list.SetBool(kApptAllDay, allDay ? 1 : 0);
    list.SetLong(kApptBusyStatus, allDay ? 0 : 2);
  }
  int32_t minutes = 0;
  if (ReminderMinutes(start, &minutes)) appt_.SetReminderMinutesBeforeStart(minutes);
  uint8_t on = 0;
  if (sam_.GetByteField(kReminderOnKey, &on)) appt_.SetReminderSet(on != 0);
  TraceStep("Write Appt. Dates");

  std::string subject, location;
  bool hasLocation = false;
  SubjectAndLocation(&subject, &location, &hasLocation);
  if (!subject.empty()) list.SetString(kApptSubject, subject.c_str());
  if (hasLocation && !location.empty()) list.SetString(kApptLocation, location.c_str());
  SYSTEMTIME st{};
  start.GetAsSystemTime(&st);
  char when[64];
  std::snprintf(when, sizeof when, "%ld/%ld/%ld %02ld:%02ld", long(st.wMonth), long(st.wDay), long(st.wYear),
                long(st.wHour), long(st.wMinute));
  TraceLogRecID(subject.c_str(), when, nullptr);

  std::string text;
  if (Description(&text)) appt_.SetBody(text.c_str());
  SetListFields(list);

  RepeatBlock block;
  if (sam_.GetRepeatField(kRepeatKey, &block) && RepeatingKind(block.kind)) {
    TraceLog(block.hasExceptions ? "Repeat Appointment with Exceptions\n" : "Repeat Appointment\n");
    if (!s_.pattern.FromRepeatBlock(block)) {
      // A rule without any occurrence: the appointment stays a single one.
      TraceLog("Repeat rule without occurrences written as a single appointment\n");
      s_.pattern.ClearRecurrencePattern();
    } else {
      std::unique_ptr<RecurrencePattern> automation(appt_.GetRecurrencePattern());
      if (!automation || !TryAutomation([&] { COLSamItems::RepeatBlockToPattern(automation.get(), block); }))
        return false;
      s_.pattern.SetTimes(BlobMinutes(start), BlobMinutes(end));
      appt_.StoreRecurPattern(&s_.pattern);
      TraceLog("Repeat Appointment Set\n");
    }
    *pending = block.hasExceptions != 0;
  }
  return appt_.Save() != 0;
}

void ApptPut::FillOverrides(COLExceptionInfo* info, const COleDateTime& start) {
  std::string subject, location;
  bool hasLocation = false;
  SubjectAndLocation(&subject, &location, &hasLocation);
  if (!subject.empty()) info->SetSubject(subject);
  if (hasLocation && !location.empty()) info->SetLocation(location);
  int32_t minutes = 0;
  if (ReminderMinutes(start, &minutes)) info->SetReminderMinutes(minutes);
  uint8_t flag = 0;
  if (sam_.GetByteField(kReminderOnKey, &flag)) info->SetReminderSet(flag ? 1 : 0);
  int16_t showAs = 0;
  if (sam_.GetShortField(kShowTimeAsKey, &showAs)) {
    uint32_t busy = 0;
    ShowTimeAsToBusyStatus(&busy, showAs);
    info->SetBusyStatus(busy);
  }
  if (sam_.GetByteField(kAllDayKey, &flag)) info->SetSubType(flag ? 1 : 0);
}

void ApptPut::WriteOccurrenceMessage(COLExceptionAttachment& att, const COleDateTime& start,
                                     const COleDateTime& end, uint32_t original) {
  CMAPIPropList& list = att.Props();
  list.SetString(41, kExceptionMessageClass);
  // The message's times are instants; the blob and the attachment keep the wall-clock values.
  COleDateTime utcStart = start, utcEnd = end, utcOriginal;
  DateTimeSetMinutes(&utcOriginal, original);
  sam_.LocalToUtc(&utcStart);
  sam_.LocalToUtc(&utcEnd);
  sam_.LocalToUtc(&utcOriginal);
  for (int index : {int(kApptStart), int(kApptClipStart), int(kApptCommonStart), int(kApptStartDate)})
    list.SetTime(index, utcStart);
  for (int index : {int(kApptEnd), int(kApptClipEnd), int(kApptCommonEnd), int(kApptEndDate)})
    list.SetTime(index, utcEnd);
  list.SetTime(kApptReplaceTime, utcOriginal);
  int32_t minutes = 0;
  if (ReminderMinutes(start, &minutes)) list.SetLong(kApptReminderMinutes, minutes);
  uint8_t flag = 0;
  if (sam_.GetByteField(kReminderOnKey, &flag)) list.SetBool(kApptReminderSet, flag ? 1 : 0);
  std::string subject, location, text;
  bool hasLocation = false;
  SubjectAndLocation(&subject, &location, &hasLocation);
  if (!subject.empty()) list.SetString(kApptSubject, subject.c_str());
  if (hasLocation && !location.empty()) list.SetString(kApptLocation, location.c_str());
  // The occurrence's own note, an empty one too: without a body of its own the client shows the
  // series' in its place, which the handheld's event of that day does not hold.
  if (!Description(&text)) text.clear();
  list.SetString(kApptBody, text.c_str());
  if (sam_.GetByteField(kAllDayKey, &flag)) list.SetBool(kApptAllDay, flag ? 1 : 0);
  SetListFields(list);
  Saved(att.SaveMessage());
  SPropValue value{};
  value.ulPropTag = PR_EXCEPTION_STARTTIME;
  value.Value.ft = FileTimeOfMinutes(BlobMinutes(start));
  att.SetAttachProp(value);
  value.ulPropTag = PR_EXCEPTION_ENDTIME;
  value.Value.ft = FileTimeOfMinutes(BlobMinutes(end));
  att.SetAttachProp(value);
}

bool ApptPut::InsertChangeException(const RepeatDate& date) {
  TraceLog("Inserting change exception\n");
  COleDateTime start(1899, 12, 30, 0, 0, 0), end(1899, 12, 30, 0, 0, 0);
  // A changed occurrence needs all four of its dates and times.
  if (!sam_.GetDateField(kStartDateKey, &start) || !sam_.GetTimeField(kStartTimeKey, &start) ||
      !sam_.GetDateField(kEndDateKey, &end) || !sam_.GetTimeField(kEndTimeKey, &end) || !IsValid(start) ||
      !IsValid(end))
    return false;
  const uint32_t s = BlobMinutes(start), e = BlobMinutes(end);
  // The occurrence it replaces started at the series' start time.
  const uint32_t seriesStart = s_.pattern.Fields().startTimeOffset;
  const uint32_t original =
      BlobMinutesOfDate(date) +
      (seriesStart < kMinutesPerDay ? seriesStart : uint32_t(DateTimeMinuteOfDay(start)));
  COLExceptionInfo info;
  if (!info.SetStartDateTime(s) || !info.SetEndDateTime(e) || !info.SetOriginalDate(original)) return false;
  FillOverrides(&info, start);
  s_.pattern.AddDeletedInstance(date);
  s_.pattern.AddModifiedInstance(s);
  s_.pattern.AddExceptionInfo(info);
  std::unique_ptr<COLExceptionAttachment> att = appt_.CreateAttachment();
  if (!att) return true;
  WriteOccurrenceMessage(*att, start, end, original);
  // A hidden attachment holding an embedded message.
  const std::pair<ULONG, int32_t> kAttachProps[] = {
      {PR_ATTACHMENT_FLAGS, 2}, {PR_ATTACHMENT_HIDDEN, 1}, {PR_ATTACHMENT_LINKID, 0}, {PR_ATTACH_METHOD, 5}};
  SPropValue value{};
  for (auto [tag, number] : kAttachProps) {
    value.ulPropTag = tag;
    if (PROP_TYPE(tag) == PT_BOOLEAN)
      value.Value.b = uint16_t(number);
    else
      value.Value.l = number;
    att->SetAttachProp(value);
  }
  value.ulPropTag = PR_ATTACH_ENCODING;
  value.Value.bin = SBinary{0, nullptr};
  att->SetAttachProp(value);
  Saved(att->SaveAttachment());
  TraceStep("InsertChangeException");
  return true;
}

bool ApptPut::ModifyChangeException(const RepeatDate& date) {
  TraceLog("Modifying existing change exception\n");
  const uint32_t day = BlobMinutesOfDate(date);
  COLExceptionInfo info;
  if (!s_.pattern.RemoveExceptionInfo(day, &info)) return false;
  const uint32_t oldStart = info.startDateTime;
  COleDateTime start, end;
  DateTimeSetMinutes(&start, info.startDateTime);
  DateTimeSetMinutes(&end, info.endDateTime);
  sam_.GetDateField(kStartDateKey, &start);
  sam_.GetTimeField(kStartTimeKey, &start);
  sam_.GetDateField(kEndDateKey, &end);
  sam_.GetTimeField(kEndTimeKey, &end);
  if (IsValid(start) && info.SetStartDateTime(BlobMinutes(start)) && info.startDateTime != oldStart) {
    s_.pattern.RemoveModifiedInstance(oldStart);
    s_.pattern.AddModifiedInstance(info.startDateTime);
  }
  if (IsValid(end)) info.SetEndDateTime(BlobMinutes(end));
  FillOverrides(&info, start);
  s_.pattern.AddExceptionInfo(info);
  DateTimeSetMinutes(&start, info.startDateTime);
  DateTimeSetMinutes(&end, info.endDateTime);
  if (std::unique_ptr<COLExceptionAttachment> att = appt_.FindAttachment(oldStart, true, 1)) {
    WriteOccurrenceMessage(*att, start, end, info.originalDate);
    Saved(att->SaveAttachment());
    TraceStep("SaveAttachment");
  }
  return true;
}

void ApptPut::ChangeOccurrence(const ExceptionBlock& block) {
  TraceStep("SetRecurPattern");
  if (!LoadPattern()) return;
  // Only an occurrence that already has its change exception is modified; a plain deleted one
  // gets a new change exception.
  if (s_.pattern.FindChangeException(BlobMinutesOfDate(block.date), nullptr, nullptr, nullptr))
    ModifyChangeException(block.date);
  else if (!InsertChangeException(block.date))
    return;
  WriteSeries();
}

void ApptPut::DeleteOccurrence(const ExceptionBlock& block) {
  if (!LoadPattern()) return;
  const uint32_t day = BlobMinutesOfDate(block.date);
  if (s_.pattern.IsDeletedInstance(day)) {
    TraceLog("Removing existing appt. exception\n");
    const COLExceptionInfo* info = s_.pattern.FindExceptionInfo(day);
    const uint32_t start = info ? info->startDateTime : day;
    if (s_.pattern.RemoveChangeException(block.date)) appt_.DeleteAttachmentByDate(start);
    TraceStep("RemoveExistingException");
  }
  s_.pattern.AddDeletedInstance(block.date);
  WriteSeries();
}

bool ApptPut::NextException(const ExceptionBlock& block) {
  TraceLog("Writing next appt. exception\n");
  if (!s_.pattern.IsParsed()) {
    // Exceptions of a series that holds no pattern: nothing is built from empty fields.
    TraceLog("No recurrence pattern for the exception in PutAppointmentRecord\n");
    return block.kind != kExceptionEnd;
  }
  switch (block.kind) {
    case kExceptionDeleted:
      s_.pattern.AddDeletedInstance(block.date);
      return true;
    case kExceptionChanged:
    case kExceptionChangedOther:
      if (InsertChangeException(block.date)) WriteSeries();
      return true;
    default:
      WriteSeries();
      return false;
  }
}

// An automation, OLE or memory error that ends a put: traced with its code, then deleted.
void TraceUnexpected(CException* e) {
  uint32_t code = 0;
  if (auto* dispatch = dynamic_cast<COleDispatchException*>(e))
    code = uint32_t(dispatch->m_scError);
  else if (auto* ole = dynamic_cast<COleException*>(e))
    code = uint32_t(ole->m_sc);
  TraceLogFormat("Unexpected exception %08lx in PutAppointmentRecord\r\n", code);
  e->Delete();
}

}  // namespace

int16_t COLSamItems::PutAppointmentRecord(_putRecordDef* request) {
  COLFolder* folder = CurrentFolder();
  if (!request || !folder) return -1;
  SBinary id{};
  const bool known = GetUniqueIdField(kApptIdKey, &id) != 0;
  ExceptionBlock block;
  const bool hasBlock = GetExceptionField(kExceptionKey, &block) != 0;
  const bool validBlock = hasBlock && block.kind >= kExceptionDeleted && block.kind <= kExceptionEnd;

  if (m_series && m_series->writing && m_series->pending) {
    if (validBlock) {
      int16_t status = 0;
      try {
        ApptPut put(*this, *m_series);
        m_series->pending = put.NextException(block);
      } catch (CException* e) {
        TraceUnexpected(e);
        m_series->pending = false;
        status = -1;
      }
      // A refused save ends the run at once: the rest of it would only be lost with it.
      if (m_series->saveFailed) m_series->pending = false;
      if (!m_series->pending && !FinishAppointmentSeries()) status = -1;
      return status;
    }
    // A record that is no exception closes the open series first and is then written itself.
    if (!FinishAppointmentSeries()) return -1;
  }
  if (!FinishAppointmentSeries()) return -1;

  if (request->action == 3) {
    if (!known) {
      TraceLog("Couldn't get Unique ID to delete item in PutAppointmentRecord()\n");
      return 0;
    }
    if (validBlock) {
      COLItem* item = nullptr;
      // A series the store no longer has keeps no occurrence to remove.
      if (folder->GetItem(&id, &item) != 0 || !item) return folder->LastItemGone() ? 0 : kItemNotFound;
      m_series = std::make_unique<COLApptSeries>();
      m_series->writing = true;
      m_series->appt.reset(static_cast<COLAppointment*>(item));
      ApptPut(*this, *m_series).DeleteOccurrence(block);
      return FinishAppointmentSeries() ? 0 : -1;
    }
    TraceStep("DeleteItem");
    // A refused delete keeps the archive record, so the item comes back at the next unload. An
    // item already gone (deleted by a HotSync that was stopped before it wrote its archive) is
    // deleted as asked: refusing it would fail every later HotSync on the same record.
    const Status deleted = folder->DeleteApptItem(&id);
    if (deleted == kFolderItemGone)
      TraceLog("Item to delete is no longer in the store\n");
    else if (deleted != 0)
      return kDeleteRefused;
    if (m_keyArchive) m_keyArchive->RemoveRecord(&id);
    return 0;
  }

  COLItem* item = nullptr;
  if (known && folder->GetItem(&id, &item) == 0 && item) TraceStep("GetItem");
  if (!item && hasBlock) {
    // A change of an occurrence whose series is not in the store: nothing to change.
    TraceLog("Bad lpoAppt in PutAppointmentRecord\n");
    return 0;
  }
  bool made = false;
  if (!item) {
    uint8_t allDay = 0;
    GetByteField(kAllDayKey, &allDay);
    folder->MakeNewItem(kItemAppointment, &item, allDay ? 0 : 2);
    TraceStep("MakeNewItem");
    made = item != nullptr;
  }
  if (!item) {
    TraceLog("Bad lpoAppt in PutAppointmentRecord\n");
    return -1;
  }
  m_series = std::make_unique<COLApptSeries>();
  m_series->writing = true;
  m_series->appt.reset(static_cast<COLAppointment*>(item));
  if (made) PutNewUniqueId(*item->EntryID(), kApptIdKey);
  int16_t status = 0;
  try {
    ApptPut put(*this, *m_series);
    if (hasBlock) {
      TraceLog("Modifying repeating appt.\n");
      if (block.kind == kExceptionDeleted)
        put.DeleteOccurrence(block);
      else if (block.kind == kExceptionChanged || block.kind == kExceptionChangedOther)
        put.ChangeOccurrence(block);
    } else {
      bool pending = false;
      if (put.WriteAppointment(request->action, &pending)) {
        m_series->pending = pending;
      } else {
        status = -1;
      }
    }
  } catch (CException* e) {
    TraceUnexpected(e);
    status = -1;
  }
  if (m_series->saveFailed) status = -1;
  if (status != 0) {
    // A new appointment that could not be written is taken out again; an existing one keeps what
    // it had before the failed save.
    std::unique_ptr<COLApptSeries> failed = std::move(m_series);
    if (made) failed->appt->Delete();
    return -1;
  }
  if (!m_series->pending && !FinishAppointmentSeries()) return -1;
  return 0;
}

// ---- the get ----

namespace {

class ApptGet {
 public:
  ApptGet(COLSamItems& sam, COLApptSeries& series) : sam_(sam), s_(series), appt_(*series.appt) {}
  // The appointment record; true when exception records follow.
  bool SendThisAppointment();
  // The next exception record; true while more follow.
  bool SendNextException();

 private:
  // Subject to categories of one item (the appointment or a changed occurrence's message). With
  // |occurrence|, the fields are a changed occurrence's that has no message of its own: its times
  // and what it overrides from its exception-info record, the rest from the series.
  void SendFields(CMAPIPropList& list, bool mayRewrite, const COLExceptionInfo* occurrence = nullptr);

  COLSamItems& sam_;
  COLApptSeries& s_;
  COLAppointment& appt_;
};

void ApptGet::SendFields(CMAPIPropList& list, bool mayRewrite, const COLExceptionInfo* occurrence) {
  const uint32_t options = sam_.MapOptionWord();
  const uint32_t overrides = occurrence ? occurrence->flags : 0;
  const char* text = nullptr;
  std::string subject = list.GetString(kApptSubject, &text) ? text : "";
  std::string location = list.GetString(kApptLocation, &text) ? text : "";
  if ((overrides & kOverrideSubject) && occurrence->subject) subject = *occurrence->subject;
  if ((overrides & kOverrideLocation) && occurrence->location) location = *occurrence->location;
  COleDateTime start(4501, 1, 1, 0, 0, 0), end(4501, 1, 1, 0, 0, 0);
  if (occurrence) {
    // The exception-info record holds wall-clock times.
    DateTimeSetMinutes(&start, occurrence->startDateTime);
    DateTimeSetMinutes(&end, occurrence->endDateTime);
  } else {
    if (list.GetTime(kApptStart, &start)) sam_.UtcToLocal(&start);
    if (list.GetTime(kApptEnd, &end)) sam_.UtcToLocal(&end);
  }
  if (options & kOptionBrackets) {
    if (mayRewrite && ReplaceParensWithBrackets(&subject)) {
      // The store keeps the bracketed subject: only that value is written back.
      if (list.SetString(kApptSubject, subject.c_str())) {
        TryAutomation([&] {
          if (appt_.AutoItem()) appt_.AutoItem()->Save();
        });
        list.SaveItem(appt_.EntryID(), 0);
      }
      PostConduitProgress(sam_.LoadFieldLabel(kBracketsLine).c_str(), 1);
      SYSTEMTIME st{};
      start.GetAsSystemTime(&st);
      char line[512];
      std::snprintf(line, sizeof line, "       %s, %02d/%02d/%04d, %02d:%02d", subject.c_str(), st.wMonth,
                    st.wDay, st.wYear, st.wHour, st.wMinute);
      PostConduitProgress(line, 1);
    }
    std::string joined;
    FormatNameAndDetail(&joined, subject, location);
    sam_.SendString(joined.c_str(), kSubjectKey);
  } else {
    sam_.SendString(subject.c_str(), kSubjectKey);
  }
  sam_.SendDate(start, kStartDateKey);
  sam_.SendTime(start, kStartTimeKey);
  sam_.SendDate(end, kEndDateKey);
  sam_.SendTime(end, kEndTimeKey);
  int32_t minutes = 0;
  bool hasMinutes = list.GetLong(kApptReminderMinutes, &minutes) != 0;
  if (overrides & kOverrideReminderMinutes) minutes = int32_t(occurrence->reminderMinutes), hasMinutes = true;
  if (hasMinutes) {
    COleDateTime reminder = start;
    DateTimeSetMinutes(&reminder, DateTimeToMinutes(start) - minutes);
    sam_.SendDate(reminder, kReminderDateKey);
    sam_.SendTime(reminder, kReminderTimeKey);
  }
  int16_t flag = 0;
  bool hasFlag = list.GetBool(kApptReminderSet, &flag) != 0;
  if (overrides & kOverrideReminderSet) flag = occurrence->reminderSet ? 1 : 0, hasFlag = true;
  if (hasFlag) sam_.SendByte(flag ? 1 : 0, kReminderOnKey);
  flag = 0;
  list.GetBool(kApptAllDay, &flag);
  if (overrides & kOverrideSubType) flag = occurrence->subType ? 1 : 0;
  sam_.SendByte(flag ? 1 : 0, kAllDayKey);

  // A changed occurrence whose message has no body of its own shows the series' body.
  std::string description = list.GetString(kApptBody, &text) ? TrimmedText(text)
                            : &list != &appt_.Props() && appt_.Props().GetString(kApptBody, &text)
                                ? TrimmedText(text)
                                : "";
  const std::string colon = sam_.LoadFieldLabel(kColonLabel);
  auto addLine = [&](const std::string& line) {
    if (!description.empty()) description += "\r\n";
    description += line;
  };
  if ((options & kOptionLocationLine) && !location.empty())
    addLine(sam_.LoadFieldLabel(kLocationKey) + colon + location);
  int32_t meeting = 0;
  if ((options & kOptionOrganizerLine) && list.GetLong(kApptMeetingState, &meeting) && (meeting & 1)) {
    IMAPITable* table = nullptr;
    ULONG rows = 0;
    if (list.Message() && SUCCEEDED(list.Message()->GetRecipientTable(0, &table)) && table) {
      table->GetRowCount(0, &rows);
      table->Release();
    }
    const char* organizer = nullptr;
    if (rows && list.GetString(kApptOrganizer, &organizer))
      addLine(sam_.LoadFieldLabel(kOrganizerLabel) + colon + organizer);
  }
  if (!description.empty()) sam_.SendString(description.c_str(), kDescriptionKey);
  if (!location.empty()) sam_.SendString(location.c_str(), kLocationKey);
  int32_t number = 0;
  list.GetLong(kApptPriority, &number);
  sam_.SendString(sam_.PriorityLabel(number).c_str(), kPriorityKey);
  number = 0;
  list.GetLong(kApptBusyStatus, &number);
  if (overrides & kOverrideBusyStatus) number = int32_t(occurrence->busyStatus);
  uint16_t showAs = 0;
  BusyStatusToShowTimeAs(&showAs, number);
  sam_.SendShort(int16_t(showAs), kShowTimeAsKey);
  number = 0;
  // An occurrence's message without a sensitivity of its own is as private as its series.
  if (!list.GetLong(kApptSensitivity, &number) && &list != &appt_.Props())
    appt_.Props().GetLong(kApptSensitivity, &number);
  uint8_t isPrivate = 0;
  SensitivityToPrivate(number, &isPrivate);
  sam_.SendByte(isPrivate, kPrivateKey);
  if (list.GetString(kApptBilling, &text)) sam_.SendString(text, kBillingKey);
  if (list.GetString(kApptMileage, &text)) sam_.SendString(text, kMileageKey);
  char* buffer = nullptr;
  uint32_t length = 0;
  // The same for its categories: those of its series.
  const bool categories =
      list.GetStringList(kApptKeywords, &buffer, &length) ||
      (&list != &appt_.Props() && appt_.Props().GetStringList(kApptKeywords, &buffer, &length));
  if (categories && buffer) sam_.SendBinary(buffer, length, kCategoriesKey);
}

bool ApptGet::SendThisAppointment() {
  appt_.Load(0);
  const char* subject = nullptr;
  appt_.Props().GetString(kApptSubject, &subject);
  TraceLogRecID(subject ? subject : "", nullptr, nullptr);
  SendFields(appt_.Props(), true);
  appt_.LoadRecurPattern(&s_.pattern);
  sam_.SendRepeat(s_.pattern, kRepeatKey);
  SendLastModStatus(sam_, kApptStampKey);
  const SBinary* creator = nullptr;
  if (appt_.Props().GetBinary(kApptCreator, &creator)) sam_.SendUniqueIdRaw(*creator, kCreatorKey);
  return s_.pattern.IsParsed() && !s_.pattern.Fields().deleted.empty();
}

bool ApptGet::SendNextException() {
  TraceStep("GetNextApptAttachment");
  ExceptionBlock block;
  if (!s_.pattern.NextException(&block)) block = ExceptionBlock{RepeatDate{}, kExceptionEnd};
  sam_.SendException(block, kExceptionKey);
  if (block.kind == kExceptionChanged) {
    // The occurrence's own attachment is the one whose start is the record's start.
    const COLExceptionInfo* info = s_.pattern.FindExceptionInfo(BlobMinutesOfDate(block.date));
    std::unique_ptr<COLExceptionAttachment> att =
        info ? appt_.FindAttachment(info->startDateTime, false, 0) : nullptr;
    if (att) {
      SendFields(att->Props(), false);
    } else {
      TraceLog("Can't send exception info!\n");
      // Without its message the occurrence is what its exception-info record says of it, over
      // the series' own values: never an empty record.
      if (info) SendFields(appt_.Props(), false, info);
    }
  } else if (block.kind == kExceptionDeleted) {
    const char* subject = nullptr;
    if (appt_.Props().GetString(kApptSubject, &subject)) sam_.SendString(subject, kSubjectKey);
  }
  SendLastModStatus(sam_, kApptStampKey);
  return block.kind != kExceptionEnd;
}

}  // namespace

int16_t COLSamItems::GetAppointmentRecord(getRecordDef* request, const SBinary* entryId) {
  if (!request) return kItemNotFound;
  if (m_series && !m_series->writing && m_series->pending) {
    m_series->pending = ApptGet(*this, *m_series).SendNextException();
    if (!m_series->pending) FinishAppointmentSeries();
    return 0;
  }
  FinishAppointmentSeries();
  int16_t status = 0;
  COLItem* item = BeginItemGet(*this, request, entryId, kApptIdKey, &status);
  if (!item) return status;
  m_series = std::make_unique<COLApptSeries>();
  m_series->appt.reset(static_cast<COLAppointment*>(item));
  m_series->pending = ApptGet(*this, *m_series).SendThisAppointment();
  if (!m_series->pending) FinishAppointmentSeries();
  return 0;
}

}  // namespace qm
