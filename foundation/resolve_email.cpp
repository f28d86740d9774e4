// The resolve list's archive form and its in-memory list with the duplicate rule.
#include "foundation/resolve_email.h"

#include <new>

#include "foundation/control_file.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"
#include "platform/win32/win32.h"

namespace qm {

// Stores a list of resolve entries in a tagged binary archive and reads it back, merging entries
// that share a key. A read goes from ReadFromFile through the list's Serialize to AddEntry, which
// owns the duplicate rule, and library exceptions come back from ReadFromFile as statuses. The
// entry vector owns the objects while the index holds plain pointers to them, so both must change
// together. Separately, a per-user option word is loaded from the registry, split into three
// settings and packed again on saving.
IMPLEMENT_SERIAL(CResolveEmail, CObject, 1)
IMPLEMENT_SERIAL(CResolveEmailFile, CObject, 1)

namespace {
constexpr char kTag[4] = {'Q', 'M', 'R', 'E'};
// The smallest stored entry: two 4-byte numbers and two empty strings of one length byte each, 10
// bytes. A 100-byte file can therefore claim at most 10 entries.
constexpr size_t kMinEntryBytes = 4 + 1 + 1 + 4;
// Carries the file's length from ReadFromFile to Serialize, whose signature has no room for it; 0
// means unknown and skips the count check.
thread_local size_t t_fileLength = 0;
}  // namespace

void CResolveEmail::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << DWORD(m_numberA) << m_textA << m_textB << DWORD(m_numberB);
  } else {
    DWORD a = 0, b = 0;
    ar >> a >> m_textA >> m_textB >> b;
    m_numberA = a;
    m_numberB = b;
  }
}

CResolveEmailFile::~CResolveEmailFile() = default;

void CResolveEmailFile::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    m_version = kResolveListVersion;
    ar.Write(kTag, 4);
    ar << DWORD(m_version) << m_path << DWORD(m_entries.size());
    for (const auto& entry : m_entries) entry->Serialize(ar);
    return;
  }
  char tag[4] = {};
  if (ar.Read(tag, 4) != 4 || std::string(tag, 4) != std::string(kTag, 4))
    AfxThrowArchiveException(CArchiveException::badIndex);
  DWORD version = 0, count = 0;
  ar >> version >> m_path >> count;
  m_version = version;
  // A count the file cannot hold is damage, not a list to allocate.
  if (t_fileLength && count > t_fileLength / kMinEntryBytes)
    AfxThrowArchiveException(CArchiveException::badIndex);
  for (DWORD i = 0; i < count; ++i) {
    auto* entry = new CResolveEmail;
    try {
      entry->Serialize(ar);
    } catch (...) {
      delete entry;
      throw;
    }
    const Status status = AddEntry(entry);
    if (status == kDuplicateRecord) {
      delete entry;
    } else if (status != kOk) {
      delete entry;
      break;
    }
  }
}

// Takes ownership of the entry only on kOk; after any other status the caller must still delete
// it. For a duplicate key the first entry stays with its own m_textB, and its m_numberB rises to
// the larger value: 5 then 9 leaves 9, 9 then 5 also leaves 9.
Status CResolveEmailFile::AddEntry(CResolveEmail* entry) {
  if (!entry) return kParamError;
  const auto key = std::make_pair(entry->m_numberA, entry->m_textA);
  const auto found = m_index.find(key);
  if (found != m_index.end()) {
    if (entry->m_numberB > found->second->m_numberB) found->second->m_numberB = entry->m_numberB;
    return kDuplicateRecord;
  }
  try {
    m_entries.emplace_back(entry);
    m_index.emplace(key, entry);
  } catch (const std::bad_alloc&) {
    // If the index insertion failed, the vector already owns the entry; releasing it before the
    // pop keeps the caller's delete from being a second one.
    if (!m_entries.empty() && m_entries.back().get() == entry)
      m_entries.back().release(), m_entries.pop_back();
    return kOutOfMemory;
  }
  return kOk;
}

void CResolveEmailFile::RemoveAll() {
  m_index.clear();
  m_entries.clear();
  m_cursor = 0;
}

Status CResolveEmailFile::ReadFromFile(const std::string& path, Status missing) {
  if (!FileExists(path)) return missing;
  Status status = kOk;
  try {
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite)) return kNotRecognized;
    t_fileLength = file.GetLength();
    CArchive ar(&file, CArchive::load, 4096);
    try {
      Serialize(ar);
    } catch (...) {
      // Abort detaches the archive without throwing, so its destructor cannot raise a second
      // exception during unwinding.
      ar.Abort();
      throw;
    }
    ar.Close();
  } catch (CMemoryException* e) {
    e->Delete();
    status = kOutOfMemory;
  } catch (const std::bad_alloc&) {
    status = kOutOfMemory;
  } catch (CException* e) {
    e->Delete();
    status = kNotRecognized;
  }
  t_fileLength = 0;
  return status;
}

Status CResolveEmailFile::WriteToFile(const std::string& path) { return StoreObjectToFile(*this, path); }

int CResolveOptions::Reset(uint32_t setting3) {
  m_raw = 0;
  m_setting1 = 0;
  m_setting2 = 0;
  m_setting3 = setting3;
  return 0;
}

namespace {
std::string OptionsKey(const std::string& userName) { return std::string(kProductKey) + "\\" + userName; }
}  // namespace

void CResolveOptions::LoadForUser(const std::string& userName) {
  // The same user in another letter case keeps the settings in memory, including unsaved changes.
  if (!m_userName.empty() && CompareNoCase(m_userName, userName) == 0) return;
  m_userName = userName;
  HKEY key = nullptr;
  DWORD type = 0, size = 4;
  BYTE data[4] = {};
  LONG r = RegOpenKeyEx(HKEY_CURRENT_USER, OptionsKey(userName).c_str(), 0, KEY_READ, &key);
  if (r == ERROR_SUCCESS) {
    r = RegQueryValueEx(key, "EmailResolve", nullptr, &type, data, &size);
    RegCloseKey(key);
  }
  // A value of another type or size is no option word: the defaults hold.
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != 4) {
    Reset(1);
    return;
  }
  // Lowest byte first; 0x321 gives settings 1, 2 and 3.
  m_raw = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  m_setting1 = m_raw & 0xF;
  m_setting2 = (m_raw >> 4) & 0xF;
  m_setting3 = (m_raw >> 8) & 0xF;
}

LONG CResolveOptions::Save() {
  HKEY key = nullptr;
  LONG r = RegCreateKeyEx(HKEY_CURRENT_USER, OptionsKey(m_userName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return r;
  RegCloseKey(key);
  // Rebuilt from the three settings alone, so higher bits that were loaded are dropped: 0x5321 is
  // saved as 0x321.
  m_raw = (m_setting3 & 0xF) << 8 | (m_setting2 & 0xF) << 4 | (m_setting1 & 0xF);
  return WriteRegistryDword(HKEY_CURRENT_USER, OptionsKey(m_userName), "EmailResolve", int32_t(m_raw));
}

}  // namespace qm
