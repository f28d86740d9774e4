// The field catalogue: for one item type, the definitions of every field this module offers the
// translation manager, keyed by the string id of the field's label. Converters name fields by these
// keys; the typed exchange looks every field up here before a value crosses the interface. Built
// from constant tables plus the module's string table; nothing is read from the mail client.
#pragma once

#include <cstdint>
#include <map>

#include "platform/classlib/object.h"
#include "platform/interfaces/sam_records.h"
#include "platform/win32/win_types.h"

namespace qm {

// Data kinds of a folder's items.
constexpr uint32_t kItemAppointment = 1;
constexpr uint32_t kItemContact = 2;
constexpr uint32_t kItemTask = 4;
constexpr uint32_t kItemNote = 8;

// One row of a catalogue table; the label comes from the string table under |key|.
struct FieldSpec {
  uint16_t key;
  int16_t fieldNumber;
  int16_t subIndex;
  int16_t fieldCode;
  int16_t dataType;
  int16_t groupKind;  // 1 name part, 2 address part, 4 e-mail part
  int16_t flags[5];   // passed through to the translation manager unchanged
  int32_t word16;     // 1024 on the note body, 1 on the contact's last name
  int16_t internal;   // fields only this module and the conduits use
};

class COLFields : public CObject {
 public:
  ~COLFields() override { UninitInstance(); }

  // Builds the catalogue of item type 1, 2, 4 or 8, labels loaded from |instance|'s string table;
  // any other type leaves it empty. Always 0.
  int32_t InitInstance(uint32_t itemType, HINSTANCE instance);
  int32_t UninitInstance();

  int32_t GetFieldCount() const { return int32_t(m_fields.size()); }
  int32_t GetStartPosition();
  // 1 and a copy of the next definition, 0 at the end.
  int32_t GetNextField(faeFieldDef* out);
  int32_t Lookup(uint16_t key, faeFieldDef* out) const;
  // The definition itself (no copy), or null when the key is absent; valid until the catalogue
  // is rebuilt or cleared.
  const faeFieldDef* Find(uint16_t key) const;
  // The value record of a field: its first six words from the definition, the seventh 1; 0 and
  // the record all zero when the key is absent.
  int32_t MakeFieldValue(uint16_t key, faeFieldValue* out) const;
  static void MakeFieldValue(const faeFieldDef& def, faeFieldValue* out);

  uint32_t ItemType() const { return m_itemType; }

  // The constant table of an item type (none for other types).
  static const FieldSpec* Table(uint32_t itemType, size_t* count);

 private:
  void Build(const FieldSpec* table, size_t count);

  uint32_t m_itemType = 0;
  HINSTANCE m_instance = nullptr;
  std::map<uint16_t, faeFieldDef> m_fields;
  std::map<uint16_t, faeFieldDef>::const_iterator m_cursor;
  bool m_iterating = false;
};

}  // namespace qm
