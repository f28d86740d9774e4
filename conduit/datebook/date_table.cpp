// The table library members that the Date Book conduit defines and exports.
#include "platform/handheld/datebook_table.h"

// An event that already repeats keeps its pattern; any other gets a daily one first, and a failure
// there returns before the fetch.
LONG CDateBkRecord::NewRepeateInfo() {
  bool repeating = false;
  IsRepeatingEvt(repeating);
  if (!repeating)
    if (LONG s = SetRepDaily(1, maxDate, 0, 1)) return s;
  CRepeateDayInfo* info = nullptr;
  return GetRepeateInfo(info);
}

// Getter results last one pass and their statuses are not checked, so this returns 0 even when one
// fails.
LONG CDateBkTable::RunDates() {
  for (LONG i = 0; i < GetRecordCount(); ++i) {
    auto* r = static_cast<CDateBkRecord*>(GetRecord(i));
    int status = 0, category = 0;
    DWORD id = 0;
    std::string description;
    CRepeateDayInfo* info = nullptr;
    r->GetStatus(status);
    r->GetCategoryId(category);
    r->GetRecordId(id);
    r->GetDescription(description);
    r->GetRepeateInfo(info);
  }
  return 0;
}
