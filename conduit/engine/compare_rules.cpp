#include "conduit/engine/compare_rules.h"

#include "conduit/engine/engine_context.h"
#include "foundation/control_file.h"
#include "foundation/map_file.h"

namespace qm {

bool IsFieldMapped(int16_t id) {
  CPsMapFile* map = Session().fieldMap.get();
  if (!map) return true;
  return map->FindSourceField(id) >= 0 || map->FindTargetField(id) >= 0;
}

bool IsDesktopFieldChanged(const CPsRecord* desktop, int16_t id, int32_t syncMethod) {
  if (!desktop) return syncMethod == kSyncResyncOnce;
  const CPsField* field = desktop->FindField(id);
  return field && field->ChangeState() != 0;
}

int32_t ConflictRuleFor(int32_t folderType) {
  const CPsCtrl* ctrl = Session().ctrl;
  if (!ctrl) return kConflictAddBoth;
  return folderType == 1 ? ctrl->m_pubConfRes : ctrl->m_conflictRule;
}

void MergeFieldStep(bool hh, bool pc, int32_t rule, MergeCounts& counts, bool* toHandheld, bool* toDesktop) {
  if (hh && pc) {
    if (rule == 2)
      hh = false;
    else if (rule == 3)
      pc = false;
    else
      ++counts.conflicts;
  }
  counts.toHandheld += pc;
  counts.toDesktop += hh;
  *toHandheld = pc;
  *toDesktop = hh;
}

}  // namespace qm
