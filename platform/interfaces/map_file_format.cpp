// The field-map file on the byte level and its lookups. Every chunk is read through a bounded
// reader: sizes and counts are checked against the storage they go to before any byte moves.
#include "platform/interfaces/map_file_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/interfaces/store_codes.h"
#include "platform/support/byte_io.h"
#include "platform/win32/win32.h"

namespace qm {

namespace {

// These numbers are stored in the file, and ReadMapFile picks its branch by them alone, so
// changing one makes existing files unreadable.
constexpr int16_t kMapChunkHeader = 1, kMapChunkStores = 2, kMapChunkRaw = 3, kMapChunkSource = 4,
                  kMapChunkTarget = 5, kMapChunkPairs = 6, kMapChunkOptions = 7, kMapChunkEnd = 99;

// Option values 0..29: the phone order of the desktop store (a second one for "Sch+").
constexpr uint32_t kDefaultOptionValues[] = {1301, 1311, 1356, 1321, 1602, 1386, 1376, 1341, 1306,
                                             1316, 1366, 1326, 1606, 1346, 1351, 1336, 1610, 0};
// The closing 0 is a terminator, not an option: InitOptions stops copying there, so a list needs
// it to keep the copy inside the array.
constexpr uint32_t kSchedPlusOptionValues[] = {1301, 1311, 1356, 1326, 1321, 1376, 1341, 1306, 1316,
                                               1602, 1386, 1366, 1606, 1346, 1351, 1336, 1610, 0};

// Writes the 16 bytes in front of each chunk: type, size, two 16-bit words and the tag. For types
// 4 to 6 `size` counts records, and the first 16-bit word is 1; for the other types it counts
// bytes.
void WriteChunkHeader(ByteWriter& w, uint32_t type, uint32_t size, const char* tag) {
  w.U32(type);
  w.U32(size);
  w.U16(type >= 4 && type <= 6 ? 1 : 0);
  w.U16(0);
  // The tag's characters, at most four, NUL-padded ("SRC" takes three and a NUL).
  char t[4] = {};
  std::memcpy(t, tag, strnlen(tag, sizeof t));
  w.Bytes(t, 4);
}

bool IsHandheldCode(uint32_t code) { return code == kHandheldPilot || code == kStorePest; }
bool IsDesktopCode(uint32_t code) { return code == kStoreOutlook || code == kStoreSchedPlus; }

}  // namespace

// The store code is the little-endian word at byte 20 of the descriptor; SideIndex and both
// store-kind lookups depend on it.
uint32_t MapStoreDesc::StoreCode() const { return LoadLE32(words.data() + 20); }
void MapStoreDesc::SetStoreCode(uint32_t code) { StoreLE32(words.data() + 20, code); }

// The length is bounded by the 128 bytes left after offset 44, so a name that fills the record
// without a NUL still ends at the record's edge.
std::string MapFieldDef::Name() const {
  const char* p = reinterpret_cast<const char*>(bytes.data() + 44);
  return std::string(p, strnlen(p, kMapFieldDefSize - 44));
}

// Clearing first zeroes the bytes between the field id and the name and also supplies the name's
// NUL. At most 172 - 45 = 127 characters are copied, so the last byte stays 0; longer names are
// cut.
void MapFieldDef::Set(uint16_t key1, uint16_t key2, int16_t fieldId, const std::string& name) {
  bytes.fill(0);
  StoreLE16(bytes.data(), key1);
  StoreLE16(bytes.data() + 2, key2);
  StoreLE16(bytes.data() + 4, uint16_t(fieldId));
  std::memcpy(bytes.data() + 44, name.data(), std::min(name.size(), kMapFieldDefSize - 45));
}

CMapFileFormat::CMapFileFormat() {
  InitHeader();
  InitOptions(0);
}

void CMapFileFormat::InitHeader() {
  m_magic = kMapFileMagic;
  m_version = kMapFileVersion;
  m_build = 172;
  m_headerText.fill(0);
  // The text has 15 characters and the array 16, so the last byte keeps the NUL from the fill.
  std::memcpy(m_headerText.data(), "Morlith MapFile", 15);
  m_written.fill(0);
}

// Resets all option words, so a caller must set its own options after this call, not before.
void CMapFileFormat::InitOptions(uint32_t desktopStoreCode) {
  m_options.fill(0);
  m_options[0] = 1;
  m_options[3] = 1;
  m_options[kMapOptSecondCalendar] = desktopStoreCode == kStoreSchedPlus ? 1 : 0;
  m_options[14] = 1;
  for (int i = 0; i < 4; ++i) m_options[size_t(kMapOptSpecialField + i)] = uint32_t(1051 + i);
  const uint32_t* values =
      desktopStoreCode == kStoreSchedPlus ? kSchedPlusOptionValues : kDefaultOptionValues;
  // Both lists hold 17 values, which land in words 20 to 36; words 37 to 49 keep the 0 from the
  // fill. GetOption(0) then gives 1301.
  for (size_t i = 0; i < 30 && values[i]; ++i) m_options[kMapOptFirstValue + i] = values[i];
  m_options[kMapOptRangeLimited] = 0;
  m_options[kMapOptDaysBefore] = 30;
  m_options[kMapOptDaysAfter] = 90;
  m_options[59] = 0x01000005;
  m_options[65] = 3014;
}

// Builds the complete file image in memory and touches the disk only in the last step. The time
// stamp in m_written is replaced before that, so it changes even when the write fails.
Status CMapFileFormat::WriteMapFile(const std::string& path) {
  if (path.empty()) return kNoFieldMap;
  SYSTEMTIME now;
  GetLocalTime(&now);
  m_written = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};

  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  WriteChunkHeader(w, kMapChunkHeader, kMapHeaderSize, "KRID");
  w.U32(m_magic);
  w.U32(m_version);
  w.U32(m_build);
  w.Bytes(m_headerText.data(), m_headerText.size());
  for (uint16_t v : m_written) w.U16(v);

  // The two empty entries stand where the store paths would be. The reader expects all five texts
  // in this order, and so reading a file written here leaves both paths empty.
  const std::string texts[5] = {"", m_stores[0].name, "", m_stores[1].name, m_description};
  uint32_t textBytes = 0;
  for (const std::string& t : texts) textBytes += uint32_t(t.size() + 1);
  // The fixed part of 108 bytes is two descriptors of 44 plus five 4-byte lengths. With the names
  // "AB" and "C" and no description the texts take 1 + 3 + 1 + 2 + 1 = 8 bytes, giving a size of
  // 116.
  WriteChunkHeader(w, kMapChunkStores, uint32_t(kMapStoreBlockSize) + textBytes, "MOBJ");
  for (const MapStoreDesc& store : m_stores) {
    // Works on a copy so that clearing bytes 36 to 43 leaves the object itself unchanged.
    std::array<uint8_t, kMapStoreDescSize> words = store.words;
    std::memset(words.data() + 36, 0, 8);  // references to the object's texts: no meaning on disk
    w.Bytes(words.data(), words.size());
  }
  // The lengths exclude the NUL, while the text bytes that follow include it; the reader relies on
  // both.
  for (const std::string& t : texts) w.U32(uint32_t(t.size()));
  for (const std::string& t : texts) w.Bytes(t.c_str(), t.size() + 1);

  WriteChunkHeader(w, kMapChunkRaw, uint32_t(kMapRawBlockSize), "MWRL");
  w.Bytes(m_raw.data(), m_raw.size());

  for (int side = 0; side < 2; ++side) {
    const auto& slots = side == 0 ? m_source : m_target;
    size_t used = 0;
    // Ends up one past the last filled slot. Empty slots before it are written too, so every
    // definition keeps its index: with slots 0 and 2 filled, three records go out.
    for (size_t i = 0; i < kMapSlots; ++i)
      if (!slots[i].IsEmpty()) used = i + 1;
    WriteChunkHeader(w, side == 0 ? kMapChunkSource : kMapChunkTarget, uint32_t(used),
                     side == 0 ? "SRC" : "TGT");
    for (size_t i = 0; i < used; ++i) w.Bytes(slots[i].bytes.data(), kMapFieldDefSize);
  }

  // Unlike the slots, unused pairs are dropped and the rest move together, so a pair's index may
  // differ after reading. Their order stays, which matters because the lookups take the first
  // match.
  uint32_t pairCount = 0;
  for (const MapPair& pair : m_pairs) pairCount += pair.IsUsed() ? 1 : 0;
  WriteChunkHeader(w, kMapChunkPairs, pairCount, "MAP");
  for (const MapPair& pair : m_pairs) {
    if (!pair.IsUsed()) continue;
    for (uint16_t v : {pair.sourceKey1, pair.sourceKey2, pair.targetKey1, pair.targetKey2, pair.word})
      w.U16(v);
  }

  WriteChunkHeader(w, kMapChunkOptions, uint32_t(kMapOptionWords * 4), "MOPT");
  for (uint32_t v : m_options) w.U32(v);
  WriteChunkHeader(w, kMapChunkEnd, 0, "END");

  if (!ReplaceFileAtomically(path, std::string(bytes.begin(), bytes.end()))) {
    // The fallback keeps a failed replacement from returning zero when LastFileError has nothing
    // to report.
    const Status status = LastFileError();
    return status ? status : kIoError;
  }
  return kOk;
}

// Reads chunks in whatever order they come until the end chunk. Nothing is reset beforehand:
// members whose chunk is not in the file keep their earlier values.
Status CMapFileFormat::ReadMapFile(const std::string& path) {
  if (path.empty()) return kNoFieldMap;
  std::string file;
  if (GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) return kMapFileNotFound;
  if (!ReadWholeFile(path, &file)) {
    const Status status = LastFileError();
    return status ? status : kIoError;
  }
  ByteReader r(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  Status status = kOk;
  for (bool done = false; !done && status == kOk;) {
    // A file that stops without an end chunk fails here, since a further 16-byte header is always
    // expected.
    if (r.remaining() < 16) {
      status = kMapFileBadElement;
      break;
    }
    const uint32_t type = r.U32();
    const uint32_t size = r.U32();
    // Skips the two 16-bit words and the tag; the tag is not checked.
    r.Skip(8);
    switch (type) {
      case kMapChunkHeader: {
        if (size > kMapHeaderSize) {
          status = kMapFileBadRecord;
          break;
        }
        uint8_t raw[kMapHeaderSize] = {};
        // A header shorter than 40 bytes is accepted if it holds the magic, and the missing fields
        // read as 0 from the cleared buffer. The members are assigned only after the magic
        // matches.
        if (!r.Bytes(raw, size) || size < 4 || LoadLE32(raw) != kMapFileMagic) {
          status = kMapFileBadHeader;
          break;
        }
        ByteReader h(raw, sizeof raw);
        m_magic = h.U32();
        m_version = h.U32();
        m_build = h.U32();
        h.Bytes(m_headerText.data(), m_headerText.size());
        for (uint16_t& v : m_written) v = h.U16();
        break;
      }
      case kMapChunkStores: {
        // The lower bound also keeps the subtraction that yields `left` from wrapping below zero.
        if (size < kMapStoreBlockSize || r.remaining() < size) {
          status = kMapFileBadRecord;
          break;
        }
        for (MapStoreDesc& store : m_stores) {
          r.Bytes(store.words.data(), kMapStoreDescSize);
          std::memset(store.words.data() + 36, 0, 8);
        }
        uint32_t lengths[5];
        for (uint32_t& n : lengths) n = r.U32();
        std::string texts[5];
        size_t left = size - kMapStoreBlockSize;
        for (int i = 0; i < 5 && status == kOk; ++i) {
          // Each text with its NUL must lie inside the chunk.
          if (size_t(lengths[i]) + 1 > left) {
            status = kMapFileBadRecord;
            break;
          }
          texts[i].resize(lengths[i]);
          r.Bytes(texts[i].data(), lengths[i]);
          if (r.U8() != 0) status = kMapFileBadRecord;
          left -= size_t(lengths[i]) + 1;
        }
        // Leaves only the switch; the loop condition then ends the read. Paths, names and
        // description are assigned only when all five texts are sound, though the descriptors have
        // been replaced by then.
        if (status != kOk) break;
        // Passes over surplus bytes after the last text so that the next header is read from the
        // right place.
        r.Skip(left);
        m_stores[0].path = texts[0];
        m_stores[0].name = texts[1];
        m_stores[1].path = texts[2];
        m_stores[1].name = texts[3];
        m_description = texts[4];
        break;
      }
      case kMapChunkRaw:
        if (size > kMapRawBlockSize || !r.Bytes(m_raw.data(), size)) status = kMapFileBadRecord;
        break;
      case kMapChunkSource:
      case kMapChunkTarget: {
        auto& slots = type == kMapChunkSource ? m_source : m_target;
        // Cleared before the size check, so a shorter list leaves no old definitions behind and an
        // oversized count leaves the side empty.
        for (MapFieldDef& slot : slots) slot.bytes.fill(0);
        if (size > kMapSlots) {
          status = kMapFileBadRecord;
          break;
        }
        for (uint32_t i = 0; i < size && status == kOk; ++i)
          if (!r.Bytes(slots[i].bytes.data(), kMapFieldDefSize)) status = kMapFileBadRecord;
        if (status == kOk) (type == kMapChunkSource ? m_sourceLoaded : m_targetLoaded) = true;
        break;
      }
      case kMapChunkPairs:
        for (MapPair& pair : m_pairs) pair = MapPair{};
        if (size > kMapSlots) {
          status = kMapFileBadRecord;
          break;
        }
        for (uint32_t i = 0; i < size && status == kOk; ++i) {
          if (r.remaining() < kMapPairSize) {
            status = kMapFileBadRecord;
            break;
          }
          MapPair& pair = m_pairs[i];
          pair.sourceKey1 = r.U16();
          pair.sourceKey2 = r.U16();
          pair.targetKey1 = r.U16();
          pair.targetKey2 = r.U16();
          pair.word = r.U16();
        }
        break;
      case kMapChunkOptions: {
        if (size > kMapOptionWords * 4 || r.remaining() < size) {
          status = kMapFileBadRecord;
          break;
        }
        uint8_t raw[kMapOptionWords * 4] = {};
        r.Bytes(raw, size);
        // Only whole words are stored: a size of 10 sets words 0 and 1, and the later options keep
        // their values.
        for (size_t i = 0; i < size / 4; ++i) m_options[i] = LoadLE32(raw + 4 * i);
        break;
      }
      case kMapChunkEnd:
        done = true;
        break;
      default:
        status = kMapFileBadElement;
        break;
    }
  }
  return status;
}

// Turns 0 or 1 into a store code first, then looks for its position. If the handheld is in
// m_stores[0] and the desktop store in m_stores[1], side 0 yields index 1, the target. With equal
// codes the first store wins.
int CMapFileFormat::SideIndex(uint32_t side) const {
  if (side == 0)
    side = GetDesktopStoreKind();
  else if (side == 1)
    side = GetHandheldStoreKind();
  if (side == m_stores[0].StoreCode()) return 0;
  if (side == m_stores[1].StoreCode()) return 1;
  return -1;
}

// Works by exclusion, so an unrecognised code still counts as the desktop store when the other one
// is a handheld. If neither code is recognised, the first is returned, as in GetHandheldStoreKind.
uint32_t CMapFileFormat::GetDesktopStoreKind() const {
  const uint32_t first = m_stores[0].StoreCode(), second = m_stores[1].StoreCode();
  if (IsHandheldCode(first)) return second;
  if (IsHandheldCode(second) || IsDesktopCode(first)) return first;
  if (IsDesktopCode(second)) return second;
  return first;
}

uint32_t CMapFileFormat::GetHandheldStoreKind() const {
  const uint32_t first = m_stores[0].StoreCode(), second = m_stores[1].StoreCode();
  if (IsDesktopCode(first)) return second;
  if (IsDesktopCode(second) || IsHandheldCode(first)) return first;
  if (IsHandheldCode(second)) return second;
  return first;
}

namespace {
int FindSlot(const std::array<MapFieldDef, kMapSlots>& slots, uint16_t key1, uint16_t key2) {
  for (size_t i = 0; i < kMapSlots; ++i)
    if (slots[i].Key1() == key1 && slots[i].Key2() == key2) return int(i);
  return -1;
}
int FindField(const std::array<MapFieldDef, kMapSlots>& slots, int16_t fieldId) {
  // Empty slots carry field id 0, so a search for 0 would otherwise find one of them.
  if (fieldId == 0) return -1;
  for (size_t i = 0; i < kMapSlots; ++i)
    if (slots[i].FieldId() == fieldId) return int(i);
  return -1;
}
}  // namespace

int CMapFileFormat::FindSourceSlot(uint16_t key1, uint16_t key2) const {
  return FindSlot(m_source, key1, key2);
}
int CMapFileFormat::FindTargetSlot(uint16_t key1, uint16_t key2) const {
  return FindSlot(m_target, key1, key2);
}
int CMapFileFormat::FindSourceField(int16_t fieldId) const { return FindField(m_source, fieldId); }
int CMapFileFormat::FindTargetField(int16_t fieldId) const { return FindField(m_target, fieldId); }

std::string CMapFileFormat::GetFieldName(uint32_t side, int16_t fieldId) const {
  const int index = SideIndex(side);
  if (index < 0) return std::string();
  const auto& slots = index == 0 ? m_source : m_target;
  const int slot = FindField(slots, fieldId);
  return slot < 0 ? std::string() : slots[size_t(slot)].Name();
}

// The first matching pair wins. Without a match the out parameters are left untouched, so the
// caller must rely on the result.
bool CMapFileFormat::MapSourceToTarget(uint16_t key1, uint16_t key2, uint16_t* out1, uint16_t* out2) const {
  for (const MapPair& pair : m_pairs) {
    if (pair.IsUsed() && pair.sourceKey1 == key1 && pair.sourceKey2 == key2) {
      *out1 = pair.targetKey1;
      *out2 = pair.targetKey2;
      return true;
    }
  }
  return false;
}

// If several source keys share one target, this returns the first of them, so mapping there and
// back need not give the starting key.
bool CMapFileFormat::MapTargetToSource(uint16_t key1, uint16_t key2, uint16_t* out1, uint16_t* out2) const {
  for (const MapPair& pair : m_pairs) {
    if (pair.IsUsed() && pair.targetKey1 == key1 && pair.targetKey2 == key2) {
      *out1 = pair.sourceKey1;
      *out2 = pair.sourceKey2;
      return true;
    }
  }
  return false;
}

// Goes from field id to slot, from the slot's keys through the pairs to the other side's keys, and
// from those to that side's slot. For example, a source field 7 with keys (1, 2), a pair to (3, 4)
// and a target slot (3, 4) with id 9 give 9. A break anywhere gives 0, which IsFieldMapped reads
// as not mapped.
int16_t CMapFileFormat::TranslateField(uint32_t side, int16_t fieldId) const {
  const int index = SideIndex(side);
  if (index < 0) return 0;
  const auto& from = index == 0 ? m_source : m_target;
  const auto& to = index == 0 ? m_target : m_source;
  const int slot = FindField(from, fieldId);
  if (slot < 0) return 0;
  uint16_t k1 = 0, k2 = 0;
  const MapFieldDef& def = from[size_t(slot)];
  const bool mapped = index == 0 ? MapSourceToTarget(def.Key1(), def.Key2(), &k1, &k2)
                                 : MapTargetToSource(def.Key1(), def.Key2(), &k1, &k2);
  if (!mapped) return 0;
  const int other = FindSlot(to, k1, k2);
  return other < 0 ? 0 : to[size_t(other)].FieldId();
}

// An index out of range gives 0, the same as an option stored as 0.
int32_t CMapFileFormat::GetOption(int i) const {
  return i >= 0 && i < 30 ? int32_t(m_options[size_t(kMapOptFirstValue + i)]) : 0;
}

// Counts from 1, unlike GetOption: 1 reads word 15 and 4 reads word 18, which default to 1051 and
// 1054.
int32_t CMapFileFormat::GetSpecialFieldId(int i) const {
  return i >= 1 && i <= 4 ? int32_t(m_options[size_t(kMapOptSpecialField + i - 1)]) : 0;
}

}  // namespace qm
