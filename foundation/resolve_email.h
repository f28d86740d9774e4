// The e-mail resolve list "QMR_Email.dat": contacts whose addresses the mail client could not
// resolve during a sync, written by the desktop store module and read by the resolver program,
// and the per-user option word "EmailResolve" that decides whether the resolver runs after a sync.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/status.h"
#include "platform/classlib/archive.h"

namespace qm {

constexpr uint32_t kResolveListVersion = 172;
// The resolver program, and the title of its main dialog (how a running resolver is recognised).
constexpr const char* kResolverProgram = "Gorsel.exe";
constexpr const char* kResolverTitle = "Quillmere\xAE -- Outlook E-Mail Resolver";

class CResolveEmail : public CObject {
  DECLARE_SERIAL(CResolveEmail)
 public:
  CResolveEmail() = default;
  CResolveEmail(uint32_t numberA, const std::string& textA, const std::string& textB, uint32_t numberB)
      : m_numberA(numberA), m_textA(textA), m_textB(textB), m_numberB(numberB) {}
  ~CResolveEmail() override = default;
  void Serialize(CArchive& ar) override;

  uint32_t m_numberA = 0;  // index of the folder being synchronised
  std::string m_textA;     // the contact's entry id in hexadecimal
  std::string m_textB;     // "last,first,company"
  uint32_t m_numberB = 0;  // the e-mail slot (1..3) waiting for resolving
  bool m_done = false;     // visited by a resolving pass (not written)
};

class CResolveEmailFile : public CObject {
  DECLARE_SERIAL(CResolveEmailFile)
 public:
  CResolveEmailFile() = default;
  ~CResolveEmailFile() override;
  void Serialize(CArchive& ar) override;

  // 0 added (the list owns it); 504 when an entry for the same contact (folder index and entry
  // id) is listed: that one keeps the larger number B and the caller deletes the new one; -108.
  Status AddEntry(CResolveEmail* entry);
  void RemoveAll();
  int32_t GetCount() const { return int32_t(m_entries.size()); }
  CResolveEmail* GetAt(int32_t i) const { return m_entries[size_t(i)].get(); }

  // A missing file adds nothing and answers |missing| (0 for most callers, -43 for the desktop
  // store module); -208 for a file that cannot be opened or read or that is not a resolve
  // list; -108 when memory runs out.
  Status ReadFromFile(const std::string& path, Status missing = kOk);
  // The whole list, written through a temporary file renamed over the old one.
  Status WriteToFile(const std::string& path);

  // A walk over the entries in list order: NextEntry gives each once, then null.
  void BeginEntries() { m_cursor = 0; }
  CResolveEmail* NextEntry() { return m_cursor < m_entries.size() ? m_entries[m_cursor++].get() : nullptr; }

  uint32_t m_version = kResolveListVersion;
  std::string m_path;    // written into the file
  std::string m_second;  // not written

 private:
  std::vector<std::unique_ptr<CResolveEmail>> m_entries;
  std::map<std::pair<uint32_t, std::string>, CResolveEmail*> m_index;
  size_t m_cursor = 0;
};

class CResolveOptions {
 public:
  CResolveOptions() { Reset(1); }
  int Reset(uint32_t setting3);
  // Reads "EmailResolve" under the product key + "\" + user; nothing when the user (without
  // regard to case) is the one loaded last; defaults when the value is missing or not a DWORD.
  void LoadForUser(const std::string& userName);
  // Writes (detection << 8) | (third field << 4) | action for the user loaded last, creating the
  // user's key when it is missing; the registry's result.
  LONG Save();
  // The resolver runs after a sync unless the action is 2 (manual) or detection is 1.
  bool StartsResolverAfterSync() const { return !(m_setting1 == 2 || m_setting3 == 1); }

  std::string m_userName;
  uint32_t m_raw = 0;
  uint32_t m_setting1 = 0;  // bits 0-3: end-of-sync action
  uint32_t m_setting2 = 0;  // bits 4-7
  uint32_t m_setting3 = 1;  // bits 8-11: detection
};

}  // namespace qm
