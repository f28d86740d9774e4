// Field-map inspection: the condition flags of one map, the worst level over the current user's
// maps, the copies kept under "SavedMaps" and their dumps. A map the foundation refuses (a damaged
// file) counts as unreadable: level 0, nothing saved. Errors of the report writer end a dump
// silently; nothing here ever fails the export.
#include "setup/field_map_condition.h"

#include <array>
#include <cstdio>
#include <memory>

#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/report_file.h"
#include "foundation/text_utils.h"
#include "platform/support/byte_io.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"

namespace qm::setterly {

namespace {

struct FieldTypeRow {
  int16_t id;
  const char* name;
};

// One row per field type the dump names, in id order.
constexpr FieldTypeRow kFieldTypeNames[] = {
#include "setup/field_type_names.inc"
};

struct FormatRow {
  uint32_t code;
  const char* name;
};
constexpr FormatRow kFormatNames[] = {
    {FourCC("ACT2"), "ACT2"},          {FourCC("CSV "), "Text"},       {FourCC("CSVD"), "Text"},
    {FourCC("TSV "), "Text"},          {FourCC("TSVD"), "Text"},       {FourCC("fmTX"), "Text"},
    {FourCC("ORG1"), "Organizer1"},    {FourCC("ORG2"), "Organizer2"}, {FourCC("PAB "), "PrsnlAddrssBk"},
    {FourCC("Pest"), "Pest"},          {FourCC("Pilt"), "Palm"},       {FourCC("Ren "), "Outlook"},
    {FourCC("SK95"), "Sidekick95"},    {FourCC("SKW2"), "Sidekick20"}, {FourCC("SPM "), "SPaM"},
    {FourCC("Sch+"), "Schedule Plus"}, {FourCC("dbf "), "ODBCdBase"},  {FourCC("eco "), "Ecco"},
    {FourCC("fox "), "ODBCFoxPro"},    {FourCC("mdb "), "ODBCAccess"}, {FourCC("xls "), "ODBCExcel"},
};

constexpr uint32_t kHandheldCode = FourCC("Pilt");
constexpr uint32_t kMailClientCode = FourCC("Ren ");

// Where the dumped options live in the options block (32-bit words).
enum OptionWord : int {
  kOptCategory = 0,
  kOptAllowAddCategory = 1,
  kOptPrivate = 2,
  kOptRecoverPrivate = 3,
  kOptLastPage = 4,
  kOptLastPrivate = 5,
  kOptAddress = 6,
  kOptPersonalIsHome = 7,
  kOptEMailAddress = 8,
  kOptJournaling = 10,
  kOptFileAs = 11,
  kOptAlarm = 12,
  kOptNewAlarmsOnly = 13,
  kOptMeetings = 14,
  kOptCustomField1 = 15,  // 15..18
  kOptCustomLabels = 19,
  kOptCustomLabelsFlag = 50,
  kOptDateRange = 56,
  kOptDaysBefore = 57,
  kOptDaysAfter = 58,
  kOptDueDate = 60,
  kOptCompletedTask = 64,
  kOptTaskPriority = 65,
};
// Both the phone list and the PIM Options section of the dump read these same 30 values, so a
// contacts map shows its phone types twice.
constexpr size_t kMapOptionValues = 30;

// Allowed partners of a handheld field type; a type not listed allows nothing.
bool InUserFieldPartners(int32_t t) {
  if (t == 1003 || t == 1004 || (t >= 1007 && t <= 1011) || (t >= 1013 && t <= 1015)) return true;
  if ((t >= 1051 && t <= 1058) || (t >= 1070 && t <= 1091) || (t >= 1104 && t <= 1106)) return true;
  if ((t >= 1201 && t <= 1224) || (t >= 1228 && t <= 1235)) return true;
  // From 1301 to 1396 just every fifth type is a partner: 1301, 1306 and so on up to 1396, while
  // 1302 falls between two of them.
  if (t >= 1301 && t <= 1396 && (t - 1301) % 5 == 0) return true;
  return t == 1602 || t == 1606 || t == 1610;
}

// One rule: a range of handheld types, both ends included, and a test of the desktop type.
// IsAllowedPair stops at the first range that holds the type, so ranges must not overlap or the
// later row would be ignored for the shared types.
struct AllowedRow {
  int32_t first, last;  // handheld types
  bool (*allows)(int32_t handheld, int32_t desktop);
};
constexpr AllowedRow kAllowedPairs[] = {
    {1006, 1006, [](int32_t, int32_t d) { return d == 1006; }},
    {1051, 1054, [](int32_t, int32_t d) { return InUserFieldPartners(d); }},
    {1228, 1228, [](int32_t, int32_t d) { return d == 1201 || d == 1209 || d == 1217 || d == 1228; }},
    {2201, 2202, [](int32_t h, int32_t d) { return d == h; }},
    {2207, 2207, [](int32_t h, int32_t d) { return d == h; }},
    {3004, 3004, [](int32_t, int32_t d) { return d == 3004 || d == 3006; }},
    {3018, 3018, [](int32_t, int32_t d) { return d == 3018; }},
};

// A negative value or one past the list gives the error text instead of a bad index: with two
// names, 0 and 1 are valid and 2 is not. The names are string literals, so the returned pointer
// outlives the temporary list.
const char* Choice(int32_t value, std::initializer_list<const char*> names) {
  if (value >= 0 && size_t(value) < names.size()) return names.begin()[value];
  return "Invalid Option";
}

const char* Flag(uint32_t value) { return value ? "TRUE" : "FALSE"; }

const std::array<MapFieldDef, kMapSlots>& Slots(const CPsMapFile& map, int side) {
  return side == 0 ? map.m_source : map.m_target;
}

int FindSlot(const CPsMapFile& map, int side, uint16_t k1, uint16_t k2) {
  return side == 0 ? map.FindSourceSlot(k1, k2) : map.FindTargetSlot(k1, k2);
}

// The partner keys of a slot of `side` on the other side; false when it is not mapped.
bool MapAcross(const CPsMapFile& map, int side, const MapFieldDef& slot, uint16_t* k1, uint16_t* k2) {
  // A true result says that a pair names these keys, not that the partner slot exists;
  // MapConditionFlags has to look that slot up afterwards.
  return side == 0 ? map.MapSourceToTarget(slot.Key1(), slot.Key2(), k1, k2)
                   : map.MapTargetToSource(slot.Key1(), slot.Key2(), k1, k2);
}

// The source is tried first, so it wins if both stores are handhelds. The result -1 must be
// handled before it is used as an index.
int HandheldSide(const CPsMapFile& map) {
  if (map.m_stores[0].StoreCode() == kHandheldCode) return 0;
  if (map.m_stores[1].StoreCode() == kHandheldCode) return 1;
  return -1;
}

// Calls `visit` with the two slots of every map pair whose slots both exist.
template <typename Visit>
void ForEachMappedPair(const CPsMapFile& map, Visit visit) {
  for (const MapPair& pair : map.m_pairs) {
    // A zero first source key marks a free entry.
    if (pair.sourceKey1 == 0) continue;
    const int s = map.FindSourceSlot(pair.sourceKey1, pair.sourceKey2);
    const int t = map.FindTargetSlot(pair.targetKey1, pair.targetKey2);
    // A pair that lost a slot on either side is passed over silently: it gets no mark and no line
    // in the dump.
    if (s >= 0 && t >= 0) visit(map.m_source[size_t(s)], map.m_target[size_t(t)]);
  }
}

// A pair's mark: blank for equal types, '!' for different types that are allowed, '#' for a
// pair the earlier map version cannot carry (out of bounds, or not allowed). The handheld side's
// type is taken first; without a handheld side, the source's.
char PairMark(int handheldSide, const MapFieldDef& source, const MapFieldDef& target);

}  // namespace

// ---- tables --------------------------------------------------------------------------------

const char* FieldTypeName(int32_t fieldType) {
  for (const FieldTypeRow& row : kFieldTypeNames)
    if (row.id == fieldType) return row.name;
  return "Unknown";
}

size_t FieldTypeNameCount() { return std::size(kFieldTypeNames); }

// Direction matters: 1051 with 1003 is allowed, 1003 with 1051 is not, because the handheld type
// selects the row. Desktop type 0 asks whether the handheld type may stay unmapped: true for 1006,
// false for 1102, which has no row.
bool IsAllowedPair(int32_t handheldType, int32_t desktopType) {
  for (const AllowedRow& row : kAllowedPairs)
    if (handheldType >= row.first && handheldType <= row.last)
      return desktopType == 0 || row.allows(handheldType, desktopType);
  return false;
}

bool IsOutOfBounds(const MapFieldDef& slot) {
  const int32_t type = slot.FieldId();
  // The second key is read as signed, so 0 and values from 0x8000 up do not count as a further
  // part. Keys 40 and 1 with type 1202 are out of bounds; keys 40 and 0 are not.
  return int16_t(slot.Key2()) > 0 && ((type >= 1201 && type <= 1235) || (type >= 1104 && type <= 1106));
}

namespace {
char PairMark(int handheldSide, const MapFieldDef& source, const MapFieldDef& target) {
  // Equal types never reach the table, so a type without a row, such as 1102 mapped to 1102, still
  // gets a blank mark.
  if (source.FieldId() == target.FieldId()) return IsOutOfBounds(source) || IsOutOfBounds(target) ? '#' : ' ';
  // The table wants the handheld type first, so the two are swapped when the handheld is the
  // target. Source 1003 and target 1051 then give '!'; asked the other way round they would give
  // '#'.
  const bool targetIsHandheld = handheldSide == 1;
  const int32_t handheld = targetIsHandheld ? target.FieldId() : source.FieldId();
  const int32_t other = targetIsHandheld ? source.FieldId() : target.FieldId();
  return IsAllowedPair(handheld, other) ? '!' : '#';
}
}  // namespace

const char* SourceFormatName(uint32_t storeCode) {
  for (const FormatRow& row : kFormatNames)
    if (row.code == storeCode) return row.name;
  return "Unknown";
}

const char* DataKindName(uint32_t dataKind) {
  switch (dataKind) {
    case 1:
      return "Calendar";
    case 2:
      return "Contacts";
    case 4:
      return "Tasks";
    case 8:
      return "Notes";
    default:
      return "Unknown";
  }
}

// The descriptor follows the store interface's file object: the data kind is the word after the
// store code.
uint32_t StoreDataKind(const MapStoreDesc& store) { return LoadLE32(store.words.data() + 24); }

// ---- condition -----------------------------------------------------------------------------

uint32_t MapConditionFlags(const CPsMapFile& map) {
  const int hh = HandheldSide(map);
  // This flag comes without kMapValid and kMapPilot, so ConditionLevel turns it into level 0 and
  // not 3.
  if (hh < 0) return kMapNonStandard;
  const int other = 1 - hh;
  // The first three start true and are only ever cleared, so one departing field settles them for
  // the whole map. changeFieldMapped starts false, so a handheld side without a slot of type 3
  // counts as lacking it.
  bool allFound = true, sameTypes = true, allowed = true, changeFieldMapped = false;

  for (const MapFieldDef& slot : Slots(map, hh)) {
    // Empty slots and further parts of a field are skipped. Mapped parts are checked by the pair
    // pass below, which can clear allowed but not sameTypes.
    if (slot.Key1() == 0 || int16_t(slot.Key2()) > 0) continue;
    const int32_t type = slot.FieldId();
    uint16_t k1 = 0, k2 = 0;
    if (MapAcross(map, hh, slot, &k1, &k2)) {
      const int partner = FindSlot(map, other, k1, k2);
      if (partner < 0) {
        // The pair leads to a slot that is gone. The checks after the loop still run, but the
        // early return drops their results.
        allFound = false;
        break;
      }
      const int32_t otherType = Slots(map, other)[size_t(partner)].FieldId();
      if (otherType != type) {
        sameTypes = false;
        // The table decides how serious a type difference is: 1051 to 1003 leaves the map
        // upgradable, 1006 to 1002 makes it non-standard.
        if (!IsAllowedPair(type, otherType)) allowed = false;
      }
      if (type == 3) changeFieldMapped = true;
    } else if (type == 3) {
      // An unmapped type 3 leads to kMapNeedsUpgrade and leaves the other flags alone. If several
      // slots have this type, the last one in slot order decides.
      changeFieldMapped = false;
    } else if ((other == 0 ? map.FindSourceField(int16_t(type)) : map.FindTargetField(int16_t(type))) >= 0) {
      // The other side has a field of this type, yet the two are not mapped. For 1006 that gives
      // level 2; a type without a row clears allowed and gives level 3. A field the other side
      // lacks is no departure.
      sameTypes = false;
      if (!IsAllowedPair(type, 0)) allowed = false;
    }
  }

  ForEachMappedPair(map, [&](const MapFieldDef& source, const MapFieldDef& target) {
    if (PairMark(hh, source, target) == '#') allowed = false;
  });

  // This asks the map by store code and type, so it also notices a type that has no handheld slot
  // at all, which the slot loop cannot see.
  bool specialsMapped = map.TranslateField(kHandheldCode, 3) != 0;
  if (map.m_stores[other].StoreCode() == kMailClientCode)
    for (int16_t type : {121, 122, 123, 4})
      if (map.TranslateField(kHandheldCode, type) == 0) specialsMapped = false;

  if (!allFound) return kMapNonStandard;
  uint32_t flags = kMapValid | kMapPilot;
  if (sameTypes) flags |= kMapDefault;
  // Version and build are tested separately: version 3 with build 92 needs an upgrade, and so does
  // version 2 with build 93.
  if (!changeFieldMapped || !specialsMapped || map.m_version < 3 || map.m_build < 93)
    flags |= kMapNeedsUpgrade;
  // Exactly one of the two is set. As sameTypes is kept apart from allowed, an out-of-bounds pair
  // of equal types yields kMapDefault together with kMapNonStandard.
  flags |= allowed ? kMapUpgradable : kMapNonStandard;
  return flags;
}

int32_t ConditionLevel(uint32_t flags) {
  if (!(flags & (kMapValid | kMapPilot))) return 0;
  // A standard map carries kMapUpgradable as well, so testing that flag first would give it level
  // 2 instead of 1.
  if (flags & kMapDefault) return 1;
  if (flags & kMapUpgradable) return 2;
  return 3;
}

uint32_t GetMapConditionFlags(const std::string& path, uint32_t* headerVersion) {
  // Cleared before the read, so a failed read leaves 0 and not a value from an earlier map. The
  // pointer may be null.
  if (headerVersion) *headerVersion = 0;
  auto map = std::make_unique<CPsMapFile>();
  if (map->ReadMapFile(path) != 0) return 0;
  if (headerVersion) *headerVersion = map->m_version;
  return MapConditionFlags(*map);
}

// ---- saved copies and dumps ----------------------------------------------------------------

void SaveFieldMapVersion(const std::string& path) {
  auto map = std::make_unique<CPsMapFile>();
  // Reading comes before any folder is made, so a damaged or missing map leaves nothing behind.
  if (map->ReadMapFile(path) != 0) return;
  std::string programFolder;
  if (!GetProgramPath(&programFolder)) return;
  const std::string saved = JoinPath(programFolder, "SavedMaps");
  // CreateDirectory makes one level at a time, so SavedMaps must come before its version folder.
  // An existing folder also reports failure, so the result is not used; if the folders cannot be
  // made, reading the copy back fails below.
  CreateDirectory(saved.c_str(), nullptr);
  const std::string versionFolder = saved + FormatText("\\V%d\\", int(map->m_version));
  CreateDirectory(versionFolder.c_str(), nullptr);
  const std::string copy = versionFolder + CPsPath(path).GetFileName();

  auto existing = std::make_unique<CPsMapFile>();
  // A readable copy of the same nonzero version stays, with its dump, even if the map has changed
  // since. A damaged copy, or one whose version is 0 or different, is overwritten.
  if (FileExists(copy) && existing->ReadMapFile(copy) == 0 && existing->m_version != 0 &&
      existing->m_version == map->m_version)
    return;
  CopyFile(path.c_str(), copy.c_str(), FALSE);
  auto copied = std::make_unique<CPsMapFile>();
  // The dump is made from the copy as read back, so a copy that cannot be read gets no dump.
  if (copied->ReadMapFile(copy) != 0) return;
  DumpFieldMap(*copied, copy);
}

namespace {

// The dump's lines, written one by one; the first failure ends it.
class DumpWriter {
 public:
  explicit DumpWriter(CPsReportFile& file) : m_file(file) {}
  void Line(const std::string& text) {
    // The first error is kept and later lines are not attempted, so callers can write without
    // checks and ask for Status once at the end.
    if (m_status == 0) m_status = m_file.WriteLine(text.c_str(), 0);
  }
  void Slashes() { Line("//"); }
  void Wide() { Line("///////////////////////////////////////////"); }
  void Block(const std::string& title) {
    Line(title);
    Slashes();
  }
  void SectionBreak() {
    Line("");
    Wide();
    Slashes();
  }
  int32_t Status() const { return m_status; }

 private:
  CPsReportFile& m_file;
  int32_t m_status = 0;
};

std::string SlotLine(char mark, const MapFieldDef& slot) {
  return FormatText("%c %3d-%d %4d %s", mark, int(slot.Key1()), int(slot.Key2()), int(slot.FieldId()),
                    slot.Name().c_str());
}

std::string Fit(std::string text, size_t width) {
  // Pads a short text and cuts a long one, so a long field name loses its end instead of pushing
  // the right-hand column out of line.
  text.resize(width, ' ');
  return text;
}

void DumpSide(DumpWriter& out, const CPsMapFile& map, int side) {
  const char* format = SourceFormatName(map.m_stores[side].StoreCode());
  out.SectionBreak();
  out.Block(FormatText("// %s Side {%s}", format, side == 0 ? "Source" : "Target"));
  out.Line(
      FormatText("// %s User Name: %s", side == 0 ? "Source" : "Target", map.m_stores[side].name.c_str()));
  out.Line(
      FormatText("// %s File Name: %s", side == 0 ? "Source" : "Target", map.m_stores[side].path.c_str()));
  out.Slashes();
  out.Line("m Field Type Name");
  out.Line("");
  for (const MapFieldDef& slot : Slots(map, side)) {
    if (slot.IsEmpty()) continue;
    uint16_t k1 = 0, k2 = 0;
    // In this list '*' means that the slot is mapped; the pair table further down uses the marks
    // of PairMark instead.
    out.Line(SlotLine(MapAcross(map, side, slot, &k1, &k2) ? '*' : ' ', slot));
  }
}

}  // namespace

int32_t DumpFieldMap(const CPsMapFile& map, const std::string& path) {
  CPsReportFile file(path + ".TXT", CPsReportFile::kModeCreate, 0);
  if (int32_t status = file.Open(CPsReportFile::kModeCreate)) return status;
  DumpWriter out(file);
  auto opt = [&map](int word) { return int32_t(map.OptionWord(word)); };
  const char* sourceFormat = SourceFormatName(map.m_stores[0].StoreCode());
  const char* targetFormat = SourceFormatName(map.m_stores[1].StoreCode());
  // The source store alone chooses the option section printed below. Kind 8, Notes, gets none of
  // the three.
  const uint32_t sourceKind = StoreDataKind(map.m_stores[0]);

  SYSTEMTIME now{};
  GetLocalTime(&now);
  out.Wide();
  out.Slashes();
  out.Line(FormatText("// Dump of Field Map file at %d/%d/%d %d:%02d", now.wMonth, now.wDay, now.wYear,
                      now.wHour, now.wMinute));
  out.Slashes();
  out.Line("// " + path);
  out.Slashes();
  // m_written starts with year, month, day, hour and minute: 2005, 11, 3, 14, 5 prints as
  // 11/3/2005 14:05.
  out.Line(FormatText("// Header Version %ld, Build %ld written %d/%d/%04d %d:%02d", long(map.m_version),
                      long(map.m_build), map.m_written[1], map.m_written[2], map.m_written[0],
                      map.m_written[3], map.m_written[4]));
  out.Slashes();
  out.Line(std::string("// Mapping ") + sourceFormat + " " + DataKindName(sourceKind) + " to " +
           targetFormat + " ");
  out.Slashes();
  out.Line("// Internal MapFileName: " + map.m_description);
  out.Slashes();

  out.SectionBreak();
  out.Block("// General Options");
  out.Line(FormatText("//   CategoryOption      %ld - %s", long(opt(kOptCategory)),
                      Choice(opt(kOptCategory), {"Do Not Sync Categories", "Sync Categories"})));
  out.Line(FormatText("//   AllowAddCategory    %s", Flag(opt(kOptAllowAddCategory))));
  for (auto [word, label] :
       {std::pair{kOptPrivate, "PrivateOption      "}, {kOptLastPrivate, "LastPrivateOption  "}})
    out.Line(FormatText("//   %s %ld - %s", label, long(opt(word)),
                        Choice(opt(word), {"Sync Private records", "Dont Sync Private records"})));
  out.Line(FormatText("//   RecoverPrivate      %s", Flag(opt(kOptRecoverPrivate))));
  out.Line(FormatText("//   LastPage            %ld", long(opt(kOptLastPage))));

  if (sourceKind == 2) {
    out.Slashes();
    out.Block("// Address Options");
    out.Line(FormatText(
        "//   AddressOption       %ld - %s", long(opt(kOptAddress)),
        Choice(opt(kOptAddress), {"Mailing Address", "Business Address", "Home Address", "Other Address"})));
    out.Line(FormatText("//   PersonalIsHome      %s", Flag(opt(kOptPersonalIsHome))));
    out.Line(FormatText("//   OutlookEMailAddress %s",
                        opt(kOptEMailAddress) == 1 ? "All Addresses" : "E-Mail Only"));
    out.Line(FormatText("//   Journaling          %s", Flag(opt(kOptJournaling))));
    out.Line(
        FormatText("//   FileAs              %ld - %s", long(opt(kOptFileAs)),
                   Choice(opt(kOptFileAs),
                          {"File As Default", "File As Last, First", "File As First Last", "File As Company",
                           "File As Last, First (Company)", "File As Company (Last, First)"})));
    for (int i = 1; i <= 4; ++i) {
      const int32_t type = opt(kOptCustomField1 + i - 1);
      out.Line(FormatText("//   Custom%d Field       %ld - %s", i, long(type), FieldTypeName(type)));
    }
    out.Line(FormatText("//   CustomLabels        %s", Flag(opt(kOptCustomLabels))));
    out.Line(FormatText("//   CustomLabelsFlag    %s", Flag(opt(kOptCustomLabelsFlag))));
    out.Slashes();
    // The list ends at its first 0 entry, or at its size when it has none.
    for (size_t i = 0; i < kMapOptionValues && map.GetOption(int(i)) != 0; ++i) {
      const int32_t type = map.GetOption(int(i));
      // From index 10 on one blank fewer is written, which keeps the type column in place when the
      // index takes two digits.
      out.Line(
          FormatText(i <= 9 ? "//   PhoneList %ld         %ld - %s" : "//   PhoneList %ld        %ld - %s",
                     long(i), long(type), FieldTypeName(type)));
    }
  }
  if (sourceKind == 1) {
    out.Slashes();
    out.Block("// Date Book Options");
    out.Line(FormatText("//   AlarmOption         %ld  - %s", long(opt(kOptAlarm)),
                        Choice(opt(kOptAlarm), {"Sync Alarms", "Do not Sync Alarms"})));
    out.Line(FormatText("//   NewAlarmsOnly       %s", Flag(opt(kOptNewAlarmsOnly))));
    out.Line(FormatText("//   DateRangeOption     %ld - DaysBefore = %ld, DaysAfter = %ld",
                        long(opt(kOptDateRange)), long(opt(kOptDaysBefore)), long(opt(kOptDaysAfter))));
    const uint32_t meetings = map.OptionWord(kOptMeetings);
    out.Line(FormatText("//   Meetings            0x%08X", meetings));
    const char* const meetingBits[] = {"Location in Subject", "Location in Notes", "Organizer in Notes",
                                       "Attendees in Notes", "Resources in Notes"};
    // For 0x5, bits 0 and 2 are set, so Location in Subject and Organizer in Notes are listed.
    // Bits above 4 show in the hex value alone.
    for (int bit = 0; bit < 5; ++bit)
      if (meetings & (1u << bit)) out.Line(std::string("//                         ") + meetingBits[bit]);
  }
  if (sourceKind == 4) {
    out.Slashes();
    out.Block("// Task Options");
    out.Line(FormatText("//   DueDateOption       %ld - %s", long(opt(kOptDueDate)),
                        Choice(opt(kOptDueDate), {"Use Due Date", "Use Start Date"})));
    out.Line(FormatText("//   CompletedTaskOption %ld - %s", long(opt(kOptCompletedTask)),
                        Choice(opt(kOptCompletedTask), {"Normal", "Completed Tasks Desktop Only"})));
    out.Line(FormatText("//   GetTaskPriority     %ld - %s", long(opt(kOptTaskPriority)),
                        FieldTypeName(opt(kOptTaskPriority))));
  }
  out.Slashes();
  out.Block("// PIM Options");
  // Unlike in the phone list, a 0 is skipped and does not end the section, so values after a gap
  // still appear under their own index.
  for (size_t i = 0; i < kMapOptionValues; ++i)
    if (map.GetOption(int(i)) != 0)
      out.Line(FormatText("//   PIM Option %ld        %ld", long(i), long(map.GetOption(int(i)))));

  DumpSide(out, map, 0);
  DumpSide(out, map, 1);

  out.SectionBreak();
  out.Block("// Field Map");
  out.Line(Fit(std::string("  ") + sourceFormat + " Side", 30) + "    " + targetFormat + " Side");
  out.Line(Fit("m Field Type Name", 30) + " :: Field Type Name");
  out.Line("");
  const int hh = HandheldSide(map);
  long custom = 0, outOfBounds = 0;
  ForEachMappedPair(map, [&](const MapFieldDef& source, const MapFieldDef& target) {
    const char mark = PairMark(hh, source, target);
    if (mark == '!') ++custom;
    if (mark == '#') ++outOfBounds;
    out.Line(Fit(SlotLine(mark, source), 30) + FormatText(" :: %3d-%d %4d %s", int(target.Key1()),
                                                          int(target.Key2()), int(target.FieldId()),
                                                          target.Name().c_str()));
  });
  if (custom) {
    out.Line("");
    out.Line(FormatText("%c - %ld Custom mapped fields (unequal field types)", '!', custom));
  }
  if (outOfBounds) {
    out.Line("");
    out.Line(
        FormatText("%c - %ld Out-Of-Bounds mapped fields (not supported in MapVersion 2)", '#', outOfBounds));
  }
  out.Line("");
  out.Wide();
  out.Line("");
  // A failed line decides the result; otherwise the status of Close does, so an error at closing
  // reaches the caller too.
  if (out.Status() != 0) return out.Status();
  return file.Close();
}

// ---- the export's work ---------------------------------------------------------------------

namespace {

constexpr int32_t kKindOrder[] = {2, 1, 4, 8};

// The kind's map in its own data folder, else the same name in the map-files folder.
std::string MapPathOf(const CPsCtrl& ctrl) {
  const std::string standard = ctrl.GetMapFilePath();
  const std::string inDataFolder = JoinPath(ctrl.GetConduitFolder(), CPsPath(standard).GetFileName());
  // Existence alone decides: a damaged map in the data folder is still chosen over a good one in
  // the map-files folder, and then counts as level 0.
  return FileExists(inDataFolder) ? inDataFolder : standard;
}

// The current user's controls, loaded from the control file when it reads.
std::unique_ptr<CPsUserCtrl> LoadUserControls() {
  auto user = std::make_unique<CPsUserCtrl>();
  if (user->LoadForCurrentUser() != 0) user->CopyUserToCtrls();
  return user;
}

}  // namespace

int32_t GetFieldMapCondition() {
  int32_t worst = 0;
  {
    auto user = LoadUserControls();
    for (int32_t kind : kKindOrder)
      if (const CPsCtrl* ctrl = user->GetCtrl(kind)) {
        const int32_t level = ConditionLevel(GetMapConditionFlags(MapPathOf(*ctrl), nullptr));
        // A kind without a control or a readable map adds nothing: levels 1 and 2 beside an
        // unreadable map give 2.
        if (level > worst) worst = level;
      }
  }
  for (int32_t kind : kKindOrder) {
    // The controls are loaded again for each kind and stay alive until its map is saved, as ctrl
    // is a raw pointer.
    auto user = LoadUserControls();
    if (const CPsCtrl* ctrl = user->GetCtrl(kind)) SaveFieldMapVersion(MapPathOf(*ctrl));
  }
  return worst;
}

}  // namespace qm::setterly
