// Process-wide inputs of record access evaluation.
#include "foundation/folder_rules.h"

namespace qm {
namespace {
FolderRules g_rules;
}

void SetFolderRules(const CPsFolderTable* table, const CBinObj* currentFolderId, uint32_t extra) {
  g_rules = FolderRules{table, currentFolderId, extra};
}

void ClearFolderRules() { g_rules = FolderRules{}; }

const FolderRules& GetFolderRules() { return g_rules; }

}  // namespace qm
