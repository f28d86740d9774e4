// Folders and file names of a conduit's working files, built from its control: the user data
// folder below the HotSync user root, the conduit and map-files folders, and the "Ps_" names.
#include "foundation/control_file.h"

namespace qm {

const char* CPsCtrl::TypeTag(int32_t conduitType) {
  switch (conduitType) {
    case 1: return "Date";
    case 2: return "Addr";
    case 4: return "ToDo";
    case 8: return "Note";
    default: return "ERRTYPE";
  }
}

const char* CPsCtrl::DataExtension(int32_t conduitType) {
  switch (conduitType) {
    case 1: return "PSD";
    case 2: return "PSA";
    case 4: return "PSK";
    case 8: return "PSN";
    default: return "ERR";
  }
}

const char* CPsCtrl::KeysExtension(int32_t conduitType) {
  switch (conduitType) {
    case 1: return "PKD";
    case 2: return "PKA";
    case 4: return "PKK";
    case 8: return "PKN";
    default: return "ERR";
  }
}

const char* CPsCtrl::MapExtension(int32_t conduitType) {
  switch (conduitType) {
    case 1: return "CAL";
    case 2: return "ADR";
    case 4: return "TSK";
    case 8: return "NOT";
    default: return "ERR";
  }
}

const char* CPsCtrl::ConduitFolderName(int32_t conduitType) {
  switch (conduitType) {
    case 1: return "DateBook";
    case 2: return "AddrBook";
    case 4: return "ToDoList";
    case 8: return "Notes";
    default: return "ERRORDIR";
  }
}

std::string CPsCtrl::GetUserDataFolder() const {
  std::string folder = m_hotSyncUserRoot;
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += "\\";
  return folder + m_userFolder + "\\Quillmere";
}

std::string CPsCtrl::GetConduitFolder() const {
  return GetUserDataFolder() + "\\" + ConduitFolderName(m_conduitType);
}

std::string CPsCtrl::GetMapFilesFolder() const { return GetUserDataFolder() + "\\MapFiles"; }

std::string CPsCtrl::DataFileName(const char* role, const char* extension) const {
  return std::string("Ps_") + GetPimFileTag(m_storeCode) + "_" + TypeTag(m_conduitType) + "_" + role + "." +
         extension;
}

std::string CPsCtrl::GetCurrentFilePath() const {
  return GetConduitFolder() + "\\" + DataFileName("Current", DataExtension(m_conduitType));
}
std::string CPsCtrl::GetSyncFilePath() const {
  return GetConduitFolder() + "\\" + DataFileName("SYNC", DataExtension(m_conduitType));
}
std::string CPsCtrl::GetUpdateFilePath() const {
  return GetConduitFolder() + "\\" + DataFileName("Update", DataExtension(m_conduitType));
}
std::string CPsCtrl::GetArchiveFilePath() const {
  return GetConduitFolder() + "\\" + DataFileName("Archive", DataExtension(m_conduitType));
}
std::string CPsCtrl::GetKeysFilePath() const {
  return GetConduitFolder() + "\\" + DataFileName("Keys", KeysExtension(m_conduitType));
}

std::string CPsCtrl::GetMapFilePath() const {
  const std::string tag = m_handheldCode == kStorePest ? "Pest" : GetPimFileTag(m_storeCode);
  return GetMapFilesFolder() + "\\Ps_" + tag + "_" + TypeTag(m_conduitType) + "_MAP." +
         MapExtension(m_conduitType);
}

std::string CPsCtrl::GetCurrRefFilePath(int32_t n) const {
  return GetConduitFolder() + "\\" + DataFileName(("CurrRef" + (n ? std::to_string(n) : "")).c_str(), "dat");
}
std::string CPsCtrl::GetArchRefFilePath(int32_t n) const {
  return GetConduitFolder() + "\\" + DataFileName(("ArchRef" + (n ? std::to_string(n) : "")).c_str(), "dat");
}

std::string CPsCtrl::GetPilotArchiveFilePath() const {
  return GetConduitFolder() + "\\Ps_Pilot_" + TypeTag(m_conduitType) + "_Archive.dat";
}

// Every writer and reader of the resolve list meets in the Address Book conduit's folder.
std::string CPsCtrl::GetEmailResolveFilePath() const {
  return GetUserDataFolder() + "\\" + ConduitFolderName(2) + "\\" + kEmailResolveFileName;
}

namespace {
void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(buffer, n);
  buffer[n] = '\0';
}
}  // namespace

void CPsCtrl::CopyCurrentFilePath(char* buffer, size_t size) const { CopyOut(GetCurrentFilePath(), buffer, size); }
void CPsCtrl::CopySyncFilePath(char* buffer, size_t size) const { CopyOut(GetSyncFilePath(), buffer, size); }
void CPsCtrl::CopyUpdateFilePath(char* buffer, size_t size) const { CopyOut(GetUpdateFilePath(), buffer, size); }
void CPsCtrl::CopyArchiveFilePath(char* buffer, size_t size) const { CopyOut(GetArchiveFilePath(), buffer, size); }
void CPsCtrl::CopyKeysFilePath(char* buffer, size_t size) const { CopyOut(GetKeysFilePath(), buffer, size); }
void CPsCtrl::CopyMapFilePath(char* buffer, size_t size) const { CopyOut(GetMapFilePath(), buffer, size); }

}  // namespace qm
