// The product and dependency checkers: "S03. Quillmere" (which version of the product is
// registered, its folder, the configuration program's version and every shipped module, with a
// warning for each module whose version differs from the configuration program's) and
// "S04. Dependencies" (whether the MAPI library in the system folder is the mail client maker's,
// every "Mapi32.*" file there, and the system libraries the product needs).
#pragma once

#include <cstdint>
#include <string>

#include "analyzer/reply.h"

namespace qm {

class CQMRAnalyzeQMR : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeQMR(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

  int32_t m_installedVersion = 0;  // 0 none found, 2 only the 2.0 key, 3 the 2.5 key
  std::string m_productDirectory;
  std::string m_palmDirectory;
  std::string m_palmDataDirectory;
  std::string m_referenceVersion;

 private:
  void GetInstallInfo();
  void GetModuleInfo();
};

class CQMRAnalyzeDepends : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeDepends(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

  // 1 when only the mail client's 2000 edition installs the module (its absence is no error here,
  // and only a warning in the mail client's section); the case of the name does not matter.
  static int32_t IsOutlook2000Module(const std::string& name);

 private:
  void GetMapi32Info();
  void GetModuleInfo();
};

}  // namespace qm
