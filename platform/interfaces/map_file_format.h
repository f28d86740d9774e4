// The field-map file ("pmzd", "Morlith MapFile") on plain types: the two store descriptors, up to
// 256 field definitions per side, up to 256 map pairs and the options block; its reader and writer
// and the lookups through slots and pairs. The translation manager writes these files and the
// product reads them; the sync date range the product computes from the options is the
// foundation's (CPsMapFile). The meaning of most option words and of the raw "MWRL" block belongs
// to the translation layer; they are carried unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/interfaces/sam_status.h"

namespace qm {

constexpr uint32_t kMapFileMagic = 0x647A6D70;  // the bytes "pmzd"
constexpr uint32_t kMapFileVersion = 3;
constexpr size_t kMapSlots = 256;
constexpr size_t kMapHeaderSize = 40;
constexpr size_t kMapStoreDescSize = 44;  // of the 52 in memory
constexpr size_t kMapStoreBlockSize = 108;
constexpr size_t kMapRawBlockSize = 2170;
constexpr size_t kMapFieldDefSize = 172;
constexpr size_t kMapPairSize = 10;
constexpr size_t kMapOptionWords = 104;

// Option words with a meaning the product knows.
constexpr int kMapOptCategories = 0;      // 0: categories are not synchronised
constexpr int kMapOptPrivateRecords = 2;  // 1: private records are not synchronised
constexpr int kMapOptSecondCalendar = 9;
constexpr int kMapOptSpecialField = 15;  // 15..18: special field ids 1..4
constexpr int kMapOptFirstValue = 20;    // 20..49: option values 0..29
constexpr int kMapOptRangeLimited = 56;
constexpr int kMapOptDaysBefore = 57;
constexpr int kMapOptDaysAfter = 58;
constexpr int kMapOptSkipCompleted = 64;  // 1: completed tasks are not sent to the handheld

struct MapStoreDesc {
  std::array<uint8_t, kMapStoreDescSize> words{};  // the pointer words at 36 and 40 stay 0
  std::string path;                                // not saved: the file holds an empty text
  std::string name;
  uint32_t StoreCode() const;
  void SetStoreCode(uint32_t code);
};

// A field definition of one side (the SAM interface's 172-byte record).
struct MapFieldDef {
  std::array<uint8_t, kMapFieldDefSize> bytes{};
  uint16_t Key1() const { return uint16_t(bytes[0] | bytes[1] << 8); }
  uint16_t Key2() const { return uint16_t(bytes[2] | bytes[3] << 8); }
  int16_t FieldId() const { return int16_t(bytes[4] | bytes[5] << 8); }
  std::string Name() const;  // at offset 44, NUL-terminated
  void Set(uint16_t key1, uint16_t key2, int16_t fieldId, const std::string& name);
  bool IsEmpty() const { return Key1() == 0 && Key2() == 0 && FieldId() == 0; }
};

struct MapPair {
  uint16_t sourceKey1 = 0, sourceKey2 = 0, targetKey1 = 0, targetKey2 = 0, word = 0;
  bool IsUsed() const { return sourceKey1 || sourceKey2 || targetKey1 || targetKey2; }
};

class CMapFileFormat {
 public:
  CMapFileFormat();

  void InitHeader();
  // Default options for a desktop store code.
  void InitOptions(uint32_t desktopStoreCode);

  // 602 without a path. The file is written whole (temporary file, then renamed over the old).
  Status WriteMapFile(const std::string& path);
  // 602 without a path, 611 when absent, 612 bad header, 613 bad chunk, 614 short or oversized
  // chunk. What was read before a failure stays.
  Status ReadMapFile(const std::string& path);

  uint32_t GetDesktopStoreKind() const;
  uint32_t GetHandheldStoreKind() const;
  // Slot index of that side, or -1.
  int FindSourceSlot(uint16_t key1, uint16_t key2) const;
  int FindTargetSlot(uint16_t key1, uint16_t key2) const;
  int FindSourceField(int16_t fieldId) const;
  int FindTargetField(int16_t fieldId) const;
  // `side`: a store code, or 0 for the desktop and 1 for the handheld side.
  std::string GetFieldName(uint32_t side, int16_t fieldId) const;
  void GetFieldName(std::string* out, uint32_t side, int16_t fieldId) const {
    *out = GetFieldName(side, fieldId);
  }
  bool MapSourceToTarget(uint16_t key1, uint16_t key2, uint16_t* out1, uint16_t* out2) const;
  bool MapTargetToSource(uint16_t key1, uint16_t key2, uint16_t* out1, uint16_t* out2) const;
  int16_t TranslateField(uint32_t side, int16_t fieldId) const;
  bool IsFieldMapped(uint32_t side, int16_t fieldId) const { return TranslateField(side, fieldId) != 0; }
  int32_t GetOption(int i) const;
  int32_t GetSpecialFieldId(int i) const;  // 1..4
  uint32_t OptionWord(int i) const { return i >= 0 && i < int(kMapOptionWords) ? m_options[size_t(i)] : 0; }
  void SetOptionWord(int i, uint32_t value) {
    if (i >= 0 && i < int(kMapOptionWords)) m_options[size_t(i)] = value;
  }

  // Header.
  uint32_t m_magic = kMapFileMagic;
  uint32_t m_version = kMapFileVersion;
  uint32_t m_build = 172;
  std::array<char, 16> m_headerText{};
  std::array<uint16_t, 6> m_written{};  // year, month, day, hour, minute, second

  MapStoreDesc m_stores[2];
  std::string m_description;
  std::array<uint8_t, kMapRawBlockSize> m_raw{};
  std::array<MapFieldDef, kMapSlots> m_source{};
  std::array<MapFieldDef, kMapSlots> m_target{};
  bool m_sourceLoaded = false;
  bool m_targetLoaded = false;
  std::array<MapPair, kMapSlots> m_pairs{};
  std::array<uint32_t, kMapOptionWords> m_options{};

 private:
  int SideIndex(uint32_t side) const;  // 0 source, 1 target, -1 none
};

}  // namespace qm
