// The data-file module's constant field tables, one per handheld data type: the field list the
// translation manager maps (one faeFieldDef per row) and the position of a field id when records
// are read or written. The labels and the module's other texts are in its string table here.
#pragma once

#include <cstdint>

#include "foundation/status.h"
#include "platform/interfaces/sam_records.h"
#include "platform/win32/win_types.h"

namespace qm::datafile {

struct PsFieldTableEntry {
  int16_t id;  // negative ends the table
  int16_t type;
  int16_t fieldNumber;
  int16_t group;
  int16_t subIndex;
  int16_t maxLength;
  int16_t attr1, attr2, attr3, attr4;
  int16_t stringId;
};

// String ids of the module's texts.
constexpr UINT kStrFormatName = 301;
constexpr UINT kStrFileFilter = 302;
constexpr UINT kStrFormatDesc = 303;

// The table of data type 1, 2, 4 or 8; null for any other.
const PsFieldTableEntry* FindFieldTable(int32_t dataType);

// Fills a zeroed faeFieldDef from row `row` of the type's table; labels come from the module's
// string table (`pimCode` 'Sch+' swaps the two "Other Phone" labels). 502 past the end or for a
// type without a table.
Status MakeFieldDef(int32_t dataType, int32_t row, uint32_t pimCode, faeFieldDef* def);

// Field number and sub-index of the first row with that id; 502 and 0, 0 when none.
Status LookupFieldPosition(int32_t dataType, int16_t id, int16_t* fieldNumber, int16_t* subIndex);

// The data type's name string id (321-324), or 0.
UINT DataTypeNameString(int32_t dataType);

// The module's own instance (its string table).
HINSTANCE ModuleInstance();

}  // namespace qm::datafile
