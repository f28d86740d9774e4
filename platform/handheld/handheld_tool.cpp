// qm-handheld: prepare a simulated handheld and look at what a HotSync did to it. Creates
// handhelds, lists databases and records (attributes, category, id and the decoded fields of the
// four built-in layouts), adds, changes and deletes records. Texts are Windows-1252 bytes in the
// files and UTF-8 on the terminal; "\n" in a value stands for a line break.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/win32/console_text.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

using namespace qm::handheld;

namespace {

const char kUsage[] =
    "usage: qm-handheld [--machine DIR] [--handheld NAME] COMMAND ...\n"
    "  create NAME [--user USER] [--id N]   make a handheld (and connect it when none is)\n"
    "  use NAME                             connect this handheld for the next HotSync\n"
    "  handhelds                            list the handhelds, * marks the connected one\n"
    "  device [KEY=VALUE ...]               show or set device.ini [Device] values\n"
    "  dbs                                  list the databases with their record counts\n"
    "  show DB                              list the records of a database\n"
    "  find DB TEXT                         the ids of the records one of whose texts holds TEXT\n"
    "  categories DB                        list the categories of a database\n"
    "  add DB [OPTIONS] FIELD=VALUE ...     add a record (marked dirty)\n"
    "  change DB ID [OPTIONS] FIELD=VALUE   change fields of a record (marked dirty)\n"
    "  delete DB ID [--purge|--archive]     mark a record deleted (or remove it, or archive it)\n"
    "options: --category N  --private[=0|1]  --clean (leave the dirty bit clear)\n"
    "fields: AddressDB name first company title address city state zip country note\n"
    "          custom1..custom4 phone1..phone5 (LABEL:TEXT, labels work home fax other e-mail\n"
    "          main pager mobile) display (1-5)\n"
    "        DatebookDB date (YYYY-MM-DD) start end (HH:MM; none = untimed) desc note\n"
    "          alarm (N[m|h|d] or none) repeat (TYPE[,FREQ[,END[,ON]]], TYPE daily weekly\n"
    "          monthly-day monthly-date yearly, END YYYY-MM-DD) exceptions (dates, ';')\n"
    "        ToDoDB desc note due (YYYY-MM-DD or none) priority completed (0/1)\n"
    "        MemoDB text\n";

// Returns the exit status so that callers can write "return Fail(...)". The message goes to
// stderr, which keeps stdout free for results that scripts read, such as the ids from find.
int Fail(const std::string& message) {
  std::fprintf(stderr, "qm-handheld: %s\n", message.c_str());
  return 1;
}

int BadHandheldName(const std::string& name) { return Fail(InvalidHandheldNameText(name)); }

// Only a backslash followed by n is translated. Any other backslash, including one at the very
// end, is kept as typed.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Keeps each text on one output line. It is not an exact inverse of Unescape: a carriage return is
// shown as "\r", which Unescape does not read back, and backslashes are not doubled.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Compares without regard to case; neither text is changed.
bool Lower(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A number within [low, high], refused rather than wrapped: "<what> must be <low>-<high>: <text>".
bool ParseInRange(const std::string& text, int64_t low, int64_t high, const std::string& what, int64_t* value,
                  std::string* error) {
  // Works on a local so that *value changes only on success; *error is set only on failure.
  // Hexadecimal is accepted too, through ParseNumber: "0x10" is 16.
  int64_t v = 0;
  if (!ParseNumber(text, &v) || v < low || v > high) {
    *error = what + " must be " + std::to_string(low) + "-" + std::to_string(high) + ": " + text;
    return false;
  }
  *value = v;
  return true;
}

// The result is false in every case, so a parser can set the message and fail in one return.
bool BadDate(const std::string& field, const std::string& text, std::string* error) {
  *error = field + " must be a real date YYYY-MM-DD of 1904-2031: " + text;
  return false;
}

// A record's unique id has 24 bits in the handheld's database format; a user id has 32.
bool ParseRecordId(const std::string& text, int64_t* id, std::string* error) {
  // 0 is refused because FromPdb uses it to mark records that still need an id.
  return ParseInRange(text, 1, 0xFFFFFF, "a record id", id, error);
}

// YYYY-MM-DD, a real day of 1904-2031 (the years a packed date holds), nothing after it.
bool ParseDate(const std::string& text, PackedDate* date) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // With only digits in these places, the stoi calls below cannot throw.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  const int y = std::stoi(text.substr(0, 4)), m = std::stoi(text.substr(5, 2)),
            d = std::stoi(text.substr(8, 2));
  // A day that is too large passes here; the round trip below catches it.
  if (y < 1904 || y > 2031 || m < 1 || m > 12 || d < 1) return false;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  // Turns the date into a day number and back: 2023-02-29 returns as March 1, so the month
  // differs. The year need not be compared, because a two-digit day is at most 99 and cannot run
  // far enough to reach the same month again.
  qm::CivilFromDays(qm::DaysFromCivil(y, unsigned(m), unsigned(d)), &year, &month, &day);
  if (month != unsigned(m) || day != unsigned(d)) return false;  // 2023-02-29, 2023-04-31
  *date = PackedDate{y, m, d};
  return true;
}

// H:MM or HH:MM on a 24-hour clock.
bool ParseTime(const std::string& text, int* hour, int* minute) {
  // Allows one or two hour digits and exactly two for the minutes: "9:05" has its colon at 1 and a
  // length of 4. A second colon fails the digit test below.
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  *hour = std::stoi(text.substr(0, colon));
  *minute = std::stoi(text.substr(colon + 1));
  // hour and minute are already stored here, so after a false result they may hold values out of
  // range.
  return *hour < 24 && *minute < 60;
}

// kNoDate is a marker and not a packed date, so it is tested before unpacking.
std::string DateText(uint16_t word) {
  if (word == kNoDate) return "none";
  PackedDate d = UnpackDate(word);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// The index is the repeatType kept in a record, 1 to 5. ShowFields reads names by it and
// ApplyFields finds types by it, so the order must not change.
const char* kRepeatNames[] = {"none", "daily", "weekly", "monthly-day", "monthly-date", "yearly"};

// Each word brings its own leading space, so the result can follow the hex value directly: 0xC0
// gives " deleted dirty", and 0 gives nothing.
std::string AttributeText(uint8_t a) {
  std::string s;
  if (a & kAttrDeleted) s += " deleted";
  if (a & kAttrDirty) s += " dirty";
  if (a & kAttrBusy) s += " busy";
  if (a & kAttrPrivate) s += " private";
  if (a & kAttrArchived) s += " archived";
  return s;
}

// Decides by the creator code and not the name. The numbers 1 to 4 select the record layout in
// ShowFields, RecordTexts and ApplyFields, so they must agree in all of them; 0 means a layout
// this tool does not decode.
int DatabaseKind(const HandheldDatabase& db) {
  if (db.creator == qm::FourCC("addr")) return 1;
  if (db.creator == qm::FourCC("date")) return 2;
  if (db.creator == qm::FourCC("todo")) return 3;
  if (db.creator == qm::FourCC("memo")) return 4;
  return 0;
}

// A case that decodes its record prints it and returns; one that cannot breaks out to the size
// line at the end. A record without data, such as a plainly deleted one, prints nothing.
void ShowFields(const HandheldDatabase& db, const HandheldRecord& rec) {
  if (rec.data.empty()) return;
  switch (DatabaseKind(db)) {
    case 1: {
      AddressRecord a;
      if (!UnpackAddress(rec.data, &a)) break;
      for (int f = 0; f < kAddrFieldCount; ++f) {
        if (a.fields[f].empty()) continue;
        // The five phone fields lie side by side, so the offset from the first is the slot. Slots
        // count from 0 but displayPhone from 1, hence the + 1 in the output.
        if (f >= kAddrPhone1 && f <= kAddrPhone5) {
          int slot = f - kAddrPhone1;
          std::printf("    phone%d: %s: %s%s\n", slot + 1, PhoneLabelName(a.phoneLabels[slot]),
                      Escape(a.fields[f]).c_str(), a.displayPhone == slot + 1 ? " (shown)" : "");
        } else {
          std::printf("    %s: %s\n", AddressFieldName(f), Escape(a.fields[f]).c_str());
        }
      }
      return;
    }
    case 2: {
      DatebookRecord d;
      if (!UnpackDatebook(rec.data, &d)) break;
      std::printf("    date: %s", DateText(PackDate(d.date)).c_str());
      if (d.untimed)
        std::printf(" untimed\n");
      else
        std::printf(" %02d:%02d-%02d:%02d\n", d.startHour, d.startMinute, d.endHour, d.endMinute);
      std::printf("    desc: %s\n", Escape(d.description).c_str());
      if (d.hasNote) std::printf("    note: %s\n", Escape(d.note).c_str());
      if (d.alarm)
        std::printf("    alarm: %d %s\n", d.alarmAdvance,
                    d.alarmUnit == 1   ? "hours"
                    : d.alarmUnit == 2 ? "days"
                                       : "minutes");
      if (d.repeats) {
        // A type outside 1 to 5 prints "?" instead of reading beyond kRepeatNames.
        std::printf("    repeat: %s every %d, on 0x%02X, until %s, week starts %d\n",
                    d.repeatType >= 1 && d.repeatType <= 5 ? kRepeatNames[d.repeatType] : "?",
                    d.repeatFrequency, d.repeatOn, DateText(d.repeatEnd).c_str(), d.startOfWeek);
      }
      for (uint16_t e : d.exceptions) std::printf("    exception: %s\n", DateText(e).c_str());
      return;
    }
    case 3: {
      ToDoRecord t;
      if (!UnpackToDo(rec.data, &t)) break;
      std::printf("    desc: %s\n    due: %s  priority: %d  %s\n", Escape(t.description).c_str(),
                  DateText(t.due).c_str(), t.priority, t.completed ? "completed" : "open");
      if (!t.note.empty()) std::printf("    note: %s\n", Escape(t.note).c_str());
      return;
    }
    case 4: {
      std::string body;
      if (!UnpackMemo(rec.data, &body)) break;
      std::printf("    text: %s\n", Escape(body).c_str());
      return;
    }
  }
  // Reached for a database of another kind, where only the size can be told, and for a record that
  // did not decode.
  std::printf("    (%zu bytes%s)\n", rec.data.size(), DatabaseKind(db) ? ", not a valid record" : "");
}

// The texts of a record that a person searches by: every field of an address, the description and
// note of an appointment or a To Do item, the memo's text. None for a record that does not decode.
std::vector<std::string> RecordTexts(const HandheldDatabase& db, const HandheldRecord& rec) {
  // A failed unpack breaks out to the empty list, so find simply passes over such a record.
  switch (DatabaseKind(db)) {
    case 1:
      if (AddressRecord a; UnpackAddress(rec.data, &a)) return {std::begin(a.fields), std::end(a.fields)};
      break;
    case 2:
      if (DatebookRecord d; UnpackDatebook(rec.data, &d)) return {d.description, d.note};
      break;
    case 3:
      if (ToDoRecord t; UnpackToDo(rec.data, &t)) return {t.description, t.note};
      break;
    case 4:
      if (std::string body; UnpackMemo(rec.data, &body)) return {body};
      break;
  }
  return {};
}

// Returns an empty name for an unreadable block or an index out of range, and show then leaves the
// parentheses out.
std::string CategoryName(const HandheldDatabase& db, int index) {
  AppInfoBlock info;
  if (!UnpackAppInfo(db.appInfo, &info) || index < 0 || index >= kCategoryCount) return "";
  return info.categories.names[index];
}

// Applies FIELD=VALUE assignments to a record's data.
bool ApplyFields(const HandheldDatabase& db, HandheldRecord* rec, const std::vector<std::string>& assignments,
                 std::string* error) {
  // The data is unpacked into one of these locals, changed there and packed again only at the end,
  // so an error on the way leaves rec->data as it was. Only the local that matches kind is used.
  int kind = DatabaseKind(db);
  AddressRecord a;
  DatebookRecord d;
  ToDoRecord t;
  std::string memo;
  // Existing data must decode before it is changed, because packing would replace bytes that were
  // not understood. Empty data, as in a new record, starts from defaults.
  if (!rec->data.empty()) {
    bool ok = kind == 1   ? UnpackAddress(rec->data, &a)
              : kind == 2 ? UnpackDatebook(rec->data, &d)
              : kind == 3 ? UnpackToDo(rec->data, &t)
              : kind == 4 ? UnpackMemo(rec->data, &memo)
                          : false;
    if (!ok) {
      *error = "the record's data is not a valid record of its database";
      return false;
    }
  } else if (kind == 2) {
    // A new appointment needs some date: without date= it falls on 2001-01-01, and it stays
    // untimed until start or end is given.
    d.date = PackedDate{2001, 1, 1};
    d.untimed = true;
  }
  int64_t number = 0;
  for (const std::string& assignment : assignments) {
    // Splits at the first '=', so a value may contain more of them.
    size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
      *error = "expected FIELD=VALUE: " + assignment;
      return false;
    }
    std::string field = assignment.substr(0, eq), value = Unescape(assignment.substr(eq + 1));
    bool known = true;
    if (kind == 1) {
      static const std::map<std::string, int> names = {
          {"name", kAddrName},       {"first", kAddrFirstName}, {"company", kAddrCompany},
          {"title", kAddrTitle},     {"address", kAddrAddress}, {"city", kAddrCity},
          {"state", kAddrState},     {"zip", kAddrZip},         {"country", kAddrCountry},
          {"note", kAddrNote},       {"custom1", kAddrCustom1}, {"custom2", kAddrCustom2},
          {"custom3", kAddrCustom3}, {"custom4", kAddrCustom4}};
      // Field names must match exactly, in lower case, unlike the phone labels below.
      auto it = names.find(field);
      if (it != names.end()) {
        a.fields[it->second] = value;
      } else if (field.size() == 6 && field.compare(0, 5, "phone") == 0 && field[5] >= '1' &&
                 field[5] <= '5') {
        int slot = field[5] - '1';
        // "work:555-1234" sets the label to work and leaves "555-1234" as the number. Without a
        // colon the slot keeps its label, so a colon within a number needs a label in front of it.
        size_t colon = value.find(':');
        if (colon != std::string::npos) {
          std::string label = value.substr(0, colon);
          int found = -1;
          for (int l = 0; l < 8; ++l) {
            if (Lower(label, PhoneLabelName(l))) found = l;
          }
          if (found < 0) {
            *error = "unknown phone label " + label;
            return false;
          }
          a.phoneLabels[slot] = found;
          value = value.substr(colon + 1);
        }
        // Relies on the phone fields following kAddrPhone1 in order.
        a.fields[kAddrPhone1 + slot] = value;
      } else if (field == "display") {
        if (!ParseInRange(value, 1, 5, "display", &number, error)) return false;
        a.displayPhone = int(number);
      } else {
        known = false;
      }
    } else if (kind == 2) {
      int h, m;
      if (field == "date") {
        if (!ParseDate(value, &d.date)) return BadDate("date", value, error);
      } else if (field == "start" || field == "end") {
        // "none" for either field makes the whole appointment untimed.
        if (value == "none") {
          d.untimed = true;
        } else if (ParseTime(value, &h, &m)) {
          // The first time given to an untimed appointment clears all four numbers, so no leftover
          // hours come back. Giving start=10:00 alone therefore leaves the end at 00:00, which the
          // check after the loop refuses.
          if (d.untimed) d.startHour = d.startMinute = d.endHour = d.endMinute = 0;
          d.untimed = false;
          (field == "start" ? d.startHour : d.endHour) = h;
          (field == "start" ? d.startMinute : d.endMinute) = m;
        } else {
          *error = field + " must be a time HH:MM (00:00-23:59) or none: " + value;
          return false;
        }
      } else if (field == "desc") {
        d.description = value;
      } else if (field == "note") {
        d.note = value;
        // Keeps the flag in step with the text: "note=" removes the note.
        d.hasNote = !value.empty();
      } else if (field == "alarm") {
        // N, Nm, Nh or Nd: an advance the record's byte holds, in minutes, hours or days.
        d.alarm = value != "none";
        std::string amount = value;
        char unit = 'm';
        // "2h" gives amount "2" and unit h; "15" has no letter and means minutes. A lone letter or
        // an empty value leaves no digits and is refused by ParseInRange.
        if (d.alarm && !amount.empty() && std::strchr("mhd", amount.back())) {
          unit = amount.back();
          amount.pop_back();
        }
        if (d.alarm) {
          if (!ParseInRange(amount, 0, 255, "alarm (N[m|h|d] or none)", &number, error)) return false;
          d.alarmAdvance = int(number);
          d.alarmUnit = unit == 'h' ? 1 : unit == 'd' ? 2 : 0;
        }
      } else if (field == "repeat") {
        std::vector<std::string> parts;
        size_t pos = 0;
        // Runs while pos is at most the size, so that even an empty value yields one part and
        // parts[0] exists. "weekly,2,none,0x0A" gives four parts: every second week, without an
        // end, on bits 1 and 3, which are Monday and Wednesday.
        while (pos <= value.size()) {
          size_t comma = value.find(',', pos);
          parts.push_back(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
          pos = comma == std::string::npos ? value.size() + 1 : comma + 1;
        }
        d.repeats = parts[0] != "none";
        d.repeatType = 0;
        // Starts at 1, so "none" never becomes a type; a name that is not found leaves 0 and is
        // refused below.
        for (int i = 1; i <= 5; ++i) {
          if (parts[0] == kRepeatNames[i]) d.repeatType = i;
        }
        if (d.repeats && d.repeatType == 0) {
          *error = "unknown repeat " + parts[0];
          return false;
        }
        // A repeat is set as a whole. Parts left out go back to every 1, no end and no days, and
        // do not keep the record's earlier values.
        d.repeatFrequency = 1;
        if (parts.size() > 1 && !ParseInRange(parts[1], 1, 255, "repeat frequency", &number, error))
          return false;
        if (parts.size() > 1) d.repeatFrequency = int(number);
        d.repeatEnd = kNoDate;
        PackedDate end;
        if (parts.size() > 2 && parts[2] != "none") {
          if (!ParseDate(parts[2], &end)) return BadDate("repeat end", parts[2], error);
          d.repeatEnd = PackDate(end);
        }
        // The days: a weekly repeat's mask of weekdays (bit 0 Sunday), a monthly-by-day repeat's
        // week and weekday (week * 7 + day, 0-34); other repeats have none.
        d.repeatOn = 0;
        if (parts.size() > 3) {
          // A weekly mask needs at least one of its seven bits, hence 1 to 0x7F. A monthly day
          // covers five weeks of seven days, 0 to 34: 8 is week 1, weekday 1.
          const bool weekly = d.repeatType == 2, monthlyDay = d.repeatType == 3;
          if (!weekly && !monthlyDay) return *error = "only weekly and monthly-day repeats take days", false;
          if (!ParseInRange(parts[3], weekly ? 1 : 0, weekly ? 0x7F : 34,
                            weekly ? "repeat days (a weekday mask)" : "repeat day (week * 7 + weekday)",
                            &number, error))
            return false;
          d.repeatOn = int(number);
        }
        if (parts.size() > 4) return *error = "repeat takes TYPE[,FREQ[,END[,ON]]]: " + value, false;
      } else if (field == "exceptions") {
        // The list given replaces the old one, and an empty value removes all exceptions.
        d.exceptions.clear();
        size_t pos = 0;
        while (pos < value.size()) {
          size_t semi = value.find(';', pos);
          PackedDate e;
          // For the last date semi is npos and the length is huge, which substr cuts to the end of
          // the text. An empty date between two semicolons is refused, but one semicolon at the
          // end is accepted.
          if (!ParseDate(value.substr(pos, semi - pos), &e))
            return BadDate("exception", value.substr(pos, semi - pos), error);
          d.exceptions.push_back(PackDate(e));
          pos = semi == std::string::npos ? value.size() : semi + 1;
        }
      } else {
        known = false;
      }
    } else if (kind == 3) {
      if (field == "desc") {
        t.description = value;
      } else if (field == "note") {
        t.note = value;
      } else if (field == "due") {
        // A separate local, so that t.due changes only once the date has parsed.
        PackedDate due;
        if (value == "none") {
          t.due = kNoDate;
        } else if (ParseDate(value, &due)) {
          t.due = PackDate(due);
        } else {
          return BadDate("due", value, error);
        }
      } else if (field == "priority") {
        if (!ParseInRange(value, 1, 5, "priority", &number, error)) return false;
        t.priority = int(number);
      } else if (field == "completed") {
        if (!ParseInRange(value, 0, 1, "completed", &number, error)) return false;
        t.completed = number == 1;
      } else {
        known = false;
      }
    } else if (kind == 4 && field == "text") {
      memo = value;
    } else {
      // A database of kind 0 also ends here, so no field can be set in one.
      known = false;
    }
    if (!known) {
      *error = "unknown field " + field;
      return false;
    }
  }
  // Checked after all assignments, so start and end may come in either order, and a changed start
  // is held against the end already in the record. Equal times pass. With start 10:00 and end
  // 09:30, 570 is below 600 and the change is refused.
  if (kind == 2 && !d.untimed && d.endHour * 60 + d.endMinute < d.startHour * 60 + d.startMinute) {
    char times[32];
    std::snprintf(times, sizeof times, "%02d:%02d before %02d:%02d", d.endHour, d.endMinute, d.startHour,
                  d.startMinute);
    return *error = std::string("the end is before the start: ") + times, false;
  }
  // The only place where the record changes, reached after every assignment has been accepted.
  rec->data = kind == 1   ? PackAddress(a)
              : kind == 2 ? PackDatebook(d)
              : kind == 3 ? PackToDo(t)
                          : PackMemo(memo);
  return true;
}

// -1 in category and isPrivate means the option was not given, so change can leave the record's
// own value alone; 0 is a real choice for both.
struct Options {
  int category = -1;
  int isPrivate = -1;
  bool clean = false;
  bool purge = false;
  bool archive = false;
  std::string user;
  int64_t id = 0;
  std::vector<std::string> rest;
};

// Options and plain arguments may be mixed; the plain ones keep their order in rest. An option not
// known here also lands in rest, and the command then treats it as an argument. Options that a
// command does not use are accepted and ignored.
bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument by moving the loop's own index, so the loop does not read it again
    // as an option. It fails when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--category") {
      int64_t category = 0;
      if (!value(&v)) return *error = "--category needs a number", false;
      if (!ParseInRange(v, 0, 15, "--category", &category, error)) return false;
      o->category = int(category);
    } else if (a == "--private" || a == "--private=1") {
      o->isPrivate = 1;
    } else if (a == "--private=0") {
      o->isPrivate = 0;
    } else if (a == "--clean") {
      o->clean = true;
    } else if (a == "--purge") {
      o->purge = true;
    } else if (a == "--archive") {
      o->archive = true;
    } else if (a == "--user") {
      if (!value(&o->user)) return *error = "--user needs a name", false;
    } else if (a == "--id") {
      if (!value(&v)) return *error = "--id needs a number", false;
      // The upper bound lets Run narrow the id to 32 bits without loss.
      if (!ParseInRange(v, 0, 0xFFFFFFFF, "--id (a user id)", &o->id, error)) return false;
    } else {
      o->rest.push_back(a);
    }
  }
  return true;
}

// Ties one command to one handheld and owns the database lock. Because the lock is a member, it
// outlasts Load and is held through the save until Run returns.
class Session {
 public:
  explicit Session(std::string handheld) : name_(std::move(handheld)) {
    // Looked up once, so the session stays on the same handheld even if another is connected
    // meanwhile.
    if (name_.empty()) name_ = ConnectedHandheld();
  }
  bool Ready(std::string* error) const {
    // The comma operator sets the message and then yields false; the same form is used for errors
    // throughout the tool.
    if (name_.empty()) return *error = "no handheld connected (create one, or give --handheld)", false;
    return true;
  }
  std::string Folder() const { return HandheldFolder(name_); }
  // Loads a database; with `lock`, first takes its lock for a load-modify-save (held until the
  // session ends), waiting a while for a HotSync or another tool that writes it.
  bool Load(const std::string& dbName, bool lock, HandheldDatabase* db, std::string* path,
            std::string* error) {
    // Must come first: with an empty name, Folder would not lead to a handheld.
    if (!Ready(error)) return false;
    *path = DatabaseFile(Folder(), dbName);
    // The lock is taken before the file is read. Read first, the data could be out of date by the
    // time the lock is granted, and saving it would undo the other program's change.
    if (lock && !lock_.Acquire(DatabaseLockFile(*path), kDatabaseLockWaitMs)) {
      // Serves only to choose the message. A single try on the HotSync lock fails while a HotSync
      // holds it; if the try succeeds, probe gives the lock back at the end of this block.
      HandheldLock probe;
      if (!probe.Acquire(HotSyncLockFile(Folder()), 0))
        return *error = "a HotSync of this handheld is running: try again when it has finished", false;
      return *error = dbName + " is being written by another program: try again", false;
    }
    // Replays a pending journal in memory as well, so a later save writes those changes into the
    // file.
    PdbStatus status = LoadHandheldDatabase(*path, db);
    if (status != PdbStatus::kOk) return *error = dbName + ": " + PdbStatusText(status), false;
    return true;
  }

 private:
  std::string name_;
  HandheldLock lock_;
};

int Run(std::vector<std::string> args) {
  std::string handheld, error;
  // These two options count only before the command. They must be handled before the session is
  // made, because it looks up the connected handheld under the machine's root.
  while (!args.empty() && (args[0] == "--machine" || args[0] == "--handheld")) {
    if (args.size() < 2) return Fail(args[0] + " needs a value");
    if (args[0] == "--machine")
      qm::SetMachineRoot(args[1]);
    else if (!ValidHandheldName(args[1]))
      return BadHandheldName(args[1]);
    else
      handheld = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "help") {
    // Asking for help is a success on stdout; giving no command prints the same text to stderr and
    // exits with 2.
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  std::string command = args[0];
  Options opt;
  if (!ParseOptions(std::vector<std::string>(args.begin() + 1, args.end()), &opt, &error)) return Fail(error);
  Session session(handheld);

  if (command == "create") {
    if (opt.rest.size() != 1) return Fail("create NAME");
    // The name comes from the argument, so --handheld has no effect on create.
    if (!CreateHandheld(opt.rest[0], opt.user, uint32_t(opt.id), &error)) return Fail(error);
    std::printf("created %s\n", HandheldFolder(opt.rest[0]).c_str());
    return 0;
  }
  if (command == "use") {
    if (opt.rest.size() != 1) return Fail("use NAME");
    if (!ValidHandheldName(opt.rest[0])) return BadHandheldName(opt.rest[0]);
    return SetConnectedHandheld(opt.rest[0]) ? 0 : Fail("cannot write handheld/current");
  }
  if (command == "handhelds") {
    std::string current = ConnectedHandheld();
    for (const std::string& name : ListHandhelds()) {
      // The "current" file holds the name as it was typed, which may differ in case from the
      // folder.
      std::printf("%s %s\n", strcasecmp(name.c_str(), current.c_str()) == 0 ? "*" : " ", name.c_str());
    }
    return 0;
  }
  if (command == "device") {
    if (!session.Ready(&error)) return Fail(error);
    const std::string file = session.Folder() + "/device.ini";
    // Each entry is written as it is reached, so an error in a later one leaves the earlier ones
    // saved.
    for (const std::string& a : opt.rest) {
      size_t eq = a.find('=');
      if (eq == std::string::npos) return Fail("expected KEY=VALUE: " + a);
      std::string key = a.substr(0, eq), value = a.substr(eq + 1);
      // device.ini has one entry on each line, so a line break in a key or value would spill into
      // a line of its own.
      if (a.find_first_of("\r\n") != std::string::npos)
        return Fail("a device.ini entry cannot hold a line break");
      int64_t number = 0;
      // The same range as in LoadDeviceSettings; otherwise a number accepted here would be refused
      // at the next load. Other keys are written unchecked.
      if ((Lower(key, "UserId") || Lower(key, "LastPCId")) &&
          !ParseInRange(value, 0, 0xFFFFFFFF, key, &number, &error))
        return Fail(error);
      if (!qm::WriteProfileValue(file, "Device", key, &value)) return Fail("cannot write device.ini");
    }
    // Read back from the file after the changes, so the output shows what is stored. [Faults] is
    // only shown here, not set.
    for (const char* section : {"Device", "Faults"}) {
      std::vector<std::string> keys = qm::ProfileKeys(file, section);
      if (!keys.empty()) std::printf("[%s]\n", section);
      for (const std::string& key : keys) {
        std::string value;
        qm::ProfileValue(file, section, key, &value);
        std::printf("%s=%s\n", key.c_str(), value.c_str());
      }
    }
    return 0;
  }
  if (command == "dbs") {
    if (!session.Ready(&error)) return Fail(error);
    // No lock is taken for listing, and a database that cannot be read gets its status printed
    // without ending the list.
    for (const std::string& name : ListDatabases(session.Folder())) {
      HandheldDatabase db;
      PdbStatus status = LoadHandheldDatabase(DatabaseFile(session.Folder(), name), &db);
      if (status == PdbStatus::kResourceFile) {
        // An installed application: its header says what it is; it has resources, not records.
        PdbDatabase header;
        LoadPdbFile(DatabaseFile(session.Folder(), name), &header);
        std::printf("%-16s creator '%s' type '%s' resource database\n", header.name.c_str(),
                    qm::FourCCText(header.creator).c_str(), qm::FourCCText(header.type).c_str());
        continue;
      }
      if (status != PdbStatus::kOk) {
        std::printf("%-16s %s\n", name.c_str(), PdbStatusText(status));
        continue;
      }
      std::printf("%-16s creator '%s' type '%s' records %zu\n", db.name.c_str(),
                  qm::FourCCText(db.creator).c_str(), qm::FourCCText(db.type).c_str(), db.records.size());
    }
    return 0;
  }

  // Every command from here on works on the database named first. An unknown command also comes
  // this far and is reported only at the end, after its database has loaded.
  if (opt.rest.empty()) return Fail(command + " needs a database name");
  HandheldDatabase db;
  std::string path;
  // Only these three save, so only they wait for the lock; the others read the file without it,
  // which is sound because a save replaces it in one step.
  const bool writes = command == "add" || command == "change" || command == "delete";
  if (!session.Load(opt.rest[0], writes, &db, &path, &error)) return Fail(error);

  if (command == "show") {
    for (size_t i = 0; i < db.records.size(); ++i) {
      const HandheldRecord& rec = db.records[i];
      std::printf("#%zu id=%u attr=0x%02X%s cat=%d", i, rec.id, rec.attributes,
                  AttributeText(rec.attributes).c_str(), rec.category);
      std::string cat = CategoryName(db, rec.category);
      std::printf("%s\n", cat.empty() ? "" : (" (" + cat + ")").c_str());
      ShowFields(db, rec);
    }
    return 0;
  }
  if (command == "find") {
    // For scripts: "qm-handheld change AddressDB $(qm-handheld find AddressDB Smith) ..."
    if (opt.rest.size() != 2 || opt.rest[1].empty()) return Fail("find DB TEXT");
    bool found = false;
    for (const HandheldRecord& rec : db.records) {
      // Deleted records are left out, so a script does not change one by mistake.
      if (rec.attributes & kAttrDeleted) continue;
      for (const std::string& text : RecordTexts(db, rec)) {
        // Compares bytes, so upper and lower case differ.
        if (text.find(opt.rest[1]) == std::string::npos) continue;
        std::printf("%u\n", rec.id);
        found = true;
        // Prints an id once, even when several texts of the record match.
        break;
      }
    }
    return found ? 0 : Fail("no record of " + opt.rest[0] + " holds \"" + opt.rest[1] + "\"");
  }
  if (command == "categories") {
    AppInfoBlock info;
    // Gives the reason when the block cannot be used, and null otherwise, so the unpacking below
    // needs no check of its own.
    if (const char* problem = AppInfoProblem(db.appInfo)) return Fail(problem);
    UnpackAppInfo(db.appInfo, &info);
    // Slots without a name are skipped but keep their number, because that number is what
    // --category takes.
    for (int i = 0; i < kCategoryCount; ++i) {
      if (info.categories.names[i].empty()) continue;
      // renamed holds one bit for each slot: with the value 0x04 only slot 2 is marked.
      std::printf("%2d id=%3d %s%s\n", i, info.categories.ids[i], info.categories.names[i].c_str(),
                  (info.categories.renamed >> i) & 1 ? " (renamed)" : "");
    }
    return 0;
  }
  if (command == "add" || command == "change") {
    // Points either into db.records or at fresh, so both commands share the steps below. In change
    // the vector does not grow, so the pointer stays valid.
    HandheldRecord* rec = nullptr;
    HandheldRecord fresh;
    std::vector<std::string> assignments(opt.rest.begin() + 1, opt.rest.end());
    if (command == "change") {
      int64_t id = 0;
      if (assignments.empty()) return Fail("change DB ID ...");
      if (!ParseRecordId(assignments[0], &id, &error)) return Fail(error);
      int index = db.FindIndex(uint32_t(id));
      if (index < 0) return Fail("no record " + assignments[0]);
      rec = &db.records[index];
      // Removes the id, leaving only the FIELD=VALUE parts for ApplyFields.
      assignments.erase(assignments.begin());
    } else {
      if (db.records.size() >= kPdbMaxRecords) {
        return Fail(opt.rest[0] + " is full: a handheld database holds at most " +
                    std::to_string(kPdbMaxRecords) + " records");
      }
      rec = &fresh;
    }
    if (!ApplyFields(db, rec, assignments, &error)) return Fail(error);
    // The size is known only after packing. Refusing here costs nothing, since only the copy in
    // memory has changed.
    if (rec->data.size() > kPdbMaxRecordSize) {
      return Fail("the record would be " + std::to_string(rec->data.size()) +
                  " bytes: a handheld record holds at most " + std::to_string(kPdbMaxRecordSize));
    }
    if (opt.category >= 0) rec->category = uint8_t(opt.category);
    if (opt.isPrivate >= 0)
      rec->attributes = (rec->attributes & ~kAttrPrivate) | (opt.isPrivate ? kAttrPrivate : 0);
    // --clean only skips setting the bit; a record that was already dirty stays dirty.
    if (!opt.clean) rec->attributes |= kAttrDirty;
    if (command == "add") {
      // The id is drawn only once the record is accepted. AssignId also moves nextId on, and the
      // save stores that with the record.
      fresh.id = db.AssignId();
      db.records.push_back(fresh);
      rec = &db.records.back();
    }
    db.modificationNumber++;
    if (SaveHandheldDatabase(path, db) != PdbStatus::kOk) return Fail("cannot write " + path);
    std::printf("%s id=%u\n", command == "add" ? "added" : "changed", rec->id);
    return 0;
  }
  if (command == "delete") {
    int64_t id = 0;
    if (opt.rest.size() != 2) return Fail("delete DB ID");
    if (!ParseRecordId(opt.rest[1], &id, &error)) return Fail(error);
    int index = db.FindIndex(uint32_t(id));
    if (index < 0) return Fail("no record " + opt.rest[1]);
    HandheldRecord& rec = db.records[index];
    // --purge wins when both options are given. It removes the record entirely, so no deleted mark
    // remains in the database for a sync to find.
    if (opt.purge) {
      db.records.erase(db.records.begin() + index);
    } else if (opt.archive) {
      // An archived record keeps its data, unlike the plain delete below, so its content can still
      // be read.
      rec.attributes |= kAttrDeleted | kAttrArchived | kAttrDirty;
    } else {
      // Clears an earlier archive mark, which would contradict a record whose data is dropped.
      rec.attributes = (rec.attributes | kAttrDeleted | kAttrDirty) & ~kAttrArchived;
      rec.data.clear();  // a deleted record carries no data
    }
    db.modificationNumber++;
    if (SaveHandheldDatabase(path, db) != PdbStatus::kOk) return Fail("cannot write " + path);
    return 0;
  }
  return Fail("unknown command " + command + " (try --help)");
}

}  // namespace

int main(int argc, char** argv) {
  // The terminal speaks UTF-8, the handheld's files Windows-1252: converted here, both ways.
  qm::PrintCp1252AsUtf8();
  std::vector<std::string> args;
  std::string error;
  // A failure ends the program here, before any command can touch a handheld with arguments that
  // were not converted.
  if (!qm::ArgumentsFromUtf8(argc, argv, {"--machine"}, &args, &error)) return Fail(error);
  return Run(std::move(args));
}
