// The data-kind table: the only place that lists what differs between the four kinds of data.
#include "foundation/data_kind.h"

#include <iterator>

#include "platform/win32/fourcc.h"

namespace qm {
namespace {

// clang-format off
constexpr DataKindRow kRows[] = {
  {DataKind::kDateBook,    1, FourCC("date"), "Date", "PSD", "PKD", "CAL", "DateBook", "Date Book",    "datebook",
   2003, 612, 616, 322, 2, "Calmoth.dll"},
  {DataKind::kAddressBook, 2, FourCC("addr"), "Addr", "PSA", "PKA", "ADR", "AddrBook", "Address Book", "address",
   1102, 611, 615, 321, 1, "Pellory.dll"},
  {DataKind::kToDoList,    4, FourCC("todo"), "ToDo", "PSK", "PKK", "TSK", "ToDoList", "To Do List",   "todo",
   3003, 614, 617, 323, 3, "Nimbrel.dll"},
  {DataKind::kMemoPad,     8, FourCC("memo"), "Note", "PSN", "PKN", "NOT", "Notes",    "Memo Pad",     "memopad",
   4002, 613, 618, 324, 4, "Scrivane.dll"},
};
// clang-format on

}  // namespace

// The rows have static storage, so the pointer stays good for the whole run. A null count is
// allowed.
const DataKindRow* DataKindRows(int* count) {
  if (count) *count = int(std::size(kRows));
  return kRows;
}

const DataKindRow* FindDataKind(int32_t typeWord) {
  // The whole word must match, so 0 or a sum such as 3 finds no row.
  for (const DataKindRow& row : kRows)
    if (row.typeWord == typeWord) return &row;
  return nullptr;
}

// The dereference relies on every enumerator having a row with its type word. A new DataKind
// therefore needs its row in kRows first, or this would follow a null pointer.
const DataKindRow& GetDataKind(DataKind kind) { return *FindDataKind(TypeWord(kind)); }

}  // namespace qm
