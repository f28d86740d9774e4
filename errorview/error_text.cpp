// The viewer's texts and the passes over an error text file. Includes keep a record of which
// inserted span every part of the text came from, so that a directive knows how deeply it is
// nested and which files are open around it: that is what stops a file including itself.
#include "errorview/error_text.h"

#include <vector>

#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/report_file.h"
#include "foundation/text_utils.h"
#include "platform/win32/win32.h"

namespace qm {

namespace {

constexpr const char* kSupportMail = "support@morlith.com";
constexpr const char* kSupportWeb = "http://www.morlith.com/support";
constexpr const char* kIncludeMarker = "^INCLUDE<";
constexpr const char* kNoteMarker = "^NOTE";

// A part of the text that an include inserted (the error file itself is the outermost one).
struct Span {
  size_t begin;
  size_t end;
  int depth;
  std::string file;  // upper-cased full path
  int parent;        // index of the enclosing span, -1 for the outermost
};

// The innermost span holding `pos`.
int SpanAt(const std::vector<Span>& spans, size_t pos) {
  int found = 0;
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].begin <= pos && pos < spans[i].end && spans[i].depth > spans[size_t(found)].depth)
      found = int(i);
  return found;
}

bool IsOpenAround(const std::vector<Span>& spans, int span, const std::string& file) {
  for (int i = span; i >= 0; i = spans[size_t(i)].parent)
    if (spans[size_t(i)].file == file) return true;
  return false;
}

// The text [from, to) was replaced by `length` bytes: every span moves or grows with it.
void Replaced(std::vector<Span>* spans, size_t from, size_t to, size_t length) {
  for (Span& s : *spans) {
    if (s.begin >= to) {
      s.begin = s.begin - (to - from) + length;
      s.end = s.end - (to - from) + length;
    } else if (s.begin <= from && s.end >= to) {
      s.end = s.end - (to - from) + length;
    } else if (s.begin <= from) {
      s.end = from;  // its tail was part of the directive
    } else {
      s.begin = from + length;  // it began inside the directive
      s.end = s.end > to ? s.end - (to - from) + length : s.begin;
    }
  }
}

// The first occurrence of a directive's marker, its caret made "*" so that it is not met again;
// npos when there is none. `after` is where the directive's own text begins.
size_t StarNextMarker(std::string* text, const std::string& marker, size_t* after) {
  const size_t at = text->find(marker);
  if (at == std::string::npos) return at;
  (*text)[at] = '*';
  *after = at + marker.size();
  return at;
}

}  // namespace

std::string ViewerIntroduction() {
  return std::string("This is the Quillmere error reporting module.  \r\n\r\n") +
         "It is normally called by a Morlith synchronizer to report certain serious errors,\r\n" +
         "describe how to resolve those errors, and remain visible independent of the synchronizer.  "
         "\r\n\r\n" +
         "When an error occurs during HotSync or during Quillmere setup, this program displays information "
         "about that error in order to help you resolve it.  Typically, you should only see this program "
         "after an error has occurred, but in this case you have apparently started it by double-clicking.  "
         "\r\n\r\n" +
         "To see examples of the information you will see if an error occurs, you can select an error code "
         "from the pull down menu at the right.  \r\n\r\n";
}

std::string NotFoundText(const std::string& fileName) {
  const std::string name = "<" + fileName + ">";
  return std::string("The error code ^ERR was reported by the ^APP synchronizer for ^PIM.\r\n\r\n") +
         "Quillmere should have information about this error in the file " + name + ", \r\n" +
         "but that file cannot be found in the Quillmere directory or in any subordinate directory.\r\n\r\n" +
         "This situation should never happen, but if you are reading this, it apparently did.\r\n" +
         "In that case please do the following:\r\n\r\n" +
         "Copy this information between the lines below and e-mail it to " + kSupportMail + "\r\n" +
         "=================================================================\r\n" +
         "     Harrowby.exe was unable to find the file " + name + "\r\n" +
         "     Error Code:            ^ERR\r\n" + "     Application:           ^APP\r\n" +
         "     Desktop program: ^PIM\r\n" +
         "=================================================================\r\n\r\n" +
         "You can also visit our support Web site at\r\n\r\n" + kSupportWeb + "\r\n\r\n";
}

std::string NoInformationText() { return "Quillmere has no information about error code ^ERR.\r\n"; }

void ExpandIncludes(std::string* text, const std::string& ownFile) {
  std::string folder;
  CPsPath(ownFile).GetFolder(&folder);
  std::vector<Span> spans = {{0, text->size(), 0, Upper1252(ownFile), -1}};
  for (size_t at, name = 0; (at = StarNextMarker(text, kIncludeMarker, &name)) != std::string::npos;) {
    const size_t close = text->find('>', name);
    if (close == std::string::npos) return;
    const std::string path = JoinPath(folder, text->substr(name, close - name));
    const int span = SpanAt(spans, at);
    const std::string key = Upper1252(path);
    if (spans[size_t(span)].depth >= kMaxIncludeDepth || IsOpenAround(spans, span, key)) continue;
    std::string content;
    CPsReportFile file(path, 1, 0);
    if (!file.ReadAll(content)) continue;
    text->replace(at, close + 1 - at, content);
    Replaced(&spans, at, close + 1, content.size());
    spans.push_back({at, at + content.size(), spans[size_t(span)].depth + 1, key, span});
  }
}

void RemoveNotes(std::string* text) {
  for (size_t at, rest = 0; (at = StarNextMarker(text, kNoteMarker, &rest)) != std::string::npos;) {
    const size_t cr = text->find('\r', rest);
    if (cr == std::string::npos) return;
    size_t end = cr + 1;
    if (end < text->size() && (*text)[end] == '\n') ++end;
    text->erase(at, end - at);
  }
}

std::string SearchFolderFor(const std::string& folder, const std::string& fileName) {
  if (!CPsPath(folder).IsDirectory()) return {};
  CPsPath pattern(folder);
  if (!pattern.Append("*.*")) return {};
  WIN32_FIND_DATA entry{};
  HANDLE find = FindFirstFile(pattern.Text().c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return {};
  std::string found;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    CPsPath path(folder);
    if (!path.Append(name)) continue;  // longer than a path may be
    const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (isFolder)
      found = SearchFolderFor(path.Text(), fileName);
    else if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && CompareNoCase(name, fileName) == 0)
      found = path.Text();
  } while (found.empty() && FindNextFile(find, &entry));
  FindClose(find);
  return found;
}

}  // namespace qm
