// The simulated mail client's data on disk: the client database (profiles, the stores of each
// profile, client settings and fault switches) and one SQLite database per store (folders,
// messages, attachments, recipients, their properties and the store's named properties).
// Every save is one transaction, so a process that dies mid-write loses nothing already saved.
// The MAPI and automation views (mapi_objects.cpp, automation.cpp) sit on top of this.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/mailclient/mapi.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qm::mail {

// One typed property value as the store keeps it. Integers (I2, LONG, BOOLEAN, ERROR, I8) and
// times (FILETIME ticks) live in |i|, doubles in |d|, strings and binaries in |s|, string lists
// in |mv|.
struct Prop {
  ULONG tag = 0;
  int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<std::string> mv;

  static Prop Long(ULONG tag, int64_t v);
  static Prop Text(ULONG tag, std::string v);
  static Prop Time(ULONG tag, int64_t fileTimeTicks);
  static Prop Double(ULONG tag, double v);
  static Prop List(ULONG tag, std::vector<std::string> v);
  size_t Size() const;  // bytes of the value, for the GetProps size limit
};
using PropMap = std::map<ULONG, Prop>;  // keyed by property id (high 16 bits)

enum ObjKind : int { kFolder = 1, kMessage = 2, kAttachment = 3, kRecipient = 4 };

// Entry ids: 4 flag bytes (first byte 0x80 marks a short-term id), the store's 16-byte uid, one
// object-kind byte (0 for the store itself) and the object id as 8 little-endian bytes.
constexpr size_t kEntryIdSize = 29;
std::string MakeEntryId(const std::string& storeUid, int kind, int64_t id, bool shortTerm = false);
struct EntryIdParts {
  std::string storeUid;
  int kind = 0;
  int64_t id = 0;
  bool shortTerm = false;
};
bool ParseEntryId(const BYTE* bytes, ULONG cb, EntryIdParts* parts);
// Upper-case hexadecimal text of bytes (the form automation hands entry ids in), and back.
std::string HexText(const std::string& bytes);
bool BytesFromHex(const std::string& text, std::string* bytes);

// Store kinds, numbered as the store side numbers them.
// kOtherProvider is a store of a provider that is none of the four (a third party's).
enum StoreKind : int {
  kPersonalFolders = 1,
  kPrivateMailbox = 2,
  kPublicFolders = 3,
  kDelegate = 4,
  kOtherProvider = 5
};
const GUID& ProviderOfKind(int kind);

struct StoreInfo;
// The entry id that new items of a store carry as their creator.
std::string CreatorEntryId(const StoreInfo& info);

struct StoreInfo {
  int64_t row = 0;
  std::string profile;
  std::string uid;  // 16 bytes
  std::string displayName;
  int kind = kPersonalFolders;
  std::string file;  // database file name under mail/
  bool isDefault = false;
  bool offline = false;
  // PR_RESOURCE_FLAGS as the fixture sets it (0x1, 0x40 and the rest independently); the default
  // store is known by isDefault alone.
  uint32_t resourceFlags = 0;
  std::string userName;
  std::string userEntryId;
};

// Default folders, numbered as the automation's GetDefaultFolder numbers them.
enum DefaultFolder : int {
  kFolderDeletedItems = 3,
  kFolderOutbox = 4,
  kFolderSentMail = 5,
  kFolderInbox = 6,
  kFolderCalendar = 9,
  kFolderContacts = 10,
  kFolderJournal = 11,
  kFolderNotes = 12,
  kFolderTasks = 13,
  kFolderDrafts = 16,
};

struct ObjRow {
  int64_t id = 0;
  int kind = 0;
  int64_t parent = 0;
  int64_t num = 0;
  ULONG status = 0;
  int64_t seq = 0;  // insertion order within the parent
};

// A store key in the named-property registry: (set GUID bytes, kind, LID or name).
struct NameKey {
  std::string guid;  // 16 bytes
  ULONG kind = MNID_ID;
  int32_t lid = 0;
  std::string name;  // Windows-1252
  bool operator<(const NameKey& o) const;
};

// What a database's write-ahead log index said at one moment. Every commit to the database, by
// any connection of any process, rewrites the index's header (a commit counter, the log's last
// frame and its salts), and readers learn of commits through that header alone; so two equal
// marks mean nothing was committed in between, and what was read then still holds.
struct CommitMark {
  bool valid = false;
  unsigned char header[96] = {};  // both copies of the index header
  bool operator==(const CommitMark& o) const;
};

// True when |after| is the index header that this connection's own commit wrote and nothing was
// committed since: |before| was read while the connection held the write lock, just before the
// commit, and |frames| is the log length the commit reported (0 when it wrote nothing). Every
// commit counts up the header's change counter and a restarted log has no frames, so a header
// one count on from |before| that ends at the frame the commit ended at is that commit's own.
bool OnlyOwnCommitBetween(const CommitMark& before, const CommitMark& after, int frames);

// Watches a database in WAL mode for commits by reading the index header where the connection's
// SQLite maps it: no system call a look, where a read transaction costs several lock calls. The
// watch never opens the index file itself (closing such a handle would drop SQLite's locks on it,
// and with them its guard against another process resetting the index under this one); the
// mapping lives as long as the connection has the log open. Open it on a connection of the
// store file layer (StoreVfsName) and close it before the connection closes.
class CommitWatch {
 public:
  CommitWatch() = default;
  CommitWatch(const CommitWatch&) = delete;
  CommitWatch& operator=(const CommitWatch&) = delete;
  ~CommitWatch() { Close(); }
  void Open(sqlite3* db) { db_ = db; }
  void Close() { db_ = nullptr; }
  CommitMark Mark() const;  // not valid when nothing is watched (or SQLite has no mapping)

 private:
  sqlite3* db_ = nullptr;
};

class CStore {
 public:
  ~CStore();
  const StoreInfo& Info() const { return info_; }
  // Store-wide values: "ipm_subtree", "wastebasket", "root", "default.<n>" (folder ids).
  int64_t MetaInt(const std::string& key, int64_t fallback = 0);

  bool GetObject(int64_t id, ObjRow* row);
  std::vector<ObjRow> Children(int64_t parent, int kind);
  int64_t CountChildren(int64_t parent, int kind);
  // The id of the child of that kind at a 0-based position in id order (0: none), found without
  // listing every child; a walk by position (Items.Item(1..n)) takes one index step a call.
  int64_t ChildAt(int64_t parent, int kind, int64_t position);
  PropMap LoadProps(int64_t id);
  // Props of many objects at once (contents tables); with |only|, just the properties of those
  // property ids (a table that shows four columns or tests one need not copy every body).
  void LoadProps(const std::vector<int64_t>& ids, std::vector<PropMap>* out,
                 const std::set<ULONG>* only = nullptr);

  // One transaction: creates the object when *id is 0 (with |kind|, |parent|, |num|), writes
  // |set|, removes |removed| and, for messages, stamps PR_LAST_MODIFICATION_TIME (strictly
  // increasing per store) and, on creation, PR_CREATION_TIME.
  HRESULT Save(int kind, int64_t parent, int64_t num, int64_t* id, const PropMap& set,
               const std::set<ULONG>& removed);
  // Replaces all recipient rows of a message (one transaction).
  HRESULT ReplaceRecipients(int64_t message, const std::vector<PropMap>& rows);
  HRESULT Move(int64_t id, int64_t newParent);
  HRESULT Delete(int64_t id);  // with everything below it
  HRESULT SetStatus(int64_t id, ULONG status);
  int64_t NextAttachNum(int64_t message);

  // Named properties: ids from 0x8000 up, created in call order when |create|.
  HRESULT IdsFromNames(const std::vector<NameKey>& names, bool create, std::vector<ULONG>* ids);
  bool NameFromId(ULONG id, NameKey* name);

  // Creates a folder below |parent| (one transaction); |id| receives it.
  HRESULT CreateFolder(int64_t parent, const std::string& name, const std::string& containerClass,
                       int64_t* id);
  int64_t FindChildFolder(int64_t parent, const std::string& name);

  // The first read that failed since the last call (MAPI_E_CORRUPT_STORE for a damaged page, else
  // MAPI_E_CALL_FAILED), then S_OK again. A failed read answers as if nothing were there, so a
  // caller that shows what it read asks here before it trusts an empty answer.
  HRESULT TakeReadFailure();
  // The store's database file, for messages.
  std::string Path() const;

 private:
  friend std::shared_ptr<CStore> OpenStore(const StoreInfo& info, HRESULT* hr);
  friend HRESULT CreateStore(const StoreInfo& request, StoreInfo* made);
  friend HRESULT UpdateStore(const StoreInfo& info);
  explicit CStore(const StoreInfo& info) : info_(info) {}
  HRESULT OpenDatabase(bool create);
  PropMap ReadProps(int64_t id, const std::set<ULONG>* only, bool* complete = nullptr);
  sqlite3_stmt* Prepare(const char* sql);
  bool Exec(const char* sql);
  // Runs a cached statement with integer arguments to its end; false on an error.
  bool Run(const char* sql, std::initializer_list<int64_t> args);
  // The first column of the first row of a cached query with integer arguments, or |fallback|.
  int64_t QueryInt(const char* sql, std::initializer_list<int64_t> args, int64_t fallback);
  // Opens a write transaction. The answers kept so far go on serving inside it when nothing was
  // committed since they were read; they are dropped otherwise.
  bool Begin();
  // Ends the transaction: commits when |ok|, else (or when the commit fails) rolls back and
  // answers |failure|. With |keepAnswers| the answers read and updated inside the transaction
  // stand after the commit, when it is provably the only one since they were read; every other
  // end drops them.
  HRESULT End(bool ok, HRESULT failure, bool keepAnswers);
  // The last statement failed as the store's files could not grow (a full disk, a size limit);
  // `writeErrno` is the system's answer to the write, when known (else 0).
  static bool DiskFault(sqlite3* db, int writeErrno);
  bool InsertObject(int kind, int64_t parent, int64_t num, int64_t* id);
  bool RemoveObject(int64_t id);  // the object's row and its properties, not its children
  int64_t NextModTime();
  // Writes |set| and removes |removed|. With |onlyChanged| a value stored exactly as it would be
  // written is left alone, and so is a removal of a property the object does not have; |held|,
  // when given, is what the object holds (as ReadProps reads it), which then need not be read.
  bool WriteProps(int64_t id, const PropMap& set, const std::set<ULONG>& removed, bool onlyChanged,
                  const PropMap* held = nullptr);
  bool SetMeta(const std::string& key, int64_t value);
  // True when answers read earlier may be given again: no commit to the store since they were read
  // (inside this connection's own write transaction: since it began). Drops them otherwise.
  bool Fresh();
  void Forget();  // drops every kept answer (and bumps generation_)
  // The answer kept in |cache| under |key| while the store is unchanged; otherwise |read| fills a
  // new one (true when it read to the end) and it is kept for the next ask (the cache is emptied
  // once it holds |limit| answers).
  template <class Cache, class Read>
  typename Cache::mapped_type Remember(Cache& cache, const typename Cache::key_type& key, size_t limit,
                                       Read read);
  // SQLite's call after each commit of this connection that wrote to the log.
  static int OnCommitted(void* store, sqlite3* db, const char* name, int frames);
  // SQLite's call while another connection holds the store: waits as the busy timeout does, and
  // tells the person at the terminal what it waits for once the wait is a noticeable one.
  static int OnBusy(void* store, int count);
  // SQLite's data version (it changes with every commit of another connection), asked again only
  // when the store may have changed.
  int64_t DataVersion();

  StoreInfo info_;
  sqlite3* db_ = nullptr;
  CommitWatch watch_;
  // Answers read while the store was as |mark_| says: an item's checks, its properties and a
  // folder's counts are asked for again and again on one object while nothing changes.
  CommitMark mark_;
  int64_t generation_ = 0;
  // The write transaction open on this connection: the header when it began and the log length
  // its commit reported.
  bool writing_ = false;
  CommitMark begun_;
  int committedFrames_ = 0;
  int64_t pageSize_ = 4096;  // the database's page size: a log frame holds one page
  struct KnownRow {
    bool found = false;
    ObjRow row;
  };
  std::map<int64_t, KnownRow> rows_;
  std::map<std::pair<int64_t, int>, std::vector<ObjRow>> children_;
  std::map<ULONG, std::pair<bool, NameKey>> names_;
  std::map<int64_t, PropMap> props_;
  std::map<std::pair<int64_t, int>, int64_t> counts_;
  std::map<std::string, std::pair<bool, int64_t>> meta_;
  int64_t version_ = -1;
  int64_t versionGeneration_ = -1;
  // The last ChildAt answer. The next position goes on from it while the folder's children are
  // as they were: no object added, removed or moved through this connection (layout_) and no
  // commit by another (SQLite's data version).
  struct ChildCursor {
    int64_t parent = 0;
    int kind = -1;
    int64_t position = -1;
    int64_t id = 0;
    int64_t dataVersion = -1;
    uint64_t layout = 0;
  };
  ChildCursor cursor_;
  uint64_t layout_ = 0;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;  // found by the text without a copy
  void NoteReadFailure();
  HRESULT readFailure_ = S_OK;
};

// Everything under <machine>/mail/.
std::string MailFolder();

// The client database.
// The registry key under which every profile has a sub-key (the default one named by
// "DefaultProfile"); CreateProfile keeps it in step.
constexpr const char* kProfilesKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
std::string DefaultProfile();
HRESULT CreateProfile(const std::string& name, bool makeDefault);
std::vector<std::string> ListProfiles();
std::vector<StoreInfo> ListStores(const std::string& profile);
bool FindStore(const std::string& uid, StoreInfo* info);
// Creates a store database with its default folders and adds it to the profile. When the file
// already holds a store (the client's own records were lost), that store is added as it is, with
// the id it recorded, so its folders, items and entry ids stay; a file that is not a store is
// refused (MAPI_E_CORRUPT_STORE) and left as it was.
HRESULT CreateStore(const StoreInfo& request, StoreInfo* made);
// Looks at a store file under mail/ without changing it: S_OK for a store (with the id it
// recorded in *uid, empty for a store made before ids were recorded), MAPI_E_NOT_FOUND when there
// is no such file, MAPI_E_CORRUPT_STORE when it is not a readable store.
HRESULT InspectStoreFile(const std::string& file, std::string* uid);
HRESULT UpdateStore(const StoreInfo& info);  // display name, default, offline, user
std::shared_ptr<CStore> OpenStore(const StoreInfo& info, HRESULT* hr);
// Closes every cached store connection of this process (tests; machine changes do it too).
void CloseStores();

// Client settings and fault switches, shared by every process of the machine.
bool GetSetting(const std::string& name, std::string* value);
int64_t SettingInt(const std::string& name, int64_t fallback);
void SetSetting(const std::string& name, const std::string& value);
void RemoveSetting(const std::string& name);
// Set to 1: contents-table rows of messages carry short-term entry ids.
constexpr const char* kShortTermRowsSetting = "table.shortterm_entryids";
// Consumes one count of a counted fault ("fail the next N times"); true when it fired.
bool TakeCountedFault(const std::string& name);
// Test switches of message saves, shared by every process: kMessageSaveCounter, when present,
// counts every message save; kMessageSaveFault = k fails the k-th message save from now, once.
constexpr const char* kMessageSaveCounter = "count.messagesaves";
constexpr const char* kMessageSaveFault = "fault.messagesave";

// The default profile's store file under mail/.
constexpr const char* kDefaultStoreFile = "personal.db";
// Makes a default profile "Default Profile" with one personal-folders store when none exists; the
// machine maker and tests call it. |made| (optional) receives the store.
HRESULT EnsureDefaultProfile(StoreInfo* made = nullptr);

}  // namespace qm::mail
