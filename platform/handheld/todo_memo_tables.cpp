// Table library: To Do and Memo records and tables.
#include "platform/handheld/memo_table.h"
#include "platform/handheld/todo_table.h"
#include "platform/support/byte_io.h"
#include "platform/win32/fourcc.h"

using qm::BigEndianReader;
using qm::BigEndianWriter;

// ---- To Do -----------------------------------------------------------------------------------

LONG CToDoRecord::Assign(const CBaseRecord& other) {
  // The base goes first because it checks that `other` is of the same class; the cast below
  // depends on that. When it refuses, the To Do fields are left untouched.
  if (LONG status = CBaseRecord::Assign(other)) return status;
  const auto& o = static_cast<const CToDoRecord&>(other);
  m_description = o.m_description;
  m_note = o.m_note;
  m_due = o.m_due;
  m_completed = o.m_completed;
  m_priority = o.m_priority;
  return 0;
}

bool CToDoRecord::Equals(const CBaseRecord& other) const {
  // Must come first here too: the cast is valid only for another CToDoRecord.
  if (!CBaseRecord::Equals(other)) return false;
  const auto& o = static_cast<const CToDoRecord&>(other);
  return m_description == o.m_description && m_note == o.m_note && m_due == o.m_due &&
         m_completed == o.m_completed && m_priority == o.m_priority;
}

// Assigning a fresh record resets the base part as well and brings back the defaults, such as
// maxDate and priority 1.
void CToDoRecord::Clear() { *this = CToDoRecord{}; }

LONG CToDoRecord::GetDescription(std::string& v) const {
  v = m_description;
  return 0;
}
LONG CToDoRecord::SetDescription(const std::string& v) {
  m_description = v;
  return 0;
}
LONG CToDoRecord::GetNote(std::string& v) const {
  v = m_note;
  return 0;
}
LONG CToDoRecord::SetNote(const std::string& v) {
  m_note = v;
  return 0;
}
LONG CToDoRecord::GetDueDate(LONG& v) const {
  v = m_due;
  return 0;
}
LONG CToDoRecord::SetDueDate(LONG v) {
  m_due = v;
  return 0;
}
LONG CToDoRecord::IsCompleted(bool& v) const {
  v = m_completed;
  return 0;
}
LONG CToDoRecord::SetCompleted(bool v) {
  m_completed = v;
  return 0;
}
LONG CToDoRecord::GetPriority(int& v) const {
  v = m_priority;
  return 0;
}
LONG CToDoRecord::SetPriority(int v) {
  // 0 to 127 is accepted; 128 is refused and the old priority stays.
  if (v < 0 || v > 0x7F) return kTblErrBadArgument;
  m_priority = v;
  return 0;
}

// The fields carry no names in the file, so ReadFields must take them in exactly this order and
// width, base fields first.
void CToDoRecord::WriteFields(BigEndianWriter& out) const {
  CBaseRecord::WriteFields(out);
  out.Text(m_description);
  out.Text(m_note);
  out.U32(uint32_t(m_due));
  out.U8(m_completed);
  out.U8(uint8_t(m_priority));
}

bool CToDoRecord::ReadFields(BigEndianReader& in) {
  if (!CBaseRecord::ReadFields(in)) return false;
  m_description = in.Text();
  m_note = in.Text();
  m_due = LONG(in.U32());
  m_completed = in.U8() != 0;
  // Keeps the range that SetPriority enforces: a stored 0x85 is read as 5.
  m_priority = in.U8() & 0x7F;
  // Checked once, after the last field. On false the members may already be partly overwritten, so
  // the record should not be used.
  return in.ok();
}

// Marks the table kind: opening a memo file as a To Do table ends in kTblErrBadFile.
uint32_t CToDoTable::Kind() const { return qm::FourCC("todo"); }
// Decides the class of this table's rows, which callers rely on when they cast a CBaseRecord down.
std::unique_ptr<CBaseRecord> CToDoTable::NewRecord() const { return std::make_unique<CToDoRecord>(); }

// ---- Memo ------------------------------------------------------------------------------------

LONG CMemoRecord::Assign(const CBaseRecord& other) {
  // The class check in the base must pass before the cast on the next line.
  if (LONG status = CBaseRecord::Assign(other)) return status;
  m_body = static_cast<const CMemoRecord&>(other).m_body;
  return 0;
}

bool CMemoRecord::Equals(const CBaseRecord& other) const {
  return CBaseRecord::Equals(other) && m_body == static_cast<const CMemoRecord&>(other).m_body;
}

void CMemoRecord::Clear() { *this = CMemoRecord{}; }

LONG CMemoRecord::GetMemo(std::string& v) const {
  v = m_body;
  return 0;
}
LONG CMemoRecord::SetMemo(const std::string& v) {
  m_body = v;
  return 0;
}

void CMemoRecord::WriteFields(BigEndianWriter& out) const {
  CBaseRecord::WriteFields(out);
  out.Text(m_body);
}

// Reads in the order of WriteFields, base fields and then the text; running out of data is
// reported through ok().
bool CMemoRecord::ReadFields(BigEndianReader& in) {
  if (!CBaseRecord::ReadFields(in)) return false;
  m_body = in.Text();
  return in.ok();
}

uint32_t CMemoTable::Kind() const { return qm::FourCC("memo"); }
std::unique_ptr<CBaseRecord> CMemoTable::NewRecord() const { return std::make_unique<CMemoRecord>(); }
