// The folder table that access evaluation of records consults: one CPsKeyEntry per desktop folder
// (filled by the engine's folder map), and the process-wide rule inputs set around a load.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/bin_obj.h"

class CPsKeyEntry : public CObject {
 public:
  CPsKeyEntry() = default;
  CPsKeyEntry(const CPsKeyEntry& other) : CObject() { *this = other; }
  CPsKeyEntry& operator=(const CPsKeyEntry& other) = default;

  std::string m_storeName;
  std::string m_storeRef;
  CBinObj m_folderId;
  std::string m_folderName;
  uint32_t m_permissions = 0;  // as the desktop store reports them
  uint32_t m_access = 0;       // low four bits: permissions; 0x20000 / 0x40000: extra 4 / 8
  uint32_t m_folderType = 0;
  uint32_t m_folderFlag = 0;   // the permission word's bit 0x1000000
  uint32_t m_notReported = 0;  // the store did not report the folder
};

// Folder table keyed by the text a record carries in its folder field (case-sensitive).
using CPsFolderTable = std::map<std::string, CPsKeyEntry>;

namespace qm {

constexpr uint32_t kAccessExtraWrite = 0x20000;
constexpr uint32_t kAccessExtraDelete = 0x40000;

struct FolderRules {
  const CPsFolderTable* table = nullptr;
  const CBinObj* currentFolderId = nullptr;  // none: no extra permissions for other folders
  uint32_t extra = 0;
};

// The table and folder id must outlive the rules (until ClearFolderRules).
void SetFolderRules(const CPsFolderTable* table, const CBinObj* currentFolderId, uint32_t extra);
void ClearFolderRules();
const FolderRules& GetFolderRules();

}  // namespace qm
