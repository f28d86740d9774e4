// The analysis report's entries: one entry (CQMRReply: section, level, lines, error code, second
// text) and how it renders, the list every checker writes into (CQMRReplyList), the checker
// interface (IQMRChecker) and the checker base with its four ways to add an entry. Texts are
// Windows-1252 bytes and every column counts bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/object.h"

namespace qm {

// Entry levels.
constexpr int32_t kLevelSummary = 0;
constexpr int32_t kLevelRemark = 1;
constexpr int32_t kLevelWarning = 2;
constexpr int32_t kLevelError = 3;

// The 32-asterisk frame line of the section headings.
constexpr const char* kStarLine = "********************************";

class CQMRReply : public CObject {
 public:
  CQMRReply() = default;
  CQMRReply(int32_t level, int32_t section, const char* text, int32_t errorCode, const char* second);
  ~CQMRReply() override = default;

  void Set(int32_t level, int32_t section, const char* text, int32_t errorCode, const char* second);
  // Appends a line to a text: CR LF first unless the text is empty or ends in LF, the indent
  // (1..59 blanks; other values none), the line, and CR LF unless it ended in LF.
  static void AddLine(std::string* text, const char* line, int32_t indent);
  static void AddLine(std::string* text, const std::string& line, int32_t indent) {
    AddLine(text, line.c_str(), indent);
  }
  // Pads with blanks to `column` bytes, then makes sure at least one blank ends the text.
  static void PadTo(std::string* text, int32_t column);
  // The entry as the report prints it: boxed (warnings, errors, and entries with a code) or plain.
  void ReportReply(std::string* out) const;
  // Appends a line to this entry's lines.
  void AddLine(const std::string& line, int32_t indent = 0) { AddLine(&m_lines, line.c_str(), indent); }

  int32_t m_section = 0;
  int32_t m_level = 0;
  std::string m_lines;
  int32_t m_errorCode = 0;
  std::string m_second;
};

class CQMRReplyList {
 public:
  CQMRReplyList() = default;
  ~CQMRReplyList() { ClearReplyList(); }
  CQMRReplyList(const CQMRReplyList&) = delete;
  CQMRReplyList& operator=(const CQMRReplyList&) = delete;

  void ClearReplyList();
  // Takes the entry; on exhausted memory the status becomes -108 and false (the entry is deleted).
  bool AddReplyToList(CQMRReply* entry);
  void GetLevelCount(int32_t* remarks, int32_t* summaries, int32_t* warnings, int32_t* errors);
  void IterateReplies();
  CQMRReply* GetNextReply();
  // The next entry whose level is `from`, or (with `to` not 0) above `from` and at most `to`.
  CQMRReply* GetNextReply(int32_t from, int32_t to);
  size_t Count() const { return m_entries.size(); }

  int32_t m_status = 0;

 private:
  std::vector<std::unique_ptr<CQMRReply>> m_entries;
  size_t m_cursor = 0;
};

// What every checker is to the analysis.
class IQMRChecker {
 public:
  virtual ~IQMRChecker() = default;
  virtual int32_t Analyze(CQMRReplyList* list, int32_t spare) = 0;
  // Every checker's repair does nothing, and nothing calls it.
  virtual int32_t Repair(int32_t a, int32_t b) = 0;
};

// A checker that finds whether its product is present (the mail client and the second calendar
// store); the analysis cross-checks them.
class IQMRPresence {
 public:
  virtual ~IQMRPresence() = default;
  virtual bool IsPresent() const = 0;
};

class CQMRBaseAnalyze {
 public:
  // Each returns the new entry (its lines can be extended), or null on a checker without a list.
  // An entry the list could not take is still returned, as a scratch entry that reaches no report.
  CQMRReply* AddSummary(const char* text);
  CQMRReply* AddRemark(const char* text);
  CQMRReply* AddWarning(const char* text, int32_t errorCode = 0, const char* second = nullptr);
  CQMRReply* AddError(const char* text, int32_t errorCode = 0, const char* second = nullptr);
  // The section's framed heading: a remark entry of the star line, the title and the star line.
  CQMRReply* AddHeading(const char* title);
  CQMRReply* AddSummary(const std::string& text) { return AddSummary(text.c_str()); }
  CQMRReply* AddRemark(const std::string& text) { return AddRemark(text.c_str()); }
  CQMRReply* AddWarning(const std::string& text) { return AddWarning(text.c_str()); }
  CQMRReply* AddError(const std::string& text) { return AddError(text.c_str()); }

  int32_t m_section = 0;
  CQMRReplyList* m_replyList = nullptr;

 private:
  CQMRReply* Add(int32_t level, const char* text, int32_t errorCode, const char* second);
  CQMRReply m_scratch;
};

}  // namespace qm
