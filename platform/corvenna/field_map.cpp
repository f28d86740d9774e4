// Field definitions from the SAMs, the default map by equal field codes, the map file and the
// conversion of values between mapped fields of different data types.
#include "platform/corvenna/field_map.h"

#include <cstring>
#include <memory>

#include "platform/corvenna/options_dialog.h"

namespace qm::corvenna {
namespace {

// The single current map, recognised by its key. Pointers from CurrentFieldMap lead into it and
// die when GetFieldMap or ForgetFieldMap resets it.
std::unique_ptr<FieldMap> g_map;
// Tells CollectDef where to put definitions, since the callback receives nothing but the
// definition. It is set only around the map request, so two reads must not overlap.
std::vector<faeFieldDef>* g_collecting = nullptr;

// Stores a copy, so the SAM may reuse its record after each call.
Status CollectDef(faeFieldDef* def) {
  if (def && g_collecting) g_collecting->push_back(*def);
  return kOk;
}

std::string Text(const char* text) { return text ? text : ""; }

// Identifies a map by both sides and the map file. A side of kind 3, type 1 and path "a.x" adds
// "3|1|a.x|", so a change to one of these forces a new read. Both sides must be non-null.
std::string KeyOf(const TmFieldMapDef* record) {
  auto side = [](const fileObject* f) {
    return std::to_string(f->samKind) + "|" + std::to_string(f->dataType) + "|" + Text(f->path) + "|";
  };
  return side(record->source) + side(record->target) + Text(record->mapFileName);
}

// Asks one side's SAM for its field definitions: initialise for mapping, open for mapping, the
// map information, close (when the file was opened) and terminate; aborted on a failure.
Status ReadFieldDefs(fileObject* file, bool isSource, std::vector<faeFieldDef>* out) {
  SamConnection* connection = FindConnection(file->connection);
  SamModule* sam = connection ? connection->sam : nullptr;
  if (!sam) {
    // Without a live connection the format code picks the SAM, or the SAM kind when that code is
    // 0.
    Status status = FindSam(file->formatCode ? file->formatCode : file->samKind, &sam);
    if (status) return status;
  }
  samINSTDef local;
  local.formatCode = sam->kind;
  samINSTDef* instance = connection ? connection->instance.get() : &local;
  auto init = Entry<SamInitialize>(*sam, "INITIALIZESAM");
  auto open = Entry<SamOpenForMap>(*sam, "OPENFILEMAPSAM");
  auto getMap = Entry<SamGetMapInfo>(*sam, "GETMAPINFOSAM");
  auto close = Entry<SamFileHandle>(*sam, "CLOSEFILESAM");
  auto terminate = Entry<SamPlain>(*sam, "TERMINATESAM");
  auto abort = Entry<SamPlain>(*sam, "ABORTSAM");
  // Checked before the first call, so a SAM lacking one entry point is never initialised and then
  // left without terminate or abort.
  if (!init || !open || !getMap || !close || !terminate || !abort) return kEntryPointNotFound;
  // A handheld-side target may not exist yet: it is described from its data type alone.
  int16_t access = (sam->kind == kPilotFormat && !isSource) ? kSamWrite : kSamRead;
  Status status = init(instance, file, kSamFieldMapMode, access);
  if (status == kOk) status = open(instance, file);
  if (status == kOk) {
    mapInfoDef info{};
    g_collecting = out;
    status = getMap(instance, &CollectDef, &info);
    // Cleared before the status is looked at, so a late callback cannot write into a vector that
    // may be gone.
    g_collecting = nullptr;
  }
  // Only a side opened for reading is closed. A failed close also leads to the abort below, which
  // then takes the place of terminate.
  if (status == kOk && access == kSamRead) status = close(instance, file, nullptr);
  if (status != kOk) {
    LogLine(std::to_string(status) + " step=describing the fields of " + sam->fileName);
    abort(instance);
    return status;
  }
  return terminate(instance);
}

// Clears the slots first so that a shorter list leaves nothing of a longer one behind. Definitions
// beyond kMapSlots are dropped, and each slot takes the leading kMapFieldDefSize bytes as they lie
// in memory.
void FillSlots(std::array<MapFieldDef, kMapSlots>* slots, const std::vector<faeFieldDef>& defs) {
  for (MapFieldDef& slot : *slots) slot = MapFieldDef{};
  for (size_t i = 0; i < defs.size() && i < kMapSlots; ++i)
    std::memcpy((*slots)[i].bytes.data(), &defs[i], kMapFieldDefSize);
}

// Writes the current sides and pairs into the map file object, in the file's own orientation.
void StoreInFile(FieldMap* map, const TmFieldMapDef* record) {
  CMapFileFormat& file = map->file;
  const std::vector<faeFieldDef>& first = map->reversed ? map->targetDefs : map->sourceDefs;
  const std::vector<faeFieldDef>& second = map->reversed ? map->sourceDefs : map->targetDefs;
  FillSlots(&file.m_source, first);
  FillSlots(&file.m_target, second);
  file.m_sourceLoaded = file.m_targetLoaded = true;
  for (MapPair& pair : file.m_pairs) pair = MapPair{};
  for (size_t i = 0; i < map->pairs.size() && i < kMapSlots; ++i) {
    const FieldPair& p = map->pairs[i];
    MapPair& out = file.m_pairs[i];
    uint16_t s1 = uint16_t(p.sourceNumber), s2 = uint16_t(p.sourceSub);
    uint16_t t1 = uint16_t(p.targetNumber), t2 = uint16_t(p.targetSub);
    // In memory a pair runs from the current source to the current target. For a reversed file,
    // source (5,0) and target (9,1) are stored as source (9,1) and target (5,0), undoing the swap
    // made when reading.
    if (map->reversed) std::swap(s1, t1), std::swap(s2, t2);
    out.sourceKey1 = s1, out.sourceKey2 = s2, out.targetKey1 = t1, out.targetKey2 = t2;
  }
  const fileObject* sides[2] = {map->reversed ? record->target : record->source,
                                map->reversed ? record->source : record->target};
  for (int i = 0; i < 2; ++i) {
    file.m_stores[i].SetStoreCode(sides[i]->samKind);
    // A side without a user name keeps the name already in the map file object.
    if (sides[i]->userName) file.m_stores[i].name = sides[i]->userName;
  }
}

// Types that ConvertValue may exchange for one another without changing the bytes, apart from a
// closing NUL for text.
bool IdLike(int16_t type) {
  return type == kSamText || type == kSamRecordId || type == kSamEntryIdList || type == kSamUniqueId;
}

bool SameKeys(const faeFieldDef& def, int16_t number, int16_t sub) {
  return def.fieldNumber == number && def.subIndex == sub;
}

}  // namespace

// Finds the source keys first, then follows the pairs to a target definition. The result points
// into targetDefs, and null means the value is not mapped.
const faeFieldDef* FieldMap::TargetFor(const faeFieldValue& value) const {
  // The source keys of the value; a value whose keys its SAM did not describe is known by its id.
  int16_t number = value.fieldNumber, sub = value.subIndex;
  bool described = false;
  for (const faeFieldDef& def : sourceDefs)
    if (SameKeys(def, number, sub) && def.fieldId == value.fieldId) described = true;
  // Falls back on the field id: a value keyed (7,0) with id 42 is treated as (3,1) if that is the
  // first definition with id 42. Id 0 marks no field and never matches.
  if (!described)
    for (const faeFieldDef& def : sourceDefs)
      if (def.fieldId == value.fieldId && value.fieldId != 0) {
        number = def.fieldNumber, sub = def.subIndex;
        break;
      }
  // A pair whose target is not among the definitions is passed over and the search goes on.
  for (const FieldPair& pair : pairs)
    if (pair.sourceNumber == number && pair.sourceSub == sub)
      for (const faeFieldDef& def : targetDefs)
        if (SameKeys(def, pair.targetNumber, pair.targetSub)) return &def;
  return nullptr;
}

// The reverse lookup goes by keys alone, without the field id fallback of TargetFor.
const faeFieldDef* FieldMap::SourceFor(const faeFieldValue& value) const {
  for (const FieldPair& pair : pairs)
    if (pair.targetNumber == value.fieldNumber && pair.targetSub == value.subIndex)
      for (const faeFieldDef& def : sourceDefs)
        if (SameKeys(def, pair.sourceNumber, pair.sourceSub)) return &def;
  return nullptr;
}

// Only adds pairs, so those from a map file keep priority. A second run finds nothing new, which
// lets DoFieldMap repeat it on a fresh default map.
void FieldMap::PairByFieldCodes() {
  auto sourceUsed = [&](const faeFieldDef& d) {
    for (const FieldPair& p : pairs)
      if (p.sourceNumber == d.fieldNumber && p.sourceSub == d.subIndex) return true;
    return false;
  };
  auto targetUsed = [&](const faeFieldDef& d) {
    for (const FieldPair& p : pairs)
      if (p.targetNumber == d.fieldNumber && p.targetSub == d.subIndex) return true;
    return false;
  };
  // Both checks read the growing pair list, so a target is taken once. With two sources and two
  // targets of id 10, the first source gets the first target and the second gets the second.
  for (const faeFieldDef& s : sourceDefs) {
    if (s.fieldId == 0 || sourceUsed(s)) continue;
    for (const faeFieldDef& t : targetDefs)
      if (t.fieldId == s.fieldId && !targetUsed(t)) {
        // A map file holds kMapSlots pairs; matches beyond that are left out.
        if (pairs.size() < kMapSlots) pairs.push_back({s.fieldNumber, s.subIndex, t.fieldNumber, t.subIndex});
        break;
      }
  }
}

Status GetFieldMap(TmFieldMapDef* record) {
  if (!record || !record->source || !record->target) return kTmInvalidParameters;
  // The old map goes first, so a failure below leaves no map rather than one for other files. The
  // new one is installed only when complete.
  g_map.reset();
  auto map = std::make_unique<FieldMap>();
  map->key = KeyOf(record);
  map->sourceKind = record->source->samKind;
  map->targetKind = record->target->samKind;
  if (Status status = ReadFieldDefs(record->source, true, &map->sourceDefs)) return status;
  if (Status status = ReadFieldDefs(record->target, false, &map->targetDefs)) return status;

  std::string path = Text(record->mapFileName);
  Status status = path.empty() ? kMapFileNotFound : map->file.ReadMapFile(path);
  // A missing file leads to the default map, but another read error ends here, so a damaged file
  // is not silently replaced by defaults.
  if (status != kOk && status != kMapFileNotFound) {
    LogLine(std::to_string(status) + " step=reading the field map " + path);
    return status;
  }
  uint32_t fileSource = map->file.m_stores[0].StoreCode();
  if (status == kOk && (fileSource == map->sourceKind || fileSource == map->targetKind)) {
    map->fromFile = true;
    // The first store in the file decides the direction: with source kind 2 and target kind 5, a
    // file whose first store is 5 is reversed.
    map->reversed = fileSource != map->sourceKind;
    for (const MapPair& pair : map->file.m_pairs) {
      if (!pair.IsUsed()) continue;
      FieldPair p{int16_t(pair.sourceKey1), int16_t(pair.sourceKey2), int16_t(pair.targetKey1),
                  int16_t(pair.targetKey2)};
      if (map->reversed) std::swap(p.sourceNumber, p.targetNumber), std::swap(p.sourceSub, p.targetSub);
      map->pairs.push_back(p);
    }
  } else {
    // No usable file: a fresh map with the default options of the desktop side.
    map->file = CMapFileFormat();
    map->file.InitOptions(map->sourceKind == kPilotFormat ? map->targetKind : map->sourceKind);
    map->PairByFieldCodes();
  }
  // The file fits these sides but has no used pair. The map is installed all the same, so callers
  // must not take this non-zero status as a lack of a map.
  bool partial = map->fromFile && map->pairs.empty();
  g_map = std::move(map);
  return partial ? kPartialFieldMap : kOk;
}

const FieldMap* CurrentFieldMap(TmFieldMapDef* record, Status* status) {
  *status = kOk;
  if (!record || !record->source || !record->target) {
    *status = kTmInvalidParameters;
    return nullptr;
  }
  // A matching key reuses the map without asking the SAMs or reading the file again.
  if (!g_map || g_map->key != KeyOf(record)) {
    *status = GetFieldMap(record);
    // A partial map is completed by field codes. GetFieldMap has already installed it under this
    // key, so DoFieldMap does not read it a second time.
    if (*status == kPartialFieldMap) *status = DoFieldMap(record);
    if (*status) return nullptr;
  }
  return g_map.get();
}

Status DoFieldMap(TmFieldMapDef* record) {
  Status status = kOk;
  if (!g_map || g_map->key != KeyOf(record)) {
    status = GetFieldMap(record);
    if (status != kOk && status != kPartialFieldMap) return status;
  }
  // Fills the gaps left by a map file; existing pairs stay as they are.
  g_map->PairByFieldCodes();
  // The set-up run that a person asked for shows the options; a run during a HotSync never waits
  // for anyone.
  if (record->phase == kTmPhaseFieldMap) RunOptionsDialog(int32_t(record->dataType), &g_map->file);
  return kOk;
}

Status SaveFieldMap(TmFieldMapDef* record) {
  Status status = kOk;
  // Makes sure the current map belongs to this record before it is stored. The pointer is const,
  // so the changes below go through g_map, the same object.
  const FieldMap* current = CurrentFieldMap(record, &status);
  if (!current) return status;
  StoreInFile(g_map.get(), record);
  status = g_map->file.WriteMapFile(Text(record->mapFileName));
  if (status) LogLine(std::to_string(status) + " step=saving the field map " + Text(record->mapFileName));
  return status;
}

void ForgetFieldMap() { g_map.reset(); }

// Starts from a copy and gives it the target's identity before looking at types, so a value that
// needs no conversion still carries the target's keys and id.
HeldValue ConvertValue(const HeldValue& source, const faeFieldDef& target) {
  HeldValue out = source;
  out.value.fieldNumber = target.fieldNumber;
  out.value.subIndex = target.subIndex;
  out.value.fieldId = target.fieldId;
  out.value.group = target.group;
  int16_t from = source.value.dataType, to = target.dataType;
  if (from == to) return out;
  if (from == kSamBinary && to == kSamText) {
    // A list of NUL-terminated strings closed by one more NUL becomes "a;b;c".
    std::string text;
    size_t i = 0;
    // Stops at an empty string or at the end of the data, so a missing final NUL is tolerated. The
    // bytes "a\0b\0\0" become "a;b" plus a NUL, length 4.
    while (i < source.data.size() && source.data[i] != 0) {
      size_t end = i;
      while (end < source.data.size() && source.data[end] != 0) ++end;
      if (!text.empty()) text += ';';
      text.append(reinterpret_cast<const char*>(&source.data[i]), end - i);
      i = end + 1;
    }
    out.data.assign(text.begin(), text.end());
    out.data.push_back(0);
  } else if (from == kSamText && to == kSamBinary) {
    std::string text(source.data.begin(), source.data.end());
    // Cuts at the first NUL, so the terminator and anything behind it do not become part of the
    // last string.
    text = text.substr(0, text.find('\0'));
    out.data.clear();
    size_t start = 0;
    // For "a;b" the start moves from 0 to 2 to 4 and stops past size 3, giving "a\0b\0"; the NUL
    // added after the loop closes the list at 5 bytes. An empty text yields that single NUL.
    while (!text.empty() && start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      out.data.insert(out.data.end(), text.begin() + long(start), text.begin() + long(end));
      out.data.push_back(0);
      start = end + 1;
    }
    out.data.push_back(0);
  } else if (IdLike(from) && IdLike(to)) {
    // Ids and texts carry the same bytes; a text gets its NUL.
    if (to == kSamText && (out.data.empty() || out.data.back() != 0)) out.data.push_back(0);
  } else {
    return out;  // other types travel as they are: the target writes what the value carries
  }
  // Reached only after a conversion. The length is taken from the new bytes, closing NULs
  // included; unconverted values returned above keep their own type and length.
  out.value.dataType = to;
  out.value.length = uint32_t(out.data.size());
  return out;
}

}  // namespace qm::corvenna
