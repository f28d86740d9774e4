// Profile (.ini) files: GetPrivateProfileString and friends over Windows paths, and the same rules
// for host files the machine keeps outside its drives. Writes keep every other line as it was and
// replace the file atomically while holding a lock on its folder, so processes never lose a write.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_system.h"

namespace {

// A text of blanks only gives an empty string; the early return is needed because npos is no valid
// start for substr.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool Equal(const std::string& a, const std::string& b) { return qm::CompareNoCaseCp1252(a, b) == 0; }

// One line of a profile file, classified; `text` is the line without its line break.
struct Line {
  // Modify writes files back from this field alone, so a new or changed line needs only its text;
  // the other fields serve lookups.
  std::string text;
  bool isSection = false;
  bool isKey = false;
  std::string name;  // section or key name
  std::string value;
};

// Keeps a Line for every line, including comments, blank lines and text without '=', which get
// neither flag. That is what lets Modify write back the lines it does not touch.
std::vector<Line> Parse(const std::string& content) {
  std::vector<Line> lines;
  std::istringstream in(content);
  std::string raw;
  while (std::getline(in, raw)) {
    // Only "\n" splits lines, so the "\r" of a Windows line break is still at the end.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line line;
    line.text = raw;
    const std::string t = Trim(raw);
    if (!t.empty() && t[0] == '[') {
      const size_t close = t.find(']');
      line.isSection = true;
      // In [ab] the bracket closes at index 3, so two characters are taken from index 1. Without a
      // closing bracket the rest of the line is the name.
      line.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!t.empty() && t[0] != ';') {
      // The first '=' divides the line: a=b=c is key a with value b=c.
      const size_t eq = t.find('=');
      if (eq != std::string::npos) {
        line.isKey = true;
        line.name = Trim(t.substr(0, eq));
        std::string v = Trim(t.substr(eq + 1));
        // Removes one matching pair of quotes, after trimming, so blanks inside the quotes
        // survive. The length check keeps a lone quote from counting as both ends.
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
        line.value = v;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool ReadHost(const std::string& hostFile, std::string* content) {
  std::ifstream in(hostFile, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *content = ss.str();
  return true;
}

// Index range [begin, end) of the lines of the first section named `section`; begin is the header.
bool FindSection(const std::vector<Line>& lines, const std::string& section, size_t* begin, size_t* end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].isSection || !Equal(lines[i].name, section)) continue;
    size_t j = i + 1;
    while (j < lines.size() && !lines[j].isSection) ++j;
    *begin = i;
    *end = j;
    // A later section of the same name is not reached, so reads and writes both work on the first
    // one.
    return true;
  }
  return false;
}

// The key lines of the first section named `section`; none when it is absent.
std::vector<const Line*> KeysOf(const std::vector<Line>& lines, const std::string& section) {
  // The pointers lead into the caller's vector and are good only while it exists unchanged.
  std::vector<const Line*> keys;
  size_t begin = 0, end = 0;
  if (!FindSection(lines, section, &begin, &end)) return keys;
  for (size_t i = begin + 1; i < end; ++i)
    if (lines[i].isKey) keys.push_back(&lines[i]);
  return keys;
}

const Line* FindKey(const std::vector<const Line*>& keys, const std::string& key) {
  for (const Line* line : keys)
    if (Equal(line->name, key)) return line;
  return nullptr;
}

std::vector<std::string> NamesOf(const std::vector<const Line*>& keys) {
  std::vector<std::string> names;
  for (const Line* line : keys) names.push_back(line->name);
  return names;
}

// Applies one change: key null removes the section, value null removes the key.
bool Modify(const std::string& hostFile, const std::string& section, const std::string* key,
            const std::string* value) {
  // A line break would end the line early and let the rest stand as a section or key of its own.
  auto breaks = [](const std::string* text) {
    return text && text->find_first_of("\r\n") != std::string::npos;
  };
  if (breaks(&section) || breaks(key) || breaks(value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // For a file directly under the root this is empty, and "/" is opened instead.
  const std::string folder = hostFile.substr(0, hostFile.find_last_of('/'));
  // The lock is taken on the folder because the file itself is replaced: a lock on the old file
  // would not hold back a process that opens the new one.
  const int dirFd = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    SetLastError(qm::Win32ErrorFromErrno(errno, true));
    return false;
  }
  // Must come before the read. Otherwise two writers could start from the same content and the
  // second would undo the first one's change.
  flock(dirFd, LOCK_EX);
  std::string content;
  // A missing file reads as empty, so the first value written creates it.
  ReadHost(hostFile, &content);
  std::vector<Line> lines = Parse(content);
  size_t begin = 0, end = 0;
  const bool found = FindSection(lines, section, &begin, &end);
  bool changed = false;
  if (!key) {
    if (found) {
      // Removes the header and everything up to the next header, comments included.
      lines.erase(lines.begin() + begin, lines.begin() + end);
      changed = true;
    }
  } else if (found) {
    // The value end stands for "key not found".
    size_t at = end;
    for (size_t i = begin + 1; i < end; ++i) {
      if (lines[i].isKey && Equal(lines[i].name, *key)) {
        at = i;
        break;
      }
    }
    if (at < end) {
      if (value) {
        lines[at].text = *key + "=" + *value;
      } else {
        lines.erase(lines.begin() + at);
      }
      changed = true;
    } else if (value) {
      // Steps back over blank lines so the key joins the section's text. With the header at 0, a
      // key at 1, a blank at 2 and end 3, the new line goes to index 2 and the blank still
      // separates the next section.
      size_t insert = end;
      while (insert > begin + 1 && Trim(lines[insert - 1].text).empty()) --insert;
      Line line;
      line.text = *key + "=" + *value;
      lines.insert(lines.begin() + insert, line);
      changed = true;
    }
  } else if (value) {
    // Sets a new section off with one blank line, unless the file is empty or already ends in one.
    if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back(Line{});
    Line header;
    header.text = "[" + section + "]";
    Line line;
    line.text = *key + "=" + *value;
    lines.push_back(header);
    lines.push_back(line);
    changed = true;
  }
  bool ok = true;
  // Removing something that is not there counts as success and leaves the file untouched.
  if (changed) {
    std::string out;
    // Once anything changes, every line is written with a Windows line break, even if the file
    // used "\n" alone.
    for (const Line& line : lines) out += line.text + "\r\n";
    ok = qm::ReplaceHostFileAtomically(hostFile, out);
  }
  flock(dirFd, LOCK_UN);
  close(dirFd);
  return ok;
}

// A profile file name: without any folder it lives in the Windows folder.
bool HostProfileFile(LPCSTR fileName, std::string* host) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string name = fileName;
  // Any separator or a drive colon makes it a path; only a bare name goes to the Windows folder.
  if (name.find_first_of("\\/:") == std::string::npos) {
    char windows[MAX_PATH];
    GetWindowsDirectory(windows, sizeof windows);
    name = std::string(windows) + "\\" + name;
  }
  return qm::HostPath(qm::AbsoluteWindowsPath(name), host);
}

// Copies a NUL-separated list ending in a double NUL, cut the Win32 way when it does not fit.
DWORD CopyList(const std::vector<std::string>& items, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::string all;
  for (const std::string& item : items) {
    all += item;
    all.push_back('\0');
  }
  // The extra byte is the closing NUL. The items ab and cd take 6 bytes and need 7; with a size of
  // 6, four bytes are copied, two NULs follow and 4 is returned.
  if (all.size() + 1 > size) {
    std::memcpy(buffer, all.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
  }
  std::memcpy(buffer, all.data(), all.size());
  buffer[all.size()] = '\0';
  // An empty list still needs its double NUL. The second byte exists, as sizes below 2 have
  // returned above.
  if (all.empty()) buffer[1] = '\0';
  return static_cast<DWORD>(all.size());
}

DWORD CopyCut(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // Leaves room for the NUL, which the returned length does not count.
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}
}  // namespace

namespace qm {

bool ProfileValue(const std::string& hostFile, const std::string& section, const std::string& key,
                  std::string* value) {
  std::string content;
  if (!ReadHost(hostFile, &content)) return false;
  const std::vector<Line> lines = Parse(content);
  const Line* line = FindKey(KeysOf(lines, section), key);
  // When the key is absent the caller's value is left as it was.
  if (line) *value = line->value;
  return line != nullptr;
}

std::vector<std::string> ProfileKeys(const std::string& hostFile, const std::string& section) {
  std::string content;
  ReadHost(hostFile, &content);
  // The parsed lines are a temporary that lives to the end of this statement, so the names must be
  // copied out within it.
  return NamesOf(KeysOf(Parse(content), section));
}

bool WriteProfileValue(const std::string& hostFile, const std::string& section, const std::string& key,
                       const std::string* value) {
  return Modify(hostFile, section, &key, value);
}

}  // namespace qm

DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                              LPCSTR fileName) {
  std::string host;
  std::string content;
  const bool readable = HostProfileFile(fileName, &host) && ReadHost(host, &content);
  // An unreadable file does not end the call: the empty content leads on to the default value or
  // an empty list.
  if (!readable) SetLastError(ERROR_FILE_NOT_FOUND);
  const std::vector<Line> lines = Parse(content);
  // A null section asks for the section names, and a null key for the key names of one section.
  if (!section) {
    std::vector<std::string> names;
    for (const Line& line : lines)
      if (line.isSection) names.push_back(line.name);
    return CopyList(names, returned, size);
  }
  const std::vector<const Line*> keys = KeysOf(lines, section);
  if (!key) return CopyList(NamesOf(keys), returned, size);
  if (const Line* line = FindKey(keys, key)) return CopyCut(line->value, returned, size);
  std::string fallback = defaultValue ? defaultValue : "";
  // For a text that is empty or all blanks the search gives npos, and adding 1 wraps it to 0, so
  // everything is erased.
  fallback.erase(fallback.find_last_not_of(' ') + 1);
  return CopyCut(fallback, returned, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  char buf[64];
  // A default of one control character marks a missing key, so that a stored 0 is not mistaken for
  // it.
  if (GetPrivateProfileString(section, key, "\x01", buf, sizeof buf, fileName) == 1 && buf[0] == '\x01')
    return static_cast<UINT>(defaultValue);
  // Reads leading digits only: 12abc gives 12, and a value without digits gives 0, not the
  // default.
  return static_cast<UINT>(std::strtol(buf, nullptr, 10));
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (!HostProfileFile(fileName, &host)) return FALSE;
  const std::string keyText = key ? key : "";
  const std::string valueText = value ? value : "";
  // The null pointers carry the meaning for Modify: no key removes the section and no value
  // removes the key, while an empty string is stored as an empty value.
  return Modify(host, section, key ? &keyText : nullptr, value ? &valueText : nullptr) ? TRUE : FALSE;
}
