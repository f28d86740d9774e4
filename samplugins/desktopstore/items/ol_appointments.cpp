// Appointments: the appointment item with its exception attachments. Times on the exception
// attachments are local wall-clock minutes. The converters are in sam_appointments.cpp.
#include "samplugins/desktopstore/items/ol_appointments.h"

#include <cstring>

#include "samplugins/desktopstore/items/ol_converters.h"
#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {

// ---- exception attachments ----

COLExceptionAttachment::~COLExceptionAttachment() {
  // The list was attached to m_message in Open, so it is shut down while the message is still
  // held. The message lives inside the attachment, so it is released before it.
  m_list.UninitInstance();
  if (m_message) m_message->Release();
  if (m_attach) m_attach->Release();
}

// Takes over the caller's reference on attach even when it returns 0, since the destructor
// releases it; callers must not release it themselves. Mode 0 reads, 1 modifies an existing
// embedded message and any other value, such as the 2 from CreateAttachment, creates one.
int COLExceptionAttachment::Open(IAttach* attach, const CMAPIPropList& master, int mode) {
  m_attach = attach;
  if (!m_attach) return 0;
  m_list.CopyFrom(master);
  const ULONG flags = mode == 0 ? 0 : mode == 1 ? MAPI_MODIFY : MAPI_CREATE | MAPI_MODIFY;
  IUnknown* object = nullptr;
  if (FAILED(m_attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, flags, &object)) || !object)
    return 0;
  m_message = static_cast<IMessage*>(object);
  m_list.AttachMessage(m_message, false);
  if (mode == 0) {
    m_list.LoadProps(m_message);
    return 1;
  }
  // The write modes don't load the existing properties here; the result of PrepareWrite decides
  // whether the open succeeded.
  return m_list.PrepareWrite();
}

// Goes before SaveAttachment: MAPI stores an embedded message's changes only when its attachment
// is saved afterwards, and the attachment's only when the parent message is saved after that.
HRESULT COLExceptionAttachment::SaveMessage() { return m_message ? m_list.WriteAndCommit() : E_FAIL; }

HRESULT COLExceptionAttachment::SaveAttachment() { return m_attach ? m_attach->SaveChanges(0) : E_FAIL; }

// Sets a property on the attachment itself, not on its embedded message, so it has to come before
// SaveAttachment. The copy is there because SetProps takes a non-const pointer.
int COLExceptionAttachment::SetAttachProp(const SPropValue& value) {
  if (!m_attach) return 0;
  SPropValue copy = value;
  return SUCCEEDED(m_attach->SetProps(1, &copy, nullptr)) ? 1 : 0;
}

// ---- the appointment item ----

int32_t COLAppointment::InitInstance(CMAPIPropList* list, const SBinary* entryId,
                                     _DAppointmentItem* autoItem) {
  // Stored before InitFrom can fail, so the item is owned from here on and Release deletes it
  // either way.
  m_autoItem = autoItem;
  return InitFrom(list, entryId, "COLAppointment::InitInstance() failed\n");
}

void COLAppointment::Release() {
  ReleaseAttachmentTable();
  m_propList.UninitInstance();
  delete m_autoItem;
  m_autoItem = nullptr;
  FreeEntryID();
}

// The wrapper stays allocated after a successful delete, so Release is still needed. Like the
// setters below, this returns 0 once there is no automation item.
int COLAppointment::Delete() {
  return m_autoItem && TryAutomation([&] { m_autoItem->Delete(); });
}

int COLAppointment::SetBody(const char* text) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetBody(text); });
}
int COLAppointment::SetStart(const COleDateTime& value) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetStart(value.m_dt); });
}
int COLAppointment::SetEnd(const COleDateTime& value) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetEnd(value.m_dt); });
}
int COLAppointment::SetReminderMinutesBeforeStart(int32_t minutes) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetReminderMinutesBeforeStart(minutes); });
}
int COLAppointment::SetReminderSet(bool set) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetReminderSet(set ? TRUE : FALSE); });
}
int COLAppointment::IsRecurring() {
  BOOL recurring = FALSE;
  // A failed call leaves FALSE in place, so a result of 0 means either not recurring or not
  // readable.
  if (m_autoItem) TryAutomation([&] { recurring = m_autoItem->GetIsRecurring(); });
  return recurring ? 1 : 0;
}
int COLAppointment::ClearRecurrence() {
  return m_autoItem && TryAutomation([&] { m_autoItem->ClearRecurrencePattern(); });
}

// The caller owns the returned object and must delete it; null means there is no item, the call
// failed or it gave no pattern.
RecurrencePattern* COLAppointment::GetRecurrencePattern() {
  IDispatch* dispatch = nullptr;
  if (!m_autoItem || !TryAutomation([&] { dispatch = m_autoItem->GetRecurrencePattern(); }) || !dispatch)
    return nullptr;
  return new RecurrencePattern(dispatch);
}

int COLAppointment::Save() {
  // The automation save first: the blob this side sets through the list is the one stored. A
  // refused automation save leaves the appointment as it was (see COLContact::Save).
  if (!m_autoItem) return 0;
  return SaveInTwoParts([&] { return TryAutomation([&] { m_autoItem->Save(); }) != 0; }, true);
}

int COLAppointment::LoadRecurPattern(COLRecurPattern* pattern) {
  const SBinary* blob = nullptr;
  if (!pattern || !Load(0) || !m_propList.GetBinary(kApptRecurrenceBlob, &blob)) return 0;
  return pattern->Load(blob);
}

// Fetches the blob before loading the list for writing, so a pattern that yields none leaves the
// list alone. Save is not called here; the caller does that.
int COLAppointment::StoreRecurPattern(COLRecurPattern* pattern) {
  const SBinary* blob = nullptr;
  if (!pattern || !pattern->GetBlob(&blob) || !Load(1)) return 0;
  return m_propList.SetBinary(kApptRecurrenceBlob, blob->lpb, blob->cb);
}

// Opens the message on first use and then returns the one held by the property list. Callers
// borrow the pointer and don't release it. It is null when opening fails.
IMessage* COLAppointment::Message() {
  if (!m_propList.Message()) m_propList.OpenMessage(m_entryId);
  return m_propList.Message();
}

// Returns the first matching attachment that also opens, or null. With sameDay, a stored start of
// 9:00 matches an argument of 14:00 on the same date; without it, the minutes must be equal.
std::unique_ptr<COLExceptionAttachment> COLAppointment::FindAttachment(uint32_t localMinutes, bool sameDay,
                                                                       int mode) {
  IMessage* message = Message();
  if (!message) return nullptr;
  IMAPITable* table = nullptr;
  if (FAILED(message->GetAttachmentTable(0, &table)) || !table) return nullptr;
  SizedSPropTagArray<2> columns = {2, {PR_ATTACH_NUM, PR_EXCEPTION_STARTTIME}};
  table->SetColumns(columns, 0);
  SRowSet* rows = nullptr;
  std::unique_ptr<COLExceptionAttachment> found;
  if (SUCCEEDED(table->QueryRows(0x7FFF, 0, &rows)) && rows) {
    for (ULONG r = 0; r < rows->cRows && !found; ++r) {
      const SRow& row = rows->aRow[r];
      const SPropValue* num = PpropFindProp(row.lpProps, row.cValues, PR_ATTACH_NUM);
      const SPropValue* start = PpropFindProp(row.lpProps, row.cValues, PR_EXCEPTION_STARTTIME);
      // MAPI returns a column the attachment lacks under an error-typed tag, which PpropFindProp
      // doesn't match. Ordinary attachments without an exception start are skipped this way.
      if (!num || !start) continue;
      const uint32_t minutes = MinutesOfFileTime(start->Value.ft);
      const bool match =
          sameDay ? BlobDayStart(minutes) == BlobDayStart(localMinutes) : minutes == localMinutes;
      if (!match) continue;
      IAttach* attach = nullptr;
      if (FAILED(message->OpenAttach(ULONG(num->Value.l), nullptr, mode ? MAPI_MODIFY : 0, &attach)) ||
          !attach)
        continue;
      auto wrapped = std::make_unique<COLExceptionAttachment>();
      // When Open fails, destroying wrapped releases attach and the loop moves on to the next row.
      if (wrapped->Open(attach, m_propList, mode)) found = std::move(wrapped);
    }
    // num and start point into these rows, so they are not valid past this call.
    FreeProws(rows);
  }
  table->Release();
  return found;
}

// The new attachment carries no PR_EXCEPTION_STARTTIME yet. Until the caller sets it through
// SetAttachProp and saves, FindAttachment and DeleteAttachmentByDate pass over it.
std::unique_ptr<COLExceptionAttachment> COLAppointment::CreateAttachment() {
  IMessage* message = Message();
  if (!message) return nullptr;
  ULONG num = 0;
  IAttach* attach = nullptr;
  if (FAILED(message->CreateAttach(nullptr, 0, &num, &attach)) || !attach) return nullptr;
  auto wrapped = std::make_unique<COLExceptionAttachment>();
  if (!wrapped->Open(attach, m_propList, 2)) return nullptr;
  return wrapped;
}

// Compares by day only, whatever the time in localMinutes, and removes at most one attachment.
// MAPI makes the removal permanent only when the appointment's message is saved.
int COLAppointment::DeleteAttachmentByDate(uint32_t localMinutes) {
  IMessage* message = Message();
  if (!message) return 0;
  IMAPITable* table = nullptr;
  if (FAILED(message->GetAttachmentTable(0, &table)) || !table) return 0;
  SizedSPropTagArray<2> columns = {2, {PR_ATTACH_NUM, PR_EXCEPTION_STARTTIME}};
  table->SetColumns(columns, 0);
  SRowSet* rows = nullptr;
  int done = 0;
  if (SUCCEEDED(table->QueryRows(0x7FFF, 0, &rows)) && rows) {
    for (ULONG r = 0; r < rows->cRows && !done; ++r) {
      const SRow& row = rows->aRow[r];
      const SPropValue* num = PpropFindProp(row.lpProps, row.cValues, PR_ATTACH_NUM);
      const SPropValue* start = PpropFindProp(row.lpProps, row.cValues, PR_EXCEPTION_STARTTIME);
      // A refused delete leaves done at 0, so the search goes on to later rows of the same day.
      if (num && start && BlobDayStart(MinutesOfFileTime(start->Value.ft)) == BlobDayStart(localMinutes))
        done = SUCCEEDED(message->DeleteAttach(ULONG(num->Value.l), 0, nullptr, 0)) ? 1 : 0;
    }
    FreeProws(rows);
  }
  table->Release();
  return done;
}

}  // namespace qm
