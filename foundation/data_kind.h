// The four data kinds and every fact that differs between them, one row per kind: the type word,
// the file tags and extensions, the conduit folder, the HotSync conduit id, the archive key field,
// the string ids, the error report's code, the conduit module's file. Code that needs one of these
// facts reads the row; nothing else switches on the kind.
#pragma once

#include <cstdint>

namespace qm {

enum class DataKind : int32_t { kDateBook = 1, kAddressBook = 2, kToDoList = 4, kMemoPad = 8 };

// The kind's conduit type word (1, 2, 4, 8): what controls, SAM records and file headers hold.
constexpr int32_t TypeWord(DataKind kind) { return int32_t(kind); }

struct DataKindRow {
  DataKind kind;
  int32_t typeWord;             // 1, 2, 4, 8: the conduit type word of controls and SAM records
  uint32_t tag;                 // four-character code of the HotSync application ('date' ...)
  const char* fileTag;          // "Date": the data-file names' type part
  const char* dataExtension;    // "PSD"
  const char* keysExtension;    // "PKD"
  const char* mapExtension;     // "CAL"
  const char* conduitFolder;    // "DateBook"
  const char* applicationName;  // "Date Book": the handheld application
  const char* historyName;      // "datebook": dated and first copies of the vendor's data file
  int16_t keyField;             // archive key field id
  uint32_t appNameString;       // 612: ^APP of the log template
  uint32_t titleString;         // 616: ^TITLE
  uint32_t dataNameString;      // 322: the data-file module's name of the data
  int32_t reportCode;           // the error report's conduit code
  const char* moduleFile;       // "Calmoth.dll"
};

// All four rows, in type-word order.
const DataKindRow* DataKindRows(int* count);
// The row of a type word; null for any other value.
const DataKindRow* FindDataKind(int32_t typeWord);
const DataKindRow& GetDataKind(DataKind kind);

}  // namespace qm
