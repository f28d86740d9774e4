// Version blocks through GetFileVersionInfo / VerQueryValue, and the environment check that
// explains a desktop store module that would not load.
#include "foundation/version_info.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "foundation/status.h"

namespace qm {

namespace {

// The text of a value, or false when the query does not answer.
bool Query(const void* block, const std::string& path, std::string* text) {
  // The pointer that comes back lies inside the caller's block, so the text is copied out before
  // the block can go. On a failed query *text keeps what it held, which ReadVersionValues relies
  // on when it tries one prefix after another.
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValue(block, path.c_str(), &value, &length) || !value) return false;
  *text = static_cast<const char*>(value);
  return true;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

bool LoadVersionBlock(const std::string& path, std::vector<char>* data, DWORD* lastError) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSize(path.c_str(), &handle);
  // A size of 0 covers both a file without a version block and one that could not be examined; the
  // error code is picked up at once, before another call can change it. On success *lastError is
  // not touched.
  if (size == 0) {
    *lastError = GetLastError();
    return false;
  }
  // The zero fill leaves terminators behind the block's own bytes.
  data->assign(size_t(size) * 2 + 2, '\0');
  if (!GetFileVersionInfo(path.c_str(), handle, size, data->data())) {
    *lastError = GetLastError();
    return false;
  }
  return true;
}

bool ReadVersionValues(const void* block, VersionTexts* texts) {
  // The order must match kVersionValueNames, because the loops below pair name i with field i.
  std::string* const values[8] = {
      &texts->m_fileVersion,  &texts->m_productVersion, &texts->m_companyName,      &texts->m_fileDescription,
      &texts->m_internalName, &texts->m_legalCopyright, &texts->m_originalFilename, &texts->m_productName};
  std::string prefix;
  std::string text;
  bool answered = false;
  LPVOID translation = nullptr;
  UINT length = 0;
  // Four bytes are read from the entry, so a shorter answer counts as no translation and the fixed
  // prefixes take over.
  if (VerQueryValue(block, "\\VarFileInfo\\Translation", &translation, &length) && translation &&
      length >= 4) {
    const auto* words = static_cast<const uint8_t*>(translation);
    char name[64];
    // The two words are stored low byte first: the bytes 09 04 B0 04 become 0x0409 and 0x04B0,
    // giving the prefix "\StringFileInfo\040904B0\".
    std::snprintf(name, sizeof name, "\\StringFileInfo\\%04X%04X\\", unsigned(words[0] | words[1] << 8),
                  unsigned(words[2] | words[3] << 8));
    prefix = name;
    answered = Query(block, prefix + kVersionValueNames[0], &text);
  }
  for (const char* fixed : {"\\StringFileInfo\\040904b0\\", "\\StringFileInfo\\040904E4\\",
                            "\\StringFileInfo\\000004E4\\", "\\StringFileInfo\\00000000\\"}) {
    if (answered) break;
    prefix = fixed;
    answered = Query(block, prefix + kVersionValueNames[0], &text);
  }
  if (answered) *values[0] = text;
  // These seven are looked up even when "FileVersion" never answered, and their success does not
  // change the return value.
  for (int i = 1; i < 8; ++i)
    if (Query(block, prefix + kVersionValueNames[i], &text)) *values[i] = text;
  return answered;
}

namespace {

// The numbers of a dotted version text; a part without leading digits counts 0.
std::vector<uint64_t> VersionParts(const std::string& text) {
  std::vector<uint64_t> parts;
  size_t at = 0;
  // The <= gives an empty text or a trailing dot one last part of 0: "" yields {0} and "2." yields
  // {2, 0}. The loop ends because `at` moves past the size once no dot is left.
  while (at <= text.size()) {
    const size_t end = std::min(text.find('.', at), text.size());
    uint64_t number = 0;
    // Digits stop being taken once the number reaches 2^40, so the multiplication by ten cannot
    // overflow 64 bits.
    for (size_t i = at; i < end && text[i] >= '0' && text[i] <= '9' && number < (uint64_t(1) << 40); ++i)
      number = number * 10 + uint64_t(text[i] - '0');
    parts.push_back(number);
    at = end + 1;
  }
  return parts;
}

}  // namespace

int CompareVersionNumbers(const std::string& a, const std::string& b) {
  const std::vector<uint64_t> left = VersionParts(a), right = VersionParts(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const uint64_t x = i < left.size() ? left[i] : 0, y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The separate test for empty matters when the minimum is itself zero: "" would compare equal to
// "0" and so not count as before it.
bool IsVersionBefore(const std::string& version, const std::string& minimum) {
  return version.empty() || CompareVersionNumbers(version, minimum) < 0;
}

// The file name is kept, so ReadVersionInfo can clear the last result and still know which file to
// read.
int CPsVersionInfo::Clear() {
  m_found = 0;
  m_lastError = 0;
  ClearTexts();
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

bool CPsVersionInfo::ReadVersionInfo() {
  Clear();
  if (GetFileAttributes(m_fileName.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  m_found = 1;
  std::vector<char> data;
  // A file without a readable block still counts as found; m_lastError then tells why the texts
  // are empty.
  if (!LoadVersionBlock(m_fileName, &data, &m_lastError)) return true;
  ReadVersionValues(data.data(), this);
  return m_found != 0;
}

int32_t CPsEnvCheck::CheckEnvironment(const std::string& modulePath, int32_t defaultStatus) {
  m_result = 0;
  if (!Load(modulePath)) m_result = kSamMissing;
  // A "+" in either version switches the comparison off. A module without a version block has an
  // empty product version and therefore ends as kSamWrongVersion.
  if (m_result == 0 && !Contains(m_productVersion, "+") && !Contains(kExpectedProductVersion, "+") &&
      m_productVersion != kExpectedProductVersion)
    m_result = kSamWrongVersion;
  if (m_result != 0) return m_result;

  char system[MAX_PATH] = {};
  GetSystemDirectory(system, sizeof system);
  std::string mapi = std::string(system) + "\\Mapi32.dll";
  // A second reader keeps the module's own texts and file name in this object intact.
  CPsVersionInfo library;
  if (!library.Load(mapi)) return m_result = kMapiMissing;
  const std::string& company = library.m_companyName;
  const std::string& product = library.m_productName;
  // The order decides: "Microsoft Outlook Express" from Microsoft would also pass the general
  // Microsoft test further down, so the conflict has to be recognized first.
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
