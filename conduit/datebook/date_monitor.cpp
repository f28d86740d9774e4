/*
 * Fits the Date Book's own record handling into the table sync inherited from CKrTableMonitor. A
 * record in the pass is traced and checked field by field, then decided: a handheld copy listed in
 * leftHandheld is settled first, and what that leaves open goes to DateProcessRecord with the
 * local and prior tables. The steps share DateState(), which holds the category list, the prior
 * table and the ids left on the handheld. The check must come before the decision, because the
 * decision reads the alarm corrections the check noted.
 */
#include "conduit/datebook/date_monitor.h"

#include <utility>

#include "conduit/datebook/date_check.h"
#include "conduit/datebook/date_merge.h"
#include "conduit/datebook/date_records.h"
#include "conduit/datebook/date_tables.h"
#include "conduit/datebook/datebook_strings.h"
#include "conduit/engine/compare_rules.h"
#include "foundation/trace.h"

namespace qm {

CKrDateMonitor::CKrDateMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance)
    // A record that cannot be written to the handheld is logged and the others still go.
    : CKrTableMonitor(host, properties, instance, std::make_unique<CKrDateConverter>(), "krDatMon",
                      kDateRecordBufferSize, true) {
  LinkDateBookStrings();
}

LONG CKrDateMonitor::ObtainLocalTables() {
  // The load names categories by the desktop's list of this HotSync.
  DateState().catEntries = &m_catEntries;
  return CKrTableMonitor::ObtainLocalTables();
}

void CKrDateMonitor::CheckPassRecord(CBaseRecord& record, bool toHandheld) {
  auto& r = static_cast<CDateBkRecord&>(record);
  TraceMsg(RecordDumpLine(r, false).c_str(), 3);
  auto alarm = [&r] {
    int amount = 0, unit = 0;
    r.GetAlarmAdvTime(amount);
    r.GetAlarmAdvUnit(unit);
    return std::pair{amount, unit};
  };
  // Taken before the check, which may rewrite the alarm in place. Amount and unit are compared as
  // a pair because an amount alone is ambiguous: leads of 60 and of 1440 minutes both have amount
  // 1.
  const auto before = alarm();
  CheckDateBookRecordFields(r, toHandheld ? kCheckToHandheld : kCheckFromHandheld);
  if (!toHandheld && alarm() != before) m_alarmCorrected.insert(RecordIdOf(r));
}

int32_t CKrDateMonitor::SettleCopyLeftBehind(CBaseRecord& h) {
  DateBookState& s = DateState();
  const DWORD id = RecordIdOf(h);
  const auto left = s.leftHandheld.find(id);
  if (left == s.leftHandheld.end()) return 0;
  bool archived = false;
  h.IsArchived(archived);
  const int hs = RecordStatusOf(h);
  if (archived || IsHandheldDeletion(hs)) {
    // The user took it off the handheld already: the base decision lets it go.
    s.leftHandheld.erase(left);
    return 0;
  }
  CBaseRecord* d = FindPassRecord(id, m_pLocalTable.get());
  if (!d) return 0;
  CBaseRecord* prior = nullptr;
  // An add or update mark alone does not prove a change. A marked record equal to its prior
  // version counts as unchanged, and a marked one without a prior version counts as changed.
  const bool changed = (hs & (kRecStatusAdd | kRecStatusUpdate)) &&
                       !(FindTableRecordById(id, prior, s.prior.get()) && SameRecord(h, *prior));
  if (!changed) return kRecFlagDeleted;
  s.leftHandheld.erase(left);
  std::string text;
  DescribeRecord(h, text);
  WriteLogEntry(MonitorLogEntry::kModifiedOnBoth, text);
  // No longer deleted, the desktop's record takes the handheld's contents in the base decision.
  d->SetStatus(kRecStatusNone);
  return 0;
}

int32_t CKrDateMonitor::ProcessPassRecord(CBaseRecord& handheld) {
  SetDateLogCategories(m_RemCategory.get());
  if (const int32_t flags = SettleCopyLeftBehind(handheld)) return flags;
  int32_t flags =
      DateProcessRecord(static_cast<CDateBkRecord&>(handheld), m_pLocalTable.get(), DateState().prior.get());
  if (m_alarmCorrected.count(RecordIdOf(handheld))) flags |= kRecFlagToHandheld;
  return flags;
}

bool CKrDateMonitor::SameRecord(CBaseRecord& a, CBaseRecord& b) {
  return SameDateRecord(static_cast<CDateBkRecord&>(a), static_cast<CDateBkRecord&>(b));
}

void CKrDateMonitor::DescribeRecord(const CBaseRecord& record, std::string& text) {
  // RecordLogDescription takes a non-const record, so it works on a copy.
  CDateBkRecord copy(static_cast<const CDateBkRecord&>(record));
  text = RecordLogDescription(copy);
}

}  // namespace qm
