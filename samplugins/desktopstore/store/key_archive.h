// COLKeyArchive: what the store module knows of one mail-client folder between two HotSyncs. Every
// item is listed by its MAPI record key with its entry ID, display name and modification time; a
// scan of the folder compared with the archive written at the end of the last sync classifies each
// item as unchanged, added or changed, and each archived item that is gone as deleted. Archives
// live in "aklo" files (the CurrRef and ArchRef files of a folder state).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/key_archive_file.h"
#include "platform/classlib/object.h"
#include "platform/interfaces/sam_records.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/items/sam_items.h"

namespace qm {

// GetRecord takes the record requests of getRecordSAM (first, next, previous, last) and one more:
// the next added, changed or deleted record. It answers the record's kind.
constexpr int16_t kKeyNextToSend = 105;
constexpr int16_t kKindPlain = 1;
constexpr int16_t kKindChanged = 2;
constexpr int16_t kKindDeleted = 3;

// One item: its flags, modification time, record key, entry ID and display name.
using COLKeyRecord = KeyArchiveRecord;

// The item converters reach it as IItemKeyArchive.
class COLKeyArchive : public CObject, public IItemKeyArchive {
 public:
  // The time-zone name is the machine's when the archive is made.
  COLKeyArchive();
  // A copy walks from the same place as the original.
  COLKeyArchive(const COLKeyArchive& other);
  COLKeyArchive& operator=(const COLKeyArchive& other);

  void SetFolder(const std::string& folderId, uint32_t sideWord, uint32_t dataType);
  // Scans |folder| into this archive, classifying against |earlier| when given. E_FAIL when the
  // earlier archive belongs to another folder (nothing is touched) or on any failure of the scan.
  HRESULT Load(IMAPIFolder* folder, const COLKeyArchive* earlier);
  // Reads an archive file; every count and length is bounded by what the file holds.
  HRESULT LoadFrom(const std::string& path);
  // Corrects short-term entry IDs through |folder| (may be null), then replaces the file as a whole.
  // A correction that fails keeps its record and is logged; the result is the file's.
  HRESULT SaveTo(const std::string& path, IMAPIFolder* folder);
  // The kind handed out (0 none); *entryId is a MAPI buffer the caller frees, null on a miss.
  int16_t GetRecord(int16_t request, SBinary** entryId);
  int32_t GetProgress() const;
  HRESULT RemoveRecord(const SBinary* entryId) override;
  HRESULT UpdateRecord(IMAPIFolder* folder, const SBinary* entryId) override;
  HRESULT MarkRecordSent(const SBinary* recordKey, const SBinary* entryId) override;
  HRESULT RestrictFolder(const char* containerClass, IMAPITable* table);
  void MarkDeleted(const COLKeyArchive& earlier);
  void DropDeleted();

  // The file's bytes (header and records, deleted markers left out), and the reverse; a file that
  // is foreign, cut short or claims more than it holds gives false.
  std::string ToBytes() const;
  bool FromBytes(const std::string& bytes);

  // Test and benchmark access.
  void AddRecord(const COLKeyRecord& record) {
    m_records[record.recordKey] = record;
    m_total = int32_t(m_records.size());
  }
  const std::map<std::string, COLKeyRecord>& Records() const { return m_records; }
  void SetTimeZoneName(const std::string& name) { m_timeZoneName = name; }
  const std::string& TimeZoneName() const { return m_timeZoneName; }
  const std::string& FolderID() const { return m_folderId; }
  uint32_t SideWord() const { return m_sideWord; }
  uint32_t DataType() const { return m_dataType; }
  int32_t Total() const { return m_total; }
  int32_t Added() const { return m_added; }
  int32_t Changed() const { return m_changed; }
  int32_t Deleted() const { return m_deleted; }

  // Positions before the first record.
  void Rewind();

 private:
  // Takes the record at the position (advancing it); false at the end.
  bool Take(COLKeyRecord** record);
  // Classifies the rows of a scan against |earlier| (logging each added and changed one in row
  // order) and makes them the records, moving them out of |scanned|.
  void Absorb(std::vector<COLKeyRecord>* scanned, const COLKeyArchive* earlier, bool zoneDiffers);
  // Reads the four columns of one item, opened by entry ID through |folder|, into |record|.
  static HRESULT ReadItem(IMAPIFolder* folder, const SBinary* entryId, COLKeyRecord* record);

  int32_t m_total = 0;
  std::string m_timeZoneName;
  std::string m_folderId;
  uint32_t m_sideWord = 0;
  uint32_t m_dataType = 0;
  // Ordered by record key: the file and the hand-out order are the same on every run.
  std::map<std::string, COLKeyRecord> m_records;
  int32_t m_added = 0;
  int32_t m_changed = 0;
  int32_t m_deleted = 0;
  std::map<std::string, COLKeyRecord>::iterator m_position;
  int32_t m_handedOut = 0;
};

// The machine's standard zone name as the archives keep it (at most 128 bytes).
std::string KeyArchiveZoneName();

// The module-wide modification time of the record last handed out.
void SaveCurrentModStamp(uint32_t low, uint32_t high);
void ClearCurrentModStamp();
void GetCurrentModStamp(FILETIME* out);

}  // namespace qm
