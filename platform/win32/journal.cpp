// The session journal: an append-only text file that every process of the machine writes one
// line per event to (program starts, exits, message boxes, dialogs), and tests read back.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32/win32.h"

namespace {

// Writes events as tab-separated lines and parses them back. AppendJournal picks the session's
// file and AppendJournalTo builds the line: the escaped kind, then pid and caller, then the given
// key=value fields. ReadJournal reverses this, splitting on the raw separators before
// UnescapeField decodes each piece; decoding earlier would turn escaped tabs into separators.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string CallerName() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileName(nullptr, path, sizeof path);
  std::string full = path;
  size_t cut = full.find_last_of("\\/");
  return cut == std::string::npos ? full : full.substr(cut + 1);
}

}  // namespace

namespace qm {

// Tabs and newlines are among the escaped control bytes, so a value cannot end its field or line;
// '%' is escaped to keep decoding unambiguous. "50%" followed by a tab becomes "50%25%09". The
// unsigned loop variable lets bytes from 0x80 up pass unchanged instead of counting as negative.
std::string EscapeField(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (c == '%' || c < 0x20 || c == 0x7F) {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

// A '%' without two hex digits after it is kept literally, so "5%" and "%zz" come back as they
// are.
std::string UnescapeField(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    int high = 0, low = 0;
    if (value[i] == '%' && i + 2 < value.size() && (high = HexDigit(value[i + 1])) >= 0 &&
        (low = HexDigit(value[i + 2])) >= 0) {
      out.push_back(char(high * 16 + low));
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

std::string SessionFolderName() { return MachineRoot() + "/session"; }

std::string SessionFolder() {
  std::string folder = SessionFolderName();
  std::error_code ec;
  // A failure is not reported here; the path is returned regardless, and opening a file in it then
  // fails.
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// The first field of that name wins, and a missing field looks the same as an empty one.
std::string JournalEntry::Get(const std::string& name) const {
  for (auto& [key, value] : fields)
    if (key == name) return value;
  return {};
}

void AppendJournal(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& fields) {
  AppendJournalTo(SessionFolder() + "/journal.log", kind, fields);
}

void AppendJournalTo(const std::string& journalFile, const std::string& kind,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line = EscapeField(kind);
  line += "\tpid=" + std::to_string(GetCurrentProcessId());
  line += "\tcaller=" + EscapeField(CallerName());
  for (auto& [key, value] : fields) line += "\t" + EscapeField(key) + "=" + EscapeField(value);
  line += "\n";
  int fd = open(journalFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // Journalling is best effort: if the file cannot be opened, the event is dropped and the caller
  // is not told.
  if (fd < 0) return;
  // One write under the lock: lines of different processes never interleave.
  flock(fd, LOCK_EX);
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  flock(fd, LOCK_UN);
  close(fd);
}

std::vector<JournalEntry> ReadJournal() {
  std::vector<JournalEntry> entries;
  // A missing file simply yields no lines, hence an empty result.
  std::ifstream in(SessionFolder() + "/journal.log", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    JournalEntry entry;
    std::istringstream parts(line);
    std::string part;
    bool first = true;
    while (std::getline(parts, part, '\t')) {
      if (first) {
        entry.kind = UnescapeField(part);
        first = false;
        continue;
      }
      // Only the first '=' separates key from value, so "text=a=b" gives "text" and "a=b".
      size_t eq = part.find('=');
      if (eq == std::string::npos) continue;
      entry.fields.push_back({UnescapeField(part.substr(0, eq)), UnescapeField(part.substr(eq + 1))});
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace qm
