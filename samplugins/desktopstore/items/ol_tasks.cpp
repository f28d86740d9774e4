// Tasks: the task item. Its converters are in sam_tasks.cpp.
#include "samplugins/desktopstore/items/ol_tasks.h"

#include "samplugins/desktopstore/items/ol_converters.h"
#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {

// ---- the task item ----

int32_t COLTask::InitInstance(CMAPIPropList* list, const SBinary* entryId, _DTaskItem* autoItem) {
  // The automation item is stored before InitFrom runs, so it is already held here if InitFrom
  // fails, and Release() deletes it.
  m_autoItem = autoItem;
  return InitFrom(list, entryId, "COLTask::InitInstance() failed\n");
}

void COLTask::Release() {
  m_propList.UninitInstance();
  delete m_autoItem;
  // The destructor calls Release() again after an explicit call; the null pointer keeps that
  // second pass from deleting the item twice.
  m_autoItem = nullptr;
  FreeEntryID();
}

COleDateTime COLTask::GetStartDateAuto() {
  COleDateTime value = NoDate();
  // The assignment follows the getter inside the lambda, so a call that raises leaves the preset
  // no-date value in place.
  if (m_autoItem) TryAutomation([&] { value = COleDateTime(m_autoItem->GetStartDate()); });
  return value;
}

COleDateTime COLTask::GetDueDateAuto() {
  COleDateTime value = NoDate();
  if (m_autoItem) TryAutomation([&] { value = COleDateTime(m_autoItem->GetDueDate()); });
  return value;
}

int COLTask::GetIsRecurring() {
  BOOL recurring = FALSE;
  if (m_autoItem) TryAutomation([&] { recurring = m_autoItem->GetIsRecurring(); });
  // FALSE is preset, so an unreadable state and a task that does not recur both give 0.
  return recurring ? 1 : 0;
}

int COLTask::SetStartDate(const COleDateTime& value) {
  // The && tests the pointer first: without an item the automation call is not tried and the
  // result is 0.
  return m_autoItem && TryAutomation([&] { m_autoItem->SetStartDate(value.m_dt); });
}
int COLTask::SetDueDate(const COleDateTime& value) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetDueDate(value.m_dt); });
}
int COLTask::SetDateCompleted(const COleDateTime& value) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetDateCompleted(value.m_dt); });
}
int COLTask::SetStatus(int32_t status) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetStatus(status); });
}
int COLTask::SetBody(const char* text) {
  return m_autoItem && TryAutomation([&] { m_autoItem->SetBody(text); });
}

int COLTask::Save() {
  // A refused automation save leaves the item as it was (see COLContact::Save).
  if (!m_autoItem) return 0;
  // The lambda reports a refused automation save to SaveInTwoParts as false.
  return SaveInTwoParts([&] { return TryAutomation([&] { m_autoItem->Save(); }) != 0; }, true);
}

}  // namespace qm
