// The record model: a record file held in memory as a CPsFile, a list of CPsRecord, each a list of
// CPsField. Loading (with exception grouping and public-record dropping), saving (with the save
// filters), the key index, access flags and the change-state reset live here; field equality,
// record matching and descriptions are in record_match.h.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/record_file.h"
#include "foundation/status.h"
#include "platform/classlib/object.h"

namespace qm {

// Field data types (descriptor type code).
constexpr uint16_t kFieldText = 1;
constexpr uint16_t kFieldDate = 2;
constexpr uint16_t kFieldTime = 3;
constexpr uint16_t kFieldShort = 4;
constexpr uint16_t kFieldLong = 5;
constexpr uint16_t kFieldDouble = 6;
constexpr uint16_t kFieldLong2 = 7;
constexpr uint16_t kFieldByte = 8;
constexpr uint16_t kFieldEmpty = 9;
constexpr uint16_t kFieldRepeat = 10;
constexpr uint16_t kFieldExceptionLink = 11;
constexpr uint16_t kFieldTimeStamp = 17;  // 8 bytes, a FILETIME

// Field ids with a fixed meaning.
constexpr int16_t kFidIdentity = 2;
constexpr int16_t kFidStamp = 3;  // the desktop item's last modification
constexpr int16_t kFidAccess = 4;
constexpr int16_t kFidKey = 101;
constexpr int16_t kFidFolderType = 121;
constexpr int16_t kFidFolderName = 122;
constexpr int16_t kFidFolderId = 123;
constexpr int16_t kFidRepeatRule = 2101;
constexpr int16_t kFidExceptionLink = 2102;

// The Date Book's fields.
constexpr int16_t kFidDbDescription = 2003;
constexpr int16_t kFidDbStartDate = 2004;
constexpr int16_t kFidDbStartTime = 2005;
constexpr int16_t kFidDbEndDate = 2006;
constexpr int16_t kFidDbEndTime = 2007;
constexpr int16_t kFidDbNote = 2010;
constexpr int16_t kFidDbAllDay = 2014;
constexpr int16_t kFidDbComplete = 2015;
constexpr int16_t kFidDbCategory = 2021;
constexpr int16_t kFidDbPrivate = 2022;
constexpr int16_t kFidDbAlarmDate = 2201;
constexpr int16_t kFidDbAlarmTime = 2202;
constexpr int16_t kFidDbAlarmOn = 2207;

constexpr uint32_t kPsRepeatBlockSize = 162;     // field 2101
constexpr int32_t kPsFieldBackupOffset = 10000;  // field id + 10000 holds a backup of field id
constexpr uint32_t kPsVisitMarkCopied = 99;      // a field CopyFieldFrom added

// Record flags.
constexpr uint32_t kRecRepeating = 0x1;
constexpr uint32_t kRecException = 0x10;

// Access flags: the folder's permissions (the four low bits all set, as for a record without a
// folder, means no permission rule applies) and the Crossed Swords lock.
constexpr uint32_t kAccessAdd = 0x2;
constexpr uint32_t kAccessModify = 0x4;
constexpr uint32_t kAccessDelete = 0x8;
constexpr uint32_t kAccessDefault = 15;
constexpr uint32_t kAccessLocked = 0x100;

// Bits of a record's header flags.
constexpr uint32_t kHeaderFolderOffline = 0x1;  // the record's folder is offline
constexpr uint32_t kHeaderDeferred = 0x10;      // the handheld's change waits for a later HotSync

// Dispositions set by the engine.
constexpr uint32_t kDispInvalid = 0x32;   // '2'
constexpr uint32_t kDispDeferred = 0x3C;  // '<'
constexpr uint32_t kDispDeleted = 0x5A;   // 'Z'

// Load flags.
constexpr uint32_t kLoadGroupExceptions = 1;
constexpr uint32_t kLoadDropPublic = 2;
constexpr uint32_t kLoadCheckOnly = 4;  // reads the whole file as a load does, keeping no record

// Save flags.
constexpr uint32_t kSaveChangedOnly = 0x1;
constexpr uint32_t kSaveNoKeyField = 0x2;
constexpr uint32_t kSaveNoDeleted = 0x4;
constexpr uint32_t kSaveNoRecords = 0x8;
constexpr uint32_t kSaveNoAlarmFields = 0x10;
constexpr uint32_t kSaveNoAlarmFieldsUnlessAdded = 0x20;
constexpr uint32_t kSaveNoDeferred = 0x40;
constexpr uint32_t kSaveNoLocked = 0x80;

struct PsDate {
  uint16_t year = 0, month = 0, day = 0;
};
struct PsTime {
  uint16_t hour = 0xFFFF, minute = 0, third = 0;
};
class CPsRecord;
class CPsFile;
struct PsMatchIndex;  // record_match.cpp

struct PsExceptionLink {
  uint16_t year = 0, month = 0, day = 0, kind = 0;
};
constexpr uint16_t kPsExceptionEnd = 4;  // the link kind that closes a series' exception records

class CPsField : public CObject {
 public:
  CPsField() = default;
  CPsField(const CPsField&) = delete;
  CPsField& operator=(const CPsField&) = delete;

  // Copies the descriptor and a private copy of `length` bytes of data; -108 when out of memory.
  Status SetValue(const PsFieldDesc& desc, const uint8_t* data);
  // Copies the descriptor out and min(length, size) data bytes; an empty field with size > 1 gets
  // a terminating 0. The copied descriptor's data location points at the buffer.
  void GetValue(PsFieldDesc* desc, uint8_t* buffer, uint32_t size) const;

  const PsFieldDesc& Desc() const { return m_desc; }
  int16_t Id() const { return m_desc.id; }
  uint16_t Type() const { return m_desc.type; }
  uint32_t Length() const { return m_desc.length; }
  const uint8_t* Data() const { return m_desc.data; }
  uint16_t ChangeState() const { return m_desc.changeState; }
  uint32_t Flags() const { return m_desc.flags; }
  bool IsMatched() const { return m_desc.flags & 1; }

  void SetChangeState(uint16_t state);
  void SetFlags(uint32_t flags);
  void SetMatched(bool on) { SetFlags(on ? (m_desc.flags | 1) : (m_desc.flags & ~1u)); }
  // Writes into the field's own data (for fixed-size values); false when it does not fit.
  bool OverwriteData(uint32_t offset, const void* bytes, uint32_t n);

  // The 162 bytes of a type-10 field of that length, else 162 cleared bytes and 0.
  int32_t GetRepeatBlock(uint8_t* out) const;
  // Store into a field of type 2 (3, 11) and length 6 (6, 8); 0 when it has another type or length.
  int32_t SetDateValue(const PsDate& date);
  int32_t SetTimeValue(const PsTime& time);
  int32_t SetEightByteValue(const uint8_t* value);

  uint32_t m_workMark = 0;

 private:
  friend class CPsRecord;
  void Touch() const;
  CPsRecord* m_record = nullptr;  // the record that owns the field
  static constexpr uint32_t kInlineData = 16;
  PsFieldDesc m_desc;
  std::unique_ptr<uint8_t[]> m_data;  // a value longer than kInlineData
  uint8_t m_inline[kInlineData] = {};
};

// The text of a type-1 field bounded by its length (a text without terminator ends with the data).
std::string PsFieldText(const CPsField& field);
bool IsPsFieldEmpty(const CPsField& field);

class CPsRecord : public CObject {
 public:
  CPsRecord() = default;
  CPsRecord(const CPsRecord&) = delete;
  CPsRecord& operator=(const CPsRecord&) = delete;

  // Appends the field (the record owns it from now on) and indexes it by id.
  Status AddField(std::unique_ptr<CPsField> field);
  // Makes a field from a descriptor and data and appends it.
  Status AddField(const PsFieldDesc& desc, const uint8_t* data);
  // Makes room for n fields at once, so a record built field by field does not regrow as it goes.
  void ReserveFields(size_t n);
  CPsField* FindField(int16_t id) const;
  CPsField* FindFieldBySearch(int16_t id) const;
  CPsField* FindAndMarkField(int16_t id);
  void RemoveField(int16_t id);

  std::string GetFieldText(int16_t id) const;
  bool GetFieldDate(int16_t id, PsDate* out) const;
  bool GetFieldTime(int16_t id, PsTime* out) const;
  bool GetFieldLong(int16_t id, int32_t* out) const;
  uint8_t GetFieldByte(int16_t id) const;
  bool GetExceptionLink(PsExceptionLink* out) const;
  bool SetFieldLong(int16_t id, int32_t value);
  bool IsFieldModified(int16_t id) const;

  // Repeating events and exceptions: the repeat block of field 2101 (cleared and 0 without one),
  // the exception value of field 2102, and typed stores into existing fields (0 when the field is
  // missing or of another type).
  int32_t GetRepeatBlock(uint8_t* out) const;
  int32_t SetExceptionLink(const PsExceptionLink& link);
  int32_t SetFieldDate(int16_t id, const PsDate& date);
  int32_t SetFieldTime(int16_t id, const PsTime& time);
  int32_t SetFieldByte(int16_t id, uint8_t value);
  // The low 16 bits of the field's flag word; 0 (and 0 into out) when the field is missing.
  int32_t GetFieldFlags(int16_t id, uint16_t* out) const;
  // A backup of field id is field id + 10000. Saving keeps an existing backup; restoring needs both.
  Status SaveFieldBackup(int16_t id);
  void RestoreFieldBackup(int16_t id);
  // Adds a copy of the source's field id with change state 1 and visit mark 99; 1, or 0 when the
  // source lacks it or the field cannot be made.
  int32_t CopyFieldFrom(const CPsRecord& source, int16_t id);

  uint32_t GetAccessFlags() const;  // field 4, or 15
  int32_t GetFolderType() const;    // field 121, or 0
  std::string GetFolderName() const;
  // Computes the access flags from the folder rules (folder_rules.h) and field 4.
  void EvaluateAccess();
  // One-line description for the trace, by conduit type (record_match.cpp).
  void Describe(int32_t conduitType, std::string* text, bool withKey) const;

  // Fields in file order.
  const std::vector<std::unique_ptr<CPsField>>& Fields() const { return m_fields; }
  int32_t BeginFields();
  CPsField* NextField();

  PsRecordHeader m_header;
  uint32_t m_disposition = 0;
  uint32_t m_reserved1 = 0;
  uint32_t m_archived = 0;
  uint32_t m_access = kAccessDefault;
  uint32_t m_flags = 0;  // kRecRepeating, kRecException
  uint32_t m_matched = 0;
  uint32_t m_reserved2 = 0;
  int32_t m_key = 0;
  // The Date Book's working marks (never written): the date corrections made on the way to the
  // handheld (1 one-day untimed, 2 cut to its start day, 4 moved into range, 8 several days) and
  // the private change (1 to private, 2 to not private).
  uint32_t m_dateFixes = 0;
  uint32_t m_privateChange = 0;

  bool IsLocked() const { return m_access & kAccessLocked; }
  void SetHeader(const PsRecordHeader& header) { m_header = header; }

 private:
  friend class CPsField;
  friend class CPsFile;
  void Touch() const;
  CPsFile* m_file = nullptr;  // the file that owns the record
  std::vector<std::unique_ptr<CPsField>> m_fields;
  std::vector<std::pair<int16_t, CPsField*>> m_index;  // id -> field (a later field replaces)
  size_t m_cursor = 0;
};

// Ascending by year, month, day of field 2102; -1, 0 or 1.
int CompareExceptionDates(const CPsRecord& a, const CPsRecord& b);

// Event descriptions are equal when identical, or when the texts before their first "(" (less
// trailing blanks) and the texts inside the parentheses (less outer blanks) are equal.
bool CompareDescriptions(const std::string& a, const std::string& b);
// 0 when the notes are equal but for trailing blanks.
int CompareNotes(const std::string& a, const std::string& b);
// "Description, 7/9/2026, 1:05pm": the description, start date and start time of an event.
void DescribeDateBookFields(const CPsRecord& record, std::string* out);

class CPsFile : public CObject {
 public:
  using RecordList = std::list<std::unique_ptr<CPsRecord>>;

  CPsFile();
  CPsFile(const CPsFile&) = delete;
  CPsFile& operator=(const CPsFile&) = delete;
  ~CPsFile() override;

  // The first candidate record of `file` that matches `record` (and is marked matched), or none.
  // `ignore` is a zero-terminated list of field ids, or null (record_match.cpp). A candidate's
  // field with its used bit is passed over, unless `usedToo` asks for the candidate that holds the
  // same in those fields as well.
  static CPsRecord* FindMatchingRecord(CPsFile& file, CPsRecord& record, const int16_t* ignore,
                                       int16_t flagId, bool usedToo = false);

  // Takes the two application values and the type of another file.
  void CPsFileFrom(const CPsFile& other);

  Status AddRecord(std::unique_ptr<CPsRecord> record);
  // Deep copy of status, access flags, record flags and fields (less those in the zero-terminated
  // `leftOut` list); appended and indexed.
  // A Date Book file's copy also takes the record header's words; the disposition stays 0.
  Status AddRecordCopy(const CPsRecord& record, CPsRecord** copy = nullptr, const int16_t* leftOut = nullptr);
  // Appends another file's record as AddRecordCopy would copy it, but takes its fields instead of
  // copying them; *taken is the record as this file now holds it (null on failure, when the record
  // is gone).
  Status AdoptRecord(std::unique_ptr<CPsRecord> record, CPsRecord** taken = nullptr);
  // Hands over every record in file order and leaves the file empty, as DeleteAllRecords would.
  RecordList ReleaseRecords();
  // The same copy before (after) the insert mark; nothing and 0 while no mark is set. After it, the
  // copy is the current position.
  Status InsertRecordCopyBefore(const CPsRecord& record, CPsRecord** copy = nullptr);
  Status InsertRecordCopyAfter(const CPsRecord& record, CPsRecord** copy = nullptr);
  // Remembers the record NextRecord returned last; returning to it makes it the current position
  // and the insert mark and gives it (null when no bookmark is set).
  void SaveBookmark();
  CPsRecord* ReturnToBookmark();
  CPsRecord* FindRecord(int32_t key) const;

  int32_t BeginRecords();
  CPsRecord* NextRecord();
  int32_t BeginRepeatRecords();
  CPsRecord* NextRepeatRecord();
  int32_t BeginKeylessRecords();
  CPsRecord* NextKeylessRecord();

  Status Load(const std::string& path, uint32_t flags);
  Status Save(const std::string& path, uint32_t flags);
  // The conduits' form: the header takes the magic ("psfl" or "psky") before the save.
  Status Save(const std::string& path, uint32_t magic, uint32_t flags) {
    m_fileHeader.magic = magic;
    return Save(path, flags);
  }
  void RebuildIndex();
  void ResetChangeStates();
  void DeleteAllRecords();

  int32_t GetCount() const { return int32_t(m_records.size()); }
  const RecordList& Records() const { return m_records; }
  const std::vector<CPsRecord*>& KeylessRecords() const { return m_keyless; }
  const std::vector<CPsRecord*>& RepeatRecords() const { return m_repeats; }
  PsFileHeader& Header() { return m_fileHeader; }
  const PsFileHeader& Header() const { return m_fileHeader; }

  int32_t m_addedCount = 0;

 private:
  friend class CPsRecord;
  void IndexRecord(CPsRecord* record);
  Status ReadRecords(uint32_t flags, std::vector<std::unique_ptr<CPsRecord>>* holding);
  Status MakeRecordCopy(const CPsRecord& record, const int16_t* leftOut,
                        std::unique_ptr<CPsRecord>* out) const;
  Status InsertRecordCopy(const CPsRecord& record, RecordList::iterator at, CPsRecord** copy);
  Status WriteRecords(uint32_t flags);

  RecordList m_records;
  PsIoBlock m_io;
  PsFileHeader m_fileHeader;
  std::unordered_map<int32_t, CPsRecord*> m_keyIndex;
  std::unordered_map<int32_t, CPsRecord*> m_firstByKey;  // first record of a key in list order
  std::vector<CPsRecord*> m_keyless;
  std::vector<CPsRecord*> m_repeats;
  RecordList::iterator m_cursor;
  // The record NextRecord returned last, the insert mark and the bookmark (end(): none).
  RecordList::iterator m_current;
  RecordList::iterator m_insertMark;
  RecordList::iterator m_bookmark;
  size_t m_repeatCursor = 0;
  size_t m_keylessCursor = 0;
  // Counts changes to the file's records and their fields; the match index compares it.
  uint64_t m_epoch = 0;
  std::shared_ptr<PsMatchIndex> m_matchIndex[2];  // keyless candidates, all records
};

}  // namespace qm
