// Folders and file names of a conduit's working files, built from its control: the user data
// folder below the HotSync user root, the conduit and map-files folders, and the "Ps_" names.
#include "foundation/control_file.h"
#include "foundation/data_kind.h"

namespace qm {

namespace {
// A column of the data-kind table, or the fallback for a type word that names no kind.
const char* KindText(int32_t conduitType, const char* DataKindRow::*column, const char* fallback) {
  // FindDataKind gives null for a type word other than 1, 2, 4 or 8, and the null check turns that
  // into the caller's fallback. The member pointer picks the column, so one lookup serves all five
  // accessors below.
  const DataKindRow* row = FindDataKind(conduitType);
  return row ? row->*column : fallback;
}
}  // namespace

// An unknown type word still yields text, so a name built from it stays complete and carries the
// marker: type 3 gives "ERRTYPE" here and "ERR" for each extension.
const char* CPsCtrl::TypeTag(int32_t conduitType) {
  return KindText(conduitType, &DataKindRow::fileTag, "ERRTYPE");
}
const char* CPsCtrl::DataExtension(int32_t conduitType) {
  return KindText(conduitType, &DataKindRow::dataExtension, "ERR");
}
const char* CPsCtrl::KeysExtension(int32_t conduitType) {
  return KindText(conduitType, &DataKindRow::keysExtension, "ERR");
}
const char* CPsCtrl::MapExtension(int32_t conduitType) {
  return KindText(conduitType, &DataKindRow::mapExtension, "ERR");
}
const char* CPsCtrl::ConduitFolderName(int32_t conduitType) {
  return KindText(conduitType, &DataKindRow::conduitFolder, "ERRORDIR");
}

std::string CPsCtrl::GetUserDataFolder() const {
  std::string folder = m_hotSyncUserRoot;
  // The empty test must come first, because back() on an empty string is undefined. Either slash
  // at the end of the root is kept; otherwise a backslash is added, so "C:\Sync" and user folder
  // "Ann" give "C:\Sync\Ann\Quillmere".
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += "\\";
  return folder + m_userFolder + "\\Quillmere";
}

std::string CPsCtrl::GetConduitFolder() const {
  return GetUserDataFolder() + "\\" + ConduitFolderName(m_conduitType);
}

std::string CPsCtrl::GetMapFilesFolder() const { return GetUserDataFolder() + "\\MapFiles"; }

// The dot is added here, so the extension is passed without one. Type word 1 with role "SYNC" and
// extension "PSD" gives "Ps_", the store's tag, then "_Date_SYNC.PSD".
std::string CPsCtrl::DataFileName(const char* role, const char* extension) const {
  return std::string("Ps_") + GetPimFileTag(m_storeCode) + "_" + TypeTag(m_conduitType) + "_" + role + "." +
         extension;
}

// The Current, SYNC, Update and Archive files share folder and extension and differ only in the
// role word, so each role must stay distinct.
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
  // A handheld code of kStorePest overrides the store code, but only for the map file; the names
  // from DataFileName keep the store's own tag.
  const std::string tag = m_handheldCode == kStorePest ? "Pest" : GetPimFileTag(m_storeCode);
  // One MapFiles folder serves all four kinds, so the type tag in the name is what keeps a user's
  // maps apart.
  return GetMapFilesFolder() + "\\Ps_" + tag + "_" + TypeTag(m_conduitType) + "_MAP." +
         MapExtension(m_conduitType);
}

std::string CPsCtrl::GetCurrRefFilePath(int32_t n) const {
  // Number 0 adds no digits: 0 gives "CurrRef", 2 gives "CurrRef2". The temporary string lives
  // until the full expression ends, so its c_str() stays valid during the call.
  return GetConduitFolder() + "\\" + DataFileName(("CurrRef" + (n ? std::to_string(n) : "")).c_str(), "dat");
}
std::string CPsCtrl::GetArchRefFilePath(int32_t n) const {
  return GetConduitFolder() + "\\" + DataFileName(("ArchRef" + (n ? std::to_string(n) : "")).c_str(), "dat");
}

std::string CPsCtrl::GetPilotArchiveFilePath() const {
  // No store tag goes into this name, so controls with different store codes share the file when
  // user and type are the same.
  return GetConduitFolder() + "\\Ps_Pilot_" + TypeTag(m_conduitType) + "_Archive.dat";
}

// Every writer and reader of the resolve list meets in the Address Book conduit's folder.
std::string CPsCtrl::GetEmailResolveFilePath() const {
  return GetUserDataFolder() + "\\" + ConduitFolderName(2) + "\\" + kEmailResolveFileName;
}

namespace {
void CopyOut(const std::string& text, char* buffer, size_t size) {
  // Besides skipping a missing buffer, this keeps size - 1 below from wrapping round to a huge
  // value when size is 0.
  if (!buffer || size == 0) return;
  // One byte is held back for the terminator: a size of 8 takes at most 7 characters. A longer
  // path is cut with no signal to the caller.
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(buffer, n);
  buffer[n] = '\0';
}
}  // namespace

void CPsCtrl::CopyCurrentFilePath(char* buffer, size_t size) const {
  CopyOut(GetCurrentFilePath(), buffer, size);
}
void CPsCtrl::CopySyncFilePath(char* buffer, size_t size) const { CopyOut(GetSyncFilePath(), buffer, size); }
void CPsCtrl::CopyUpdateFilePath(char* buffer, size_t size) const {
  CopyOut(GetUpdateFilePath(), buffer, size);
}
void CPsCtrl::CopyArchiveFilePath(char* buffer, size_t size) const {
  CopyOut(GetArchiveFilePath(), buffer, size);
}
void CPsCtrl::CopyKeysFilePath(char* buffer, size_t size) const { CopyOut(GetKeysFilePath(), buffer, size); }
void CPsCtrl::CopyMapFilePath(char* buffer, size_t size) const { CopyOut(GetMapFilePath(), buffer, size); }

}  // namespace qm
