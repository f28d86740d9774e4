// The four field tables, the labels and texts of the data-file module, and the field definitions
// built from them.
#include "samplugins/datafile/field_tables.h"

#include <cstdio>
#include <cstring>

#include "foundation/data_kind.h"
#include "platform/win32/win32.h"

// Answers two questions about the handheld data types from constant tables: what the field at a
// given row looks like, and where a given field id sits. FindFieldTable picks the table for both.
// MakeFieldDef then walks it by row to build a definition for the translation manager, while
// LookupFieldPosition walks it by id for the code that reads and writes records. The last number
// of a table row is an id in this string table, so the two must be changed together. No table
// length is kept: both walks rely on the closing row with id -1.
QM_STRING_TABLE({301, "Palm PIM File"}, {302, "*PSA;*.PSD;*.PSK;*PSN"},
                {303, "Palm Sync PIM file for Address Book, Date Book, To Do List, and Memo Pad"},
                {321, "Palm Address Book"}, {322, "Palm Date Book"}, {323, "Palm To Do List"},
                {324, "Palm Memo Pad"}, {441, "Addr Book Record ID"}, {442, "Addr Book PalmPilot ID"},
                {443, "Last Modification"}, {444, "Folder Type"}, {445, "Parent Folder ID"},
                {446, "Creator ID"}, {447, "Permissions"}, {452, "First Name"}, {454, "Last Name"},
                {460, "Address"}, {461, "Address Line"}, {464, "City"}, {465, "State"}, {466, "Zip Code"},
                {467, "Country"}, {471, "Company"}, {472, "Job Title"}, {473, "Note"}, {474, "Custom 1"},
                {475, "Custom 2"}, {476, "Custom 3"}, {477, "Custom 4"}, {478, "Category"}, {479, "Private"},
                {481, "Work Phone"}, {482, "Home Phone"}, {483, "Fax"}, {484, "Other Phone"}, {485, "E-Mail"},
                {486, "Main Phone"}, {487, "Pager"}, {488, "Mobile Phone"}, {491, "Work Phone (2)"},
                {492, "Home Phone (2)"}, {493, "Fax (2)"}, {494, "Other Phone (2)"}, {495, "E-Mail (2)"},
                {496, "Main Phone (2)"}, {497, "Pager (2)"}, {498, "Mobile Phone (2)"}, {499, "E-Mail (3)"},
                {501, "Description"}, {502, "Note"}, {503, "Start Date"}, {504, "Start Time"},
                {505, "End Date"}, {506, "End Time"}, {507, "Alarm On/Off"}, {508, "Alarm Date"},
                {509, "Alarm Time"}, {510, "Complete"}, {512, "All Day Event"}, {513, "Repeat Block"},
                {514, "Repeat Exception"}, {515, "Category"}, {516, "Private"}, {521, "Date Book Record ID"},
                {531, "Description"}, {532, "Note"}, {533, "Due Date"}, {534, "Complete"},
                {535, "Status Code"}, {537, "Priority"}, {538, "Category"}, {539, "Private"},
                {540, "To Do Record ID"}, {542, "To Do PalmPilot ID"}, {601, "Memo"}, {602, "Category"},
                {604, "Memo Record ID"}, {606, "Memo PalmPilot ID"}, {701, "Low"}, {702, "Medium"},
                {703, "High"})

namespace qm::datafile {
namespace {

// id, type, field number, group, sub-index, max length, attributes 1-4, label string.
constexpr PsFieldTableEntry kAddressTable[] = {
    {2, 12, 1, 0, 0, 4000, 1, 1, 0, 1, 441},     {1103, 1, 2, 0, 0, 256, 1, 1, 1, 0, 452},
    {1102, 1, 3, 0, 0, 256, 1, 1, 1, 0, 454},    {1228, 1, 4, 2, 0, 256, 1, 0, 1, 0, 460},
    {1229, 1, 4, 2, 1, 256, 1, 0, 1, 0, 461},    {1232, 1, 4, 2, 4, 256, 1, 0, 1, 0, 464},
    {1233, 1, 4, 2, 5, 256, 1, 0, 1, 0, 465},    {1234, 1, 4, 2, 6, 256, 1, 0, 1, 0, 466},
    {1235, 1, 4, 2, 7, 256, 1, 0, 1, 0, 467},    {1002, 1, 5, 0, 0, 256, 1, 1, 1, 0, 471},
    {1001, 1, 6, 0, 0, 256, 1, 0, 1, 0, 472},    {1006, 1, 7, 0, 0, 256, 1, 0, 1, 0, 478},
    {1005, 1, 8, 0, 0, 4000, 1, 0, 1, 0, 473},   {1012, 8, 9, 0, 0, 0, 1, 0, 1, 0, 479},
    {1301, 1, 10, 0, 0, 256, 1, 0, 1, 0, 481},   {1311, 1, 11, 0, 0, 256, 1, 0, 1, 0, 482},
    {1356, 1, 12, 0, 0, 256, 1, 0, 1, 0, 483},   {1321, 1, 13, 0, 0, 256, 1, 0, 1, 0, 484},
    {1602, 1, 14, 0, 0, 256, 1, 0, 1, 0, 485},   {1386, 1, 15, 0, 0, 256, 1, 0, 1, 0, 486},
    {1376, 1, 16, 0, 0, 256, 1, 0, 1, 0, 487},   {1341, 1, 17, 0, 0, 256, 1, 0, 1, 0, 488},
    {1306, 1, 20, 0, 0, 256, 1, 0, 1, 0, 491},   {1316, 1, 21, 0, 0, 256, 1, 0, 1, 0, 492},
    {1366, 1, 22, 0, 0, 256, 1, 0, 1, 0, 493},   {1326, 1, 23, 0, 0, 256, 1, 0, 1, 0, 494},
    {1606, 1, 24, 0, 0, 256, 1, 0, 1, 0, 495},   {1346, 1, 25, 0, 0, 256, 1, 0, 1, 0, 496},
    {1351, 1, 26, 0, 0, 256, 1, 0, 1, 0, 497},   {1336, 1, 27, 0, 0, 256, 1, 0, 1, 0, 498},
    {1610, 1, 28, 0, 0, 256, 1, 0, 1, 0, 499},   {1051, 1, 31, 0, 0, 256, 1, 0, 1, 0, 474},
    {1052, 1, 32, 0, 0, 256, 1, 0, 1, 0, 475},   {1053, 1, 33, 0, 0, 256, 1, 0, 1, 0, 476},
    {1054, 1, 34, 0, 0, 256, 1, 0, 1, 0, 477},   {101, 5, 101, 0, 0, 256, 0, 0, 0, 1, 442},
    {3, 17, 102, 0, 0, 256, 0, 0, 0, 1, 443},    {4, 5, 103, 0, 0, 256, 0, 0, 0, 1, 447},
    {121, 5, 121, 0, 0, 256, 1, 0, 0, 1, 444},   {122, 12, 122, 0, 0, 4000, 1, 0, 0, 1, 445},
    {123, 12, 123, 0, 0, 4000, 1, 0, 0, 1, 446}, {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// MakeFieldDef counts rows, so inserting one shifts the index of those after it, while
// LookupFieldPosition goes by id and is not affected. Row index and field number are separate: id
// 2004 is row 3 but field number 5.
constexpr PsFieldTableEntry kDateBookTable[] = {
    {2, 12, 1, 0, 0, 4000, 1, 1, 0, 1, 521},     {2003, 1, 3, 0, 0, 256, 1, 1, 1, 0, 501},
    {2010, 1, 4, 0, 0, 4000, 1, 0, 1, 0, 502},   {2004, 2, 5, 0, 0, 0, 1, 1, 1, 0, 503},
    {2005, 3, 6, 0, 0, 0, 1, 1, 1, 0, 504},      {2014, 8, 7, 0, 0, 0, 1, 0, 1, 0, 512},
    {2006, 2, 8, 0, 0, 0, 1, 1, 1, 0, 505},      {2007, 3, 9, 0, 0, 0, 1, 1, 1, 0, 506},
    {2207, 8, 10, 0, 0, 0, 1, 0, 1, 0, 507},     {2201, 2, 11, 0, 0, 0, 1, 0, 1, 0, 508},
    {2202, 3, 12, 0, 0, 0, 1, 0, 1, 0, 509},     {2015, 8, 13, 0, 0, 0, 1, 0, 0, 1, 510},
    {2021, 1, 14, 0, 0, 256, 1, 0, 1, 0, 515},   {2022, 8, 15, 0, 0, 0, 1, 0, 1, 0, 516},
    {2101, 10, 21, 0, 0, 0, 1, 0, 0, 1, 513},    {2102, 11, 22, 0, 0, 0, 1, 0, 0, 1, 514},
    {101, 5, 101, 0, 0, 256, 0, 0, 0, 1, 521},   {3, 17, 102, 0, 0, 256, 0, 0, 0, 1, 443},
    {4, 5, 103, 0, 0, 256, 0, 0, 0, 1, 447},     {121, 5, 121, 0, 0, 256, 1, 0, 0, 1, 444},
    {122, 12, 122, 0, 0, 4000, 1, 0, 0, 1, 445}, {123, 12, 123, 0, 0, 4000, 1, 0, 0, 1, 446},
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Ids 2, 101, 3, 4 and 121 to 123 recur in all four tables with the same field numbers. Only the
// label ids of 2 and 101 vary with the type.
constexpr PsFieldTableEntry kToDoTable[] = {
    {2, 12, 1, 0, 0, 4000, 1, 1, 0, 1, 540},     {3003, 1, 3, 0, 0, 256, 1, 1, 1, 0, 531},
    {3013, 1, 4, 0, 0, 4000, 1, 0, 1, 0, 532},   {3004, 2, 5, 0, 0, 0, 1, 1, 1, 0, 533},
    {3016, 1, 6, 0, 0, 0, 1, 0, 1, 0, 534},      {3017, 4, 7, 0, 0, 0, 1, 0, 0, 1, 535},
    {3014, 1, 8, 0, 0, 0, 1, 0, 1, 0, 537},      {3018, 1, 9, 0, 0, 0, 1, 0, 1, 0, 538},
    {3024, 8, 10, 0, 0, 0, 1, 0, 1, 0, 539},     {101, 5, 101, 0, 0, 256, 0, 0, 0, 1, 542},
    {3, 17, 102, 0, 0, 256, 0, 0, 0, 1, 443},    {4, 5, 103, 0, 0, 256, 0, 0, 0, 1, 447},
    {121, 5, 121, 0, 0, 256, 1, 0, 0, 1, 444},   {122, 12, 122, 0, 0, 4000, 1, 0, 0, 1, 445},
    {123, 12, 123, 0, 0, 4000, 1, 0, 0, 1, 446}, {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Nine fields, rows 0 to 8. Row 9 is the end mark, so MakeFieldDef answers kEndOfFields from there
// on.
constexpr PsFieldTableEntry kMemoTable[] = {
    {2, 12, 1, 0, 0, 4000, 1, 1, 0, 1, 604},     {4002, 1, 3, 0, 0, 4000, 1, 1, 1, 0, 601},
    {4003, 1, 4, 0, 0, 0, 1, 0, 1, 0, 602},      {101, 5, 101, 0, 0, 256, 0, 0, 0, 1, 606},
    {3, 17, 102, 0, 0, 256, 0, 0, 0, 1, 443},    {4, 5, 103, 0, 0, 256, 0, 0, 0, 1, 447},
    {121, 5, 121, 0, 0, 256, 1, 0, 0, 1, 444},   {122, 12, 122, 0, 0, 4000, 1, 0, 0, 1, 445},
    {123, 12, 123, 0, 0, 4000, 1, 0, 0, 1, 446}, {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

HINSTANCE ModuleInstance() {
  // Evaluated on the first call only; later calls return the same handle, which MakeFieldDef
  // passes to LoadString for its labels.
  static const HINSTANCE instance = QM_THIS_MODULE();
  return instance;
}

// The type is compared as a whole number, not as a set of bits: 3 gets null, not the table of 1 or
// 2. Callers must test for null before walking.
const PsFieldTableEntry* FindFieldTable(int32_t dataType) {
  switch (dataType) {
    case 1:
      return kDateBookTable;
    case 2:
      return kAddressTable;
    case 4:
      return kToDoTable;
    case 8:
      return kMemoTable;
    default:
      return nullptr;
  }
}

UINT DataTypeNameString(int32_t dataType) {
  const DataKindRow* row = FindDataKind(dataType);
  // The id comes from the shared data-kind row, not from the field tables. An unknown type has no
  // such row and gives 0.
  return row ? row->dataNameString : 0;
}

Status MakeFieldDef(int32_t dataType, int32_t row, uint32_t pimCode, faeFieldDef* def) {
  const PsFieldTableEntry* table = FindFieldTable(dataType);
  // A negative row would index before the table. All refusals come before the memset, so a failed
  // call leaves the caller's definition as it was.
  if (!table || row < 0 || !def) return kEndOfFields;
  // Looks for the end mark in the earlier rows before the table is indexed by row. With the memo
  // table, row 20 stops at index 9 instead of reading past the array.
  for (int32_t i = 0; i < row; ++i)
    if (table[i].id < 0) return kEndOfFields;
  const PsFieldTableEntry& e = table[row];
  // The loop checks only the rows before this one, so the end mark itself is caught here: memo row
  // 9 passes the loop and ends at this test.
  if (e.id < 0) return kEndOfFields;

  std::memset(def, 0, sizeof *def);
  def->fieldNumber = e.fieldNumber;
  def->subIndex = e.subIndex;
  def->fieldId = e.id;
  def->dataType = e.type;
  def->group = e.group;
  def->minus4a = -4;
  def->minus4b = -4;
  def->maxLength = e.maxLength;
  def->attr1 = e.attr1;
  def->attr2 = e.attr2;
  def->attr3 = e.attr3;
  // Marks the first member of a group. Id 1228 (group 2, sub-index 0) gets 1, id 1229 (group 2,
  // sub-index 1) gets 0, and so does an ungrouped field such as 1103.
  def->groupHead = (e.subIndex == 0 && e.group != 0) ? 1 : 0;
  def->attr4 = e.attr4;

  UINT stringId = UINT(e.stringId);
  if (pimCode == kSchedPlusFormat) {
    // The second calendar store names the two "other" phones the other way round.
    if (e.id == 1321) stringId = 494;
    // Both tests read the field id, not the changed string id, so the second cannot undo the
    // first: 1321 goes from 484 to 494, and 1326 from 494 to 484. Only the address table has these
    // ids.
    if (e.id == 1326) stringId = 484;
  }
  char buffer[1024];
  // LoadString returns the number of characters copied, and 0 when the string is not found, which
  // leads to the made-up label.
  if (LoadString(ModuleInstance(), stringId, buffer, sizeof buffer) > 0) {
    CopyText(def->label, 63, buffer);
  } else {
    // A missing text is no failure: the label names the position instead and the call still
    // returns kOk. Id 1233, at row 6 of the address table, would read "Field 4-5, IX 6".
    std::snprintf(def->label, sizeof def->label, "Field %d-%d, IX %d", e.fieldNumber, e.subIndex, row);
  }
  return kOk;
}

// Both outputs are zeroed before the search, so the pointers must be valid even when nothing is
// found. ReadOne ignores the status and delivers an unlisted id with position 0, 0.
// RecordWriter::Ask must test it, because PutRecordInto uses 0, 0 to ask the source for its
// remaining fields.
Status LookupFieldPosition(int32_t dataType, int16_t id, int16_t* fieldNumber, int16_t* subIndex) {
  *fieldNumber = 0;
  *subIndex = 0;
  const PsFieldTableEntry* table = FindFieldTable(dataType);
  if (!table) return kEndOfFields;
  // The end mark is tested before the ids are compared, so a negative id matches nothing, not even
  // the closing row.
  for (const PsFieldTableEntry* e = table; e->id >= 0; ++e) {
    // The address parts share field number 4, so the sub-index is needed to tell them apart: id
    // 1233 gives 4 and 5, id 1234 gives 4 and 6.
    if (e->id == id) {
      *fieldNumber = e->fieldNumber;
      *subIndex = e->subIndex;
      return kOk;
    }
  }
  return kEndOfFields;
}

}  // namespace qm::datafile
