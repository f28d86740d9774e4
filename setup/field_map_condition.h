// How far a user's field maps depart from the standard ones, judged while the product is installed
// over an earlier version, and the saved copy of every map (by map version) beside a readable dump
// of it. The map file itself is the foundation's CPsMapFile; the dump goes through CPsReportFile.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/map_file.h"

namespace qm::setterly {

// Map condition flags.
constexpr uint32_t kMapDefault = 0x1;
constexpr uint32_t kMapValid = 0x10;
constexpr uint32_t kMapNeedsUpgrade = 0x100;
constexpr uint32_t kMapUpgradable = 0x1000;
constexpr uint32_t kMapNonStandard = 0x10000;
constexpr uint32_t kMapPilot = 0x1000000;

// The field type's name in the dump ("Unknown" for an id not in the table).
const char* FieldTypeName(int32_t fieldType);
size_t FieldTypeNameCount();
// Whether a handheld field of one type may be mapped to a desktop field of the other (0: none).
bool IsAllowedPair(int32_t handheldType, int32_t desktopType);
// A slot the earlier map version could not carry.
bool IsOutOfBounds(const MapFieldDef& slot);
// Names of a four-character store kind and of a data kind.
const char* SourceFormatName(uint32_t storeCode);
const char* DataKindName(uint32_t dataKind);
// The data kind word of a store descriptor.
uint32_t StoreDataKind(const MapStoreDesc& store);

// The flags of a loaded map, and the condition level (0 .. 3) of a set of flags.
uint32_t MapConditionFlags(const CPsMapFile& map);
int32_t ConditionLevel(uint32_t flags);
// The flags of the map file at `path` (0 when it cannot be read) and its header version.
uint32_t GetMapConditionFlags(const std::string& path, uint32_t* headerVersion);

// Keeps a copy of the map under "<program folder>\SavedMaps\V<version>\" and dumps the copy.
void SaveFieldMapVersion(const std::string& path);
// Writes the dump of a loaded map to `path` + ".TXT"; the report writer's status.
int32_t DumpFieldMap(const CPsMapFile& map, const std::string& path);

// The worst level over the current user's four maps, after saving a copy of each.
int32_t GetFieldMapCondition();

}  // namespace qm::setterly
