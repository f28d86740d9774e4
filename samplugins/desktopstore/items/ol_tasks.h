// A task of the mail client as the task converters see it: its property list (the task table) and
// its automation item for the dates, body and status, which the client interprets.
#pragma once

#include <cstdint>

#include "platform/classlib/ole_date_time.h"
#include "samplugins/desktopstore/items/ol_items.h"

namespace qm {

// Property indexes of the task table that the converters use.
enum TaskIndex : int {
  kTaskSubject = 0,
  kTaskStartDate = 1,
  kTaskDueDate = 2,
  kTaskDateCompleted = 3,
  kTaskReminderTime = 4,
  kTaskReminderSet = 5,
  kTaskBody = 7,
  kTaskBilling = 8,
  kTaskStatus = 9,
  kTaskKeywords = 10,
  kTaskPriority = 11,
  kTaskImportance = 12,
  kTaskContacts = 13,
  kTaskCompanies = 14,
  kTaskTotalWork = 15,
  kTaskActualWork = 16,
  kTaskPercentComplete = 17,
  kTaskMileage = 18,
  kTaskSensitivity = 19,
  kTaskOwner = 20,
  kTaskCardData = 21,
  kTaskRecordKey = 26,
  kTaskCreator = 28,
};

class COLTask : public COLItem {
 public:
  ~COLTask() override { Release(); }
  int32_t InitInstance(CMAPIPropList* list, const SBinary* entryId, _DTaskItem* autoItem);
  void Release();
  int Load(int mode) { return LoadProperties(mode); }
  int LoadEntryID() { return LoadEntryIDFromProps(); }
  _DTaskItem* AutoItem() const { return m_autoItem; }
  CMAPIPropList& Props() { return m_propList; }

  // Through automation; the no-date value when the task has none or the call fails.
  COleDateTime GetStartDateAuto();
  COleDateTime GetDueDateAuto();
  // The client's own recurrence state of the task; 0 when it cannot be read.
  int GetIsRecurring();
  // Automation setters: 1, or 0 when the call raises a dispatch error or no item is held.
  int SetStartDate(const COleDateTime& value);
  int SetDueDate(const COleDateTime& value);
  int SetDateCompleted(const COleDateTime& value);
  int SetStatus(int32_t status);
  int SetBody(const char* text);
  int Save();

 private:
  _DTaskItem* m_autoItem = nullptr;
};

}  // namespace qm
