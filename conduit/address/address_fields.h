// The Address Book's desktop fields: the record-file field ids, the phone-slot lists that map the
// handheld's five labelled phone slots onto desktop phone and e-mail fields and back, the
// field-map questions (is a field carried, which combined field a custom field joins), the custom
// labels, and the comparisons of phones and countries that the merge uses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "conduit/engine/compare_rules.h"
#include "foundation/record_model.h"
#include "platform/handheld/address_table.h"

namespace qm::address {

// The first n bytes of a text (all of it when shorter).
inline std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Record-file field ids of the Address Book.
enum FieldId : int16_t {
  kFidRecordId = 101,
  kFidTitle = 1001,
  kFidCompany = 1002,
  kFidNote = 1005,
  kFidCategory = 1006,
  kFidPrivate = 1012,
  kFidCustom1 = 1051,  // 1051-1054
  kFidFullName = 1101,
  kFidLastName = 1102,
  kFidFirstName = 1103,
  kFidAddressBlock1 = 1201,
  kFidAddressBlock2 = 1209,
  kFidAddressBlock3 = 1217,
  kFidAddress = 1228,
  kFidAddressLine = 1229,
  kFidCity = 1232,
  kFidState = 1233,
  kFidZip = 1234,
  kFidCountry = 1235,
  kFidWork = 1301,
  kFidWork2 = 1306,
  kFidHome = 1311,
  kFidHome2 = 1316,
  kFidOther = 1321,
  kFidOther2 = 1326,
  kFidMobile2 = 1336,
  kFidMobile = 1341,
  kFidMain2 = 1346,
  kFidPager2 = 1351,
  kFidFax = 1356,
  kFidFax2 = 1366,
  kFidPager = 1376,
  kFidMain = 1386,
  kFidEmail = 1602,
  kFidEmail2 = 1606,
  kFidEmail3 = 1610,
};

// Phone labels of the handheld.
enum PhoneLabel : int { kWork, kHome, kFax, kOther, kEmail, kMain, kPager, kMobile };

// Class and subclass of a field's descriptor, and the data length of a type.
void FieldClass(int16_t id, uint16_t* fieldClass, uint16_t* subClass);
uint32_t FieldDataLength(uint16_t type, const std::string& text);

// The handheld's text fields with their record-file ids, in the order the record file carries
// them (name first).
struct TextField {
  int16_t id;
  const char* checkName;  // as the field check reports it
  const char* logName;    // in the HotSync log when the field map has no name
  LONG (CAddressRecord::*get)(std::string&) const;
  LONG (CAddressRecord::*set)(const std::string&);
};
extern const TextField kTextFields[10];  // name .. note

// ---- phone slots ----
// Chooses this HotSync's phone-slot list: the map file's phone order when a map is loaded, the
// second calendar store's list for 'Sch+', else the default.
void SelectPhoneSlotList();
// 1 when a map file is loaded and its phone order made the list.
int BuildPhoneSlotListFromMap();
void ResetPhoneSlotUse();
// The field id of the first unused entry of the label (raising its use), or 0.
int16_t TakePhoneSlotField(int label);
// Calls f(slot, text, label, field) for each filled phone slot of r in slot order, field being the
// id the record file would carry that slot under (0 when the list has none left for its label).
void ForEachFilledPhoneSlot(
    const CAddressRecord& r,
    const std::function<void(int slot, const std::string& text, int label, int16_t field)>& f);
// The label the default list gives a field id, or -1.
int PhoneFieldLabel(int16_t fieldId);
// The current list's entries in order (field id 0 ends it).
struct PhoneSlot {
  int label;
  int16_t fieldId;
  int used;
};
const PhoneSlot* CurrentPhoneSlots();
int FirstEmptyPhoneSlot(const CAddressRecord& record);
int AddrPreferredPhoneSlot(int16_t fieldId);
bool PhoneSlotComesFirst(int16_t a, int16_t b);
void AddrAlignPhoneSlots(CAddressRecord& desktop, const CAddressRecord& reference,
                         const CAddressRecord& handheld);

// The desktop field that holds what the handheld's side calls `field` in the desktop record
// `desktop`. The handheld knows a label's fields only in the list's order (its first Other phone
// is "Other Phone", its second "Other Phone (2)"); a desktop record may hold a label's numbers in
// any of them (the assistant's phone alone, an e-mail in the second slot alone). A label's fields
// in list order stand for the desktop's fields of the label that hold a text first, then for
// those cleared since the last HotSync, then for the other empty ones, so that a number goes back
// to the field it came from and is never copied into another. Any other field stands for itself.
int16_t DesktopPhoneField(const CPsRecord* desktop, int16_t field);

bool IsPhoneCharacter(char c);
bool AddrPhonesEqual(const std::string& a, int labelA, const std::string& b, int labelB);
bool CountriesEqual(const std::string& a, const std::string& b);

// ---- field map ----
using ::qm::IsFieldMapped;  // true when no map file is loaded
bool IsNameFieldMapped(int16_t id);
bool IsAddressFieldMapped(int16_t id);
bool IsTextFieldMapped(int16_t id);  // by the rule the field's kind asks for
void AddrKeepUnmappedFields(const CAddressRecord& handheld, CAddressRecord& desktop);
// The combined desktop field a custom field (1-4) is joined to, or 0.
int16_t GetCombinedFieldId(int custom);
// The desktop name of a field from the field map ("" when none).
std::string DesktopFieldName(int16_t id);

// ---- custom labels ----
std::string FoldCustomLabel(const std::string& name);

// A record's note keeps at most one trailing line break.
void AddrTrimNote(CAddressRecord& record);

// ---- HotSync log lines ----
// "    name, first, company" (20, 20, 30 characters).
std::string RecordLogLine(const CAddressRecord& record);
// The lines of one field's change (empty when equal).
void LogFieldChange(const std::string& field, const std::string& from, const std::string& to);
// The differing fields of two records.
void LogRecordDifferences(const CAddressRecord& from, const CAddressRecord& to);
// Every non-empty field of a record.
void LogRecordFields(const CAddressRecord& record);

}  // namespace qm::address
