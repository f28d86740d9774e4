// Version blocks: read from a file's trailer or its ".qm_version" ELF section, written as a
// trailer into any file, and served through GetFileVersionInfo / VerQueryValue.
//
// Stored form (section and trailer alike): "QMVB1\0", then NUL-terminated key/value pairs ending
// with an empty key. Keys are "Translation" (value: 8 hex digits, language then code page) or
// "<block>\<name>". A trailer is the stored form followed by its length (u32 little-endian) and
// "QMVT". The buffer GetFileVersionInfo fills is "QMVI", u32 total size, u32 translation count,
// the fixed file information (VS_FIXEDFILEINFO), the translations as little-endian 16-bit pairs,
// then the stored form, so that VerQueryValue hands out pointers into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32/win32.h"

namespace {

// Turns a version block into bytes and back, and answers Win32 version queries from it.
// GetFileVersionInfoSize and GetFileVersionInfo each build the whole answer anew through
// InfoBuffer, which maps the path, reads and parses the stored form and serializes it again behind
// a fixed header. VerQueryValue then works on the caller's buffer alone, so its pointers last only
// as long as that buffer. Nothing is cached between calls. Reader and writer share the layout
// constants below, so a change to one side of the format must be made on the other.
constexpr char kStoredMagic[] = "QMVB1";  // with its NUL: 6 bytes
constexpr char kTrailerMagic[4] = {'Q', 'M', 'V', 'T'};
constexpr char kBufferMagic[4] = {'Q', 'M', 'V', 'I'};
// Magic, total size and translation count take 4 bytes each. With the 52 bytes of fixed
// information the header is 64 bytes, and the translations start there.
constexpr size_t kFixedInfoAt = 12;
constexpr size_t kBufferHeader = kFixedInfoAt + sizeof(VS_FIXEDFILEINFO);

// Reading byte by byte needs no alignment and no particular host byte order. The cast on the top
// byte keeps its shift out of the sign bit of an int.
uint32_t GetU32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t GetU16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t GetU64(const unsigned char* p) { return GetU32(p) | uint64_t(GetU32(p + 4)) << 32; }
void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(char(v >> (8 * i)));
}
void PutU16(std::string* out, uint16_t v) {
  out->push_back(char(v));
  out->push_back(char(v >> 8));
}

// pread may deliver less than asked, so the loop continues until the size is reached; end of file
// or an error fails the whole read. A size of 0 succeeds with an empty string.
bool ReadAt(int fd, uint64_t offset, size_t size, std::string* out) {
  out->assign(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, out->data() + done, size - done, off_t(offset + done));
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The stored form carried as a trailer; false when the file has none.
bool ReadTrailer(int fd, uint64_t fileSize, std::string* stored, uint64_t* contentSize) {
  std::string tail;
  if (fileSize < 8 || !ReadAt(fd, fileSize - 8, 8, &tail)) return false;
  if (memcmp(tail.data() + 4, kTrailerMagic, 4) != 0) return false;
  uint32_t length = GetU32(reinterpret_cast<const unsigned char*>(tail.data()));
  // Checked before the subtraction below, which would otherwise wrap. For 1000 bytes of content
  // and a stored form of 50, the file has 1058 bytes and contentSize becomes 1000.
  if (length > fileSize - 8) return false;
  if (contentSize) *contentSize = fileSize - 8 - length;
  return ReadAt(fd, fileSize - 8 - length, length, stored);
}

// The stored form in a 64-bit little-endian ELF file's ".qm_version" section.
bool ReadElfSection(int fd, uint64_t fileSize, std::string* stored) {
  std::string header;
  if (fileSize < 64 || !ReadAt(fd, 0, 64, &header)) return false;
  auto* h = reinterpret_cast<const unsigned char*>(header.data());
  // The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
  // is one.
  if (memcmp(h,
             "\x7f"
             "ELF",
             4) != 0 ||
      h[4] != 2 /* 64-bit */ || h[5] != 1 /* little-endian */)
    return false;
  uint64_t sectionTable = GetU64(h + 0x28);
  // Header fields of the ELF64 layout: section entry size, entry count, and the index of the
  // section that holds the section names.
  uint16_t entrySize = GetU16(h + 0x3A), count = GetU16(h + 0x3C), namesIndex = GetU16(h + 0x3E);
  // The offset is compared with the file size first, so the subtraction cannot wrap. Entries
  // longer than 64 bytes are accepted, since entrySize is also the stride.
  if (entrySize < 64 || namesIndex >= count || sectionTable > fileSize ||
      uint64_t(entrySize) * count > fileSize - sectionTable)
    return false;
  std::string sections;
  if (!ReadAt(fd, sectionTable, size_t(entrySize) * count, &sections)) return false;
  auto section = [&](size_t i) {
    return reinterpret_cast<const unsigned char*>(sections.data()) + i * entrySize;
  };
  uint64_t namesOffset = GetU64(section(namesIndex) + 0x18), namesSize = GetU64(section(namesIndex) + 0x20);
  std::string names;
  if (namesOffset > fileSize || namesSize > fileSize - namesOffset ||
      !ReadAt(fd, namesOffset, namesSize, &names))
    return false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t nameAt = GetU32(section(i));
    // The string's own terminator stops strcmp even when the name table does not end with a NUL.
    if (nameAt >= names.size() || strcmp(names.c_str() + nameAt, ".qm_version") != 0) continue;
    uint64_t offset = GetU64(section(i) + 0x18), size = GetU64(section(i) + 0x20);
    if (offset > fileSize || size > fileSize - offset) return false;
    return ReadAt(fd, offset, size_t(size), stored);
  }
  return false;
}

// The block is reset only once the magic matches, so a failure there leaves the caller's block as
// it was. An unterminated pair ends the parsing, but the pairs before it are kept and the result
// is still true.
bool ParseStored(const std::string& stored, qm::VersionBlock* block) {
  if (stored.size() < sizeof kStoredMagic || memcmp(stored.data(), kStoredMagic, sizeof kStoredMagic) != 0)
    return false;
  *block = {};
  size_t at = sizeof kStoredMagic;
  // Takes the text up to the next NUL and steps past it; without a NUL the position stays put and
  // the result is false.
  auto next = [&](std::string* out) {
    size_t end = stored.find('\0', at);
    if (end == std::string::npos) return false;
    *out = stored.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string key, value;
  while (next(&key) && !key.empty() && next(&value)) {
    if (key == "Translation") {
      if (value.size() != 8) continue;
      unsigned long both = strtoul(value.c_str(), nullptr, 16);
      // "040904B0" splits into language 0x0409 and code page 0x04B0.
      block->translations.push_back({WORD(both >> 16), WORD(both)});
    } else if (size_t cut = key.find('\\'); cut != std::string::npos) {
      // The cut is at the first backslash, so a later one stays in the name. Keys with no
      // backslash, other than Translation, are ignored.
      block->values.push_back({key.substr(0, cut), key.substr(cut + 1), value});
    }
  }
  return true;
}

std::string Stored(const qm::VersionBlock& block) {
  std::string out(kStoredMagic, sizeof kStoredMagic);
  auto add = [&](const std::string& text) {
    // Text is cut at an embedded NUL, which would otherwise shift every later key and value by
    // one.
    out += text.substr(0, text.find('\0'));
    out.push_back('\0');
  };
  for (auto [language, codePage] : block.translations) {
    char hex[9];
    snprintf(hex, sizeof hex, "%04X%04X", language, codePage);
    add("Translation");
    add(hex);
  }
  for (const qm::VersionValue& v : block.values) {
    // The backslash keeps this key from being empty even when both parts are, so it cannot be
    // mistaken for the end of the list. An empty value does no harm, as only keys are tested for
    // the end.
    add(v.block + "\\" + v.name);
    add(v.value);
  }
  out.push_back('\0');
  return out;
}

// Up to four numbers of a version text such as "9.0.0.4201" or "2,5,0,172", packed as the fixed
// information packs them: (first << 16 | second, third << 16 | fourth).
std::pair<DWORD, DWORD> VersionWords(const std::string& text) {
  DWORD parts[4] = {0, 0, 0, 0};
  size_t part = 0;
  bool inNumber = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Each number keeps its low 16 bits, so 70000 becomes 4464.
      parts[part] = (parts[part] * 10 + DWORD(c - '0')) & 0xFFFF;
      inNumber = true;
    } else if ((c == '.' || c == ',') && inNumber && part < 3) {
      ++part;
      inNumber = false;
    } else if (c != ' ') {
      break;  // "4.20 - OS use only": the numbers end at the first other character
    }
  }
  // "2,5,0,172" gives 0x00020005 and 0x000000AC. Numbers that are absent stay 0, and a fourth
  // separator ends the scan.
  return {parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
}

std::string FixedInfo(const qm::VersionBlock& block) {
  // Takes the first value with this name from whichever block holds it; a missing one gives an
  // empty text and so version 0.
  auto first = [&](const char* name) -> std::string {
    for (const qm::VersionValue& v : block.values)
      if (qm::CompareNoCaseCp1252(v.name, name) == 0) return v.value;
    return {};
  };
  auto [fileMS, fileLS] = VersionWords(first("FileVersion"));
  auto [productMS, productLS] = VersionWords(first("ProductVersion"));
  const DWORD words[] = {
      0xFEEF04BD, 0x00010000, fileMS, fileLS, productMS, productLS, 0x3F, 0, 0x00040004 /* 32-bit Windows */,
      0,          0,          0,      0};
  static_assert(sizeof words == sizeof(VS_FIXEDFILEINFO));
  std::string out;
  for (DWORD w : words) PutU32(&out, w);
  return out;
}

// The buffer GetFileVersionInfo hands out; empty (last error set) when there is none.
std::string InfoBuffer(LPCSTR fileName) {
  std::string host;
  if (!fileName || !qm::HostPath(fileName, &host)) {
    if (!fileName) SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  struct stat st {};
  // Only a failing stat counts as file not found. Anything that exists but yields no block, a
  // folder included, gets the resource error below.
  if (stat(host.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  qm::VersionBlock block;
  if (!qm::ReadVersionBlock(host, &block)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return {};
  }
  std::string buffer(kBufferMagic, 4);
  std::string stored = Stored(block);
  // The total covers the header, 4 bytes for each translation and the stored form; VerQueryValue
  // uses it as the end of its walk.
  PutU32(&buffer, uint32_t(kBufferHeader + 4 * block.translations.size() + stored.size()));
  PutU32(&buffer, uint32_t(block.translations.size()));
  buffer += FixedInfo(block);
  for (auto [language, codePage] : block.translations) {
    PutU16(&buffer, language);
    PutU16(&buffer, codePage);
  }
  return buffer + stored;
}

}  // namespace

namespace qm {

VersionBlock StandardVersionBlock(const std::string& fileVersion, const std::string& productVersion,
                                  const std::string& companyName, const std::string& fileDescription,
                                  const std::string& internalName, const std::string& legalCopyright,
                                  const std::string& originalFilename, const std::string& productName) {
  VersionBlock block;
  block.translations.push_back({0x0409, 0x04B0});
  const std::pair<const char*, const std::string*> values[] = {
      {"FileVersion", &fileVersion},           {"ProductVersion", &productVersion},
      {"CompanyName", &companyName},           {"FileDescription", &fileDescription},
      {"InternalName", &internalName},         {"LegalCopyright", &legalCopyright},
      {"OriginalFilename", &originalFilename}, {"ProductName", &productName}};
  // The block name spells the translation pair above in hex, since callers build their query path
  // from that pair.
  for (auto& [name, value] : values) block.values.push_back({"040904B0", name, *value});
  return block;
}

// The trailer is tried first, so a block written later by WriteVersionBlock overrides the one in
// an ELF section. Only regular files are read.
bool ReadVersionBlock(const std::string& hostPath, VersionBlock* block) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string stored;
  bool found = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
               (ReadTrailer(fd, uint64_t(st.st_size), &stored, nullptr) ||
                ReadElfSection(fd, uint64_t(st.st_size), &stored));
  close(fd);
  return found && ParseStored(stored, block);
}

bool WriteVersionBlock(const std::string& hostPath, const VersionBlock& block) {
  int fd = open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string old;
  uint64_t contentSize = 0;
  bool ok = fstat(fd, &st) == 0;
  // An existing trailer is left out of the content size, so a new one replaces it and they do not
  // pile up.
  if (ok && !ReadTrailer(fd, uint64_t(st.st_size), &old, &contentSize)) contentSize = uint64_t(st.st_size);
  std::string trailer = Stored(block);
  // The length is taken before it is appended, so it counts the stored form alone, as ReadTrailer
  // expects.
  PutU32(&trailer, uint32_t(trailer.size()));
  trailer.append(kTrailerMagic, 4);
  // The old trailer is cut off before writing, because a shorter new one would leave the old
  // ending, with its magic, at the end of the file.
  ok = ok && ftruncate(fd, off_t(contentSize)) == 0 &&
       pwrite(fd, trailer.data(), trailer.size(), off_t(contentSize)) == ssize_t(trailer.size());
  // close comes first in the condition so that it runs even when an earlier step failed.
  return close(fd) == 0 && ok;
}

}  // namespace qm

// A result of 0 means there is no block; the handle is set to 0 and otherwise unused.
DWORD GetFileVersionInfoSize(LPCSTR fileName, DWORD* handle) {
  if (handle) *handle = 0;
  return DWORD(InfoBuffer(fileName).size());
}

BOOL GetFileVersionInfo(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
  std::string buffer = InfoBuffer(fileName);
  if (buffer.empty()) return FALSE;
  if (!data || size < buffer.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(data, buffer.data(), buffer.size());
  return TRUE;
}

// Both outputs are cleared first, so a failed query leaves null and 0. The call gets no buffer
// size and relies on the sizes in the header, so the block must be a complete buffer filled by
// GetFileVersionInfo.
BOOL VerQueryValue(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  auto* p = static_cast<const unsigned char*>(block);
  if (!p || !subBlock || memcmp(p, kBufferMagic, 4) != 0) return FALSE;
  uint32_t total = GetU32(p + 4), translations = GetU32(p + 8);
  std::string path = subBlock;
  if (path == "\\") {
    if (buffer) *buffer = const_cast<unsigned char*>(p + kFixedInfoAt);
    if (length) *length = UINT(sizeof(VS_FIXEDFILEINFO));
    return TRUE;
  }
  if (qm::CompareNoCaseCp1252(path, "\\VarFileInfo\\Translation") == 0) {
    if (translations == 0) return FALSE;
    if (buffer) *buffer = const_cast<unsigned char*>(p + kBufferHeader);
    // The length is in bytes, not in pairs.
    if (length) *length = 4 * translations;
    return TRUE;
  }
  const std::string prefix = "\\StringFileInfo\\";
  if (path.size() <= prefix.size() || qm::CompareNoCaseCp1252(path.substr(0, prefix.size()), prefix) != 0)
    return FALSE;
  // "\StringFileInfo\040904B0\FileVersion" leaves "040904B0\FileVersion", which is exactly the
  // form of a stored key.
  std::string wanted = path.substr(prefix.size());
  if (wanted.find('\\') == std::string::npos) return FALSE;  // a block alone is not a value
  // Walk the stored pairs in place so the answer points into the caller's buffer.
  const char* at = reinterpret_cast<const char*>(p) + kBufferHeader + 4 * translations + sizeof kStoredMagic;
  const char* end = reinterpret_cast<const char*>(p) + total;
  while (at < end && *at) {
    const char* key = at;
    const char* value = key + strnlen(key, size_t(end - key)) + 1;
    if (value >= end) break;
    size_t valueLength = strnlen(value, size_t(end - value));
    // Translation pairs are walked over too but cannot match, since the wanted key holds a
    // backslash. The first match wins.
    if (qm::CompareNoCaseCp1252(key, wanted) == 0) {
      if (buffer) *buffer = const_cast<char*>(value);
      // The length includes the NUL: "None" gives 5.
      if (length) *length = UINT(valueLength + 1);
      return TRUE;
    }
    at = value + valueLength + 1;
  }
  return FALSE;
}
