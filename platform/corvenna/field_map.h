// Field maps: each side's field definitions as its SAM describes them, the pairs that say which
// source field fills which target field (from the field-map file when it holds a usable map, else
// by equal field codes), the field-map file written back, and the conversion of one source value
// into the target field it maps to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/corvenna/sam_binding.h"
#include "platform/interfaces/map_file_format.h"

namespace qm::corvenna {

// One field value the manager holds (a copy: the SAM's own value lives only during its callback).
struct HeldValue {
  faeFieldValue value;
  std::vector<uint8_t> data;
};

struct FieldPair {
  int16_t sourceNumber, sourceSub, targetNumber, targetSub;
};

struct FieldMap {
  std::string key;  // the sides and map file it was built for
  std::vector<faeFieldDef> sourceDefs, targetDefs;
  std::vector<FieldPair> pairs;  // in the pass's orientation
  CMapFileFormat file;
  bool fromFile = false;  // a valid map file was read
  bool reversed = false;  // the file's source store is this pass's target
  uint32_t sourceKind = 0, targetKind = 0;

  // The target field a source value goes to, or null when it is not mapped.
  const faeFieldDef* TargetFor(const faeFieldValue& value) const;
  // The source field a target field is filled from, or null when none is paired with it.
  const faeFieldDef* SourceFor(const faeFieldValue& value) const;
  // Adds pairs by equal field codes for every field of either side that no pair uses yet.
  void PairByFieldCodes();
};

// GETFIELDMAPTM: builds the current map for the record's two sides. 0; 601 when the map file has
// no pair left for these sides; the map file's read status when it is damaged; a SAM's status
// when a side cannot describe its fields.
Status GetFieldMap(TmFieldMapDef* record);
// DOFIELDMAPTM: completes the current map by equal field codes; in the field-map set-up phase the
// options dialog then lets a person change the map's option words.
Status DoFieldMap(TmFieldMapDef* record);
// SAVEFIELDMAPTM: writes the current map to the record's map file (602 without one).
Status SaveFieldMap(TmFieldMapDef* record);
// The map for the record's sides, built when it is not the current one.
const FieldMap* CurrentFieldMap(TmFieldMapDef* record, Status* status);
void ForgetFieldMap();

// Converts a source value for a target field: keys, field id and group from the target; a list
// (type 14) joined into text with ";" and text split back into a list; id-like types relabelled.
HeldValue ConvertValue(const HeldValue& source, const faeFieldDef& target);

}  // namespace qm::corvenna
