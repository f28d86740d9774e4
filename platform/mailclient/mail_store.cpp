// SQLite storage of the simulated mail client: the client database and the store databases.
#include "platform/mailclient/mail_store.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string_view>

#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/store_vfs.h"
#include "platform/win32/win_dialog.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_registry.h"

namespace qm::mail {
namespace {

std::recursive_mutex g_mutex;
// Property sets kept per store connection: the few items being worked on.
constexpr size_t kKeptProps = 16;
sqlite3* g_client = nullptr;
std::string g_clientPath;
std::map<std::string, std::shared_ptr<CStore>> g_stores;  // by uid
std::map<std::string, std::string> g_settings;
int64_t g_settingsVersion = -1;
bool g_resetRegistered = false;

CommitWatch g_clientWatch;
CommitMark g_settingsMark;

void ResetAll() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_stores.clear();
  g_clientWatch.Close();
  if (g_client) sqlite3_close(g_client);
  g_client = nullptr;
  g_clientPath.clear();
  g_settings.clear();
  g_settingsVersion = -1;
  g_settingsMark = CommitMark();
}

constexpr int kBusyTimeoutMs = 10000;

void Tune(sqlite3* db) {
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
}

std::string RandomUid() {
  std::random_device rd;
  std::string uid(16, '\0');
  for (auto& c : uid) c = static_cast<char>(rd() & 0xFF);
  return uid;
}

// Runs a statement with bound text/int arguments; used for the rarely-called client queries.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt& Text(int i, const std::string& v) {
    sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Int(int i, int64_t v) {
    sqlite3_bind_int64(s, i, v);
    return *this;
  }
  bool Step() { return s && sqlite3_step(s) == SQLITE_ROW; }
  bool Run() {
    if (!s) return false;
    int rc = sqlite3_step(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  std::string Col(int i) {
    const void* p = sqlite3_column_blob(s, i);
    return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(s, i)) : std::string();
  }
  int64_t ColInt(int i) { return sqlite3_column_int64(s, i); }
};

bool ExecSql(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Commits when |ok|, otherwise (or when the commit fails, e.g. busy) rolls back and returns |failure|.
HRESULT FinishTransaction(sqlite3* db, bool ok, HRESULT failure) {
  if (ok && ExecSql(db, "COMMIT")) return S_OK;
  ExecSql(db, "ROLLBACK");
  return failure;
}

sqlite3* Client() {
  if (!g_resetRegistered) {
    g_resetRegistered = true;
    qm::OnMachineChanged(ResetAll);
  }
  std::string path = MailFolder() + "/client.db";
  if (g_client && g_clientPath == path) return g_client;
  if (g_client) ResetAll();
  mkdir(MailFolder().c_str(), 0777);
  if (sqlite3_open_v2(path.c_str(), &g_client, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, StoreVfsName()) !=
      SQLITE_OK) {
    sqlite3_close(g_client);
    g_client = nullptr;
    return nullptr;
  }
  g_clientPath = path;
  Tune(g_client);
  sqlite3_exec(g_client,
               "CREATE TABLE IF NOT EXISTS profiles(name BLOB PRIMARY KEY COLLATE NOCASE, "
               "  is_default INTEGER NOT NULL DEFAULT 0);"
               "CREATE TABLE IF NOT EXISTS stores(row INTEGER PRIMARY KEY, profile BLOB, uid BLOB UNIQUE,"
               "  display_name BLOB, kind INTEGER, file BLOB, is_default INTEGER, offline INTEGER,"
               "  resource_flags INTEGER, user_name BLOB, user_entryid BLOB);"
               "CREATE TABLE IF NOT EXISTS settings(name BLOB PRIMARY KEY, value BLOB);",
               nullptr, nullptr, nullptr);
  g_clientWatch.Open(g_client);
  return g_client;
}

StoreInfo StoreFromRow(Stmt& q) {
  StoreInfo s;
  s.row = q.ColInt(0);
  s.profile = q.Col(1);
  s.uid = q.Col(2);
  s.displayName = q.Col(3);
  s.kind = static_cast<int>(q.ColInt(4));
  s.file = q.Col(5);
  s.isDefault = q.ColInt(6) != 0;
  s.offline = q.ColInt(7) != 0;
  s.resourceFlags = static_cast<uint32_t>(q.ColInt(8));
  s.userName = q.Col(9);
  s.userEntryId = q.Col(10);
  return s;
}
const char* kStoreColumns =
    "SELECT row, profile, uid, display_name, kind, file, is_default, offline, resource_flags, "
    "user_name, user_entryid FROM stores ";

// The store fields UpdateStore may change, bound from |first| on in this order: display name,
// default, offline, resource flags, user name, user entry id.
Stmt& BindChangeable(Stmt& q, int first, const StoreInfo& s) {
  return q.Text(first, s.displayName)
      .Int(first + 1, s.isDefault)
      .Int(first + 2, s.offline)
      .Int(first + 3, s.resourceFlags)
      .Text(first + 4, s.userName)
      .Text(first + 5, s.userEntryId);
}

// Brings the settings up to date with what other processes wrote. Fault switches are read on
// nearly every automation and MAPI call, so the database is asked only when a commit may have
// happened since the settings were last read. The mark is taken before the database is read, so
// that a commit racing the read shows as a change the next time.
void RefreshSettings(sqlite3* db) {
  const CommitMark mark = g_clientWatch.Mark();
  if (mark.valid && mark == g_settingsMark && g_settingsVersion != -1) return;
  g_settingsMark = mark;
  int64_t version = -1;
  {
    Stmt q(db, "PRAGMA data_version");
    if (q.Step()) version = q.ColInt(0);
  }
  if (version == g_settingsVersion) return;
  g_settingsVersion = version;
  g_settings.clear();
  Stmt q(db, "SELECT name, value FROM settings");
  while (q.Step()) g_settings[q.Col(0)] = q.Col(1);
}

void PutLE(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Property values in the props table: integers and times as INTEGER, doubles as REAL, strings
// and binaries as BLOB, string lists as one BLOB of NUL-terminated strings.
std::string JoinedList(const std::vector<std::string>& list) {
  std::string joined;
  for (auto& v : list) joined += v + '\0';
  return joined;
}

// The list a joined value holds (each entry ended by a 0 byte; bytes after the last one are none).
std::vector<std::string> SplitJoinedList(const std::string& joined) {
  std::vector<std::string> list;
  size_t start = 0;
  for (size_t k = 0; k < joined.size(); ++k)
    if (joined[k] == '\0') {
      list.push_back(joined.substr(start, k - start));
      start = k + 1;
    }
  return list;
}

void BindValue(sqlite3_stmt* s, int i, const Prop& p) {
  ULONG type = PROP_TYPE(p.tag);
  if (type == PT_DOUBLE) {
    sqlite3_bind_double(s, i, p.d);
  } else if (type == PT_STRING8 || type == PT_BINARY) {
    sqlite3_bind_blob(s, i, p.s.data(), static_cast<int>(p.s.size()), SQLITE_TRANSIENT);
  } else if (type == PT_MV_STRING8) {
    std::string joined = JoinedList(p.mv);
    sqlite3_bind_blob(s, i, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_int64(s, i, p.i);
  }
}

// True when column |col| of a props row holds exactly what BindValue would store for |p|: the
// same storage class and the same bytes (SQLite keeps a NaN double as NULL).
bool StoredAs(sqlite3_stmt* s, int col, const Prop& p) {
  const ULONG type = PROP_TYPE(p.tag);
  const int stored = sqlite3_column_type(s, col);
  if (type == PT_DOUBLE) {
    if (std::isnan(p.d)) return stored == SQLITE_NULL;
    const double d = sqlite3_column_double(s, col);
    return stored == SQLITE_FLOAT && std::memcmp(&d, &p.d, sizeof d) == 0;
  }
  if (type == PT_STRING8 || type == PT_BINARY || type == PT_MV_STRING8) {
    if (stored != SQLITE_BLOB) return false;
    const std::string joined = type == PT_MV_STRING8 ? JoinedList(p.mv) : std::string();
    const std::string& bytes = type == PT_MV_STRING8 ? joined : p.s;
    const int size = sqlite3_column_bytes(s, col);
    return static_cast<size_t>(size) == bytes.size() &&
           (size == 0 || std::memcmp(sqlite3_column_blob(s, col), bytes.data(), bytes.size()) == 0);
  }
  return stored == SQLITE_INTEGER && sqlite3_column_int64(s, col) == p.i;
}

Prop ReadValue(sqlite3_stmt* s, int idCol) {
  Prop p;
  ULONG id = static_cast<ULONG>(sqlite3_column_int64(s, idCol));
  ULONG type = static_cast<ULONG>(sqlite3_column_int64(s, idCol + 1));
  p.tag = PROP_TAG(type, id);
  int v = idCol + 2;
  if (type == PT_DOUBLE) {
    p.d = sqlite3_column_double(s, v);
  } else if (type == PT_STRING8 || type == PT_BINARY || type == PT_MV_STRING8) {
    const char* b = static_cast<const char*>(sqlite3_column_blob(s, v));
    std::string bytes = b ? std::string(b, sqlite3_column_bytes(s, v)) : std::string();
    if (type == PT_MV_STRING8) {
      p.mv = SplitJoinedList(bytes);
    } else {
      p.s = std::move(bytes);
    }
  } else {
    p.i = sqlite3_column_int64(s, v);
  }
  return p;
}

// What ReadValue gives back for |p| once BindValue has stored it as property |pid|: the value of
// its type alone, a NaN double as 0 (SQLite keeps it as NULL), a string list as its joined bytes
// split again.
Prop AsStored(ULONG pid, const Prop& p) {
  Prop out;
  const ULONG type = PROP_TYPE(p.tag);
  out.tag = PROP_TAG(type, pid);
  if (type == PT_DOUBLE) {
    out.d = std::isnan(p.d) ? 0.0 : p.d;
  } else if (type == PT_STRING8 || type == PT_BINARY) {
    out.s = p.s;
  } else if (type == PT_MV_STRING8) {
    out.mv = SplitJoinedList(JoinedList(p.mv));
  } else {
    out.i = p.i;
  }
  return out;
}

// True when |stored|, as ReadValue gave it back, shows that the row holds exactly what BindValue
// would store for |p|. A double read as +0 may have been a NULL (a NaN), and a NaN may sit over a
// 0: neither is known to be unchanged.
bool SameAsStored(const Prop& stored, const Prop& p) {
  const ULONG type = PROP_TYPE(p.tag);
  if (PROP_TYPE(stored.tag) != type) return false;
  if (type == PT_DOUBLE) {
    const double zero = 0.0;
    return !std::isnan(p.d) && std::memcmp(&stored.d, &p.d, sizeof p.d) == 0 &&
           std::memcmp(&stored.d, &zero, sizeof zero) != 0;
  }
  if (type == PT_STRING8 || type == PT_BINARY) return stored.s == p.s;
  if (type == PT_MV_STRING8) return JoinedList(stored.mv) == JoinedList(p.mv);
  return stored.i == p.i;
}

// The statement that writes |rows| property rows (1 to kRowsPerInsert) in one go.
constexpr size_t kRowsPerInsert = 16;
const char* InsertRowsSql(size_t rows) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t(kRowsPerInsert + 1);
    for (size_t n = 1; n <= kRowsPerInsert; ++n) {
      t[n] = "INSERT OR REPLACE INTO props(obj, id, type, value) VALUES(?, ?, ?, ?)";
      for (size_t k = 1; k < n; ++k) t[n] += ", (?, ?, ?, ?)";
    }
    return t;
  }();
  return texts[rows].c_str();
}

struct FolderSpec {
  int number;
  const char* name;
  const char* containerClass;
};
const FolderSpec kDefaultFolders[] = {
    {kFolderDeletedItems, "Deleted Items", "IPF.Note"},
    {kFolderInbox, "Inbox", "IPF.Note"},
    {kFolderOutbox, "Outbox", "IPF.Note"},
    {kFolderSentMail, "Sent Items", "IPF.Note"},
    {kFolderCalendar, "Calendar", "IPF.Appointment"},
    {kFolderContacts, "Contacts", "IPF.Contact"},
    {kFolderJournal, "Journal", "IPF.Journal"},
    {kFolderNotes, "Notes", "IPF.StickyNote"},
    {kFolderTasks, "Tasks", "IPF.Task"},
    {kFolderDrafts, "Drafts", "IPF.Note"},
};

}  // namespace

// ---- values ----
Prop Prop::Long(ULONG tag, int64_t v) {
  Prop p;
  p.tag = tag;
  p.i = v;
  return p;
}
Prop Prop::Text(ULONG tag, std::string v) {
  Prop p;
  p.tag = tag;
  p.s = std::move(v);
  return p;
}
Prop Prop::Time(ULONG tag, int64_t ticks) { return Long(tag, ticks); }
Prop Prop::Double(ULONG tag, double v) {
  Prop p;
  p.tag = tag;
  p.d = v;
  return p;
}
Prop Prop::List(ULONG tag, std::vector<std::string> v) {
  Prop p;
  p.tag = tag;
  p.mv = std::move(v);
  return p;
}
size_t Prop::Size() const {
  size_t n = s.size();
  for (auto& v : mv) n += v.size() + 1;
  return n;
}

bool NameKey::operator<(const NameKey& o) const {
  if (guid != o.guid) return guid < o.guid;
  if (kind != o.kind) return kind < o.kind;
  if (kind == MNID_ID) return lid < o.lid;
  return name < o.name;
}

std::string MakeEntryId(const std::string& storeUid, int kind, int64_t id, bool shortTerm) {
  std::string e;
  e.push_back(shortTerm ? static_cast<char>(0x80) : '\0');
  e.append(3, '\0');
  e += storeUid;
  e.push_back(static_cast<char>(kind));
  PutLE(&e, static_cast<uint64_t>(id), 8);
  return e;
}

bool ParseEntryId(const BYTE* bytes, ULONG cb, EntryIdParts* parts) {
  if (!bytes || cb != kEntryIdSize) return false;
  if ((bytes[0] & 0x7F) != 0 || bytes[1] || bytes[2] || bytes[3]) return false;
  parts->shortTerm = bytes[0] >= 0x80;
  parts->storeUid.assign(reinterpret_cast<const char*>(bytes + 4), 16);
  parts->kind = bytes[20];
  uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | bytes[21 + i];
  parts->id = static_cast<int64_t>(id);
  return parts->kind >= 0 && parts->kind <= kRecipient;
}

std::string HexText(const std::string& bytes) {
  std::string text(bytes.size() * 2 + 1, '\0');
  HexFromBin(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()), text.data());
  text.resize(bytes.size() * 2);
  return text;
}

bool BytesFromHex(const std::string& text, std::string* bytes) {
  if (text.size() % 2) return false;
  bytes->assign(text.size() / 2, '\0');
  return text.empty() || FBinFromHex(text.c_str(), reinterpret_cast<BYTE*>(bytes->data()));
}

std::string CreatorEntryId(const StoreInfo& info) {
  if (!info.userEntryId.empty()) return info.userEntryId;
  return std::string(4, '\0') + info.uid + "U";
}

const GUID& ProviderOfKind(int kind) {
  switch (kind) {
    case kPrivateMailbox:
      return kProviderPrivateMailbox;
    case kPublicFolders:
      return kProviderPublicFolders;
    case kDelegate:
      return kProviderDelegate;
    case kOtherProvider: {
      static const GUID other = {
          0x9E3F1A20, 0x5B6C, 0x11D2, {0x8A, 0x31, 0x00, 0xA0, 0xC9, 0x1F, 0x4E, 0x77}};
      return other;
    }
    default:
      return kProviderPersonalFolders;
  }
}

std::string MailFolder() { return qm::MachineRoot() + "/mail"; }

// ---- client database ----
std::string DefaultProfile() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  sqlite3* db = Client();
  if (!db) return {};
  Stmt q(db, "SELECT name FROM profiles ORDER BY is_default DESC, rowid LIMIT 1");
  return q.Step() ? q.Col(0) : std::string();
}

HRESULT CreateProfile(const std::string& name, bool makeDefault) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  sqlite3* db = Client();
  if (!db || name.empty()) return MAPI_E_CALL_FAILED;
  if (!ExecSql(db, "BEGIN IMMEDIATE")) return MAPI_E_CALL_FAILED;
  bool ok = !makeDefault || Stmt(db, "UPDATE profiles SET is_default = 0").Run();
  ok = ok && Stmt(db, "INSERT OR IGNORE INTO profiles(name, is_default) VALUES(?, 0)").Text(1, name).Run();
  if (makeDefault)
    ok = ok && Stmt(db, "UPDATE profiles SET is_default = 1 WHERE name = ?").Text(1, name).Run();
  if (FAILED(FinishTransaction(db, ok, MAPI_E_CALL_FAILED))) return MAPI_E_CALL_FAILED;
  // The profile list in the registry is what the environment check and the analyzer read.
  qm::RegWriteString(HKEY_CURRENT_USER, std::string(kProfilesKey) + "\\" + name, "", "");
  if (makeDefault) qm::RegWriteString(HKEY_CURRENT_USER, kProfilesKey, "DefaultProfile", name);
  return S_OK;
}

std::vector<std::string> ListProfiles() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  std::vector<std::string> out;
  sqlite3* db = Client();
  if (!db) return out;
  Stmt q(db, "SELECT name FROM profiles ORDER BY rowid");
  while (q.Step()) out.push_back(q.Col(0));
  return out;
}

std::vector<StoreInfo> ListStores(const std::string& profile) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  std::vector<StoreInfo> out;
  sqlite3* db = Client();
  if (!db) return out;
  Stmt q(db, (std::string(kStoreColumns) + "WHERE profile = ? COLLATE NOCASE ORDER BY row").c_str());
  q.Text(1, profile);
  while (q.Step()) out.push_back(StoreFromRow(q));
  return out;
}

bool FindStore(const std::string& uid, StoreInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  sqlite3* db = Client();
  if (!db) return false;
  Stmt q(db, (std::string(kStoreColumns) + "WHERE uid = ?").c_str());
  q.Text(1, uid);
  if (!q.Step()) return false;
  *info = StoreFromRow(q);
  return true;
}

HRESULT UpdateStore(const StoreInfo& s) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  sqlite3* db = Client();
  if (!db) return MAPI_E_CALL_FAILED;
  Stmt q(db,
         "UPDATE stores SET display_name = ?, is_default = ?, offline = ?, resource_flags = ?,"
         " user_name = ?, user_entryid = ? WHERE uid = ?");
  bool ok = BindChangeable(q, 1, s).Text(7, s.uid).Run();
  auto it = g_stores.find(s.uid);
  if (it != g_stores.end()) it->second->info_ = s;
  return ok ? S_OK : MAPI_E_CALL_FAILED;
}

HRESULT InspectStoreFile(const std::string& file, std::string* uid) {
  uid->clear();
  const std::string path = MailFolder() + "/" + file;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return MAPI_E_NOT_FOUND;
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(db, 10000);
    // A store has its hidden root and the visible tree's top, both existing folders.
    Stmt q(db,
           "SELECT COUNT(*) FROM meta m JOIN objects o ON o.id = m.value"
           " WHERE m.key IN ('root', 'ipm_subtree')");
    ok = q.Step() && q.ColInt(0) == 2;
  }
  if (ok) {
    Stmt q(db, "SELECT value FROM meta WHERE key = 'uid'");
    if (q.Step()) *uid = q.Col(0);
    if (uid->size() != 16) uid->clear();
  }
  sqlite3_close(db);
  return ok ? S_OK : MAPI_E_CORRUPT_STORE;
}

HRESULT CreateStore(const StoreInfo& request, StoreInfo* made) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  sqlite3* db = Client();
  if (!db || request.profile.empty() || request.displayName.empty()) return MAPI_E_INVALID_PARAMETER;
  StoreInfo s = request;
  s.uid = RandomUid();
  // A store file that exists is attached as it is, never given a second folder tree.
  std::string recordedUid;
  const HRESULT existing = s.file.empty() ? MAPI_E_NOT_FOUND : InspectStoreFile(s.file, &recordedUid);
  if (existing != S_OK && existing != MAPI_E_NOT_FOUND) return existing;
  const bool attach = existing == S_OK;
  if (!recordedUid.empty()) s.uid = recordedUid;
  if (s.file.empty()) s.file = "store-" + HexText(s.uid) + ".db";
  if (s.kind == kPrivateMailbox && s.userEntryId.empty()) s.userEntryId = CreatorEntryId(s);
  HRESULT hr = CreateProfile(s.profile, DefaultProfile().empty());
  if (FAILED(hr)) return hr;
  auto store = std::shared_ptr<CStore>(new CStore(s));
  hr = store->OpenDatabase(true);
  if (FAILED(hr)) return hr;
  if (recordedUid.empty()) {
    // The store keeps its own id, so that it can be attached again with the same entry ids.
    sqlite3_stmt* q = store->Prepare("INSERT OR REPLACE INTO meta(key, value) VALUES('uid', ?)");
    if (!q) return MAPI_E_CALL_FAILED;
    sqlite3_bind_blob(q, 1, s.uid.data(), static_cast<int>(s.uid.size()), SQLITE_TRANSIENT);
    const bool written = sqlite3_step(q) == SQLITE_DONE;
    sqlite3_reset(q);
    if (!written) return MAPI_E_CALL_FAILED;
  }
  if (!attach) {
    // The folder tree: a hidden root, the top of the visible tree named like the store, and the
    // default folders below it.
    int64_t root = 0, top = 0;
    hr = store->CreateFolder(0, "Root", "", &root);
    if (SUCCEEDED(hr)) hr = store->CreateFolder(root, s.displayName, "IPF.Note", &top);
    if (FAILED(hr)) return hr;
    if (!store->SetMeta("root", root) || !store->SetMeta("ipm_subtree", top)) return MAPI_E_CALL_FAILED;
    if (s.kind == kPublicFolders) {
      int64_t f = 0;
      hr = store->CreateFolder(top, "Favorites", "IPF.Note", &f);
      if (SUCCEEDED(hr)) hr = store->CreateFolder(top, "All Public Folders", "IPF.Note", &f);
      if (FAILED(hr)) return hr;
    } else {
      for (const auto& folderDef : kDefaultFolders) {
        int64_t f = 0;
        hr = store->CreateFolder(top, folderDef.name, folderDef.containerClass, &f);
        if (FAILED(hr)) return hr;
        if (!store->SetMeta("default." + std::to_string(folderDef.number), f)) return MAPI_E_CALL_FAILED;
        if (folderDef.number == kFolderDeletedItems && !store->SetMeta("wastebasket", f))
          return MAPI_E_CALL_FAILED;
      }
    }
  }

  if (!ExecSql(db, "BEGIN IMMEDIATE")) return MAPI_E_CALL_FAILED;
  bool anyDefault = false;
  {
    Stmt q(db, "SELECT COUNT(*) FROM stores WHERE profile = ? COLLATE NOCASE AND is_default = 1");
    q.Text(1, s.profile);
    anyDefault = q.Step() && q.ColInt(0) > 0;
  }
  if (!anyDefault && s.kind != kPublicFolders) s.isDefault = true;
  bool ok = true;
  if (s.isDefault) {
    ok = Stmt(db, "UPDATE stores SET is_default = 0 WHERE profile = ? COLLATE NOCASE")
             .Text(1, s.profile)
             .Run();
  }
  if (ok) {
    Stmt ins(db,
             "INSERT INTO stores(profile, uid, kind, file, display_name, is_default, offline,"
             " resource_flags, user_name, user_entryid) VALUES(?,?,?,?,?,?,?,?,?,?)");
    ok = BindChangeable(ins.Text(1, s.profile).Text(2, s.uid).Int(3, s.kind).Text(4, s.file), 5, s).Run();
    s.row = sqlite3_last_insert_rowid(db);
  }
  if (FAILED(FinishTransaction(db, ok, MAPI_E_CALL_FAILED))) return MAPI_E_CALL_FAILED;
  store->info_ = s;
  g_stores[s.uid] = store;
  if (made) *made = s;
  return S_OK;
}

std::shared_ptr<CStore> OpenStore(const StoreInfo& info, HRESULT* hr) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Client();
  auto it = g_stores.find(info.uid);
  if (it != g_stores.end()) {
    it->second->info_ = info;
    *hr = S_OK;
    return it->second;
  }
  auto store = std::shared_ptr<CStore>(new CStore(info));
  *hr = store->OpenDatabase(false);
  if (FAILED(*hr)) return nullptr;
  g_stores[info.uid] = store;
  return store;
}

void CloseStores() { ResetAll(); }

bool GetSetting(const std::string& name, std::string* value) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  sqlite3* db = Client();
  if (!db) return false;
  RefreshSettings(db);
  auto it = g_settings.find(name);
  if (it == g_settings.end()) return false;
  if (value) *value = it->second;
  return true;
}

int64_t SettingInt(const std::string& name, int64_t fallback) {
  std::string v;
  if (!GetSetting(name, &v) || v.empty()) return fallback;
  return std::strtoll(v.c_str(), nullptr, 0);
}

void SetSetting(const std::string& name, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  sqlite3* db = Client();
  if (!db) return;
  // Writing what is already there changes nothing but costs a transaction on every call.
  RefreshSettings(db);
  auto it = g_settings.find(name);
  if (it != g_settings.end() && it->second == value) return;
  Stmt(db, "INSERT OR REPLACE INTO settings(name, value) VALUES(?, ?)").Text(1, name).Text(2, value).Run();
  g_settings[name] = value;
}

void RemoveSetting(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  sqlite3* db = Client();
  if (!db) return;
  Stmt(db, "DELETE FROM settings WHERE name = ?").Text(1, name).Run();
  g_settings.erase(name);
}

bool TakeCountedFault(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int64_t left = SettingInt(name, 0);
  if (left <= 0) return false;
  if (left == 1)
    RemoveSetting(name);
  else
    SetSetting(name, std::to_string(left - 1));
  return true;
}

// Counts a message save where asked, and tells whether the save fault picked this one.
static bool MessageSaveFaultFires() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (GetSetting(kMessageSaveCounter, nullptr))
    SetSetting(kMessageSaveCounter, std::to_string(SettingInt(kMessageSaveCounter, 0) + 1));
  const int64_t left = SettingInt(kMessageSaveFault, 0);
  if (left <= 0) return false;
  if (left > 1) {
    SetSetting(kMessageSaveFault, std::to_string(left - 1));
    return false;
  }
  RemoveSetting(kMessageSaveFault);
  return true;
}

HRESULT EnsureDefaultProfile(StoreInfo* made) {
  std::string profile = DefaultProfile();
  if (!profile.empty()) {
    auto stores = ListStores(profile);
    if (!stores.empty()) {
      if (made) *made = stores.front();
      return S_OK;
    }
  } else {
    profile = "Default Profile";
    HRESULT hr = CreateProfile(profile, true);
    if (FAILED(hr)) return hr;
  }
  StoreInfo request;
  request.profile = profile;
  request.displayName = "Personal Folders";
  request.kind = kPersonalFolders;
  request.file = kDefaultStoreFile;
  return CreateStore(request, made);
}

// ---- commits ----
bool CommitMark::operator==(const CommitMark& o) const {
  return valid == o.valid && std::memcmp(header, o.header, sizeof header) == 0;
}

namespace {
// Fields of one copy of the log index header (native byte order): the change counter counted up
// by every commit, and the log's last valid frame.
constexpr size_t kHeaderCopy = sizeof(CommitMark::header) / 2;
constexpr size_t kChangeCounterAt = 8;
constexpr size_t kLastFrameAt = 16;

uint32_t HeaderWord(const CommitMark& mark, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, mark.header + at, sizeof v);
  return v;
}
bool WholeHeader(const CommitMark& mark) {
  return mark.valid && std::memcmp(mark.header, mark.header + kHeaderCopy, kHeaderCopy) == 0;
}
}  // namespace

bool OnlyOwnCommitBetween(const CommitMark& before, const CommitMark& after, int frames) {
  if (!before.valid || !after.valid) return false;
  // A commit that wrote nothing left the header as it was: an unchanged header means nobody else
  // committed either.
  if (frames <= 0) return before == after;
  return WholeHeader(before) && WholeHeader(after) &&
         HeaderWord(after, kChangeCounterAt) == HeaderWord(before, kChangeCounterAt) + 1 &&
         HeaderWord(after, kLastFrameAt) == static_cast<uint32_t>(frames);
}

CommitMark CommitWatch::Mark() const {
  CommitMark mark;
  const volatile unsigned char* header = StoreIndexOf(db_);
  if (!header) return mark;
  // Another process writes the header at any time; byte reads through volatile are never torn
  // into something neither old nor new that compares equal to an older mark.
  std::atomic_thread_fence(std::memory_order_acquire);
  for (size_t k = 0; k < sizeof mark.header; ++k) mark.header[k] = header[k];
  std::atomic_thread_fence(std::memory_order_acquire);
  mark.valid = true;
  return mark;
}

// ---- one store ----
CStore::~CStore() {
  watch_.Close();
  for (auto& [sql, s] : statements_) sqlite3_finalize(s);
  if (db_) sqlite3_close(db_);
}

HRESULT CStore::OpenDatabase(bool create) {
  std::string path = MailFolder() + "/" + info_.file;
  struct stat st;
  if (!create && stat(path.c_str(), &st) != 0) return MAPI_E_NOT_FOUND;
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, StoreVfsName()) !=
      SQLITE_OK)
    return MAPI_E_CALL_FAILED;
  // A new store gets 1 KiB pages: an item's save rewrites a few pages of each table and index,
  // and smaller pages mean fewer bytes through the log and its checkpoints. The size is fixed
  // when the first table is made; a file that has its tables keeps the size it was made with.
  if (create && !Exec("PRAGMA page_size=1024")) return MAPI_E_CALL_FAILED;
  Tune(db_);
  sqlite3_busy_handler(db_, &CStore::OnBusy, this);
  bool ok = Exec(
      "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER);"
      "CREATE TABLE IF NOT EXISTS objects(id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL,"
      "  parent INTEGER NOT NULL, num INTEGER NOT NULL DEFAULT 0, status INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX IF NOT EXISTS objects_parent ON objects(parent, kind);"
      "CREATE TABLE IF NOT EXISTS props(obj INTEGER NOT NULL, id INTEGER NOT NULL, type INTEGER NOT NULL,"
      "  value, PRIMARY KEY(obj, id)) WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS names(id INTEGER PRIMARY KEY, guid BLOB NOT NULL, kind INTEGER NOT NULL,"
      "  lid INTEGER NOT NULL, name BLOB NOT NULL, UNIQUE(guid, kind, lid, name));");
  // A store another program holds exclusively (as a running client holds its store) stays busy
  // past the wait: it is in use, which the callers tell apart from a store that is damaged.
  // A file that is no store (cut short, overwritten) is damaged, which its user can be told.
  if (!ok) {
    const int code = sqlite3_errcode(db_) & 0xFF;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return MAPI_E_NO_ACCESS;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return MAPI_E_CORRUPT_STORE;
    // A store that cannot grow its files (the disk full, a file size limit) is sound: the disk is
    // what the user sees to.
    if (DiskFault(db_, 0)) return MAPI_E_DISK_ERROR;
  }
  if (ok) watch_.Open(db_);
  if (ok) pageSize_ = std::max<int64_t>(512, QueryInt("PRAGMA page_size", {}, 4096));
  sqlite3_wal_hook(db_, &CStore::OnCommitted, this);
  return ok ? S_OK : MAPI_E_CALL_FAILED;
}

bool CStore::DiskFault(sqlite3* db, int writeErrno) {
  const int code = sqlite3_errcode(db) & 0xFF;
  const int error = sqlite3_system_errno(db);
  const auto full = [](int e) { return e == ENOSPC || e == EFBIG; };
  return code == SQLITE_FULL || (code == SQLITE_IOERR && (full(error) || full(writeErrno)));
}

int CStore::OnBusy(void* store, int count) {
  constexpr int kStepMs = 50, kTellAfter = 1000 / kStepMs;
  if (count * kStepMs >= kBusyTimeoutMs) return 0;
  if (count == kTellAfter) {
    ui::TellTerminal("Waiting for the store file " + static_cast<CStore*>(store)->Path() +
                     ", which another program holds (at most " + std::to_string(kBusyTimeoutMs / 1000) +
                     " seconds)...");
  }
  sqlite3_sleep(kStepMs);
  return 1;
}

int CStore::OnCommitted(void* store, sqlite3* db, const char* name, int frames) {
  auto* self = static_cast<CStore*>(store);
  self->committedFrames_ = frames;
  // This hook stands in for SQLite's own, which folds the log into the database once it holds a
  // thousand pages. The log is measured in bytes instead: each fold waits for two flushes to
  // disk, and with small pages a thousand of them are only a few saves' worth of a large sync.
  constexpr int64_t kCheckpointBytes = 8 << 20;
  if (int64_t(frames) * self->pageSize_ >= kCheckpointBytes) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

bool CStore::Fresh() {
  if (writing_) return mark_.valid;
  const CommitMark now = sqlite3_get_autocommit(db_) ? watch_.Mark() : CommitMark();
  if (now.valid && mark_.valid && now == mark_) return true;
  Forget();
  mark_ = now;
  return now.valid;
}

void CStore::Forget() {
  rows_.clear();
  children_.clear();
  names_.clear();
  props_.clear();
  counts_.clear();
  meta_.clear();
  ++generation_;
  mark_ = CommitMark();
}

template <class Cache, class Read>
typename Cache::mapped_type CStore::Remember(Cache& cache, const typename Cache::key_type& key, size_t limit,
                                             Read read) {
  const bool fresh = Fresh();
  if (fresh) {
    auto known = cache.find(key);
    if (known != cache.end()) return known->second;
  }
  typename Cache::mapped_type value{};
  const bool whole = read(&value);
  if (!whole) NoteReadFailure();
  if (whole && fresh) {
    if (cache.size() >= limit) cache.clear();
    cache[key] = value;
  }
  return value;
}

bool CStore::Begin() {
  // Begin and end run as kept statements: a store takes several transactions per item saved, and
  // parsing their text each time cost about as much as running them.
  if (!Run("BEGIN IMMEDIATE", {})) return false;
  // Nobody else commits while this connection holds the write lock, so the header now is the one
  // this transaction reads from: the answers kept stand when they were read under it.
  begun_ = watch_.Mark();
  if (!(begun_.valid && mark_.valid && begun_ == mark_)) {
    Forget();
    mark_ = begun_;
  }
  writing_ = true;
  committedFrames_ = 0;
  return true;
}

HRESULT CStore::End(bool ok, HRESULT failure, bool keepAnswers) {
  HRESULT hr = S_OK;
  errno = 0;
  if (!ok || !Run("COMMIT", {})) {
    // A change the store's files had no room for failed for the disk, which its caller can name.
    // The library does not always keep the system's answer to a refused write: the write's own
    // errno is taken too.
    if (DiskFault(db_, errno)) failure = MAPI_E_DISK_ERROR;
    Run("ROLLBACK", {});
    hr = failure;
  }
  writing_ = false;
  // The answers include what this transaction wrote; they hold while its commit is the last one.
  const CommitMark after = watch_.Mark();
  if (SUCCEEDED(hr) && keepAnswers && OnlyOwnCommitBetween(begun_, after, committedFrames_))
    mark_ = after;
  else
    Forget();
  return hr;
}

int64_t CStore::DataVersion() {
  const bool fresh = Fresh();
  if (fresh && versionGeneration_ == generation_) return version_;
  const int64_t version = QueryInt("PRAGMA data_version", {}, -1);
  if (fresh) {
    version_ = version;
    versionGeneration_ = generation_;
  }
  return version;
}

bool CStore::Exec(const char* sql) { return ExecSql(db_, sql); }

sqlite3_stmt* CStore::Prepare(const char* sql) {
  auto it = statements_.find(std::string_view(sql));
  sqlite3_stmt* s = nullptr;
  if (it != statements_.end()) {
    s = it->second;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
  }
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
  statements_.emplace(sql, s);
  return s;
}

int64_t CStore::MetaInt(const std::string& key, int64_t fallback) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  const auto known = Remember(meta_, key, 4096, [&](std::pair<bool, int64_t>* value) {
    sqlite3_stmt* s = Prepare("SELECT value FROM meta WHERE key = ?");
    if (!s) return false;
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    *value = {rc == SQLITE_ROW, rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0};
    sqlite3_reset(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  });
  return known.first ? known.second : fallback;
}

bool CStore::SetMeta(const std::string& key, int64_t value) {
  // A value that exists is changed in place: replacing the row would give it a new row id and so
  // rewrite the key's index page too, on every message save (the modification-time counter).
  sqlite3_stmt* s = Prepare("UPDATE meta SET value = ? WHERE key = ?");
  if (!s) return false;
  sqlite3_bind_int64(s, 1, value);
  sqlite3_bind_text(s, 2, key.c_str(), -1, SQLITE_TRANSIENT);
  bool ok = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  if (ok && sqlite3_changes(db_) != 1) {
    s = Prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
    if (!s) return false;
    sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, value);
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  if (ok) meta_[key] = {true, value};
  return ok;
}

bool CStore::GetObject(int64_t id, ObjRow* row) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  const KnownRow known = Remember(rows_, id, 4096, [&](KnownRow* k) {
    sqlite3_stmt* s = Prepare("SELECT kind, parent, num, status FROM objects WHERE id = ?");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    k->found = rc == SQLITE_ROW;
    if (k->found) {
      k->row.id = id;
      k->row.kind = sqlite3_column_int(s, 0);
      k->row.parent = sqlite3_column_int64(s, 1);
      k->row.num = sqlite3_column_int64(s, 2);
      k->row.status = static_cast<ULONG>(sqlite3_column_int64(s, 3));
      k->row.seq = id;
    }
    sqlite3_reset(s);
    return k->found || rc == SQLITE_DONE;
  });
  if (known.found && row) *row = known.row;
  return known.found;
}

std::vector<ObjRow> CStore::Children(int64_t parent, int kind) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return Remember(children_, {parent, kind}, 16, [&](std::vector<ObjRow>* out) {
    sqlite3_stmt* s =
        Prepare("SELECT id, num, status FROM objects WHERE parent = ? AND kind = ? ORDER BY id");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, parent);
    sqlite3_bind_int(s, 2, kind);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ObjRow r;
      r.id = sqlite3_column_int64(s, 0);
      r.kind = kind;
      r.parent = parent;
      r.num = sqlite3_column_int64(s, 1);
      r.status = static_cast<ULONG>(sqlite3_column_int64(s, 2));
      r.seq = r.id;
      out->push_back(r);
    }
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  });
}

int64_t CStore::ChildAt(int64_t parent, int kind, int64_t position) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (position < 0) return 0;
  // An offset skips that many index entries: walking a folder of n items by position from the
  // start would cost n * n / 2 steps.
  const int64_t version = DataVersion();
  const ChildCursor& c = cursor_;
  const bool unchanged =
      c.id && c.parent == parent && c.kind == kind && c.dataVersion == version && c.layout == layout_;
  int64_t id = 0;
  if (unchanged && position == c.position) {
    id = c.id;
  } else if (unchanged && position == c.position + 1) {
    id = QueryInt("SELECT id FROM objects WHERE parent = ? AND kind = ? AND id > ? ORDER BY id LIMIT 1",
                  {parent, kind, c.id}, 0);
  } else {
    id = QueryInt("SELECT id FROM objects WHERE parent = ? AND kind = ? ORDER BY id LIMIT 1 OFFSET ?",
                  {parent, kind, position}, 0);
  }
  cursor_ = {parent, kind, position, id, version, layout_};
  return id;
}

int64_t CStore::CountChildren(int64_t parent, int kind) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return Remember(counts_, {parent, kind}, 4096, [&](int64_t* count) {
    *count = QueryInt("SELECT COUNT(*) FROM objects WHERE parent = ? AND kind = ?", {parent, kind}, -1);
    if (*count >= 0) return true;
    *count = 0;
    return false;
  });
}

PropMap CStore::ReadProps(int64_t id, const std::set<ULONG>* only, bool* complete) {
  PropMap out;
  if (complete) *complete = false;
  // An object's rows lie in property id order: with a few properties asked for, only the stretch
  // from the lowest of their ids to the highest is stepped through, not the body and the named
  // properties beyond it (a contents table that shows four columns, a restriction on the class).
  const bool narrow = only && !only->empty();
  sqlite3_stmt* s = narrow ? Prepare("SELECT id, type, value FROM props WHERE obj = ? AND id BETWEEN ? AND ?")
                           : Prepare("SELECT id, type, value FROM props WHERE obj = ?");
  if (!s) return out;
  sqlite3_bind_int64(s, 1, id);
  if (narrow) {
    sqlite3_bind_int64(s, 2, int64_t(*only->begin()));
    sqlite3_bind_int64(s, 3, int64_t(*only->rbegin()));
  }
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (only && !only->count(static_cast<ULONG>(sqlite3_column_int64(s, 0)))) continue;
    Prop p = ReadValue(s, 0);
    out[PROP_ID(p.tag)] = std::move(p);
  }
  if (complete) *complete = rc == SQLITE_DONE;
  sqlite3_reset(s);
  return out;
}

PropMap CStore::LoadProps(int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return Remember(props_, id, kKeptProps, [&](PropMap* props) {
    bool complete = false;
    *props = ReadProps(id, nullptr, &complete);
    return complete;
  });
}

void CStore::LoadProps(const std::vector<int64_t>& ids, std::vector<PropMap>* out,
                       const std::set<ULONG>* only) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  out->assign(ids.size(), PropMap());
  // One read transaction for the whole batch keeps the snapshot consistent and fast.
  Exec("BEGIN");
  for (size_t k = 0; k < ids.size(); ++k) {
    bool complete = false;
    (*out)[k] = ReadProps(ids[k], only, &complete);
    if (!complete) NoteReadFailure();
  }
  Exec("COMMIT");
}

int64_t CStore::NextModTime() {
  int64_t now = NowFileTimeTicks();
  int64_t last = MetaInt("last_mod", 0);
  int64_t next = now > last ? now : last + 1;
  SetMeta("last_mod", next);
  return next;
}

bool CStore::WriteProps(int64_t id, const PropMap& set, const std::set<ULONG>& removed, bool onlyChanged,
                        const PropMap* held) {
  // What the object holds: a row rewritten as it was still dirties its pages, which the log then
  // carries (a large value's overflow pages each).
  std::set<ULONG> present, unchanged;
  if (onlyChanged && held) {
    for (auto& [pid, stored] : *held) {
      present.insert(pid);
      auto it = set.find(pid);
      if (it != set.end() && SameAsStored(stored, it->second)) unchanged.insert(pid);
    }
  } else if (onlyChanged) {
    sqlite3_stmt* s = Prepare("SELECT id, type, value FROM props WHERE obj = ?");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, id);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const ULONG pid = static_cast<ULONG>(sqlite3_column_int64(s, 0));
      present.insert(pid);
      auto it = set.find(pid);
      if (it != set.end() && sqlite3_column_int64(s, 1) == PROP_TYPE(it->second.tag) &&
          StoredAs(s, 2, it->second))
        unchanged.insert(pid);
    }
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return false;
  }
  sqlite3_stmt* del = Prepare("DELETE FROM props WHERE obj = ? AND id = ?");
  if (!del) return false;
  for (ULONG pid : removed) {
    if (set.count(pid) || (onlyChanged && !present.count(pid))) continue;
    sqlite3_reset(del);
    sqlite3_bind_int64(del, 1, id);
    sqlite3_bind_int64(del, 2, pid);
    if (sqlite3_step(del) != SQLITE_DONE) return false;
  }
  sqlite3_reset(del);
  // The rows go in several to a statement: an item's save writes dozens of small rows, and running
  // a statement per row cost about as much again as storing them.
  std::vector<const PropMap::value_type*> rows;
  rows.reserve(set.size());
  for (auto& entry : set)
    if (!unchanged.count(entry.first)) rows.push_back(&entry);
  for (size_t at = 0; at < rows.size();) {
    const size_t n = std::min(kRowsPerInsert, rows.size() - at);
    sqlite3_stmt* put = Prepare(InsertRowsSql(n));
    if (!put) return false;
    for (size_t k = 0; k < n; ++k) {
      const auto& [pid, p] = *rows[at + k];
      const int first = static_cast<int>(4 * k) + 1;
      sqlite3_bind_int64(put, first, id);
      sqlite3_bind_int64(put, first + 1, pid);
      sqlite3_bind_int64(put, first + 2, PROP_TYPE(p.tag));
      BindValue(put, first + 3, p);
    }
    const int rc = sqlite3_step(put);
    sqlite3_reset(put);
    if (rc != SQLITE_DONE) return false;
    at += n;
  }
  return true;
}

bool CStore::Run(const char* sql, std::initializer_list<int64_t> args) {
  sqlite3_stmt* s = Prepare(sql);
  if (!s) return false;
  int i = 1;
  for (int64_t v : args) sqlite3_bind_int64(s, i++, v);
  bool ok = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  return ok;
}

int64_t CStore::QueryInt(const char* sql, std::initializer_list<int64_t> args, int64_t fallback) {
  sqlite3_stmt* s = Prepare(sql);
  if (!s) return fallback;
  int i = 1;
  for (int64_t v : args) sqlite3_bind_int64(s, i++, v);
  const int rc = sqlite3_step(s);
  const int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : fallback;
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) NoteReadFailure();
  sqlite3_reset(s);
  return value;
}

void CStore::NoteReadFailure() {
  if (readFailure_ != S_OK) return;
  const int code = sqlite3_errcode(db_);
  readFailure_ = code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? MAPI_E_CORRUPT_STORE : MAPI_E_CALL_FAILED;
}

HRESULT CStore::TakeReadFailure() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  const HRESULT hr = readFailure_;
  readFailure_ = S_OK;
  return hr;
}

std::string CStore::Path() const { return MailFolder() + "/" + info_.file; }

bool CStore::InsertObject(int kind, int64_t parent, int64_t num, int64_t* id) {
  ++layout_;
  if (!Run("INSERT INTO objects(kind, parent, num) VALUES(?, ?, ?)", {kind, parent, num})) return false;
  *id = sqlite3_last_insert_rowid(db_);
  // The answers kept about the parent take the new object in: ids only grow, so it is the last
  // child in id order.
  ObjRow row;
  row.id = *id;
  row.kind = kind;
  row.parent = parent;
  row.num = num;
  row.seq = *id;
  rows_[*id] = {true, row};
  auto children = children_.find({parent, kind});
  if (children != children_.end()) children->second.push_back(row);
  auto count = counts_.find({parent, kind});
  if (count != counts_.end()) ++count->second;
  return true;
}

bool CStore::RemoveObject(int64_t id) {
  ++layout_;
  return Run("DELETE FROM props WHERE obj = ?", {id}) && Run("DELETE FROM objects WHERE id = ?", {id});
}

HRESULT CStore::Save(int kind, int64_t parent, int64_t num, int64_t* id, const PropMap& set,
                     const std::set<ULONG>& removed) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (kind == kMessage && MessageSaveFaultFires()) return MAPI_E_CALL_FAILED;
  if (!Begin()) return MAPI_E_CALL_FAILED;
  bool created = *id == 0;
  bool ok = true;
  if (created) {
    ok = InsertObject(kind, parent, num, id);
  } else if (!GetObject(*id, nullptr)) {
    End(false, MAPI_E_OBJECT_DELETED, false);
    return MAPI_E_OBJECT_DELETED;
  }
  PropMap all = set;
  if (ok && kind == kMessage) {
    int64_t stamp = NextModTime();
    all[PROP_ID(PR_LAST_MODIFICATION_TIME)] = Prop::Time(PR_LAST_MODIFICATION_TIME, stamp);
    if (created) all[PROP_ID(PR_CREATION_TIME)] = Prop::Time(PR_CREATION_TIME, stamp);
  }
  // What the object holds, when known: a new object holds nothing, and the properties kept for an
  // object stand inside this transaction (Begin dropped them if anything was committed since they
  // were read).
  PropMap stored;
  bool known = created;
  if (!created && mark_.valid) {
    auto kept = props_.find(*id);
    if (kept != props_.end()) {
      stored = std::move(kept->second);
      known = true;
    }
  }
  props_.erase(*id);
  ok = ok && WriteProps(*id, all, removed, !created, known ? &stored : nullptr);
  if (ok) {
    // The saved item is what its caller asks about next: keep what it now holds, so that those
    // asks need no read transaction of their own. What the object held with this save's changes
    // is that; otherwise it is read back while the transaction holds the store.
    bool complete = known;
    if (known) {
      for (ULONG pid : removed)
        if (!all.count(pid)) stored.erase(pid);
      for (auto& [pid, p] : all) stored[pid] = AsStored(pid, p);
    } else {
      stored = ReadProps(*id, nullptr, &complete);
    }
    if (complete && mark_.valid) {
      if (props_.size() >= kKeptProps) props_.clear();
      props_[*id] = std::move(stored);
    }
  }
  HRESULT hr = End(ok, MAPI_E_CALL_FAILED, true);
  if (FAILED(hr) && created) *id = 0;
  return hr;
}

HRESULT CStore::ReplaceRecipients(int64_t message, const std::vector<PropMap>& rows) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!Begin()) return MAPI_E_CALL_FAILED;
  bool ok = true;
  for (auto& r : Children(message, kRecipient)) ok = ok && RemoveObject(r.id);
  int64_t n = 0;
  for (auto& row : rows) {
    int64_t made = 0;
    ok = ok && InsertObject(kRecipient, message, n++, &made) && WriteProps(made, row, {}, false);
  }
  return End(ok, MAPI_E_CALL_FAILED, false);
}

HRESULT CStore::Move(int64_t id, int64_t newParent) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!Begin()) return MAPI_E_CALL_FAILED;
  // A moved message is a new arrival in its folder: it goes to the end of the folder's order.
  ++layout_;
  bool ok = Run("UPDATE objects SET parent = ? WHERE id = ?", {newParent, id}) && sqlite3_changes(db_) == 1;
  if (ok) {
    PropMap stamp;
    stamp[PROP_ID(PR_LAST_MODIFICATION_TIME)] = Prop::Time(PR_LAST_MODIFICATION_TIME, NextModTime());
    ok = WriteProps(id, stamp, {}, false);
  }
  return End(ok, MAPI_E_NOT_FOUND, false);
}

HRESULT CStore::Delete(int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!GetObject(id, nullptr)) return MAPI_E_NOT_FOUND;
  if (!Begin()) return MAPI_E_CALL_FAILED;
  std::vector<int64_t> pending{id};
  bool ok = true;
  while (!pending.empty() && ok) {
    int64_t cur = pending.back();
    pending.pop_back();
    sqlite3_stmt* c = Prepare("SELECT id FROM objects WHERE parent = ?");
    sqlite3_bind_int64(c, 1, cur);
    while (sqlite3_step(c) == SQLITE_ROW) pending.push_back(sqlite3_column_int64(c, 0));
    sqlite3_reset(c);
    ok = RemoveObject(cur);
  }
  return End(ok, MAPI_E_CALL_FAILED, false);
}

HRESULT CStore::SetStatus(int64_t id, ULONG status) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  bool ok = Run("UPDATE objects SET status = ? WHERE id = ?", {status, id}) && sqlite3_changes(db_) == 1;
  return ok ? S_OK : MAPI_E_NOT_FOUND;
}

int64_t CStore::NextAttachNum(int64_t message) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return QueryInt("SELECT COALESCE(MAX(num) + 1, 0) FROM objects WHERE parent = ? AND kind = ?",
                  {message, kAttachment}, 0);
}

HRESULT CStore::IdsFromNames(const std::vector<NameKey>& names, bool create, std::vector<ULONG>* ids) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  ids->assign(names.size(), 0);
  if (create && !Begin()) return MAPI_E_CALL_FAILED;
  bool missing = false;
  bool ok = true;
  for (size_t k = 0; k < names.size() && ok; ++k) {
    const NameKey& n = names[k];
    int64_t lid = n.kind == MNID_ID ? n.lid : 0;
    std::string name = n.kind == MNID_STRING ? n.name : std::string();
    sqlite3_stmt* q = Prepare("SELECT id FROM names WHERE guid = ? AND kind = ? AND lid = ? AND name = ?");
    sqlite3_bind_blob(q, 1, n.guid.data(), static_cast<int>(n.guid.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(q, 2, static_cast<int>(n.kind));
    sqlite3_bind_int64(q, 3, lid);
    sqlite3_bind_blob(q, 4, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    int64_t found = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
    sqlite3_reset(q);
    if (!found && create) {
      found = QueryInt("SELECT COALESCE(MAX(id) + 1, 32768) FROM names", {}, 0x8000);
      if (found > 0xFFFE) {
        ok = false;
        break;
      }
      sqlite3_stmt* ins = Prepare("INSERT INTO names(id, guid, kind, lid, name) VALUES(?, ?, ?, ?, ?)");
      sqlite3_bind_int64(ins, 1, found);
      sqlite3_bind_blob(ins, 2, n.guid.data(), static_cast<int>(n.guid.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 3, static_cast<int>(n.kind));
      sqlite3_bind_int64(ins, 4, lid);
      sqlite3_bind_blob(ins, 5, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(ins) == SQLITE_DONE;
      sqlite3_reset(ins);
    }
    if (!found) missing = true;
    (*ids)[k] = static_cast<ULONG>(found);
  }
  if (create && FAILED(End(ok, MAPI_E_CALL_FAILED, false))) return MAPI_E_CALL_FAILED;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

bool CStore::NameFromId(ULONG id, NameKey* name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  const auto known = Remember(names_, id, 4096, [&](std::pair<bool, NameKey>* value) {
    sqlite3_stmt* q = Prepare("SELECT guid, kind, lid, name FROM names WHERE id = ?");
    if (!q) return false;
    sqlite3_bind_int64(q, 1, id);
    const int rc = sqlite3_step(q);
    value->first = rc == SQLITE_ROW;
    if (value->first) {
      NameKey& n = value->second;
      const char* g = static_cast<const char*>(sqlite3_column_blob(q, 0));
      n.guid.assign(g ? g : "", sqlite3_column_bytes(q, 0));
      n.kind = static_cast<ULONG>(sqlite3_column_int(q, 1));
      n.lid = static_cast<int32_t>(sqlite3_column_int64(q, 2));
      const char* t = static_cast<const char*>(sqlite3_column_blob(q, 3));
      n.name.assign(t ? t : "", sqlite3_column_bytes(q, 3));
    }
    sqlite3_reset(q);
    return value->first || rc == SQLITE_DONE;
  });
  if (known.first) *name = known.second;
  return known.first;
}

HRESULT CStore::CreateFolder(int64_t parent, const std::string& name, const std::string& containerClass,
                             int64_t* id) {
  PropMap props;
  props[PROP_ID(PR_DISPLAY_NAME)] = Prop::Text(PR_DISPLAY_NAME, name);
  if (!containerClass.empty())
    props[PROP_ID(PR_CONTAINER_CLASS)] = Prop::Text(PR_CONTAINER_CLASS, containerClass);
  *id = 0;
  return Save(kFolder, parent, 0, id, props, {});
}

int64_t CStore::FindChildFolder(int64_t parent, const std::string& name) {
  for (auto& row : Children(parent, kFolder)) {
    PropMap p = LoadProps(row.id);
    auto it = p.find(PROP_ID(PR_DISPLAY_NAME));
    if (it != p.end() && strcasecmp(it->second.s.c_str(), name.c_str()) == 0) return row.id;
  }
  return 0;
}

}  // namespace qm::mail
