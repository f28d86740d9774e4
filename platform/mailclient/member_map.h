// The one table that maps each automation member of the four item classes to the MAPI property
// it reads and writes, and the member-name tables of every automation interface (the names
// GetIDsOfNames answers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mailclient/mapi.h"

namespace qm::mail {

// Item kinds as Items.Add takes them.
enum ItemKind : int { kAppointmentItem = 1, kContactItem = 2, kTaskItem = 3, kNoteItem = 5 };
constexpr int kAllItems = 0xF;
int KindBit(int kind);  // bit of a kind in MemberProp::kinds
const char* MessageClassOf(int kind);
const char* InterfaceOf(int kind);  // "AppointmentItem", "ContactItem", ...
// The kind of a message class ("IPM.Contact.Special" is a contact), 0 for none of the four.
int KindOfMessageClass(const std::string& messageClass);

enum class Value { kText, kLong, kBool, kDate, kDouble, kList };
enum class DateRule {
  kNone,
  kLocalUtc,  // a local time stored as UTC
  kDateOnly,  // stored as given; 4501-01-01 removes it and an absent one reads as 4501-01-01
  kBirthday,  // a local date stored as UTC in every year; 4501-01-01 removes it
};

struct MemberProp {
  int kinds;           // bits of KindBit
  const char* member;  // automation member name
  Value value;
  ULONG tag;         // the full tag of a fixed property; for a named one only its type
  uint16_t lid;      // LID of a named property by number, else 0
  const char* name;  // name of a property named by string (in PS_PUBLIC_STRINGS), else null
  DateRule rule;
  bool readOnly;
  // A member whose values are a closed set of numbers (a status, a percentage) takes only
  // low..high; other numeric members take what their type holds.
  bool ranged = false;
  double low = 0, high = 0;
};

// The property behind |member| of an item of |kind|, or null.
const MemberProp* FindMemberProp(int kind, const std::string& member);
const std::vector<MemberProp>& MemberProps();

// The property set of a named property by LID, as the store side chooses it.
GUID PropertySetOfLid(uint16_t lid);

// The member names each interface answers, in the order of its table.
const std::vector<std::string>& MemberNames(const std::string& interfaceName);

}  // namespace qm::mail
