// The HotSync checker, "S02. HotSync": where the handheld vendor's HotSync Manager is and which
// version it is, the vendor's programs, the vendor's folder, and where each system library the
// HotSync Manager loads would be found on the library search path (missing, doubled and known
// faulty copies are findings).
#pragma once

#include <string>

#include "analyzer/reply.h"

namespace qm {

class CQMRFileInfo;

// Where the HotSync installation is, as the registry gives it: the HotSync Manager program
// ("HotSyncPath", else the data folder + "\HotSync.exe"), the folder that program is in, and the
// vendor's data folder ("Path" of the first Core key that has one).
struct HotSyncLocation {
  std::string palmDirectory;
  std::string palmDataDirectory;
  std::string hotSyncPath;
};
HotSyncLocation ReadHotSyncLocation();

class CQMRAnalyzeHotSync : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeHotSync(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

  void ReportPalmDirFiles(const std::string& folder, CQMRReply* entry);
  void ReportDependentModule(const std::string& module, const std::string& searchPath, CQMRReply* entry);
  void CheckTable20Module(const std::string& module, const CQMRFileInfo& info, CQMRReply* entry);

  std::string m_palmDirectory;
  std::string m_palmDataDirectory;

 private:
  void GetHotSyncInfo();
  void GetModuleInfo();
  void GetPalmDirInfo();
  void GetPalmDependencies();
};

}  // namespace qm
