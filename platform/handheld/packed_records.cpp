// Packing and unpacking the four applications' records and application-info blocks.
#include "platform/handheld/packed_records.h"

#include <cctype>

#include "platform/support/byte_io.h"

namespace qm::handheld {

// Converts address, date book, to-do and memo records, and the application-info blocks beside
// them, between structs and big-endian bytes. Writers append fields in a fixed order and readers
// take them in the same order, so both halves of a pair must change together. Readers fill the
// result as they go, so a false return can leave it partly filled. Application info nests: the
// category block comes first and the rest travels as an uninterpreted tail, which only the address
// label functions decode.
bool UnpackAppInfo(const std::vector<uint8_t>& bytes, AppInfoBlock* info) {
  *info = AppInfoBlock{};
  BigEndianReader r(bytes);
  info->categories.renamed = r.U16();
  for (auto& name : info->categories.names) name = r.FixedString(kCategoryNameSize);
  for (auto& id : info->categories.ids) id = r.U8();
  info->categories.lastUniqueId = r.U8();
  r.U8();  // pad
  // Must come before the tail is copied: only after a complete category block (2 + 256 + 16 + 2 =
  // 276 bytes) does the reader's position mark where the tail starts.
  if (!r.ok()) return false;
  info->tail.assign(bytes.begin() + r.pos(), bytes.end());
  return true;
}

const char* AppInfoProblem(const std::vector<uint8_t>& bytes) {
  AppInfoBlock info;
  return UnpackAppInfo(bytes, &info) ? nullptr : "no category block";
}

std::vector<uint8_t> PackAppInfo(const AppInfoBlock& info) {
  std::vector<uint8_t> out;
  BigEndianWriter w(out);
  w.U16(info.categories.renamed);
  for (const auto& name : info.categories.names) w.FixedString(name, kCategoryNameSize);
  for (uint8_t id : info.categories.ids) w.U8(id);
  w.U8(info.categories.lastUniqueId);
  w.U8(0);
  w.Bytes(info.tail);
  return out;
}

bool UnpackAddressLabels(const std::vector<uint8_t>& tail, AddressLabels* labels) {
  *labels = AddressLabels{};
  BigEndianReader r(tail);
  // Length alone tells the layouts apart. The handheld's tail is 2 + 4 + 22 * 16 + 4 = 362 bytes;
  // anything shorter is read as the earlier layout, which starts directly with the changed-labels
  // word.
  const bool standard = tail.size() >= kAddressTailSize;
  if (standard) r.Skip(2);  // reserved
  labels->changed = r.U32();
  for (auto& label : labels->labels) label = r.FixedString(kCategoryNameSize);
  // Checked before the trailing bytes because the labels are required in both layouts, while the
  // country and sort bytes may be absent and then stay 0.
  if (!r.ok()) return false;
  if (standard) {
    labels->country = r.U8();
    r.Skip(1);
    labels->sortByCompany = r.U8();
  } else if (r.remaining() >= 3) {
    // Earlier files: a 16-bit country word and the sort byte; some end after the labels.
    labels->country = uint8_t(r.U16());
    labels->sortByCompany = r.U8();
  }
  return true;
}

std::vector<uint8_t> PackAddressLabels(const AddressLabels& labels) {
  std::vector<uint8_t> out;
  BigEndianWriter w(out);
  w.U16(0);  // reserved
  w.U32(labels.changed);
  for (const auto& label : labels.labels) w.FixedString(label, kCategoryNameSize);
  w.U8(labels.country);
  w.U8(0);
  w.U8(labels.sortByCompany);
  w.U8(0);
  return out;
}

namespace {
const char* const kAddressFieldNames[kAddrFieldCount] = {
    "Last name", "First name", "Company",  "Phone 1",  "Phone 2",  "Phone 3", "Phone 4",
    "Phone 5",   "Address",    "City",     "State",    "Zip Code", "Country", "Title",
    "Custom 1",  "Custom 2",   "Custom 3", "Custom 4", "Note"};
const char* const kPhoneLabels[8] = {"Work", "Home", "Fax", "Other", "E-mail", "Main", "Pager", "Mobile"};

// Compares without regard to ASCII case. The uint8_t casts matter because std::tolower is
// undefined for negative char values. The last test rejects a text that merely starts with b.
bool IEquals(const std::string& a, const char* b) {
  size_t n = 0;
  for (; b[n]; ++n) {
    if (n >= a.size() || std::tolower(uint8_t(a[n])) != std::tolower(uint8_t(b[n]))) return false;
  }
  return n == a.size();
}
}  // namespace

const char* AddressFieldName(int field) {
  return field >= 0 && field < kAddrFieldCount ? kAddressFieldNames[field] : "?";
}
const char* PhoneLabelName(int label) { return label >= 0 && label < 8 ? kPhoneLabels[label] : "?"; }

AppInfoBlock DefaultAppInfo(const std::string& databaseName) {
  AppInfoBlock info;
  std::vector<std::string> names{"Unfiled"};
  // The Date Book gets "Unfiled" alone; the other databases also get the two named categories.
  if (!IEquals(databaseName, "DatebookDB")) {
    names.push_back("Business");
    names.push_back("Personal");
  }
  if (IEquals(databaseName, "AddressDB")) names.push_back("QuickList");
  for (size_t i = 0; i < names.size(); ++i) {
    info.categories.names[i] = names[i];
    info.categories.ids[i] = uint8_t(i);
  }
  // Ids equal the slot numbers, so the last one handed out is the count less one: 3 for the
  // Address Book, 2 for To Do and Memo, 0 for the Date Book.
  info.categories.lastUniqueId = uint8_t(names.size() - 1);
  if (IEquals(databaseName, "AddressDB")) {
    AddressLabels labels;
    // Order is part of the format. The eight phone labels are split: codes 0-4 sit in slots 3-7,
    // and codes 5-7 sit at the end in slots 19-21.
    const char* fieldLabels[kAddressLabelCount] = {
        "Last name", "First name", "Company", "Work",     "Home",    "Fax",   "Other",    "E-mail",
        "Address",   "City",       "State",   "Zip Code", "Country", "Title", "Custom 1", "Custom 2",
        "Custom 3",  "Custom 4",   "Note",    "Main",     "Pager",   "Mobile"};
    for (int i = 0; i < kAddressLabelCount; ++i) labels.labels[i] = fieldLabels[i];
    info.tail = PackAddressLabels(labels);
  } else if (IEquals(databaseName, "DatebookDB")) {
    info.tail = {0, 0};  // start of week, pad
  } else {
    info.tail = {0, 0, 0, 0};  // To Do: dirty word, sort order, pad; Memo: reserved, sort, pad
  }
  return info;
}

std::vector<uint8_t> StandardAppInfo(const std::string& databaseName, const std::vector<uint8_t>& block) {
  AppInfoBlock info;
  AddressLabels labels;
  // The order of these tests matters: info.tail is filled by UnpackAppInfo before its size is
  // looked at. A block already in the full layout returns here byte for byte, without being
  // repacked.
  if (!IEquals(databaseName, "AddressDB") || !UnpackAppInfo(block, &info) ||
      info.tail.size() >= kAddressTailSize || !UnpackAddressLabels(info.tail, &labels))
    return block;
  info.tail = PackAddressLabels(labels);
  return PackAppInfo(info);
}

// The year gets 7 bits, so 1904 to 2031 can be stored. For 2001-03-07: 97 << 9 is 0xC200, 3 << 5
// is 0x60, and adding 7 gives 0xC267.
uint16_t PackDate(const PackedDate& d) {
  return uint16_t(((d.year - 1904) & 0x7F) << 9 | (d.month & 0x0F) << 5 | (d.day & 0x1F));
}

// Does not single out kNoDate: 0xFFFF comes back as year 2031, month 15, day 31, which PackDate
// turns into 0xFFFF again. Callers that care must test the word first.
PackedDate UnpackDate(uint16_t word) {
  return PackedDate{1904 + (word >> 9), (word >> 5) & 0x0F, word & 0x1F};
}

std::vector<uint8_t> PackAddress(const AddressRecord& rec) {
  std::vector<uint8_t> out;
  BigEndianWriter w(out);
  uint32_t options = 0;
  // One nibble per phone, the first in the lowest bits, then the display phone counted from 0 at
  // bit 20. Labels 7, 6, 5, 4, 3 with display phone 2 give 0x00134567.
  for (int i = 0; i < 5; ++i) options |= uint32_t(rec.phoneLabels[i] & 0x0F) << (4 * i);
  options |= uint32_t((rec.displayPhone - 1) & 0x0F) << 20;
  uint32_t flags = 0;
  for (int f = 0; f < kAddrFieldCount; ++f) {
    if (!rec.fields[f].empty()) flags |= 1u << f;
  }
  // Distance from the first text to the company text, counting each earlier text with its NUL:
  // "Smith" and "Jo" give 6 + 3 = 9. The byte is 0 when there is no company, when the company
  // comes first, or when the distance exceeds 255.
  uint8_t companyOffset = 0;
  if (!rec.fields[kAddrCompany].empty()) {
    size_t distance = 0;
    for (int f = 0; f < kAddrCompany; ++f) {
      if (!rec.fields[f].empty()) distance += rec.fields[f].size() + 1;
    }
    companyOffset = uint8_t(distance > 255 ? 0 : distance);
  }
  w.U32(options);
  w.U32(flags);
  w.U8(companyOffset);
  // Empty fields take no bytes at all; the flag word tells the reader which texts follow, so both
  // loops must walk the fields in the same order.
  for (int f = 0; f < kAddrFieldCount; ++f) {
    if (flags & (1u << f)) w.CString(rec.fields[f]);
  }
  return out;
}

bool UnpackAddress(const std::vector<uint8_t>& bytes, AddressRecord* rec) {
  *rec = AddressRecord{};
  BigEndianReader r(bytes);
  uint32_t options = r.U32();
  uint32_t flags = r.U32();
  r.U8();  // company offset: derived from the texts
  for (int i = 0; i < 5; ++i) rec->phoneLabels[i] = int((options >> (4 * i)) & 0x0F);
  rec->displayPhone = int((options >> 20) & 0x0F) + 1;
  for (int f = 0; f < kAddrFieldCount; ++f) {
    if (flags & (1u << f)) rec->fields[f] = r.CString();
  }
  return r.ok();
}

std::vector<uint8_t> PackDatebook(const DatebookRecord& rec) {
  std::vector<uint8_t> out;
  BigEndianWriter w(out);
  // An untimed event fills all four time bytes with 0xFF, keeping the date at offset 4 and the
  // flags at offset 6 in either case.
  if (rec.untimed) {
    w.U16(0xFFFF);
    w.U16(0xFFFF);
  } else {
    w.U8(uint8_t(rec.startHour));
    w.U8(uint8_t(rec.startMinute));
    w.U8(uint8_t(rec.endHour));
    w.U8(uint8_t(rec.endMinute));
  }
  w.U16(PackDate(rec.date));
  // The description bit is set unconditionally because the description is written even when empty.
  // The optional parts follow in a fixed order that differs from the bit order: alarm, repeat,
  // exceptions, description, note.
  uint8_t flags = 0x04;
  if (rec.alarm) flags |= 0x40;
  if (rec.repeats) flags |= 0x20;
  if (rec.hasNote) flags |= 0x10;
  if (!rec.exceptions.empty()) flags |= 0x08;
  w.U8(flags);
  w.U8(0);
  if (rec.alarm) {
    w.U8(uint8_t(rec.alarmAdvance));
    w.U8(uint8_t(int8_t(rec.alarmUnit)));
  }
  if (rec.repeats) {
    w.U8(uint8_t(rec.repeatType));
    w.U8(0);
    w.U16(rec.repeatEnd);
    w.U8(uint8_t(rec.repeatFrequency));
    w.U8(uint8_t(rec.repeatOn));
    w.U8(uint8_t(rec.startOfWeek));
    w.U8(0);
  }
  if (!rec.exceptions.empty()) {
    w.U16(uint16_t(rec.exceptions.size()));
    for (uint16_t d : rec.exceptions) w.U16(d);
  }
  w.CString(rec.description);
  if (rec.hasNote) w.CString(rec.note);
  return out;
}

bool UnpackDatebook(const std::vector<uint8_t>& bytes, DatebookRecord* rec) {
  *rec = DatebookRecord{};
  BigEndianReader r(bytes);
  uint16_t start = r.U16();
  uint16_t end = r.U16();
  // The start word alone decides this; the end word has been consumed already, so the position is
  // right either way. A timed start of 0x091E splits into 9 and 30.
  rec->untimed = start == 0xFFFF;
  if (!rec->untimed) {
    rec->startHour = start >> 8;
    rec->startMinute = start & 0xFF;
    rec->endHour = end >> 8;
    rec->endMinute = end & 0xFF;
  }
  rec->date = UnpackDate(r.U16());
  uint8_t flags = r.U8();
  r.U8();
  if (flags & 0x40) {
    rec->alarm = true;
    rec->alarmAdvance = r.U8();
    // The cast through int8_t restores the sign, so a stored 0xFF becomes -1 and not 255.
    rec->alarmUnit = int8_t(r.U8());
  }
  if (flags & 0x20) {
    rec->repeats = true;
    rec->repeatType = r.U8();
    r.U8();
    rec->repeatEnd = r.U16();
    rec->repeatFrequency = r.U8();
    rec->repeatOn = r.U8();
    rec->startOfWeek = r.U8();
    r.U8();
  }
  if (flags & 0x08) {
    uint16_t count = r.U16();
    // Refuses a count the remaining bytes cannot hold before any entry is added. A count of 0xFFFF
    // with nothing left fails here instead of looping 65535 times.
    if (size_t(count) * 2 > r.remaining()) return false;
    for (uint16_t i = 0; i < count; ++i) rec->exceptions.push_back(r.U16());
  }
  if (flags & 0x04) rec->description = r.CString();
  if (flags & 0x10) {
    rec->hasNote = true;
    rec->note = r.CString();
  }
  return r.ok();
}

std::vector<uint8_t> PackToDo(const ToDoRecord& rec) {
  std::vector<uint8_t> out;
  BigEndianWriter w(out);
  w.U16(rec.due);
  // Completion takes the top bit and priority the lower seven: a completed item of priority 2 is
  // stored as 0x82.
  w.U8(uint8_t((rec.completed ? 0x80 : 0) | (rec.priority & 0x7F)));
  w.CString(rec.description);
  w.CString(rec.note);
  return out;
}

bool UnpackToDo(const std::vector<uint8_t>& bytes, ToDoRecord* rec) {
  *rec = ToDoRecord{};
  BigEndianReader r(bytes);
  rec->due = r.U16();
  uint8_t flags = r.U8();
  rec->completed = (flags & 0x80) != 0;
  rec->priority = flags & 0x7F;
  rec->description = r.CString();
  // Some writers leave the note's NUL off an empty note.
  if (r.remaining() > 0) rec->note = r.CString();
  return r.ok();
}

// The body must not contain a NUL itself, since UnpackMemo stops at the first one.
std::vector<uint8_t> PackMemo(const std::string& body) {
  std::vector<uint8_t> out(body.begin(), body.end());
  out.push_back(0);
  return out;
}

bool UnpackMemo(const std::vector<uint8_t>& bytes, std::string* body) {
  BigEndianReader r(bytes);
  *body = r.CString();
  // False when no NUL ends the body, even if all its characters were read.
  return r.ok();
}

}  // namespace qm::handheld
