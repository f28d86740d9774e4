/*
 * Supplies the To Do steps of the engine's table sync, mostly by casting the engine's generic
 * records to To Do records and passing them to shared helpers. Checking a record also traces it
 * first. Processing one compares it against the local table and the prior table kept in State().
 */
#include "conduit/to_do_list/todo_monitor.h"

#include "conduit/engine/field_check.h"
#include "conduit/to_do_list/todo_merge.h"
#include "conduit/to_do_list/todo_strings.h"

namespace qm::todo {

namespace {
constexpr const char* kMonitorSource = "krTodMon";
}  // namespace

CKrToDoMonitor::CKrToDoMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance)
    : CKrTableMonitor(host, properties, instance, std::make_unique<CKrToDoConverter>(), kMonitorSource,
                      kRawBufferSize, true) {
  // Empty at run time; the reference pulls in the file holding the To Do string table.
  LinkToDoStrings();
}

// ProcessPassRecord hands out a raw category pointer, so it is withdrawn before the base's members
// are destroyed.
CKrToDoMonitor::~CKrToDoMonitor() { SetToDoLogCategories(nullptr); }

void CKrToDoMonitor::CheckPassRecord(CBaseRecord& record, bool toHandheld) {
  auto& r = static_cast<CToDoRecord&>(record);
  ToDoTraceRecord(r);
  CheckToDoRecordFields(r, toHandheld ? kCheckToHandheld : kCheckFromHandheld);
}

int32_t CKrToDoMonitor::ProcessPassRecord(CBaseRecord& handheld) {
  SetToDoLogCategories(m_LocCategory.get());
  return ToDoSyncRecord(static_cast<CToDoRecord&>(handheld), m_pLocalTable.get(), State().prior.get());
}

Status ToDoMarkDeferredRecords(CKrBaseMonitor& monitor) {
  return MarkDeferredRecords(monitor, "KrTdTbls", __LINE__);
}

bool CKrToDoMonitor::SameRecord(CBaseRecord& a, CBaseRecord& b) { return SameToDoRecord(a, b); }

void CKrToDoMonitor::TakeHandheldForm(CBaseRecord& handheld, CBaseRecord& desktop) {
  TakeHandheldPriority(handheld, desktop);
}

// A nonzero GetDescription result means failure and yields the placeholder text.
void CKrToDoMonitor::DescribeRecord(const CBaseRecord& record, std::string& text) {
  const auto& r = static_cast<const CToDoRecord&>(record);
  std::string description;
  if (r.GetDescription(description)) {
    text = "<<Error No Desc>>";
    return;
  }
  text = ToDoRecordSummary(r, LoadModuleText(3305).c_str(), LoadModuleText(3306).c_str(),
                           LoadModuleText(3307).c_str());
}

}  // namespace qm::todo
