// The mail client, second calendar store and messaging profile checkers: "S05. Outlook" (the
// registered automation server, its edition, the modules it loads and four settings that steer
// synchronisation), "S06. SchedulePlus" (its registered server and modules) and "S07. Profiles"
// (the current user's messaging profiles and the calendar store's local file).
#pragma once

#include <string>

#include "analyzer/reply.h"

namespace qm {

class CQMRAnalyzeOutlook : public IQMRChecker, public CQMRBaseAnalyze, public IQMRPresence {
 public:
  explicit CQMRAnalyzeOutlook(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;
  bool IsPresent() const override { return m_present != 0; }

  std::string m_programFolder;
  int32_t m_present = 0;
  int32_t m_edition = 0;  // 0 unknown, 1 '97, 2 '98, 3 2000

 private:
  void GetOutlookInfo();
  void GetModuleInfo();
  void GetRegistryInfo();
};

class CQMRAnalyzeSchedPlus : public IQMRChecker, public CQMRBaseAnalyze, public IQMRPresence {
 public:
  explicit CQMRAnalyzeSchedPlus(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;
  bool IsPresent() const override { return m_present != 0; }

  std::string m_programFolder;
  int32_t m_present = 0;

 private:
  void GetSchedPlusInfo();
  void GetModuleInfo();
};

class CQMRAnalyzeProfiles : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeProfiles(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

 private:
  void GetProfileList();
  void GetSchedPlusPath();
};

}  // namespace qm
