// Table library: Address records and table.
#include "platform/handheld/address_table.h"

#include "platform/support/byte_io.h"
#include "platform/win32/fourcc.h"

using qm::BigEndianReader;
using qm::BigEndianWriter;

// The base call must come first: it refuses a record of another type, and only that check makes
// the static_cast below valid. On refusal nothing has been changed. What is copied is content
// only; id, status, archive mark and placement stay as they were, and CopyAll adds them when
// wanted.
LONG CAddressRecord::Assign(const CBaseRecord& other) {
  if (LONG status = CBaseRecord::Assign(other)) return status;
  const auto& o = static_cast<const CAddressRecord&>(other);
  m_text = o.m_text;
  m_phone = o.m_phone;
  m_phoneLabel = o.m_phoneLabel;
  m_displayPhone = o.m_displayPhone;
  m_custom = o.m_custom;
  return 0;
}

// The base comparison rejects another type before the cast. Id, status, archive mark and placement
// take no part, so two records with different ids can still be equal.
bool CAddressRecord::Equals(const CBaseRecord& other) const {
  if (!CBaseRecord::Equals(other)) return false;
  const auto& o = static_cast<const CAddressRecord&>(other);
  return m_text == o.m_text && m_phone == o.m_phone && m_phoneLabel == o.m_phoneLabel &&
         m_displayPhone == o.m_displayPhone && m_custom == o.m_custom;
}

// Assigning a fresh object restores the header's initial values, not plain zeros: labels go back
// to 0 through 4 and the display slot to 1.
void CAddressRecord::Clear() {
  CBaseRecord::Clear();
  *this = CAddressRecord{};
}

// Slots count from 1, so slot 5 reads m_phone[4]. For slot 0 or 6 the error returns before v is
// touched.
LONG CAddressRecord::GetPhone(int slot, std::string& v) const {
  if (slot < 1 || slot > kPhoneCount) return kTblErrBadArgument;
  v = m_phone[slot - 1];
  return 0;
}
LONG CAddressRecord::SetPhone(int slot, const std::string& v) {
  if (slot < 1 || slot > kPhoneCount) return kTblErrBadArgument;
  m_phone[slot - 1] = v;
  return 0;
}
LONG CAddressRecord::GetPhoneLabel(int slot, int& label) const {
  if (slot < 1 || slot > kPhoneCount) return kTblErrBadArgument;
  label = m_phoneLabel[slot - 1];
  return 0;
}
// Slot and label are both checked before the write, so a refused call changes nothing. Label 7 is
// accepted, 8 is not.
LONG CAddressRecord::SetPhoneLabel(int slot, int label) {
  if (slot < 1 || slot > kPhoneCount || label < 0 || label > 7) return kTblErrBadArgument;
  m_phoneLabel[slot - 1] = label;
  return 0;
}
LONG CAddressRecord::GetDisplayPhone(int& slot) const {
  slot = m_displayPhone;
  return 0;
}
// Just the slot number is checked; the chosen slot may hold an empty text.
LONG CAddressRecord::SetDisplayPhone(int slot) {
  if (slot < 1 || slot > kPhoneCount) return kTblErrBadArgument;
  m_displayPhone = slot;
  return 0;
}
LONG CAddressRecord::GetCustom(int n, std::string& v) const {
  if (n < 1 || n > kCustomCount) return kTblErrBadArgument;
  v = m_custom[n - 1];
  return 0;
}
LONG CAddressRecord::SetCustom(int n, const std::string& v) {
  if (n < 1 || n > kCustomCount) return kTblErrBadArgument;
  m_custom[n - 1] = v;
  return 0;
}

// The order here is the file layout, and ReadFields must match it step for step. No counts are
// written for the arrays, so changing their sizes changes the layout.
void CAddressRecord::WriteFields(BigEndianWriter& out) const {
  CBaseRecord::WriteFields(out);
  for (const auto& t : m_text) out.Text(t);
  for (int i = 0; i < kPhoneCount; ++i) {
    out.Text(m_phone[i]);
    out.U8(uint8_t(m_phoneLabel[i]));
  }
  out.U8(uint8_t(m_displayPhone));
  for (const auto& c : m_custom) out.Text(c);
}

// Success is judged once, after all the reads. A false result can leave the record partly filled;
// OpenFrom then drops it.
bool CAddressRecord::ReadFields(BigEndianReader& in) {
  if (!CBaseRecord::ReadFields(in)) return false;
  for (auto& t : m_text) t = in.Text();
  for (int i = 0; i < kPhoneCount; ++i) {
    m_phone[i] = in.Text();
    m_phoneLabel[i] = in.U8();
  }
  m_displayPhone = in.U8();
  for (auto& c : m_custom) c = in.Text();
  return in.ok();
}

// SaveTo writes this value in the header and OpenFrom compares it, so a file saved by a table of
// another kind is refused.
uint32_t CAddressTable::Kind() const { return qm::FourCC("addr"); }

std::unique_ptr<CBaseRecord> CAddressTable::NewRecord() const { return std::make_unique<CAddressRecord>(); }

LONG CAddressTable::GetCustomLabel(int n, std::string& label) const {
  if (n < 1 || n > CAddressRecord::kCustomCount) return kTblErrBadArgument;
  label = m_customLabel[n - 1];
  return 0;
}
// A longer label is cut without an error: 20 bytes in leaves the first 15. The dirty mark is not
// touched, so a caller that needs it must set it separately.
LONG CAddressTable::SetCustomLabel(int n, const std::string& label) {
  if (n < 1 || n > CAddressRecord::kCustomCount) return kTblErrBadArgument;
  m_customLabel[n - 1] = label.substr(0, 15);
  return 0;
}
LONG CAddressTable::GetCustomLabelDirty(int n, bool& dirty) const {
  if (n < 1 || n > CAddressRecord::kCustomCount) return kTblErrBadArgument;
  dirty = m_customLabelDirty[n - 1];
  return 0;
}
LONG CAddressTable::SetCustomLabelDirty(int n, bool dirty) {
  if (n < 1 || n > CAddressRecord::kCustomCount) return kTblErrBadArgument;
  m_customLabelDirty[n - 1] = dirty;
  return 0;
}

void CAddressTable::WriteTableFields(BigEndianWriter& out) const {
  for (int i = 0; i < CAddressRecord::kCustomCount; ++i) {
    out.Text(m_customLabel[i]);
    out.U8(m_customLabelDirty[i]);
  }
}

// Values go straight into the members, so a false result can leave some labels replaced; OpenFrom
// answers that by calling ClearTableFields.
bool CAddressTable::ReadTableFields(BigEndianReader& in) {
  for (int i = 0; i < CAddressRecord::kCustomCount; ++i) {
    m_customLabel[i] = in.Text();
    m_customLabelDirty[i] = in.U8() != 0;
  }
  return in.ok();
}

void CAddressTable::ClearTableFields() {
  m_customLabel = {};
  m_customLabelDirty = {};
}
