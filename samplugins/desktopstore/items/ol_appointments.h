// An appointment of the mail client as the appointment converters see it: its property list (the
// appointment table), its automation item, its recurrence blob and the hidden attachments that
// carry its changed occurrences, each holding an embedded message with the occurrence's values.
// Between the records of one run the module object keeps the open appointment and its pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/classlib/ole_date_time.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/items/ol_recur.h"

namespace qm {

// Property indexes of the appointment table that the converters use.
enum ApptIndex : int {
  kApptSubject = 0,
  kApptLocation = 1,
  kApptBody = 2,
  kApptStart = 3,
  kApptEnd = 4,
  kApptAllDay = 5,
  kApptPriority = 6,
  kApptImportance = 7,
  kApptReminderSet = 9,
  kApptReminderMinutes = 10,
  kApptBusyStatus = 11,
  kApptSensitivity = 12,
  kApptBilling = 13,
  kApptMileage = 14,
  kApptKeywords = 15,
  kApptMeetingState = 17,
  kApptOrganizer = 20,
  kApptRecurrenceBlob = 25,
  kApptClipStart = 30,
  kApptClipEnd = 31,
  kApptCommonStart = 32,
  kApptCommonEnd = 33,
  kApptStartDate = 36,
  kApptEndDate = 37,
  kApptReplaceTime = 38,
  kApptRecordKey = 40,
  kApptCreator = 42,
};

// The embedded message class of a changed occurrence.
inline constexpr char kExceptionMessageClass[] = "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

// One attachment that carries a changed occurrence: the attachment and its embedded message with
// a property list of the appointment table.
class COLExceptionAttachment {
 public:
  COLExceptionAttachment() = default;
  ~COLExceptionAttachment();
  COLExceptionAttachment(const COLExceptionAttachment&) = delete;
  COLExceptionAttachment& operator=(const COLExceptionAttachment&) = delete;

  // Takes the attachment (released with this object) and opens its embedded message: read-only
  // and read (mode 0), for writing (1) or new (2). 1 or 0.
  int Open(IAttach* attach, const CMAPIPropList& master, int mode);
  CMAPIPropList& Props() { return m_list; }
  // Writes the set values into the embedded message and saves it; then saves the attachment.
  HRESULT SaveMessage();
  HRESULT SaveAttachment();
  // One SetProps on the attachment itself; 1 when it succeeded.
  int SetAttachProp(const SPropValue& value);

 private:
  IAttach* m_attach = nullptr;
  IMessage* m_message = nullptr;
  CMAPIPropList m_list;
};

class COLAppointment : public COLItem {
 public:
  ~COLAppointment() override { Release(); }
  int32_t InitInstance(CMAPIPropList* list, const SBinary* entryId, _DAppointmentItem* autoItem);
  void Release();
  int Load(int mode) { return LoadProperties(mode); }
  int LoadEntryID() { return LoadEntryIDFromProps(); }
  _DAppointmentItem* AutoItem() const { return m_autoItem; }
  CMAPIPropList& Props() { return m_propList; }
  // Deletes the appointment through automation; 1 on success.
  int Delete();

  // Automation setters: 1, or 0 without the item or when the call raises a dispatch error.
  int SetBody(const char* text);
  int SetStart(const COleDateTime& value);
  int SetEnd(const COleDateTime& value);
  int SetReminderMinutesBeforeStart(int32_t minutes);
  int SetReminderSet(bool set);
  int IsRecurring();
  int ClearRecurrence();
  // The item's automation recurrence pattern (the caller deletes it), or null.
  RecurrencePattern* GetRecurrencePattern();
  // The automation save, then the values set through the list; 1 when both succeeded.
  int Save();

  int LoadRecurPattern(COLRecurPattern* pattern);
  int StoreRecurPattern(COLRecurPattern* pattern);

  // The attachment whose exception start time is |localMinutes| (any time of that day when
  // |sameDay|), opened in |mode| (0 read, 1 write); null when there is none.
  std::unique_ptr<COLExceptionAttachment> FindAttachment(uint32_t localMinutes, bool sameDay, int mode);
  std::unique_ptr<COLExceptionAttachment> CreateAttachment();
  // Deletes the first attachment whose exception start falls on the day of |localMinutes|.
  int DeleteAttachmentByDate(uint32_t localMinutes);

 private:
  // The open message for attachment work, opened for writing when none is.
  IMessage* Message();

  _DAppointmentItem* m_autoItem = nullptr;
};

// The state of the appointment converters between the records of one run.
struct COLApptSeries {
  std::unique_ptr<COLAppointment> appt;
  COLRecurPattern pattern;
  bool pending = false;
  bool writing = false;     // a put run (finished by saving), else a get run
  bool saveFailed = false;  // the store refused a save of the run's appointment or its attachments
};

}  // namespace qm
