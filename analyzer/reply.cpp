// Report entries, the entry list and the checker base.
#include "analyzer/reply.h"

#include <cstdio>
#include <new>

#include "analyzer/analyze_hooks.h"
#include "analyzer/call_tracker.h"
#include "foundation/status.h"

namespace qm {

namespace {
// Number of adds that still succeed before AddReplyToList reports exhausted memory. A negative
// value turns the simulation off. With 2, the first add lowers it to 1 and the second to 0. From
// then on every add fails, because 0 is never counted down further and holds until
// FailReplyAddsAfter is called again.
int32_t g_addsBeforeFailure = -1;
}  // namespace

namespace testing_hooks {
void FailReplyAddsAfter(int32_t count) { g_addsBeforeFailure = count; }
}  // namespace testing_hooks

CQMRReply::CQMRReply(int32_t level, int32_t section, const char* text, int32_t errorCode,
                     const char* second) {
  QMR_TRACE("CQMRReply::CQMRReply");
  Set(level, section, text, errorCode, second);
}

void CQMRReply::Set(int32_t level, int32_t section, const char* text, int32_t errorCode, const char* second) {
  QMR_TRACE("CQMRReply::Set");
  m_level = level;
  m_section = section;
  // Level and section are replaced, but a zero code keeps the earlier one and the texts are
  // appended. Calling Set twice therefore accumulates lines.
  if (errorCode != 0) m_errorCode = errorCode;
  if (text) AddLine(&m_lines, text, 0);
  if (second) AddLine(&m_second, second, 0);
}

void CQMRReply::AddLine(std::string* text, const char* line, int32_t indent) {
  QMR_TRACE("CQMRReply::AddLine");
  if (!text) return;
  if (!text->empty() && text->back() != '\n') *text += "\r\n";
  if (indent > 0 && indent < 60) text->append(size_t(indent), ' ');
  if (line) *text += line;
  // The test looks at the whole text, not at the line just added. An empty line without indent
  // gives a CR LF on an empty text but nothing after a text that already ends in LF.
  if (text->empty() || text->back() != '\n') *text += "\r\n";
}

void CQMRReply::PadTo(std::string* text, int32_t column) {
  QMR_TRACE("CQMRReply::PadTo");
  if (!text) return;
  while (int64_t(text->size()) < column) text->push_back(' ');
  // A text already at or past the column still gets one blank, so a long label cannot run into the
  // value that follows it.
  if (text->empty() || text->back() != ' ') text->push_back(' ');
}

void CQMRReply::ReportReply(std::string* out) const {
  QMR_TRACE("CQMRReply::ReportReply");
  out->clear();
  // An error code boxes an entry of any level. Without one, only levels above remark are boxed.
  if (m_level > kLevelRemark || m_errorCode != 0) {
    switch (m_level) {
      case kLevelSummary:
        *out = "// Summary:  ";
        break;
      case kLevelRemark:
        *out = "// Remark:  ";
        break;
      case kLevelWarning:
        *out = "// WARNING: ";
        break;
      case kLevelError:
        *out = "// ERROR:   ";
        break;
      // Reached by levels above 3, and by negative levels that carry an error code.
      default:
        *out = "//Invalid Level:";
        break;
    }
    if (m_errorCode != 0) {
      char code[48];
      std::snprintf(code, sizeof code, "  Error Code = %d", m_errorCode);
      *out += code;
    }
    *out += "  //////////\r\n";
    AddLine(out, m_lines.c_str(), 0);
    AddLine(out, "////////////////////////", 0);
  } else {
    *out = m_lines;
    // The lines normally end in CR LF already, so this extra one shows as a blank line before the
    // second text. The boxed form leaves the second text out.
    if (!m_second.empty()) *out += "\r\n" + m_second;
  }
}

// Deletes the entries, so pointers handed out by the Add methods die here. m_status keeps its
// value.
void CQMRReplyList::ClearReplyList() {
  QMR_TRACE("CQMRReplyList::ClearReplyList");
  m_entries.clear();
  m_cursor = 0;
}

bool CQMRReplyList::AddReplyToList(CQMRReply* entry) {
  QMR_TRACE("CQMRReplyList::AddReplyToList");
  // Ownership is taken before anything can throw, so a failed add deletes the entry on return.
  std::unique_ptr<CQMRReply> owned(entry);
  try {
    // Thrown inside the try block, so a simulated failure takes the same path as a real one from
    // push_back.
    if (g_addsBeforeFailure == 0) throw std::bad_alloc();
    if (g_addsBeforeFailure > 0) --g_addsBeforeFailure;
    m_entries.push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
    m_status = kOutOfMemory;
    return false;
  }
  return true;
}

void CQMRReplyList::GetLevelCount(int32_t* remarks, int32_t* summaries, int32_t* warnings, int32_t* errors) {
  QMR_TRACE("CQMRReplyList::GetLevelCount");
  int32_t counts[4] = {};
  IterateReplies();
  while (CQMRReply* entry = GetNextReply())
    if (entry->m_level >= 0 && entry->m_level <= 3) ++counts[entry->m_level];
  if (summaries) *summaries = counts[kLevelSummary];
  if (remarks) *remarks = counts[kLevelRemark];
  if (warnings) *warnings = counts[kLevelWarning];
  if (errors) *errors = counts[kLevelError];
}

void CQMRReplyList::IterateReplies() {
  QMR_TRACE("CQMRReplyList::IterateReplies");
  m_cursor = 0;
}

CQMRReply* CQMRReplyList::GetNextReply() {
  QMR_TRACE("CQMRReplyList::GetNextReply");
  if (m_cursor >= m_entries.size()) return nullptr;
  return m_entries[m_cursor++].get();
}

CQMRReply* CQMRReplyList::GetNextReply(int32_t from, int32_t to) {
  QMR_TRACE("CQMRReplyList::GetNextReply");
  // Entries that do not match are passed over for good until IterateReplies rewinds. The range 2,
  // 3 gives warnings and errors, while 1, 0 gives remarks only.
  while (m_cursor < m_entries.size()) {
    CQMRReply* entry = m_entries[m_cursor++].get();
    if (entry->m_level == from || (to != 0 && entry->m_level > from && entry->m_level <= to)) return entry;
  }
  return nullptr;
}

CQMRReply* CQMRBaseAnalyze::Add(int32_t level, const char* text, int32_t errorCode, const char* second) {
  if (!m_replyList) return nullptr;
  auto* entry = new CQMRReply(level, m_section, text, errorCode, second);
  if (m_replyList->AddReplyToList(entry)) return entry;
  // Resetting the scratch entry drops the text of the previous failed add. All failed adds share
  // this one object, so an earlier pointer to it now shows the newer state.
  m_scratch = CQMRReply();
  return &m_scratch;
}

CQMRReply* CQMRBaseAnalyze::AddHeading(const char* title) {
  QMR_TRACE("CQMRBaseAnalyze::AddHeading");
  // Needs m_replyList to be set, because the next lines go straight onto the entry returned here.
  CQMRReply* heading = AddRemark(kStarLine);
  heading->AddLine(title);
  heading->AddLine(kStarLine);
  return heading;
}

CQMRReply* CQMRBaseAnalyze::AddSummary(const char* text) {
  QMR_TRACE("CQMRBaseAnalyze::AddSummary");
  return Add(kLevelSummary, text, 0, nullptr);
}

CQMRReply* CQMRBaseAnalyze::AddRemark(const char* text) {
  QMR_TRACE("CQMRBaseAnalyze::AddRemark");
  return Add(kLevelRemark, text, 0, nullptr);
}

CQMRReply* CQMRBaseAnalyze::AddWarning(const char* text, int32_t errorCode, const char* second) {
  QMR_TRACE("CQMRBaseAnalyze::AddWarning");
  return Add(kLevelWarning, text, errorCode, second);
}

CQMRReply* CQMRBaseAnalyze::AddError(const char* text, int32_t errorCode, const char* second) {
  QMR_TRACE("CQMRBaseAnalyze::AddError");
  return Add(kLevelError, text, errorCode, second);
}

}  // namespace qm
