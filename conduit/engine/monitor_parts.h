// What the base monitor's source files share and nothing else uses: how the monitor reads a
// table record's archived and changed state.
#pragma once

#include "conduit/engine/base_monitor.h"

namespace qm::monitor_parts {

inline bool IsArchived(const CBaseRecord& r) {
  bool archived = false;
  int status = 0;
  r.IsArchived(archived);
  r.GetStatus(status);
  return archived || (status & kRecStatusArchive);
}
inline bool IsChanged(const CBaseRecord& r) { return RecordStatusOf(r) & (kRecStatusAdd | kRecStatusUpdate); }

}  // namespace qm::monitor_parts

using qm::monitor_parts::IsArchived;
using qm::monitor_parts::IsChanged;
