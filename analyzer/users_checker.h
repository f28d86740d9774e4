// The handheld users and control-file checkers: "S08. Palm Users" (the product's current user,
// the vendor's user list with each user's sync actions for the four databases, and a listing of
// each user's data folder) and "S09. QMR Controls" (what the current user's control file holds
// for each database).
#pragma once

#include <cstdint>
#include <string>

#include "analyzer/reply.h"

namespace qm {

class CPsCtrl;

class CQMRAnalyzeUsers : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeUsers(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

  static void UsaActionToString(int32_t action, std::string* text);
  static void PalmCreatorToString(uint32_t creator, std::string* text);
  // Appends the recursive listing of a folder to the entry's lines.
  void ReportUserDataFiles(const std::string& folder, CQMRReply* entry);

 private:
  void GetUserInfo();
  int32_t m_indent = 0;
};

class CQMRAnalyzeControls : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeControls(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

  void ShowControl(const CPsCtrl& control);
};

}  // namespace qm
