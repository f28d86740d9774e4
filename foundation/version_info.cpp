// Version blocks through GetFileVersionInfo / VerQueryValue, and the environment check that
// explains a desktop store module that would not load.
#include "foundation/version_info.h"

#include <cstdio>
#include <vector>

#include "foundation/status.h"

namespace qm {

namespace {

std::string Query(const void* block, const std::string& path) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValue(block, path.c_str(), &value, &length) || !value) return std::string();
  return std::string(static_cast<const char*>(value));
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

int CPsVersionInfo::Clear() {
  m_found = 0;
  m_lastError = 0;
  for (std::string* text : {&m_fileVersion, &m_productVersion, &m_companyName, &m_fileDescription,
                            &m_internalName, &m_legalCopyright, &m_originalFilename, &m_productName})
    text->clear();
  return 0;
}

void CPsVersionInfo::SetFileName(const std::string& path) {
  Clear();
  m_fileName = path;
}

bool CPsVersionInfo::Load(const std::string& path) {
  SetFileName(path);
  return ReadVersionInfo();
}

bool CPsVersionInfo::ReadUnder(const void* block, const std::string& prefix) {
  m_fileVersion = Query(block, prefix + "FileVersion");
  return !m_fileVersion.empty();
}

bool CPsVersionInfo::ReadVersionInfo() {
  Clear();
  if (GetFileAttributes(m_fileName.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  m_found = 1;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSize(m_fileName.c_str(), &handle);
  if (size == 0) {
    m_lastError = GetLastError();
    return true;
  }
  std::vector<char> data(size_t(size) * 2 + 2);
  if (!GetFileVersionInfo(m_fileName.c_str(), handle, size, data.data())) {
    m_lastError = GetLastError();
    return true;
  }
  const void* block = data.data();
  std::string prefix;
  bool answered = false;
  LPVOID translation = nullptr;
  UINT length = 0;
  if (VerQueryValue(block, "\\VarFileInfo\\Translation", &translation, &length) && translation &&
      length >= 4) {
    const auto* words = static_cast<const uint8_t*>(translation);
    char name[64];
    std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x\\", unsigned(words[0] | words[1] << 8),
                  unsigned(words[2] | words[3] << 8));
    prefix = name;
    answered = ReadUnder(block, prefix);
  }
  for (const char* fixed : {"\\StringFileInfo\\040904b0\\", "\\StringFileInfo\\040904E4\\",
                            "\\StringFileInfo\\000004E4\\", "\\StringFileInfo\\00000000\\"}) {
    if (answered) break;
    prefix = fixed;
    answered = ReadUnder(block, prefix);
  }
  m_productVersion = Query(block, prefix + "ProductVersion");
  m_companyName = Query(block, prefix + "CompanyName");
  m_fileDescription = Query(block, prefix + "FileDescription");
  m_internalName = Query(block, prefix + "InternalName");
  m_legalCopyright = Query(block, prefix + "LegalCopyright");
  m_originalFilename = Query(block, prefix + "OriginalFilename");
  m_productName = Query(block, prefix + "ProductName");
  return m_found != 0;
}

int32_t CPsEnvCheck::CheckEnvironment(const std::string& modulePath, int32_t defaultStatus) {
  m_result = 0;
  if (!Load(modulePath)) m_result = kSamMissing;
  if (m_result == 0 && !Contains(m_productVersion, "+") && !Contains(kExpectedProductVersion, "+") &&
      m_productVersion != kExpectedProductVersion)
    m_result = kSamWrongVersion;
  if (m_result != 0) return m_result;

  char system[MAX_PATH] = {};
  GetSystemDirectory(system, sizeof system);
  std::string mapi = std::string(system) + "\\Mapi32.dll";
  CPsVersionInfo library;
  if (!library.Load(mapi)) return m_result = kMapiMissing;
  const std::string& company = library.m_companyName;
  const std::string& product = library.m_productName;
  if (Contains(company, "QUALCOMM") || Contains(product, "Eudora"))
    m_result = kMapiEudoraConflict;
  else if (Contains(company, "Netscape") || Contains(product, "Netscape"))
    m_result = kMapiNetscapeConflict;
  else if (Contains(product, "Microsoft Outlook"))
    m_result = kMapiExpressConflict;
  else if (Contains(company, "Microsoft") && Contains(product, "Microsoft"))
    m_result = defaultStatus;
  else
    m_result = kMapiUnknownConflict;
  return m_result;
}

}  // namespace qm
