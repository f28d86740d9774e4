// Reading a module file's version block (CPsVersionInfo) and, when the desktop store module fails
// to load, classifying the cause from the versions of that module and of the system's MAPI
// library (CPsEnvCheck). Loading the module itself is the engine's business.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace qm {

// The product version every product module carries.
constexpr const char* kExpectedProductVersion = "2,5,0,172";

// The eight standard texts of a version block, in the order every reader keeps them.
constexpr const char* kVersionValueNames[8] = {"FileVersion",      "ProductVersion", "CompanyName",
                                               "FileDescription",  "InternalName",   "LegalCopyright",
                                               "OriginalFilename", "ProductName"};

// The eight texts, as every reader of version blocks keeps them.
struct VersionTexts {
  std::string m_fileVersion;
  std::string m_productVersion;
  std::string m_companyName;
  std::string m_fileDescription;
  std::string m_internalName;
  std::string m_legalCopyright;
  std::string m_originalFilename;
  std::string m_productName;

  void ClearTexts() { *this = VersionTexts(); }
};

// Reads a file's version block into `data` (sized twice the block plus 2, as the readers have
// it); false with the platform's last error in *lastError when the file has none or it cannot be read.
bool LoadVersionBlock(const std::string& path, std::vector<char>* data, DWORD* lastError);
// The lookup every reader shares: the block named by the first translation (four upper-case hex
// words, "040904B0"), else the prefixes "040904b0", "040904E4", "000004E4", "00000000" until
// "FileVersion" answers. The prefix tried last serves the other seven values. Each text is set
// when its query answers and left alone otherwise. Returns whether "FileVersion" answered.
bool ReadVersionValues(const void* block, VersionTexts* texts);

// Version texts compared as dotted numbers ("10.0" comes after "2.0"), each part by its leading
// digits; missing parts count 0. <0, 0 or >0.
int CompareVersionNumbers(const std::string& a, const std::string& b);
// True when the version is empty or numerically before the minimum: what the HotSync Manager
// checks of the configuration program and the analyzer use.
bool IsVersionBefore(const std::string& version, const std::string& minimum);

class CPsVersionInfo : public VersionTexts {
 public:
  CPsVersionInfo() = default;
  virtual ~CPsVersionInfo() = default;

  int Clear();
  void SetFileName(const std::string& path);
  // True whenever the file exists, also without a version block (the texts then stay empty).
  bool ReadVersionInfo();
  bool Load(const std::string& path);

  const std::string& FileName() const { return m_fileName; }
  bool Found() const { return m_found != 0; }
  DWORD LastError() const { return m_lastError; }

 private:
  std::string m_fileName;
  int m_found = 0;
  DWORD m_lastError = 0;
};

class CPsEnvCheck : public CPsVersionInfo {
 public:
  // 541 .. 547, or `defaultStatus` when the module and a Microsoft MAPI library look right.
  int32_t CheckEnvironment(const std::string& modulePath, int32_t defaultStatus);
  int32_t Result() const { return m_result; }

 private:
  int32_t m_result = 0;
};

}  // namespace qm
