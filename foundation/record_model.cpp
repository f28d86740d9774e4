// The record model: fields, records and the in-memory record file with its indexes, load and
// save.
#include "foundation/record_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/bin_obj.h"
#include "foundation/folder_rules.h"
#include "foundation/keep_alive.h"
#include "foundation/record_match.h"
#include "foundation/trace.h"

namespace qm {

// A change travels from field to record to file, where it ends as a higher m_epoch. A field
// without a record, or a record without a file, stops the chain without effect, so both can be
// filled before they are added.
void CPsField::Touch() const {
  if (m_record) m_record->Touch();
}

void CPsRecord::Touch() const {
  if (m_file) ++m_file->m_epoch;
}

// ---- CPsField ----

Status CPsField::SetValue(const PsFieldDesc& desc, const uint8_t* data) {
  // The new bytes are allocated before the field is changed, so running out of memory leaves the
  // old value whole.
  std::unique_ptr<uint8_t[]> copy;  // a short value lives in the field itself: one allocation less
  uint8_t* held = desc.length > 0 && data && desc.length <= kInlineData ? m_inline : nullptr;
  if (desc.length > 0 && data && !held && (copy.reset(new (std::nothrow) uint8_t[desc.length]), !copy))
    return kOutOfMemory;
  if (copy) held = copy.get();
  // This must come before m_data is replaced: when data points into the field's own old heap
  // block, that block is freed only by the move below. memmove also covers data that overlaps
  // m_inline.
  if (held) std::memmove(held, data, desc.length);  // the data may be this field's own
  m_desc = desc;
  // A length without data is stored as length 0, so a non-zero length always comes with bytes
  // behind it.
  if (!held) m_desc.length = desc.length > 0 && !data ? 0 : m_desc.length;
  m_data = std::move(copy);
  // Replaces the caller's pointer that came in with desc. The field refers only to memory it owns,
  // m_inline or m_data.
  m_desc.data = held;
  Touch();
  return 0;
}

// The descriptor reports the full stored length even when less was copied. A 10-byte value read
// into a 4-byte buffer gives 4 bytes and a length of 10, so the caller can see the cut.
void CPsField::GetValue(PsFieldDesc* desc, uint8_t* buffer, uint32_t size) const {
  *desc = m_desc;
  desc->data = buffer;
  if (!buffer) return;
  uint32_t n = std::min(m_desc.length, size);
  if (n && m_desc.data) std::memcpy(buffer, m_desc.data, n);
  // An empty value still gives a terminated empty text. A buffer of a single byte is left as it
  // was.
  if ((!m_desc.data || m_desc.length == 0) && size > 1) buffer[0] = 0;
}

void CPsField::SetChangeState(uint16_t state) {
  m_desc.changeState = state;
  Touch();
}

void CPsField::SetFlags(uint32_t flags) {
  m_desc.flags = flags;
  Touch();
}

// Changes bytes in place and never the length; a range that does not fit is refused whole. The sum
// is taken in 64 bits because offset 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and pass the
// check.
bool CPsField::OverwriteData(uint32_t offset, const void* bytes, uint32_t n) {
  if (!m_desc.data || uint64_t(offset) + n > m_desc.length) return false;
  std::memcpy(const_cast<uint8_t*>(m_desc.data) + offset, bytes, n);
  Touch();
  return true;
}

// The output is filled in both outcomes: a block of the wrong type or size gives all zeros and a
// result of 0. Only a null out is left alone.
int32_t CPsField::GetRepeatBlock(uint8_t* out) const {
  if (!out) return 0;
  if (Type() != kFieldRepeat || Length() != kPsRepeatBlockSize || !Data()) {
    std::memset(out, 0, kPsRepeatBlockSize);
    return 0;
  }
  std::memcpy(out, Data(), kPsRepeatBlockSize);
  return 1;
}

namespace {
// Dates and times share this stored form: three little-endian words, independent of the machine's
// byte order and of struct padding.
void StoreSixBytes(uint8_t* out, uint16_t a, uint16_t b, uint16_t c) {
  StoreLE16(out, a);
  StoreLE16(out + 2, b);
  StoreLE16(out + 4, c);
}
}  // namespace

// Rewrites an existing date and never turns another field into one: type and length must already
// fit, otherwise the result is 0 and nothing changes. The year, month and day are not checked
// against the calendar.
int32_t CPsField::SetDateValue(const PsDate& date) {
  if (Type() != kFieldDate || Length() != 6) return 0;
  uint8_t raw[6];
  StoreSixBytes(raw, date.year, date.month, date.day);
  return OverwriteData(0, raw, 6) ? 1 : 0;
}

int32_t CPsField::SetTimeValue(const PsTime& time) {
  if (Type() != kFieldTime || Length() != 6) return 0;
  uint8_t raw[6];
  StoreSixBytes(raw, time.hour, time.minute, time.third);
  return OverwriteData(0, raw, 6) ? 1 : 0;
}

int32_t CPsField::SetEightByteValue(const uint8_t* value) {
  if (!value || Type() != kFieldExceptionLink || Length() != 8) return 0;
  return OverwriteData(0, value, 8) ? 1 : 0;
}

// The text ends at its first zero byte or at the field's length, whichever comes first, so a value
// stored without a terminator is read within its bounds.
std::string PsFieldText(const CPsField& field) {
  if (!field.Data() || field.Length() == 0) return {};
  const char* p = reinterpret_cast<const char*>(field.Data());
  return std::string(p, strnlen(p, field.Length()));
}

// Emptiness depends on the type, since several types have a value that stands for nothing. A value
// too short for its type counts as not empty, except that no bytes at all is empty for every type.
bool IsPsFieldEmpty(const CPsField& field) {
  const uint8_t* d = field.Data();
  uint32_t n = field.Length();
  if (!d || n == 0) return true;
  switch (field.Type()) {
    case kFieldText:
      return d[0] == 0;
    case kFieldDate:
      return n >= 6 ? (LoadLE16(d) | LoadLE16(d + 2) | LoadLE16(d + 4)) == 0 : false;
    // Midnight is a real time, so zeros are not empty here; an hour of 0xFFFF marks the missing
    // time.
    case kFieldTime:
      return n >= 2 && LoadLE16(d) == 0xFFFF;
    case kFieldShort:
      return n >= 2 && LoadLE16(d) == 0;
    case kFieldLong:
    case kFieldLong2:
      return n >= 4 && LoadLE32(d) == 0;
    case kFieldDouble: {
      if (n < 8) return false;
      // Both zeros count as empty: negative zero differs from positive zero only in the sign bit,
      // which is the top bit of the high word.
      uint32_t hi = LoadLE32(d + 4);
      return LoadLE32(d) == 0 && (hi == 0 || hi == 0x80000000u);
    }
    case kFieldByte:
      return d[0] == 0;
    case kFieldEmpty:
      return true;
    default:
      return false;
  }
}

// ---- CPsRecord ----

Status CPsRecord::AddField(std::unique_ptr<CPsField> field) {
  // The raw pointer is kept because the unique_ptr is moved into the list, while the index and the
  // key handling below still need the field.
  CPsField* f = field.get();
  f->m_record = this;
  try {
    m_fields.push_back(std::move(field));
    // The index holds one entry per id, and a later field with the same id takes it over.
    // FindField then returns the newest such field, while FindFieldBySearch returns the first in
    // list order.
    auto it = std::find_if(m_index.begin(), m_index.end(), [&](auto& e) { return e.first == f->Id(); });
    if (it != m_index.end())
      it->second = f;
    else
      m_index.emplace_back(f->Id(), f);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  if (f->Id() == kFidKey) {
    // The zeroed buffer extends a short key: the two bytes 05 00 give key 5, and a key field
    // without data gives 0, which means no key.
    uint8_t raw[4] = {};
    if (f->Data()) std::memcpy(raw, f->Data(), std::min<uint32_t>(4, f->Length()));
    m_key = int32_t(LoadLE32(raw));
  } else if (f->Id() == kFidRepeatRule) {
    m_flags |= kRecRepeating;
  } else if (f->Id() == kFidExceptionLink) {
    m_flags |= kRecException;
  }
  Touch();
  return 0;
}

// Builds the field completely before adding it, so a value that cannot be allocated leaves the
// record unchanged.
Status CPsRecord::AddField(const PsFieldDesc& desc, const uint8_t* data) {
  std::unique_ptr<CPsField> f(new (std::nothrow) CPsField);
  if (!f) return kOutOfMemory;
  if (Status s = f->SetValue(desc, data)) return s;
  return AddField(std::move(f));
}

void CPsRecord::ReserveFields(size_t n) {
  try {
    m_fields.reserve(n);
    m_index.reserve(n);
  } catch (const std::bad_alloc&) {
    // Only a hint: AddField still grows the lists and reports a failure.
  }
}

CPsField* CPsRecord::FindField(int16_t id) const {
  for (auto& e : m_index)
    if (e.first == id) return e.second;
  return nullptr;
}

CPsField* CPsRecord::FindFieldBySearch(int16_t id) const {
  for (auto& f : m_fields)
    if (f->Id() == id) return f.get();
  return nullptr;
}

// The mark stays on the field until it is cleared. Record matching leaves marked fields out,
// whether the mark is on the record's field or on the candidate's.
CPsField* CPsRecord::FindAndMarkField(int16_t id) {
  CPsField* f = FindField(id);
  if (f) f->SetMatched(true);
  return f;
}

void CPsRecord::RemoveField(int16_t id) {
  auto it = std::find_if(m_fields.begin(), m_fields.end(), [&](auto& f) { return f->Id() == id; });
  if (it == m_fields.end()) return;
  // The index holds plain pointers, so its entry goes before the field it points to is destroyed.
  m_index.erase(std::remove_if(m_index.begin(), m_index.end(), [&](auto& e) { return e.first == id; }),
                m_index.end());
  m_fields.erase(it);
  // Keeps a walk with NextField inside the shortened list.
  if (m_cursor > m_fields.size()) m_cursor = m_fields.size();
  if (id == kFidRepeatRule) m_flags &= ~kRecRepeating;
  if (id == kFidExceptionLink) m_flags &= ~kRecException;
  Touch();
}

std::string CPsRecord::GetFieldText(int16_t id) const {
  CPsField* f = FindField(id);
  if (!f || f->Type() != kFieldText || f->Length() == 0) return {};
  return PsFieldText(*f);
}

// The output is cleared first, so after a false result it holds a zero date and not an old value.
// The time, long and exception link getters work the same way.
bool CPsRecord::GetFieldDate(int16_t id, PsDate* out) const {
  *out = PsDate{};
  CPsField* f = FindField(id);
  if (!f || f->Type() != kFieldDate || f->Length() != 6 || !f->Data()) return false;
  out->year = LoadLE16(f->Data());
  out->month = LoadLE16(f->Data() + 2);
  out->day = LoadLE16(f->Data() + 4);
  return true;
}

bool CPsRecord::GetFieldTime(int16_t id, PsTime* out) const {
  *out = PsTime{};
  CPsField* f = FindField(id);
  if (!f || f->Type() != kFieldTime || f->Length() != 6 || !f->Data()) return false;
  out->hour = LoadLE16(f->Data());
  out->minute = LoadLE16(f->Data() + 2);
  out->third = LoadLE16(f->Data() + 4);
  return true;
}

bool CPsRecord::GetFieldLong(int16_t id, int32_t* out) const {
  *out = 0;
  CPsField* f = FindField(id);
  if (!f || f->Type() != kFieldLong || f->Length() != 4 || !f->Data()) return false;
  *out = int32_t(LoadLE32(f->Data()));
  return true;
}

// An absent or unfitting field reads as 0, the same as a stored 0. Use FindField where the
// difference matters.
uint8_t CPsRecord::GetFieldByte(int16_t id) const {
  CPsField* f = FindField(id);
  if (!f || f->Type() != kFieldByte || f->Length() != 1 || !f->Data()) return 0;
  return f->Data()[0];
}

bool CPsRecord::GetExceptionLink(PsExceptionLink* out) const {
  *out = PsExceptionLink{};
  CPsField* f = FindField(kFidExceptionLink);
  if (!f || f->Type() != kFieldExceptionLink || f->Length() != 8 || !f->Data()) return false;
  const uint8_t* d = f->Data();
  *out = PsExceptionLink{LoadLE16(d), LoadLE16(d + 2), LoadLE16(d + 4), LoadLE16(d + 6)};
  return true;
}

// Writes only into an existing 4-byte long field and adds none. m_key is not read again here, even
// when id is the key field.
bool CPsRecord::SetFieldLong(int16_t id, int32_t value) {
  CPsField* f = FindField(id);
  if (!f || f->Type() != kFieldLong || f->Length() != 4) return false;
  uint8_t raw[4];
  StoreLE32(raw, uint32_t(value));
  return f->OverwriteData(0, raw, 4);
}

int32_t CPsRecord::GetRepeatBlock(uint8_t* out) const {
  if (const CPsField* f = FindField(kFidRepeatRule)) return f->GetRepeatBlock(out);
  if (out) std::memset(out, 0, kPsRepeatBlockSize);
  return 0;
}

// Bytes 0 to 5 take the date and bytes 6 and 7 the kind, the layout GetExceptionLink reads back.
int32_t CPsRecord::SetExceptionLink(const PsExceptionLink& link) {
  CPsField* f = FindField(kFidExceptionLink);
  if (!f) return 0;
  uint8_t raw[8];
  StoreSixBytes(raw, link.year, link.month, link.day);
  StoreLE16(raw + 6, link.kind);
  return f->SetEightByteValue(raw);
}

int32_t CPsRecord::SetFieldDate(int16_t id, const PsDate& date) {
  CPsField* f = FindField(id);
  return f ? f->SetDateValue(date) : 0;
}

int32_t CPsRecord::SetFieldTime(int16_t id, const PsTime& time) {
  CPsField* f = FindField(id);
  return f ? f->SetTimeValue(time) : 0;
}

int32_t CPsRecord::SetFieldByte(int16_t id, uint8_t value) {
  CPsField* f = FindField(id);
  if (!f || f->Type() != kFieldByte || f->Length() != 1) return 0;
  return f->OverwriteData(0, &value, 1) ? 1 : 0;
}

// The result tells an absent field from one whose flags are 0. Only the low 16 bits of the flags
// are handed out.
int32_t CPsRecord::GetFieldFlags(int16_t id, uint16_t* out) const {
  const CPsField* f = FindField(id);
  if (out) *out = f ? uint16_t(f->Flags()) : 0;
  return f ? 1 : 0;
}

namespace {
// A copy of a field's descriptor and value (at most the reader's field size) for another id.
Status AddFieldCopy(CPsRecord* record, const CPsField& field, int16_t id, PsFieldDesc* made) {
  PsFieldDesc d = field.Desc();
  d.id = id;
  d.length = std::min(d.length, kMaxFieldData);
  if (made) *made = d;
  return record->AddField(d, field.Data());
}
}  // namespace

// The first backup wins: a second call finds the backup field and keeps the older value. Status 0
// therefore also covers a missing field and an id whose backup id would not fit in 16 bits.
Status CPsRecord::SaveFieldBackup(int16_t id) {
  const CPsField* f = FindField(id);
  const int32_t backup = int32_t(id) + kPsFieldBackupOffset;
  if (!f || backup > INT16_MAX || FindField(int16_t(backup))) return 0;
  return AddFieldCopy(this, *f, int16_t(backup), nullptr);
}

// Brings back the value together with the type, flags and change state it had at the backup; only
// the slot stays that of the live field. The backup field remains in the record, so a restore can
// be repeated.
void CPsRecord::RestoreFieldBackup(int16_t id) {
  const int32_t backupId = int32_t(id) + kPsFieldBackupOffset;
  if (backupId > INT16_MAX) return;
  CPsField* f = FindField(id);
  const CPsField* backup = FindField(int16_t(backupId));
  if (!f || !backup) return;
  PsFieldDesc d = backup->Desc();
  d.id = id;
  d.slot = f->Desc().slot;
  f->SetValue(d, backup->Data());
}

// The copy enters with change state 1 and the copied mark, whatever the source field had. The
// result is 1 when the field was added, and 0 when the source lacks it or memory runs out.
int32_t CPsRecord::CopyFieldFrom(const CPsRecord& source, int16_t id) {
  const CPsField* f = source.FindField(id);
  if (!f) return 0;
  auto field = std::make_unique<CPsField>();
  PsFieldDesc d = f->Desc();
  d.length = std::min(d.length, kMaxFieldData);
  d.changeState = 1;
  if (field->SetValue(d, f->Data())) return 0;
  field->m_workMark = kPsVisitMarkCopied;
  return AddField(std::move(field)) ? 0 : 1;
}

bool CPsRecord::IsFieldModified(int16_t id) const {
  CPsField* f = FindField(id);
  return f && f->ChangeState() == 2;
}

// An absent field gives the default rights, but a field that is present without data gives 0,
// which grants nothing.
uint32_t CPsRecord::GetAccessFlags() const {
  CPsField* f = FindField(kFidAccess);
  if (!f) return kAccessDefault;
  uint8_t raw[4] = {};
  if (f->Data()) std::memcpy(raw, f->Data(), std::min<uint32_t>(4, f->Length()));
  return LoadLE32(raw);
}

int32_t CPsRecord::GetFolderType() const {
  int32_t v = 0;
  GetFieldLong(kFidFolderType, &v);
  return v;
}

std::string CPsRecord::GetFolderName() const { return GetFieldText(kFidFolderName); }

// Works out m_access in two steps: the rights of the record's folder, then the record's own access
// field, which can only narrow them apart from adding the locked bit. A record without a folder
// name starts from kAccessDefault, as does one whose folder is not in the table.
void CPsRecord::EvaluateAccess() {
  uint32_t flags = kAccessDefault;
  std::string name = GetFolderName();
  if (!name.empty()) {
    const FolderRules& rules = GetFolderRules();
    const CPsKeyEntry* entry = nullptr;
    if (rules.table) {
      auto it = rules.table->find(name);
      if (it != rules.table->end()) entry = &it->second;
    }
    if (entry) {
      flags = entry->m_access;
      if (entry->m_folderFlag)
        m_header.flags |= 1;
      else
        m_header.flags &= ~1u;
    }
    // Only the low four bits are rights that pass on. The extra bits in flags are conditions,
    // turned into 4 and 8 below when the record lies in a folder other than the current one.
    uint32_t result = flags & 0xF;
    if (rules.currentFolderId) {
      CBinObj id;
      if (CPsField* f = FindField(kFidFolderId); f && f->Data()) id.SetData(f->Data(), int32_t(f->Length()));
      if (id.Compare(*rules.currentFolderId) != 0) {
        if (flags & kAccessExtraWrite) result |= 4;
        if (flags & kAccessExtraDelete) result |= 8;
      }
    }
    flags = result;
  }
  if (FindField(kFidAccess)) {
    uint32_t v = GetAccessFlags();
    // A right needs both sides: 0xF from the folder and 0x5 in the field leave 0x5. With the
    // locked bit set in the field, 4 and 8 are removed whatever the folder allows.
    flags &= v;
    if (v & kAccessLocked) flags = (flags & ~12u) | kAccessLocked;
  }
  m_access = flags;
}

int32_t CPsRecord::BeginFields() {
  m_cursor = 0;
  return int32_t(m_fields.size());
}

CPsField* CPsRecord::NextField() { return m_cursor < m_fields.size() ? m_fields[m_cursor++].get() : nullptr; }

// Orders records by exception date, earliest first. A record without a usable link has the zero
// date and comes before all dated ones.
int CompareExceptionDates(const CPsRecord& a, const CPsRecord& b) {
  PsExceptionLink la, lb;
  a.GetExceptionLink(&la);
  b.GetExceptionLink(&lb);
  auto key = [](const PsExceptionLink& l) {
    // Each part has its own 16 bits, so comparing one number compares year, then month, then day.
    // The year is widened first because it is shifted by 32.
    return (uint64_t(l.year) << 32) | (uint32_t(l.month) << 16) | l.day;
  };
  uint64_t ka = key(la), kb = key(lb);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// ---- CPsFile ----

CPsFile::CPsFile()
    : m_cursor(m_records.end()),
      m_current(m_records.end()),
      m_insertMark(m_records.end()),
      m_bookmark(m_records.end()) {
  PsFileInitHeader(&m_fileHeader, kDataFileMagic, 0, 0, 0);
}

CPsFile::~CPsFile() = default;

// Takes over three header values only; the records, indexes and magic of this file stay as they
// are.
void CPsFile::CPsFileFrom(const CPsFile& other) {
  m_fileHeader.value1 = other.m_fileHeader.value1;
  m_fileHeader.value2 = other.m_fileHeader.value2;
  m_fileHeader.type = other.m_fileHeader.type;
}

// Takes ownership and appends, but does not index. Until IndexRecord or RebuildIndex runs,
// FindRecord and the keyless and repeat walks do not see the record.
Status CPsFile::AddRecord(std::unique_ptr<CPsRecord> record) {
  record->m_file = this;
  try {
    m_records.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  ++m_addedCount;
  ++m_epoch;
  return 0;
}

Status CPsFile::MakeRecordCopy(const CPsRecord& record, const int16_t* leftOut,
                               std::unique_ptr<CPsRecord>* out) const {
  std::unique_ptr<CPsRecord> r(new (std::nothrow) CPsRecord);
  if (!r) return kOutOfMemory;
  // The Date Book's compare reads the header's bits on copies; other kinds start them at 0.
  if (m_fileHeader.type == uint32_t(TypeWord(DataKind::kDateBook)))
    r->m_header = record.m_header;
  else
    r->m_header.status = record.m_header.status;
  r->m_access = record.m_access;
  r->ReserveFields(record.Fields().size());
  for (auto& f : record.Fields()) {
    bool skip = false;
    // leftOut is a list of ids ended by 0; null leaves nothing out.
    for (const int16_t* id = leftOut; id && *id; ++id) skip |= f->Id() == *id;
    if (skip) continue;
    PsFieldDesc d = f->Desc();
    d.length = std::min(d.length, kMaxFieldData);
    if (Status s = r->AddField(d, f->Data())) return s;
  }
  // The flags come from the source, so a copy made without its repeat rule or exception link is
  // still treated as repeating or as an exception.
  r->m_flags = record.m_flags;
  // The key follows the copied key field. If leftOut names kFidKey, the copy has key 0 and is
  // indexed as keyless.
  r->m_key = r->FindField(kFidKey) ? r->m_key : 0;
  *out = std::move(r);
  return 0;
}

Status CPsFile::AddRecordCopy(const CPsRecord& record, CPsRecord** copy, const int16_t* leftOut) {
  if (copy) *copy = nullptr;
  std::unique_ptr<CPsRecord> r;
  if (Status s = MakeRecordCopy(record, leftOut, &r)) return s;
  CPsRecord* raw = r.get();
  if (Status s = AddRecord(std::move(r))) return s;
  IndexRecord(raw);
  ++m_epoch;
  if (copy) *copy = raw;
  return 0;
}

// Puts the record itself into the file where possible, and otherwise a copy. The caller gives up
// ownership either way and must use the pointer in taken, since the original is destroyed when a
// copy was made.
Status CPsFile::AdoptRecord(std::unique_ptr<CPsRecord> record, CPsRecord** taken) {
  if (taken) *taken = nullptr;
  if (!record) return kParamError;
  // A copy cuts a field to what the file can hold; a record with a longer field is copied.
  for (const auto& f : record->Fields())
    if (f->Length() > kMaxFieldData) return AddRecordCopy(*record, taken);
  CPsRecord& r = *record;
  // What a copy would not take starts afresh.
  if (m_fileHeader.type != uint32_t(TypeWord(DataKind::kDateBook))) {
    const int16_t status = r.m_header.status;
    r.m_header = PsRecordHeader();
    r.m_header.status = status;
  }
  // Working state from the record's former use is cleared, so it starts as a fresh copy would.
  r.m_disposition = r.m_reserved1 = r.m_archived = r.m_matched = r.m_reserved2 = 0;
  r.m_dateFixes = r.m_privateChange = 0;
  r.m_cursor = 0;
  for (const auto& f : r.m_fields) f->m_workMark = 0;
  // The key is read again from its field because a write into the field's bytes leaves m_key at
  // the old value.
  r.m_key = 0;
  if (const CPsField* key = r.FindField(kFidKey)) {
    uint8_t raw[4] = {};
    if (key->Data()) std::memcpy(raw, key->Data(), std::min<uint32_t>(4, key->Length()));
    r.m_key = int32_t(LoadLE32(raw));
  }
  CPsRecord* raw = record.get();
  if (Status s = AddRecord(std::move(record))) return s;
  IndexRecord(raw);
  ++m_epoch;
  if (taken) *taken = raw;
  return 0;
}

CPsFile::RecordList CPsFile::ReleaseRecords() {
  RecordList records;
  // The records are swapped out first, so DeleteAllRecords resets the indexes and cursors without
  // destroying them.
  records.swap(m_records);
  DeleteAllRecords();
  // Later changes to a released record must no longer reach this file's epoch.
  for (auto& r : records) r->m_file = nullptr;
  return records;
}

// The new record becomes the current one and NextRecord goes on behind it, so a running walk does
// not return it. In the indexes it goes to the end, whatever its place in the list, until
// RebuildIndex restores list order.
Status CPsFile::InsertRecordCopy(const CPsRecord& record, RecordList::iterator at, CPsRecord** copy) {
  std::unique_ptr<CPsRecord> r;
  if (Status s = MakeRecordCopy(record, nullptr, &r)) return s;
  r->m_file = this;
  CPsRecord* raw = r.get();
  RecordList::iterator placed;
  try {
    placed = m_records.insert(at, std::move(r));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  ++m_addedCount;
  IndexRecord(raw);
  ++m_epoch;
  m_current = placed;
  m_cursor = std::next(placed);
  if (copy) *copy = raw;
  return 0;
}

Status CPsFile::InsertRecordCopyBefore(const CPsRecord& record, CPsRecord** copy) {
  if (copy) *copy = nullptr;
  // Without an insert mark nothing is inserted and the status is still 0; the caller can tell by
  // the null in copy.
  if (m_insertMark == m_records.end()) return 0;
  return InsertRecordCopy(record, m_insertMark, copy);
}

Status CPsFile::InsertRecordCopyAfter(const CPsRecord& record, CPsRecord** copy) {
  if (copy) *copy = nullptr;
  if (m_insertMark == m_records.end()) return 0;
  // The mark does not move, so copies A and B inserted after it in turn end up as mark, B, A.
  // Inserted before it they stay in order: A, B, mark.
  return InsertRecordCopy(record, std::next(m_insertMark), copy);
}

// Bookmark, cursor and marks are iterators kept across inserts, so RecordList must be a container
// whose iterators survive them.
void CPsFile::SaveBookmark() { m_bookmark = m_current; }

// Also sets the insert mark, so copies can be placed around the bookmarked record, and lets
// NextRecord continue behind it.
CPsRecord* CPsFile::ReturnToBookmark() {
  if (m_bookmark == m_records.end()) return nullptr;
  m_current = m_insertMark = m_bookmark;
  m_cursor = std::next(m_bookmark);
  return m_bookmark->get();
}

// Several records of a series can share a key. When the key index leads to a repeating record or
// an exception, the first record indexed under that key is returned instead, so the caller can
// walk the series from its start.
CPsRecord* CPsFile::FindRecord(int32_t key) const {
  if (key == 0) return nullptr;
  auto it = m_keyIndex.find(key);
  if (it == m_keyIndex.end()) return nullptr;
  CPsRecord* r = it->second;
  if (r->m_flags & (kRecRepeating | kRecException)) {
    auto first = m_firstByKey.find(key);
    if (first != m_firstByKey.end()) return first->second;
  }
  return r;
}

int32_t CPsFile::BeginRecords() {
  m_cursor = m_records.begin();
  m_current = m_records.end();
  return GetCount();
}

// m_current follows the record just returned and stays on the last one when the walk ends.
CPsRecord* CPsFile::NextRecord() {
  if (m_cursor == m_records.end()) return nullptr;
  m_current = m_cursor;
  return (m_cursor++)->get();
}

int32_t CPsFile::BeginRepeatRecords() {
  m_repeatCursor = 0;
  return int32_t(m_repeats.size());
}

CPsRecord* CPsFile::NextRepeatRecord() {
  return m_repeatCursor < m_repeats.size() ? m_repeats[m_repeatCursor++] : nullptr;
}

int32_t CPsFile::BeginKeylessRecords() {
  m_keylessCursor = 0;
  return int32_t(m_keyless.size());
}

CPsRecord* CPsFile::NextKeylessRecord() {
  return m_keylessCursor < m_keyless.size() ? m_keyless[m_keylessCursor++] : nullptr;
}

// Every keyed record competes for two indexes. m_firstByKey keeps the first one; in m_keyIndex a
// normal record or an exception of kind 2 replaces the entry, kind 1 only fills a gap, and other
// kinds do not enter. With a kind 1 exception, its repeating record and another kind 1 under key
// 7, m_keyIndex holds the repeating record and m_firstByKey the first exception.
void CPsFile::IndexRecord(CPsRecord* r) {
  if (r->m_key == 0) {
    m_keyless.push_back(r);
  } else {
    m_firstByKey.emplace(r->m_key, r);
    if (!(r->m_flags & kRecException)) {
      m_keyIndex[r->m_key] = r;
    } else {
      PsExceptionLink link;
      r->GetExceptionLink(&link);
      if (link.kind == 2)
        m_keyIndex[r->m_key] = r;
      else if (link.kind == 1)
        m_keyIndex.emplace(r->m_key, r);
    }
  }
  if (r->m_flags & (kRecRepeating | kRecException)) m_repeats.push_back(r);
}

// Needed after AddRecord and after a change of key or flags, as the indexes are not updated by
// those. It walks the list in order, which decides the first and last record of each key.
void CPsFile::RebuildIndex() {
  m_keyIndex.clear();
  m_firstByKey.clear();
  m_keyless.clear();
  m_repeats.clear();
  ++m_epoch;
  if (m_records.empty()) return;
  size_t n = std::max<size_t>(m_records.size(), 100);
  m_keyIndex.reserve(n);
  m_firstByKey.reserve(n);
  m_keyless.reserve(n);
  m_repeats.reserve(m_fileHeader.type == uint32_t(TypeWord(DataKind::kDateBook)) ? n : 10);
  for (auto& r : m_records) IndexRecord(r.get());
}

void CPsFile::DeleteAllRecords() {
  m_records.clear();
  m_keyIndex.clear();
  m_firstByKey.clear();
  m_keyless.clear();
  m_repeats.clear();
  // The old iterators point to destroyed records; end() is the value for no position.
  m_cursor = m_current = m_insertMark = m_bookmark = m_records.end();
  m_repeatCursor = m_keylessCursor = 0;
  ++m_epoch;
}

// Ends a round of changes: status and field states go back to 0, except on locked records, and a
// deleted status lives on as the disposition kDispDeleted. Deferred and deleted dispositions are
// kept, an invalid one is kept unless the status was deleted, and others become 0.
void CPsFile::ResetChangeStates() {
  for (auto& r : m_records) {
    // Read before the status is cleared, because the disposition below depends on it.
    int16_t old = r->m_header.status;
    bool locked = r->IsLocked();
    if (!locked) r->m_header.status = 0;
    r->m_matched = 0;
    uint32_t d = r->m_disposition;
    if (d != kDispDeferred && d != kDispDeleted) {
      if (d == kDispInvalid)
        r->m_disposition = old == kRecDeleted ? kDispDeleted : kDispInvalid;
      else
        r->m_disposition = old == kRecDeleted ? kDispDeleted : 0;
    }
    for (auto& f : r->Fields()) {
      f->m_workMark = 0;
      if (!locked) f->SetChangeState(0);
    }
  }
}

// Reads records until the reader reports kRecordNotFound, which is the normal end. Within a
// record, kEndOfFields is the normal end and any other status stops the load. With
// kLoadGroupExceptions, holding must not be null.
Status CPsFile::ReadRecords(uint32_t flags, std::vector<std::unique_ptr<CPsRecord>>* holding) {
  Status s = 0;
  // The records of a file mostly carry as many fields as each other: each gets room for as many as
  // the one before, instead of its lists growing field by field.
  size_t fieldsBefore = 0;
  while (s == 0) {
    if ((s = CheckHandheldComm("CPsFile", __LINE__))) break;
    PsRecordHeader rh;
    if ((s = ReadPsRecordHeader(&m_io, &rh))) break;
    std::unique_ptr<CPsRecord> rec(new (std::nothrow) CPsRecord);
    if (!rec) return kOutOfMemory;
    rec->m_header = rh;
    if (!(flags & kLoadCheckOnly)) rec->ReserveFields(fieldsBefore);
    bool drop = false;
    PsFieldDesc d;
    while ((s = ReadPsField(&m_io, &d)) == 0) {
      // A check-only load still reads every field, so a damaged file is noticed, but stores none.
      if (!(flags & kLoadCheckOnly) && (s = rec->AddField(d, d.data))) return s;
      // The record is only noted for dropping here; its remaining fields must still be read to
      // reach the next record.
      if ((flags & kLoadDropPublic) && d.id == kFidFolderType && d.length == 4 && LoadLE32(d.data) == 1)
        drop = true;
    }
    if (s != kEndOfFields) break;
    s = 0;
    fieldsBefore = rec->Fields().size();
    if (drop) continue;
    rec->EvaluateAccess();
    PsExceptionLink link;
    rec->GetExceptionLink(&link);
    if (!(flags & kLoadGroupExceptions) || link.kind == 0) {
      s = flags & kLoadCheckOnly ? Status(0) : AddRecord(std::move(rec));
    } else if (link.kind == 4) {
      // The record of kind 4 closes a series: the held exceptions go in by date, then the closing
      // record. Read as 9 March, 2 March, closing record, they are stored as 2 March, 9 March,
      // closing record. Equal dates keep the order they were read in.
      std::stable_sort(holding->begin(), holding->end(),
                       [](auto& a, auto& b) { return CompareExceptionDates(*a, *b) < 0; });
      for (auto& held : *holding)
        if ((s = AddRecord(std::move(held)))) break;
      holding->clear();
      if (!s) s = AddRecord(std::move(rec));
    } else {
      try {
        holding->push_back(std::move(rec));
      } catch (const std::bad_alloc&) {
        return kOutOfMemory;
      }
    }
  }
  return s == kRecordNotFound ? Status(0) : s;
}

// Adds to the records already held and does not clear them first. After an error the records read
// so far stay in the file and are indexed.
Status CPsFile::Load(const std::string& path, uint32_t flags) {
  std::vector<std::unique_ptr<CPsRecord>> holding;
  m_io.Clear();
  Status s = OpenPsFileForRead(path, &m_io);
  if (s) {
    RebuildIndex();
    return s;  // the caller decides whether a missing file is a failure
  }
  PsFileHeader h;
  s = ReadPsFileHeader(&m_io, &h);
  if (!s && h.magic != kDataFileMagic && h.magic != kKeysFileMagic) s = kNotRecognized;
  if (!s) {
    // The header is taken over only once its magic is accepted, so a foreign file does not change
    // this one's type.
    m_fileHeader = h;
    s = ReadRecords(flags, &holding);
  }
  // The stream is closed after a failed read too, and the earlier error is the one reported.
  Status c = ClosePsFile(&m_io);
  if (!s) s = c;
  // Exceptions whose series never reached its end record are incomplete and left out.
  for (auto& held : holding) {
    std::string text;
    held->Describe(int32_t(m_fileHeader.type), &text, true);
    TraceMsg(("Dropped exception without series end: " + text).c_str(), 2);
  }
  RebuildIndex();
  if (s) TraceError(s, "CPsFile", __LINE__);
  return s;
}

Status CPsFile::WriteRecords(uint32_t flags) {
  const bool dateBook = m_fileHeader.type == uint32_t(TypeWord(DataKind::kDateBook));
  // Status and identity of the latest repeating record, for the exceptions that follow it. This
  // relies on exceptions standing behind their series in the list; a plain record in between ends
  // the series.
  int16_t remembered = 0;
  std::unique_ptr<CPsField> rememberedId;
  for (auto& rp : m_records) {
    CPsRecord& r = *rp;
    if (Status s = CheckHandheldComm("CPsFile", __LINE__)) return s;
    if (dateBook) {
      if (r.m_flags & kRecRepeating) {
        // Remembered before the filters below, so a repeating record that is itself skipped still
        // serves its exceptions.
        remembered = r.m_header.status;
        rememberedId.reset();
        if (CPsField* id = r.FindFieldBySearch(kFidIdentity)) {
          rememberedId.reset(new (std::nothrow) CPsField);
          if (!rememberedId) return kOutOfMemory;
          PsFieldDesc d = id->Desc();
          d.length = std::min(d.length, kMaxFieldData);
          if (Status s = rememberedId->SetValue(d, id->Data())) return s;
        }
      } else if (!(r.m_flags & kRecException)) {
        remembered = 0;
        rememberedId.reset();
      }
    }
    // An unchanged exception is written when its series has changed. With a status of 0 on the
    // exception and a non-zero one on its repeating record, remembered keeps it in the output.
    if ((flags & kSaveChangedOnly) && r.m_header.status == 0 && remembered == 0) continue;
    if (r.IsLocked() && (flags & (kSaveNoLocked | kSaveChangedOnly))) continue;
    if ((flags & kSaveNoDeleted) && r.m_disposition == kDispDeleted) continue;
    if ((flags & kSaveNoDeferred) && r.m_disposition == kDispDeferred) continue;

    if (Status s = PsFileWriteRecordHeader(&m_io, &r.m_header)) return s;
    // An exception without an identity field borrows the one of its series, which may not have
    // been written itself. Only the output gets it; the record in memory is unchanged.
    if ((r.m_flags & kRecException) && rememberedId && !r.FindFieldBySearch(kFidIdentity)) {
      if (Status s = PsFileWriteFieldChunk(&m_io, rememberedId->Desc(), rememberedId->Data())) return s;
    }
    const bool alarmFilter = flags & (kSaveNoAlarmFields | kSaveNoAlarmFieldsUnlessAdded);
    // With the unless-added flag, a record of status kRecAdded keeps its alarm fields. Given both
    // alarm flags, this exemption still applies.
    const bool keepAlarms = (flags & kSaveNoAlarmFieldsUnlessAdded) && r.m_header.status == kRecAdded;
    for (auto& f : r.Fields()) {
      int16_t id = f->Id();
      if (id == kFidKey && (flags & kSaveNoKeyField)) continue;
      if ((id == 2201 || id == 2202 || id == 2207) && alarmFilter && !keepAlarms) continue;
      // Fields with higher ids exist only in memory and are not saved.
      if (id > 10000) continue;
      PsFieldDesc d = f->Desc();
      d.length = std::min(d.length, kMaxFieldData);
      if (!d.data) d.length = 0;
      if (Status s = PsFileWriteFieldChunk(&m_io, d, d.data)) return s;
    }
    if (Status s = PsFileWriteEndRecord(&m_io)) return s;
  }
  return 0;
}

Status CPsFile::Save(const std::string& path, uint32_t flags) {
  m_io.Clear();
  Status s = PsFileOpenStream(path, &m_io);
  if (s) return TraceError(s, "CPsFile", __LINE__);
  s = PsFileWriteHeader(&m_io, &m_fileHeader);
  // With kSaveNoRecords the file still gets its header and end mark, so it is complete but empty.
  if (!s && !(flags & kSaveNoRecords)) s = WriteRecords(flags);
  if (!s) s = PsFileWriteEndFile(&m_io);
  Status c = ClosePsFile(&m_io);
  if (!s) s = c;
  if (s) TraceError(s, "CPsFile", __LINE__);
  return s;
}

// ---- Date Book texts ----

namespace {
// Trims spaces only; tabs and line ends count as text.
std::string TrimBlanksRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
std::string TrimBlanks(std::string text) {
  text = TrimBlanksRight(std::move(text));
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}
// The text before the first "(" (less trailing blanks) and the text up to the next ")".
std::pair<std::string, std::string> SplitDescription(const std::string& text) {
  // "Lunch  ( Bob )" gives "Lunch" and "Bob". Without a ")" the second part runs to the end of the
  // text, and whatever follows a ")" is dropped.
  const size_t open = text.find('(');
  if (open == std::string::npos) return {TrimBlanksRight(text), std::string()};
  const size_t close = text.find(')', open + 1);
  const std::string inside =
      text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  return {TrimBlanksRight(text.substr(0, open)), TrimBlanks(inside)};
}
}  // namespace

// Equal when both split parts agree, so "Lunch (Bob)" equals "Lunch (Bob) late", and "Lunch"
// equals "Lunch " with a trailing blank. Field matching for id 2003 is stricter in that last case.
bool CompareDescriptions(const std::string& a, const std::string& b) {
  return a == b || SplitDescription(a) == SplitDescription(b);
}

// Returns an order and not a truth value: 0 means the notes are equal apart from trailing spaces.
int CompareNotes(const std::string& a, const std::string& b) {
  return TrimBlanksRight(a).compare(TrimBlanksRight(b));
}

void DescribeDateBookFields(const CPsRecord& record, std::string* out) {
  if (!out) return;
  PsDate date;
  PsTime time;
  record.GetFieldDate(kFidDbStartDate, &date);
  if (!record.GetFieldTime(kFidDbStartTime, &time)) time.hour = 0;
  // Afternoon hours are shown on the 12-hour clock: 15:05 becomes 3:05pm, while 12 stays 12 and
  // takes pm.
  const int hour = time.hour > 12 ? time.hour - 12 : time.hour;
  char text[600];
  // The text is cut to the buffer, and as the description comes first, a very long one pushes out
  // the date and time.
  std::snprintf(text, sizeof text, "%s, %d/%d/%d, %0d:%02d%s", record.GetFieldText(kFidDbDescription).c_str(),
                date.month, date.day, date.year, hour, time.minute, time.hour >= 12 ? "pm" : "am");
  *out = text;
}

}  // namespace qm
