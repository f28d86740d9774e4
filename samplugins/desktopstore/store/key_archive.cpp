/*
 * Keeps a map of one folder's items by record key, with entry IDs and modification times, and
 * finds out what changed since an earlier archive. Load scans the folder and flags records as
 * added, changed or deleted against that archive; GetRecord then hands them out through one shared
 * cursor and leaves each record's time stamp in the store module. SaveTo swaps short-term entry
 * IDs for fresh ones, drops deleted records and writes the file that LoadFrom reads back.
 * SetFolder has to come before a comparing Load, which refuses an earlier archive with a different
 * folder ID.
 */
#include "samplugins/desktopstore/store/key_archive.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/classlib/exceptions.h"
#include "platform/crt/win_timezone.h"
#include "platform/win32/win_files.h"
#include "samplugins/desktopstore/store/conduit_link.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_context.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {

constexpr size_t kZoneNameLimit = 128;
constexpr LONG kRowsPerRead = 32;

std::string HexOf(const SPropValue& value) {
  std::string text;
  EntryIDToHex(&text, &value.Value.bin);
  return text;
}

// The record of one row of the four columns; false without a record key or entry ID.
bool RecordFromRow(const SPropValue* props, ULONG count, COLKeyRecord* record) {
  // Tags are compared whole, type included. MAPI returns a column it could not read with the type
  // PT_ERROR, so such a column matches no branch and counts as missing.
  bool key = false, entry = false;
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& p = props[i];
    if (p.ulPropTag == PR_ENTRYID) {
      record->entryId = HexOf(p);
      entry = true;
    } else if (p.ulPropTag == PR_RECORD_KEY) {
      record->recordKey = HexOf(p);
      key = true;
    } else if (p.ulPropTag == PR_LAST_MODIFICATION_TIME) {
      record->modLow = p.Value.ft.dwLowDateTime;
      record->modHigh = p.Value.ft.dwHighDateTime;
    } else if (p.ulPropTag == PR_DISPLAY_NAME && p.Value.lpszA) {
      record->displayName = p.Value.lpszA;
    }
  }
  return key && entry;
}

SizedSPropTagArray<4> Columns() {
  return {4, {PR_ENTRYID, PR_RECORD_KEY, PR_LAST_MODIFICATION_TIME, PR_DISPLAY_NAME}};
}

void LogRecord(const char* heading, const COLKeyRecord& record) {
  TraceLog(heading);
  TraceLogRecID(record.recordKey.c_str(), record.entryId.c_str(), record.displayName.c_str());
}

}  // namespace

// The standard name is used even during daylight time, so the seasonal switch does not look like a
// new zone. That matters because Load treats a differing name as a change to each record it finds
// again.
std::string KeyArchiveZoneName() {
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  std::string name = ZoneNameText(zone.StandardName);
  if (name.size() > kZoneNameLimit) name.resize(kZoneNameLimit);
  return name;
}

void SaveCurrentModStamp(uint32_t low, uint32_t high) {
  auto& m = StoreModule();
  m.modStampKept = true;
  m.modStampLow = low;
  m.modStampHigh = high;
}

void ClearCurrentModStamp() {
  auto& m = StoreModule();
  m.modStampKept = false;
  m.modStampLow = m.modStampHigh = 0;
}

// Gives the stamp last saved, which GetRecord sets for each record it hands out; after a request
// that found nothing both halves are 0.
void GetCurrentModStamp(FILETIME* out) {
  if (!out) return;
  out->dwLowDateTime = StoreModule().modStampLow;
  out->dwHighDateTime = StoreModule().modStampHigh;
}

// m_records must stay declared before m_position, since members are initialised in declaration
// order and the cursor is taken from the map.
COLKeyArchive::COLKeyArchive() : m_timeZoneName(KeyArchiveZoneName()), m_position(m_records.end()) {}

COLKeyArchive::COLKeyArchive(const COLKeyArchive& other) : CObject() { *this = other; }

COLKeyArchive& COLKeyArchive::operator=(const COLKeyArchive& other) {
  if (this == &other) return *this;
  using Const = std::map<std::string, COLKeyRecord>::const_iterator;
  // An iterator belongs to its own map, so the cursor travels as a distance: one that stands on
  // the third record gives 2, and one at the end gives the record count.
  const auto at = std::distance(other.m_records.cbegin(), Const(other.m_position));
  m_total = other.m_total;
  m_timeZoneName = other.m_timeZoneName;
  m_folderId = other.m_folderId;
  m_sideWord = other.m_sideWord;
  m_dataType = other.m_dataType;
  m_records = other.m_records;
  m_added = other.m_added;
  m_changed = other.m_changed;
  m_deleted = other.m_deleted;
  // Has to follow the copy of m_records, which invalidates the iterators into the old contents.
  m_position = std::next(m_records.begin(), at);
  m_handedOut = other.m_handedOut;
  return *this;
}

void COLKeyArchive::SetFolder(const std::string& folderId, uint32_t sideWord, uint32_t dataType) {
  m_folderId = folderId;
  m_sideWord = sideWord;
  m_dataType = dataType;
}

void COLKeyArchive::Rewind() {
  m_position = m_records.begin();
  m_handedOut = 0;
}

// The pointer leads into the map itself, so changes through it alter the archive, and it is valid
// until that record is erased or the map is refilled.
bool COLKeyArchive::Take(COLKeyRecord** record) {
  if (m_position == m_records.end()) return false;
  *record = &m_position->second;
  ++m_position;
  ++m_handedOut;
  return true;
}

// Limits the table to the item class that belongs to the folder class. The match is by prefix, so
// "IPM.Contact.Custom" passes in a contact folder. A folder class not in the list gives E_FAIL
// with no restriction set; Load ignores the result and then scans all rows.
HRESULT COLKeyArchive::RestrictFolder(const char* containerClass, IMAPITable* table) {
  static const struct {
    const char* folderClass;
    const char* itemClass;
  } kClasses[] = {{"IPF.Appointment", "IPM.Appointment"},
                  {"IPF.Contact", "IPM.Contact"},
                  {"IPF.Task", "IPM.Task"},
                  {"IPF.StickyNote", "IPM.StickyNote"}};
  if (!containerClass || !table) return E_FAIL;
  for (const auto& c : kClasses) {
    if (std::string(containerClass) != c.folderClass) continue;
    SPropValue value{};
    value.ulPropTag = PR_MESSAGE_CLASS;
    value.Value.lpszA = const_cast<char*>(c.itemClass);
    SRestriction restriction{};
    restriction.rt = RES_CONTENT;
    restriction.res.resContent = {FL_PREFIX, PR_MESSAGE_CLASS, &value};
    const HRESULT hr = table->Restrict(&restriction, 0);
    if (FAILED(hr)) TraceLogFormat("COLKeyArchive :: RestrictFolder() failed w/ hr= 0x%08x\n", uint32_t(hr));
    return hr;
  }
  return E_FAIL;
}

HRESULT COLKeyArchive::Load(IMAPIFolder* folder, const COLKeyArchive* earlier) {
  if (earlier && earlier->m_folderId != m_folderId) return E_FAIL;
  if (!folder) return E_FAIL;
  const bool zoneDiffers = earlier && earlier->m_timeZoneName != m_timeZoneName;
  IMAPITable* table = nullptr;
  // With deferred errors a failure to open the table may only surface in a later call, which is
  // why the calls below are checked as well.
  if (FAILED(folder->GetContentsTable(MAPI_DEFERRED_ERRORS, &table)) || !table) return E_FAIL;
  // The rows are gathered first and classified afterwards in one ordered walk beside the earlier
  // archive, not looked up one by one; what is logged and kept is as if each row were classified
  // when it was read (a failed scan keeps and logs the rows read before it failed).
  std::vector<COLKeyRecord> scanned;
  // begun separates two kinds of failure: before it is set the old records stay, after it they are
  // replaced by the rows read so far. complete guards MarkDeleted, because after a partial scan
  // the unread items would look deleted.
  bool begun = false, complete = false;
  try {
    auto columns = Columns();
    ULONG rowCount = 0;
    if (FAILED(table->SetColumns(columns, 0)) || FAILED(table->GetRowCount(0, &rowCount))) throw E_FAIL;
    SizedSPropTagArray<1> classTag{1, {PR_CONTAINER_CLASS}};
    ULONG n = 0;
    SPropValue* cls = nullptr;
    if (SUCCEEDED(folder->GetProps(classTag, 0, &n, &cls)) && cls && n == 1 &&
        cls->ulPropTag == PR_CONTAINER_CLASS)
      RestrictFolder(cls->Value.lpszA, table);
    if (cls) MAPIFreeBuffer(cls);
    begun = true;
    scanned.reserve(rowCount);
    if (FAILED(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) throw E_FAIL;
    // Only an empty row set ends the scan, as QueryRows may return fewer rows than asked for
    // before the end. With 70 rows the reads could give 32, 32, 6 and 0.
    for (;;) {
      SRowSet* rows = nullptr;
      if (FAILED(table->QueryRows(kRowsPerRead, 0, &rows)) || !rows) throw E_FAIL;
      const ULONG got = rows->cRows;
      for (ULONG r = 0; r < got; ++r) {
        COLKeyRecord record;
        if (RecordFromRow(rows->aRow[r].lpProps, rows->aRow[r].cValues, &record))
          scanned.push_back(std::move(record));
      }
      FreeProws(rows);
      if (got == 0) break;
    }
    complete = true;
  } catch (HRESULT) {
  } catch (CException* e) {
    e->Delete();
  }
  HRESULT result = complete ? S_OK : E_FAIL;
  if (begun) {
    try {
      Absorb(&scanned, earlier, zoneDiffers);
      if (complete && earlier) MarkDeleted(*earlier);
    } catch (CException* e) {
      e->Delete();
      result = E_FAIL;
    }
  }
  table->Restrict(nullptr, 0);
  table->Release();
  // Counts the records marked deleted too, since GetRecord hands those out as well. The rewind is
  // needed because refilling the map leaves the old cursor invalid.
  m_total = int32_t(m_records.size());
  Rewind();
  return result;
}

void COLKeyArchive::Absorb(std::vector<COLKeyRecord>* scanned, const COLKeyArchive* earlier,
                           bool zoneDiffers) {
  m_records.clear();
  m_added = m_changed = m_deleted = 0;
  std::vector<COLKeyRecord>& rows = *scanned;
  // Row positions by record key; rows that share a key keep their row order.
  std::vector<uint32_t> order(rows.size());
  // Sorting positions and not the rows keeps the read order for the log below, and the stable sort
  // puts the last read of several equal keys at the end of their run.
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&rows](uint32_t a, uint32_t b) { return rows[a].recordKey < rows[b].recordKey; });
  if (earlier) {
    auto old = earlier->m_records.begin();
    const auto oldEnd = earlier->m_records.end();
    // With earlier keys A and C and scanned keys B and C, B stops the walk at C and is marked
    // added; C then matches and its times are compared. The walk does not step past a match, so a
    // second row with the same key is compared with the same old record.
    for (uint32_t i : order) {
      COLKeyRecord& record = rows[i];
      while (old != oldEnd && old->first < record.recordKey) ++old;
      if (old == oldEnd || old->first != record.recordKey) {
        record.flags = kKeyAdded;
      } else if (zoneDiffers || old->second.modLow != record.modLow ||
                 old->second.modHigh != record.modHigh) {
        record.flags = kKeyChanged;
      }
    }
    for (const COLKeyRecord& record : rows) {
      if (record.flags == kKeyAdded) {
        LogRecord("Record added:\n", record);
        ++m_added;
        // An added record counts as changed too: two new and three edited items give m_added 2 and
        // m_changed 5.
        ++m_changed;
      } else if (record.flags == kKeyChanged) {
        LogRecord("Record changed:\n", record);
        ++m_changed;
      }
    }
  }
  // In key order each insertion lands at the end; of rows sharing a key the last read stands.
  for (size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && rows[order[k + 1]].recordKey == rows[order[k]].recordKey) continue;
    COLKeyRecord& record = rows[order[k]];
    std::string key = record.recordKey;
    m_records.emplace_hint(m_records.end(), std::move(key), std::move(record));
  }
}

// Copies the missing records in, flagged as deleted, so that GetRecord can report the deletions;
// the earlier archive is not altered. With A, B and C earlier and A and C now, B is inserted just
// before C.
void COLKeyArchive::MarkDeleted(const COLKeyArchive& earlier) {
  // Both are ordered by key: one walk finds the earlier records this archive lacks.
  auto here = m_records.begin();
  for (const auto& [key, old] : earlier.m_records) {
    while (here != m_records.end() && here->first < key) ++here;
    if (here != m_records.end() && here->first == key) continue;
    COLKeyRecord gone = old;
    gone.flags = kKeyDeleted;
    LogRecord("Record Deleted:\n", gone);
    ++m_deleted;
    m_records.emplace_hint(here, key, std::move(gone));
  }
}

// The cursor may stand on an erased record, so the walk always starts again afterwards.
void COLKeyArchive::DropDeleted() {
  for (auto it = m_records.begin(); it != m_records.end();) {
    if (it->second.flags == kKeyDeleted) {
      LogRecord("Dropped from archive:\n", it->second);
      it = m_records.erase(it);
    } else {
      ++it;
    }
  }
  Rewind();
}

std::string COLKeyArchive::ToBytes() const {
  return KeyArchiveBytes({m_folderId, m_sideWord, m_dataType, m_timeZoneName}, m_records);
}

// Parses into locals first, so that bad input leaves the archive as it was. The stored zone name
// replaces this machine's, which lets a later Load that compares against this archive notice a
// change of zone.
bool COLKeyArchive::FromBytes(const std::string& bytes) {
  KeyArchiveHeader header;
  std::map<std::string, COLKeyRecord> records;
  if (!ParseKeyArchive(bytes, &header, &records)) return false;
  m_folderId = std::move(header.folderId);
  m_sideWord = header.sideWord;
  m_dataType = header.dataType;
  m_timeZoneName = std::move(header.timeZoneName);
  m_records = std::move(records);
  m_added = m_changed = m_deleted = 0;
  m_total = int32_t(m_records.size());
  Rewind();
  return true;
}

HRESULT COLKeyArchive::LoadFrom(const std::string& path) {
  TraceLog("COLKeyArchive::LoadFrom");
  TraceLog("\n\t" + path + "\n");
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return E_FAIL;
  TraceLog("COLKeyArchive::Loading\n");
  if (!FromBytes(bytes)) return E_FAIL;
  TraceLogFormat("\t%d records\n", uint32_t(m_records.size()));
  TraceLog("COLKeyArchive::Done\n");
  return S_OK;
}

HRESULT COLKeyArchive::ReadItem(IMAPIFolder* folder, const SBinary* entryId, COLKeyRecord* record) {
  ULONG type = 0;
  IUnknown* object = nullptr;
  HRESULT hr = folder->OpenEntry(entryId->cb, entryId->lpb, nullptr, MAPI_BEST_ACCESS, &type, &object);
  if (FAILED(hr)) return hr;
  if (!object) return E_FAIL;
  if (type != MAPI_MESSAGE) {
    object->Release();
    return MAPI_E_INVALID_ENTRYID;
  }
  // Valid because the type was checked above: with no interface named, OpenEntry returns the
  // standard one for the object, which is IMessage for a message.
  auto* message = static_cast<IMessage*>(object);
  auto columns = Columns();
  ULONG count = 0;
  SPropValue* props = nullptr;
  hr = message->GetProps(columns, 0, &count, &props);
  if (SUCCEEDED(hr) && !RecordFromRow(props, count, record)) hr = MAPI_E_NOT_FOUND;
  if (props) MAPIFreeBuffer(props);
  message->Release();
  // Turns success codes that carry a warning into S_OK; GetProps gives one when, for example, the
  // display name is missing, and RecordFromRow has already checked the columns that matter.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT COLKeyArchive::SaveTo(const std::string& path, IMAPIFolder* folder) {
  TraceLogApi("Starting COLKeyArchive::SaveTo");
  TraceLog("\t" + path + "\n");
  try {
    int32_t corrected = 0;
    for (auto& [key, record] : m_records) {
      if (!folder || record.flags == kKeyDeleted) continue;
      SBinary* entryId = nullptr;
      if (!EntryIDFromStr(&entryId, record.entryId.c_str()) || !entryId) continue;
      // The length is tested first so that the first byte of an empty ID is not read.
      if (entryId->cb == 0 || entryId->lpb[0] < 0x80) {  // a long-term id needs no correction
        MAPIFreeBuffer(entryId);
        continue;
      }
      COLKeyRecord fresh;
      const HRESULT hr = ReadItem(folder, entryId, &fresh);
      MAPIFreeBuffer(entryId);
      if (FAILED(hr)) {
        // The item is gone or unreadable: the record keeps its short-term id.
        TraceLogFormat("\tFAILED(%08lx)\n", uint32_t(hr));
        continue;
      }
      // Only the entry ID is taken over. The old modification time stays, so an edit made since
      // the scan still shows as a change at the next comparison.
      record.entryId = fresh.entryId;
      ++corrected;
      if (corrected == 1 || corrected % 100 == 0) TickleLoadingConduit(1);
    }
    if (corrected) {
      char line[96];
      std::snprintf(line, sizeof line, "COLKeyArchive::SaveTo corrected %ld Temp Keys", long(corrected));
      TraceLogApi(line);
    }
    // Deleted records must not reach the file, or the next Load would find them missing and report
    // them again. Corrections and drops are made in memory before the write, so they stand even if
    // it fails.
    DropDeleted();
    TraceLog("COLKeyArchive::Storing\n");
    TraceLogFormat("\t%d records\n", uint32_t(m_records.size()));
    const std::string bytes = ToBytes();
    // A whole new file or none: a write cut short must not lose the old mappings.
    if (!ReplaceFileAtomically(path, bytes)) return E_FAIL;
    TraceLog("COLKeyArchive::Done\n");
  } catch (CException* e) {
    e->Delete();
    return E_FAIL;
  }
  TraceLogApi("End COLKeyArchive::SaveTo");
  return S_OK;
}

// Moves the shared cursor and returns the kind of the record found, or 0 for none. *entryId starts
// as null and is filled only for a found record; the caller then owns the buffer, which SaveTo
// frees with MAPIFreeBuffer for its own call.
int16_t COLKeyArchive::GetRecord(int16_t request, SBinary** entryId) {
  if (entryId) *entryId = nullptr;
  COLKeyRecord* record = nullptr;
  int16_t kind = 0;
  switch (request) {
    case kRequestFirst:
      Rewind();
      if (Take(&record)) kind = kKindPlain;
      break;
    case kRequestNext:
      if (Take(&record)) kind = kKindPlain;
      break;
    case kRequestPrevious:
      // m_handedOut counts the record now held, so the one before it has index m_handedOut - 2.
      // After the third record that is 1: the second record is taken again and the count becomes
      // 2. On the first record nothing is found and the cursor stays.
      if (m_handedOut > 1) {
        const int32_t index = m_handedOut - 2;
        m_position = std::next(m_records.begin(), index);
        m_handedOut = index;
        if (Take(&record)) kind = kKindPlain;
      }
      break;
    case kRequestLast:
      if (!m_records.empty()) {
        m_position = std::prev(m_records.end());
        if (Take(&record)) kind = kKindPlain;
      }
      break;
    case kKeyNextToSend:
      // Goes on from the cursor without rewinding and passes over records that carry none of the
      // three flags.
      while (Take(&record)) {
        if (record->flags == kKeyAdded) kind = kKindPlain;
        if (record->flags == kKeyChanged) kind = kKindChanged;
        if (record->flags == kKeyDeleted) kind = kKindDeleted;
        if (kind) break;
      }
      break;
    default:
      // An unknown request moves the cursor to the end, so a following kRequestNext finds nothing.
      m_position = m_records.end();
      break;
  }
  if (!kind) {
    ClearCurrentModStamp();
    return 0;
  }
  if (entryId) EntryIDFromStr(entryId, record->entryId.c_str());
  SaveCurrentModStamp(record->modLow, record->modHigh);
  return kind;
}

int32_t COLKeyArchive::GetProgress() const {
  // The product is formed in 64 bits so that large counts do not overflow, and the fraction is
  // cut: 25 of 200 gives 12. An empty archive does not get here, so there is no division by zero.
  if (m_handedOut < m_total) return int32_t(int64_t(m_handedOut) * 100 / m_total);
  return m_handedOut > m_total ? 100 : 0;
}

// Searches record by record, as the map is ordered by record key and not by entry ID. The record
// is only flagged, which keeps the cursor valid; SaveTo drops it later.
HRESULT COLKeyArchive::RemoveRecord(const SBinary* entryId) {
  if (!entryId) return E_FAIL;
  std::string text;
  EntryIDToHex(&text, entryId);
  for (auto& [key, record] : m_records) {
    if (record.entryId != text) continue;
    record.flags = kKeyDeleted;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT COLKeyArchive::UpdateRecord(IMAPIFolder* folder, const SBinary* entryId) {
  if (!folder || !entryId) return E_FAIL;
  try {
    COLKeyRecord record;
    const HRESULT hr = ReadItem(folder, entryId, &record);
    if (FAILED(hr)) {
      TraceLogFormat("\tFAILED(%08lx)\n", uint32_t(hr));
      return hr;
    }
    // Replaces the whole record, its flag included, or adds a new one under its key; neither
    // invalidates the cursor.
    m_records[record.recordKey] = std::move(record);
    m_total = int32_t(m_records.size());
  } catch (CException* e) {
    e->Delete();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT COLKeyArchive::MarkRecordSent(const SBinary* recordKey, const SBinary* entryId) {
  if (!recordKey || !entryId) return E_FAIL;
  std::string key;
  EntryIDToHex(&key, recordKey);
  auto it = m_records.find(key);
  if (it == m_records.end()) return E_FAIL;
  // Only the entry ID changes; the flag and the modification time stay as they were.
  EntryIDToHex(&it->second.entryId, entryId);
  return S_OK;
}

}  // namespace qm
