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

// Field ids with a fixed meaning.
constexpr int16_t kFidIdentity = 2;
constexpr int16_t kFidAccess = 4;
constexpr int16_t kFidKey = 101;
constexpr int16_t kFidFolderType = 121;
constexpr int16_t kFidFolderName = 122;
constexpr int16_t kFidFolderId = 123;
constexpr int16_t kFidRepeatRule = 2101;
constexpr int16_t kFidExceptionLink = 2102;

// Record flags.
constexpr uint32_t kRecRepeating = 0x1;
constexpr uint32_t kRecException = 0x10;

// Access flags.
constexpr uint32_t kAccessDefault = 15;
constexpr uint32_t kAccessLocked = 0x100;

// Dispositions set by the engine.
constexpr uint32_t kDispInvalid = 0x32;   // '2'
constexpr uint32_t kDispDeferred = 0x3C;  // '<'
constexpr uint32_t kDispDeleted = 0x5A;   // 'Z'

// Load flags.
constexpr uint32_t kLoadGroupExceptions = 1;
constexpr uint32_t kLoadDropPublic = 2;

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

  uint32_t m_workMark = 0;

 private:
  friend class CPsRecord;
  void Touch() const;
  CPsRecord* m_record = nullptr;  // the record that owns the field
  PsFieldDesc m_desc;
  std::unique_ptr<uint8_t[]> m_data;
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

class CPsFile : public CObject {
 public:
  using RecordList = std::list<std::unique_ptr<CPsRecord>>;

  CPsFile();
  CPsFile(const CPsFile&) = delete;
  CPsFile& operator=(const CPsFile&) = delete;
  ~CPsFile() override;

  // The first candidate record of `file` that matches `record` (and is marked matched), or none.
  // `ignore` is a zero-terminated list of field ids, or null (record_match.cpp).
  static CPsRecord* FindMatchingRecord(CPsFile& file, CPsRecord& record, const int16_t* ignore,
                                       int16_t flagId);

  // Takes the two application values and the type of another file.
  void CPsFileFrom(const CPsFile& other);

  Status AddRecord(std::unique_ptr<CPsRecord> record);
  // Deep copy of status, access flags, record flags and fields (less those in the zero-terminated
  // `leftOut` list); appended and indexed.
  Status AddRecordCopy(const CPsRecord& record, CPsRecord** copy = nullptr, const int16_t* leftOut = nullptr);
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
  Status WriteRecords(uint32_t flags);

  RecordList m_records;
  PsIoBlock m_io;
  PsFileHeader m_fileHeader;
  std::unordered_map<int32_t, CPsRecord*> m_keyIndex;
  std::unordered_map<int32_t, CPsRecord*> m_firstByKey;  // first record of a key in list order
  std::vector<CPsRecord*> m_keyless;
  std::vector<CPsRecord*> m_repeats;
  RecordList::iterator m_cursor;
  size_t m_repeatCursor = 0;
  size_t m_keylessCursor = 0;
  // Counts changes to the file's records and their fields; the match index compares it.
  uint64_t m_epoch = 0;
  std::shared_ptr<PsMatchIndex> m_matchIndex[2];  // keyless candidates, all records
};

}  // namespace qm
