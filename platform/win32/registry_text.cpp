// A hive's REGEDIT4 text: the parser, which takes what it can of a damaged hive and reports the
// rest, and the writer, which gives every key and value back in the form the parser reads.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/win32/registry_hive.h"

namespace qm::hive {
namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Reads "..." at text[pos] with \\ and \" escapes; pos ends after the closing quote.
bool ReadQuoted(const std::string& text, size_t* pos, std::string* out) {
  size_t i = *pos;
  if (i >= text.size() || text[i] != '"') return false;
  out->clear();
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) ++i;
    out->push_back(text[i]);
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadHexNumber(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | uint32_t(d);
  }
  *value = v;
  return true;
}

bool ReadHexBytes(const std::string& text, std::string* out) {
  out->clear();
  const std::string all = Trim(text);
  if (all.empty()) return true;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    const std::string item = Trim(all.substr(start, end - start));
    uint32_t byte = 0;
    if (item.empty() && end == all.size() && start > 0) break;  // a trailing comma
    if (item.size() > 2 || !ReadHexNumber(item, &byte)) return false;
    out->push_back(char(byte));
    start = end + 1;
  }
  return true;
}

// One value line: "name"=... or @=...
bool ParseValueLine(const std::string& line, Value* value) {
  size_t pos = 0;
  if (line[0] == '@') {
    value->name.clear();
    pos = 1;
  } else if (!ReadQuoted(line, &pos, &value->name)) {
    return false;
  }
  while (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  const std::string rest = line.substr(pos);
  if (!rest.empty() && rest[0] == '"') {
    size_t end = 0;
    std::string text;
    if (!ReadQuoted(rest, &end, &text) || !Trim(rest.substr(end)).empty()) return false;
    value->type = REG_SZ;
    value->data = text + '\0';
    return true;
  }
  if (rest.compare(0, 6, "dword:") == 0) {
    uint32_t v = 0;
    if (!ReadHexNumber(Trim(rest.substr(6)), &v)) return false;
    value->type = REG_DWORD;
    value->data = std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return true;
  }
  if (rest.compare(0, 3, "hex") == 0) {
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    uint32_t type = REG_BINARY;
    const std::string kind = rest.substr(3, colon - 3);
    if (!kind.empty()) {
      if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')') return false;
      if (!ReadHexNumber(kind.substr(1, kind.size() - 2), &type)) return false;
    }
    value->type = type;
    return ReadHexBytes(rest.substr(colon + 1), &value->data);
  }
  return false;
}

// Reports a bad line (the first few of a hive in full, so a huge damaged hive cannot flood the
// trace) and records the first.
void ReportBadLine(const std::string& file, int lineNo, const std::string& line, const char* why,
                   HiveDamage* damage) {
  constexpr int kReported = 20;
  if (damage->count < kReported) {
    std::fprintf(stderr, "registry: %s:%d: %s: %.200s\n", file.c_str(), lineNo, why, line.c_str());
  } else if (damage->count == kReported) {
    std::fprintf(stderr, "registry: %s: more bad lines not shown\n", file.c_str());
  }
  if (damage->line == 0) damage->line = lineNo, damage->why = why;
  ++damage->count;
}

// The hive's physical lines with their numbers; CR LF, LF and a lone CR all end a line.
std::vector<std::pair<int, std::string>> SplitLines(const std::string& text) {
  std::vector<std::pair<int, std::string>> lines;
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(++number, text.substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// Fills root from a hive's text, reading every line it can. A line it cannot read (or that holds
// what this hive cannot keep) is reported and recorded in *damage: the model then lacks
// something the file holds, so the hive must never be written back from it.

}  // namespace

void ParseHive(const std::string& text, const std::string& rootName, const std::string& file, Key* root,
               HiveDamage* damage) {
  *damage = HiveDamage{};
  // Logical lines: a value's hex list goes on on the next line after ",\". A comment never
  // continues, and a section header is never taken into a value.
  std::vector<std::pair<int, std::string>> lines;
  bool joining = false;
  for (auto& [number, physical] : SplitLines(text)) {
    std::string line = Trim(physical);
    if (joining && !line.empty() && line[0] == '[') {
      ReportBadLine(file, lines.back().first, lines.back().second, "value continued into a key", damage);
      joining = false;
    }
    if (joining) {
      lines.back().second += line;
    } else {
      lines.emplace_back(number, line);
    }
    std::string& last = lines.back().second;
    joining =
        !last.empty() && last[0] != ';' && line.size() >= 2 && line.compare(line.size() - 2, 2, ",\\") == 0;
    if (joining) last.pop_back();
  }
  if (joining)
    ReportBadLine(file, lines.back().first, lines.back().second, "value continued past the end", damage);

  Key* current = nullptr;
  bool first = true;
  for (auto& [number, line] : lines) {
    if (line.empty() || line[0] == ';') continue;
    if (first) {
      first = false;
      if (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00") continue;
      ReportBadLine(file, number, line, "not a REGEDIT4 header", damage);
    }
    if (line[0] == '[') {
      current = nullptr;
      const Path path = line.back() == ']' ? SplitPathText(line.substr(1, line.size() - 2)) : Path{};
      const bool wellFormed =
          line.back() == ']' && line.find("\\\\") == std::string::npos && line.compare(0, 2, "[\\") != 0;
      if (!wellFormed || path.empty() || !EqualNoCase(path[0], rootName)) {
        ReportBadLine(file, number, line, "not a key of this hive", damage);
        continue;
      }
      if (path.size() - 1 > kMaxKeyDepth) {
        ReportBadLine(file, number, line, "key nested deeper than 512 levels", damage);
        continue;
      }
      if (!std::all_of(path.begin() + 1, path.end(), ValidKeyName)) {
        ReportBadLine(file, number, line, "key name over 255 characters or with a control character", damage);
        continue;
      }
      current = root;
      for (size_t i = 1; i < path.size(); ++i) current = current->MakeSub(path[i]);
      continue;
    }
    Value value;
    if (line[0] != '"' && line[0] != '@') {
      ReportBadLine(file, number, line, "not a key or value", damage);
      continue;
    }
    if (!ParseValueLine(line, &value)) {
      ReportBadLine(file, number, line, "unreadable value", damage);
      continue;
    }
    if (!current) {
      ReportBadLine(file, number, line, "value outside any key", damage);
      continue;
    }
    if (Value* existing = current->FindValue(value.name))
      *existing = std::move(value);
    else
      current->values.push_back(std::move(value));
  }
  // Every hive written has its header, so a file without one (empty, or only blank lines and
  // comments) is what is left of one, not a hive that holds nothing.
  if (first) ReportBadLine(file, 1, "", "no REGEDIT4 header (the file is empty)", damage);
}

namespace {

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A REG_SZ is written as "text" when that form reads back to the same bytes.
bool PlainString(const Value& v) {
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
  return v.data.find_first_of(std::string("\r\n\0", 3)) == v.data.size() - 1;
}

void FormatValue(const Value& v, std::string* out) {
  std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
  char buf[32];
  if (PlainString(v)) {
    line += Quote(v.data.substr(0, v.data.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    const auto* b = reinterpret_cast<const uint8_t*>(v.data.data());
    std::snprintf(buf, sizeof buf, "dword:%08x",
                  uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    line += buf;
  } else {
    if (v.type == REG_BINARY)
      line += "hex:";
    else {
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      line += buf;
    }
    size_t column = line.size();
    for (size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%02x", uint8_t(v.data[i]));
      line += buf;
      column += 2;
      if (i + 1 < v.data.size()) {
        line += ',';
        ++column;
        if (column > 76) {
          line += "\\\n  ";
          column = 2;
        }
      }
    }
  }
  *out += line;
  *out += '\n';
}

void FormatKey(const Key& key, const std::string& path, bool isRoot, std::string* out) {
  if (!isRoot || !key.values.empty()) {
    *out += "[" + path + "]\n";
    for (const auto& v : key.values) FormatValue(v, out);
    *out += "\n";
  }
  for (const auto& [name, sub] : key.subKeys) FormatKey(*sub, path + "\\" + sub->name, false, out);
}

}  // namespace

std::string FormatHive(const Key& root, const std::string& rootName) {
  std::string out = "REGEDIT4\n\n";
  FormatKey(root, rootName, true, &out);
  return out;
}

}  // namespace qm::hive
