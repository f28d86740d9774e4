// Field equality, record matching, record descriptions and the calendar functions.
//
// Matching scans a file's candidates in list order for the first that passes. So that matching
// every record of one file against another stays near n log n, each file keeps an index per field
// id from a normalised value to the candidates holding it: a normal form that any two equal values
// share (equal values always meet in one bucket; a bucket may hold values that still differ, which
// the full comparison then rejects). The index is rebuilt when any field or record changed.
#include "foundation/record_match.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "foundation/repeat_block.h"
#include "foundation/text_utils.h"

namespace qm {

// ---- Calendar ----

namespace {
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int CivilMonthLength(int32_t year, int32_t month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}
int YearLength(int32_t year) { return IsLeapYear(year) ? 366 : 365; }
}  // namespace

bool IsLeapYear(int32_t y) {
  if (y < 1601 || y > 4500) return false;
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool IsValidDate(const PsDate& d) {
  return d.year >= 1601 && d.year <= 4500 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= CivilMonthLength(d.year, d.month);
}

int32_t DateToDayNumber(const PsDate& d) {
  int32_t y = int32_t(d.year) - 1601;
  int32_t n = 365 * int32_t(d.year) + y / 4 - y / 100 + y / 400 - 584365;
  for (int m = 1; m < d.month && m <= 12; ++m) n += CivilMonthLength(d.year, m);
  return n + d.day;
}

PsDate DayNumberToDate(int32_t n) {
  if (n < 1) return PsDate{};
  int32_t year = n / 366 + 1601;
  int32_t left = n - DateToDayNumber(PsDate{uint16_t(year), 1, 1}) + 1;
  while (left > YearLength(year)) {
    left -= YearLength(year);
    ++year;
  }
  int32_t month = 1;
  while (month < 12 && left > CivilMonthLength(year, month)) {
    left -= CivilMonthLength(year, month);
    ++month;
  }
  return PsDate{uint16_t(year), uint16_t(month), uint16_t(left)};
}

PsDate AddDaysToDate(const PsDate& d, int32_t days) { return DayNumberToDate(DateToDayNumber(d) + days); }

PsDate MakeDate(int32_t year, int32_t month, int32_t day) {
  return PsDate{uint16_t(year), uint16_t(month), uint16_t(day)};
}

void ClearPsDate(PsDate* d) { *d = PsDate{}; }
void ClearPsTime(PsTime* t) { *t = PsTime{}; }

// ---- Field equality ----

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string TrimRight(std::string s) {
  while (!s.empty() && IsSpace(s.back())) s.pop_back();
  return s;
}
std::string Trim(std::string s) {
  s = TrimRight(std::move(s));
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return s.substr(i);
}

bool IsTrimmedTextId(int16_t id) { return id == 1005 || id == 2010 || id == 3013 || id == 4002; }
bool IsCountryId(int16_t id) { return id == 1208 || id == 1216 || id == 1224 || id == 1235; }
bool HasIdRule(int16_t id) {
  return IsTrimmedTextId(id) || IsCountryId(id) || id == 2003 || id == 3016 || id == 3017;
}

std::string CountryForm(const std::string& text) {
  std::string u = Upper1252(text);
  return u == "UNITED STATES OF AMERICA" ? std::string("USA") : u;
}

// Head and tail of a subject: text before the first '(' (trailing white space removed) and text up
// to the next ')' (trimmed both ends); without '(' the whole text, untrimmed, and an empty tail.
std::pair<std::string, std::string> SubjectParts(const std::string& text) {
  size_t open = text.find('(');
  if (open == std::string::npos) return {text, std::string()};
  size_t close = text.find(')', open + 1);
  std::string tail = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  return {TrimRight(text.substr(0, open)), Trim(tail)};
}

uint16_t FirstWord(const CPsField& f) { return f.Length() >= 2 ? LoadLE16(f.Data()) : 0; }

std::string TextAt(const uint8_t* d, uint32_t len, uint32_t offset) {
  constexpr uint32_t kAreaEnd = 114;  // the text area ends where the four values begin
  if (offset >= len) return {};
  uint32_t end = std::min(len, kAreaEnd);
  if (offset >= end) return {};
  const char* p = reinterpret_cast<const char*>(d + offset);
  return std::string(p, strnlen(p, end - offset));
}

bool RepeatRulesEqual(const uint8_t* a, const uint8_t* b, uint32_t len) {
  if (len < kRepeatRuleMinSize) return std::memcmp(a, b, len) == 0;
  auto date = [](const uint8_t* p) { return PsDate{LoadLE16(p), LoadLE16(p + 2), LoadLE16(p + 4)}; };
  auto noEnd = [](const uint8_t* p) { return (LoadLE16(p + 6) | LoadLE16(p + 8) | LoadLE16(p + 10)) == 0; };
  auto count = [](const uint8_t* p) { return int16_t(LoadLE16(p + 12)); };
  if (std::memcmp(a, b, 6) != 0) return false;
  if (std::memcmp(a + 6, b + 6, 6) != 0) {
    // A rule that ends after a number of occurrences is the rule that ends on the day of its last
    // one (the handheld keeps the count as that day); another day is another end.
    auto openVsEnded = [&](const uint8_t* x, const uint8_t* y) {
      if (!noEnd(x) || count(x) <= 0 || !IsValidDate(date(y + 6)) || count(y) != 0) return false;
      RepeatBlock block;
      if (!DecodeRepeatBlock(x, len, &block)) return false;
      const PsDate end = date(y + 6);
      return FixedEndDate(block) == RepeatDate{int16_t(end.year), int16_t(end.month), int16_t(end.day)};
    };
    if (!openVsEnded(a, b) && !openVsEnded(b, a)) return false;
  } else if (noEnd(a) && std::max<int16_t>(count(a), 0) != std::max<int16_t>(count(b), 0)) {
    // Without an end date, a rule that stops after a number of occurrences is not one that never
    // stops, nor one that stops after another number.
    return false;
  }
  uint16_t type = LoadLE16(a + 14);
  if (type != LoadLE16(b + 14)) return false;
  uint16_t ia = LoadLE16(a + 16), ib = LoadLE16(b + 16);
  if (type == 5 || type == 7 || type == 10) {
    // A yearly interval is years, or months when it is a whole number of years in months (12 and 1
    // are both every year).
    auto years = [](uint16_t i) { return i && i % 12 == 0 ? i / 12 : std::max<uint16_t>(i, 1); };
    ia = uint16_t(years(ia));
    ib = uint16_t(years(ib));
  }
  if (ia != ib) return false;
  if (LoadLE16(a + 18) != LoadLE16(b + 18)) return false;
  auto value = [](const uint8_t* p, int i) { return LoadLE16(p + 114 + 2 * i); };
  switch (type) {
    case 2:
      return TextAt(a, len, 20) == TextAt(b, len, 20);
    case 3:
      return TextAt(a, len, 28) == TextAt(b, len, 28);
    case 4:
      return TextAt(a, len, 60) == TextAt(b, len, 60);
    case 5:
      return value(a, 0) == value(b, 0) && value(a, 1) == value(b, 1);
    case 7:
      return value(a, 0) == value(b, 0) && value(a, 2) == value(b, 2) && value(a, 3) == value(b, 3);
    default:
      return true;
  }
}

}  // namespace

bool PsFieldsEqual(const CPsField& a, const CPsField& b) {
  if (a.Id() != b.Id() || a.Type() != b.Type()) return false;
  const int16_t id = a.Id();
  const bool bothData = a.Data() && a.Length() && b.Data() && b.Length();
  if (bothData && HasIdRule(id)) {
    if (b.Length() >= a.Length() && std::memcmp(a.Data(), b.Data(), a.Length()) == 0) return true;
    std::string ta = PsFieldText(a), tb = PsFieldText(b);
    if (IsTrimmedTextId(id)) return TrimRight(ta) == TrimRight(tb);
    if (IsCountryId(id)) return CountryForm(ta) == CountryForm(tb);
    if (id == 2003) return ta == tb || SubjectParts(ta) == SubjectParts(tb);
    if (id == 3016) return (ta == "Complete") == (tb == "Complete");
    return (FirstWord(a) == 4) == (FirstWord(b) == 4);  // 3017
  }
  if (a.Length() != b.Length()) return false;
  if (a.Length() == 0) return true;
  if (!a.Data() || !b.Data()) return false;
  if (a.Type() == kFieldRepeat) return RepeatRulesEqual(a.Data(), b.Data(), a.Length());
  if (a.Type() == kFieldExceptionLink && a.Length() >= 8) return std::memcmp(a.Data(), b.Data(), 8) == 0;
  return std::memcmp(a.Data(), b.Data(), a.Length()) == 0;
}

size_t PsFieldsAlike(const CPsRecord& a, const CPsRecord& b) {
  size_t alike = 0;
  for (const auto& f : a.Fields())
    if (const CPsField* other = b.FindField(f->Id()); other && PsFieldsEqual(*f, *other)) ++alike;
  return alike;
}

// ---- Matching ----

namespace {

// Every line end as a line feed alone: CR LF, and a CR alone (which the handheld holds as a line
// feed); every byte the handheld cannot show as the "?" it holds for it.
std::string WithoutCrBeforeLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r')
      out += IsDefined1252(text[i]) ? text[i] : '?';
    else if (i + 1 == text.size() || text[i + 1] != '\n')
      out += '\n';
  }
  return out;
}

// The normal form of a field value that every value equal to it shares; false when the value has
// none (repeat rules, and rule values whose prefix match could reach past their text).
bool NormalForm(const CPsField& f, std::string* out) {
  const int16_t id = f.Id();
  out->assign(reinterpret_cast<const char*>(&id), 2);
  const uint16_t type = f.Type();
  out->append(reinterpret_cast<const char*>(&type), 2);
  if (!f.Data() || f.Length() == 0) return false;  // empty values are not indexed
  if (HasIdRule(id)) {
    if (id == 3017) {
      if (f.Length() < 2) return false;
      out->push_back(FirstWord(f) == 4 ? '4' : '-');
      return true;
    }
    // A prefix match stays inside the text only when the text is terminated.
    if (!std::memchr(f.Data(), 0, f.Length())) return false;
    std::string t = PsFieldText(f);
    if (IsTrimmedTextId(id)) {
      out->append(TrimRight(WithoutCrBeforeLf(t)));
    } else if (IsCountryId(id)) {
      out->append(CountryForm(t));
    } else if (id == 2003) {
      auto parts = SubjectParts(t);
      out->append(parts.first).push_back('\0');
      out->append(parts.second);
    } else {
      out->push_back(t == "Complete" ? 'C' : '-');
    }
    return true;
  }
  if (type == kFieldRepeat || type == kFieldExceptionLink) return false;
  if (type == kFieldText && std::memchr(f.Data(), 0, f.Length())) {
    out->append(WithoutCrBeforeLf(PsFieldText(f)));
    return true;
  }
  out->append(reinterpret_cast<const char*>(f.Data()), f.Length());
  return true;
}

// Two texts that differ only in how their lines end (the handheld gives them back with CR LF, the
// desktop may end them with a line feed alone) hold the same value for a match.
bool SameTextWhateverLineEnds(const CPsField& a, const CPsField& b) {
  if (a.Type() != kFieldText || b.Type() != kFieldText || !a.Data() || !b.Data()) return false;
  if (!std::memchr(a.Data(), 0, a.Length()) || !std::memchr(b.Data(), 0, b.Length())) return false;
  const std::string x = WithoutCrBeforeLf(PsFieldText(a)), y = WithoutCrBeforeLf(PsFieldText(b));
  return IsTrimmedTextId(a.Id()) ? TrimRight(x) == TrimRight(y) : x == y;
}

bool InList(const int16_t* list, int16_t id) {
  for (; list && *list; ++list)
    if (*list == id) return true;
  return false;
}

bool Eligible(const CPsField& f, const int16_t* ignore) {
  return f.Id() >= 1000 && !InList(ignore, f.Id()) && !f.IsMatched();
}

}  // namespace

struct PsMatchIndex {
  struct PerId {
    // (hash of the normal form, candidate ordinal), sorted: one value's candidates are one run in
    // list order. A hash collision only adds a candidate the full comparison then rejects.
    std::vector<std::pair<uint64_t, uint32_t>> entries;
    std::vector<uint32_t> marked;  // candidates whose field of this id is always compared
  };
  uint64_t epoch = ~uint64_t(0);
  std::vector<CPsRecord*> candidates;
  std::unordered_map<int16_t, PerId> byId;
};

namespace {

bool CandidatePasses(CPsRecord& record, CPsRecord& cand, const int16_t* ignore, int16_t flagId,
                     bool usedToo) {
  if (cand.m_matched) return false;
  int32_t key = 0;
  if (cand.GetFieldLong(kFidKey, &key) && key != 0) return false;
  for (auto& fp : record.Fields()) {
    const CPsField& f = *fp;
    if (!Eligible(f, ignore)) continue;
    CPsField* cf = cand.FindField(f.Id());
    if (cf) {
      if (cf->IsMatched() && !usedToo) continue;
      if (f.Id() == flagId && cand.GetFieldByte(flagId) != 0) return false;
      if (!PsFieldsEqual(f, *cf) && !SameTextWhateverLineEnds(f, *cf)) return false;
    } else if (!IsPsFieldEmpty(f) && !(f.Id() == 3014 && PsFieldText(f) == "Normal")) {
      return false;
    }
  }
  return true;
}

void BuildIndex(PsMatchIndex* ix, std::vector<CPsRecord*> candidates, uint64_t epoch) {
  ix->candidates = std::move(candidates);
  const auto& cands = ix->candidates;
  ix->byId.clear();
  std::string form;
  for (uint32_t i = 0; i < cands.size(); ++i) {
    const CPsRecord& c = *cands[i];
    for (auto& fp : c.Fields()) {
      if (fp->Id() < 1000 || c.FindField(fp->Id()) != fp.get()) continue;  // what FindField sees
      auto& per = ix->byId[fp->Id()];
      if (fp->IsMatched())
        per.marked.push_back(i);
      else if (NormalForm(*fp, &form))
        per.entries.emplace_back(std::hash<std::string>()(form), i);
      else
        per.marked.push_back(i);  // no normal form: always compare
    }
  }
  for (auto& [id, per] : ix->byId) std::sort(per.entries.begin(), per.entries.end());
  ix->epoch = epoch;
}

}  // namespace

CPsRecord* CPsFile::FindMatchingRecord(CPsFile& file, CPsRecord& record, const int16_t* ignore,
                                       int16_t flagId, bool usedToo) {
  if (flagId && record.GetFieldByte(flagId) != 0) return nullptr;
  const bool all = record.m_flags & (kRecRepeating | kRecException);

  // Pick the record's most selective indexable value: a non-empty field that every passing
  // candidate must hold with an equal value.
  auto& slot = file.m_matchIndex[all ? 1 : 0];
  if (!slot) slot = std::make_shared<PsMatchIndex>();
  PsMatchIndex& ix = *slot;
  if (ix.epoch != file.m_epoch) {
    std::vector<CPsRecord*> candidates;
    if (all) {
      candidates.reserve(file.m_records.size());
      for (auto& r : file.m_records) candidates.push_back(r.get());
    } else {
      candidates = file.m_keyless;
    }
    BuildIndex(&ix, std::move(candidates), file.m_epoch);
  }

  using Entry = std::pair<uint64_t, uint32_t>;
  const Entry* runBegin = nullptr;
  const Entry* runEnd = nullptr;
  const std::vector<uint32_t>* bestMarked = nullptr;
  static const std::vector<uint32_t> kNone;
  std::string form;
  for (auto& fp : record.Fields()) {
    const CPsField& f = *fp;
    if (!Eligible(f, ignore) || IsPsFieldEmpty(f) || f.Id() == 3014 || f.Id() == flagId) continue;
    if (!NormalForm(f, &form)) continue;
    const uint64_t hash = std::hash<std::string>()(form);
    const Entry* b = nullptr;
    const Entry* e = nullptr;
    const std::vector<uint32_t>* marked = &kNone;
    auto per = ix.byId.find(f.Id());
    if (per != ix.byId.end()) {
      auto& entries = per->second.entries;
      auto range = std::equal_range(entries.begin(), entries.end(), Entry{hash, 0},
                                    [](const Entry& x, const Entry& y) { return x.first < y.first; });
      b = entries.data() + (range.first - entries.begin());
      e = entries.data() + (range.second - entries.begin());
      marked = &per->second.marked;
    }
    if (!bestMarked || size_t(e - b) + marked->size() < size_t(runEnd - runBegin) + bestMarked->size()) {
      runBegin = b;
      runEnd = e;
      bestMarked = marked;
    }
  }

  auto accept = [&](CPsRecord* c) {
    if (!CandidatePasses(record, *c, ignore, flagId, usedToo)) return false;
    c->m_matched = 1;
    return true;
  };
  if (!bestMarked) {
    for (CPsRecord* c : ix.candidates)
      if (accept(c)) return c;
    return nullptr;
  }
  // Walk the bucket and the always-compared list together in list order.
  const Entry* i = runBegin;
  size_t j = 0;
  while (i != runEnd || j < bestMarked->size()) {
    uint32_t next;
    if (j >= bestMarked->size() || (i != runEnd && i->second < (*bestMarked)[j]))
      next = (i++)->second;
    else
      next = (*bestMarked)[j++];
    if (accept(ix.candidates[next])) return ix.candidates[next];
  }
  return nullptr;
}

// ---- Descriptions ----

namespace {
std::string Format(const char* fmt, int32_t a, int32_t b = 0, int32_t c = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}
// A repeat block whose kind repeats: a single appointment carries one of kind 0.
bool RepeatsByBlock(const CPsRecord& r) {
  const CPsField* f = r.FindField(2101);
  if (!f || !f->Data() || f->Length() < 16) return false;
  const uint16_t kind = LoadLE16(f->Data() + 14);
  return (kind >= 1 && kind <= 5) || kind == 7 || kind == 9 || kind == 10;
}
}  // namespace

void CPsRecord::Describe(int32_t conduitType, std::string* text, bool withKey) const {
  std::string& out = *text;
  out.clear();
  switch (conduitType) {
    case TypeWord(DataKind::kDateBook): {
      out = GetFieldText(2003);
      if (out.empty()) out = (m_flags & kRecException) ? "<Exception>" : "<No Subject>";
      PsDate d;
      if (GetFieldDate(2004, &d)) out += Format(" %d/%d/%d", d.month, d.day, d.year);
      PsTime t;
      if (GetFieldTime(2005, &t)) out += Format(" %0d:%02d", t.hour, t.minute);
      if ((m_flags & kRecRepeating) && RepeatsByBlock(*this)) out += " - Rpt";
      PsExceptionLink link;
      if ((m_flags & kRecException) && GetExceptionLink(&link)) {
        const char* kind = link.kind == 1   ? " - Exc Deleted"
                           : link.kind == 2 ? " - Exc Changed"
                           : link.kind == 3 ? " - Exc Added"
                           : link.kind == 4 ? " - Exc End"
                                            : " - Exc ????";
        out += " ";
        out += kind;
        out += Format(" %d/%d/%d", link.month, link.day, link.year);
      }
      break;
    }
    case TypeWord(DataKind::kAddressBook):
      out = GetFieldText(1102) + ", " + GetFieldText(1103) + ", " + GetFieldText(1002);
      break;
    case TypeWord(DataKind::kToDoList): {
      out = GetFieldText(3003);
      if (out.empty()) out = "<No Subject>";
      PsDate d;
      if (GetFieldDate(3004, &d) && d.year > 0) out += Format(" due %d/%d/%d", d.month, d.day, d.year);
      break;
    }
    case TypeWord(DataKind::kMemoPad): {
      out = GetFieldText(4002);
      size_t cr = out.find('\r');
      if (cr != std::string::npos && cr > 0) out.resize(cr);
      if (out.size() > 80) out.resize(80);
      break;
    }
    default:
      out = "Unknown Type";
      break;
  }
  if (withKey && m_key != 0) out += Format(" Key = %d", m_key);
}

}  // namespace qm
