// qm-mail: prepare and inspect the simulated mail client's data from a terminal. Items are
// written through the automation view (member=value) and shown through the MAPI view, so what
// the tool prints is what the store side reads.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/mapi.h"
#include "platform/mailclient/member_map.h"
#include "platform/mailclient/running.h"
#include "platform/win32/console_text.h"
#include "platform/win32/win_window.h"

using namespace qm::mail;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qm-mail init\n"
               "       qm-mail create-store NAME [pst|mailbox|public|delegate|other]\n"
               "       qm-mail folders\n"
               "       qm-mail items FOLDER            (contacts, calendar, tasks, notes or a \\path)\n"
               "       qm-mail add KIND [FOLDER] Member=Value ...   (KIND: contact appointment task note)\n"
               "       qm-mail add-folder KIND \\PARENT NAME  (KIND: contacts calendar tasks notes)\n"
               "       qm-mail change ENTRYID Member=Value ...\n"
               "       qm-mail delete ENTRYID\n"
               "       qm-mail show ENTRYID           (with the attachments and their embedded messages)\n"
               "       qm-mail series [FOLDER] Member=Value ... Recurrence.Member=Value ...\n"
               "       qm-mail delete-occurrence ENTRYID DATE\n"
               "       qm-mail change-occurrence ENTRYID DATE Member=Value ...\n"
               "       qm-mail set-hex ENTRYID TAG|LID:0xNNNN HEX   (one binary property, from hex)\n"
               "       qm-mail version TEXT            (the program's version block and Version)\n"
               "       qm-mail run                     (be the running client until closed)\n"
               "Dates are YYYY-MM-DD [HH:MM[:SS]]; Recurrence.<Member>=Value sets the recurrence pattern.\n");
  // Run returns this as the exit status, which tells a wrong command line (2) from a command that
  // failed (1).
  return 2;
}

// Thrown for a failure the user should read. main catches it, prints the text after "qm-mail: "
// and exits with 1; on the way up the smart pointers release what they hold.
struct Fail {
  std::string text;
};

// What a failure means to a person: the store's state, the entry or folder that is not there.
std::string Cause(HRESULT hr) {
  // A code without a text of its own becomes "error"; Failed adds the number, so it can still be
  // told apart.
  switch (hr) {
    case MAPI_E_NOT_FOUND:
      return "not found (no such store, folder or entry)";
    case MAPI_E_INVALID_ENTRYID:
      return "not an entry id of this profile's stores";
    case MAPI_E_CORRUPT_STORE:
      return "the store is damaged or is not a mail store";
    case MAPI_E_NO_ACCESS:
      return "access denied (the store is locked or read-only)";
    case MAPI_E_LOGON_FAILED:
      return "no mail profile (run qm-mail init)";
    case MAPI_E_INVALID_PARAMETER:
      return "a value is not valid here";
    default:
      return "error";
  }
}

// The client's own description wins over Cause when there is one. A missing entry reads "OpenEntry
// failed: not found (no such store, folder or entry) (0x8004010F)". It does not return, so code
// after a call may count on success.
[[noreturn]] void Failed(const std::string& what, HRESULT hr, const std::string& description = "") {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
  throw Fail{what + " failed: " + (description.empty() ? Cause(hr) : description) + " (" + code + ")"};
}

void Check(HRESULT hr, const char* what) {
  // FAILED tests the sign bit, so success codes other than S_OK and MAPI warnings pass.
  if (FAILED(hr)) Failed(what, hr);
}

// One automation call; a failure ends the tool with the client's own description of it.
void Dispatch(IDispatch* object, const std::string& member, WORD flags, std::vector<VARIANT> args,
              VARIANT* result) {
  SCODE scode = 0;
  std::string description;
  const HRESULT hr = DispatchCall(object, member, flags, std::move(args), result, &scode, &description);
  // DISP_E_EXCEPTION only says that the member raised an error; the reason is in scode. The
  // general code stands in when scode is 0.
  if (hr == DISP_E_EXCEPTION) Failed(member, scode != 0 ? scode : hr, description);
  // Failures of the call itself, such as an unknown member name, are described by Cause.
  if (FAILED(hr)) Failed(member, hr);
}

ComPtr<IDispatch> Get(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {}) {
  VARIANT r;
  VariantInit(&r);
  // Asks for a method or a property get, so Items, Add and GetDefaultFolder can all go through
  // here.
  Dispatch(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r);
  // Throws instead of returning an empty pointer, which lets callers chain one object to the next
  // without a test.
  if (r.vt != VT_DISPATCH || !r.pdispVal) throw Fail{member + " gave no object"};
  // The result is not cleared, because its reference moves into the returned pointer.
  return ComPtr<IDispatch>(r.pdispVal);
}

std::string GetText(IDispatch* object, const std::string& member) {
  VARIANT r;
  VariantInit(&r);
  Dispatch(object, member, DISPATCH_PROPERTYGET, {}, &r);
  // A value that is not text counts as empty, not as a failure.
  std::string s = r.vt == VT_BSTR ? AnsiFromBstr(r.bstrVal) : "";
  VariantClear(&r);
  return s;
}

void Call(IDispatch* object, const std::string& member) {
  Dispatch(object, member, DISPATCH_METHOD, {}, nullptr);
}

ComPtr<IDispatch> NameSpace() {
  ComPtr<IDispatch> app;
  CreateApplication(app.Out());
  // The automation commands start from this object: it gives folders by number or path and items
  // by entry id.
  return Get(app.Get(), "GetNamespace", {VarText("MAPI")});
}

// YYYY-MM-DD [HH:MM[:SS]], a real day and time, nothing after it.
bool ParseDate(const std::string& text, DATE* date) {
  // used holds the length matched up to the last %n reached, and %n does not add to sscanf's
  // count. "2024-03-05" gives n = 3 and used = 10, with " 09:30" n = 5 and used = 16, with ":15"
  // more n = 6 and used = 19.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n %2d:%2d%n:%2d%n", &y, &mo, &d, &used, &h, &mi, &used,
                            &s, &used);
  // An hour without minutes gives n = 4 and is refused. Comparing used with the size refuses
  // trailing text: "2024-03-05x" matches 10 of 11 characters.
  if (n < 3 || n == 4 || static_cast<size_t>(used) != text.size()) return false;
  // Negative numbers must go before the casts to WORD, which would turn them into large ones. The
  // day's upper limit and the year are left to the conversions below; DateToParts refuses years
  // before 1601.
  if (mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  SYSTEMTIME back = {};
  // A day the month lacks (2023-02-29) would roll over into the next month.
  return DateFromParts(st, date) && DateToParts(*date, &back) && back.wMonth == st.wMonth &&
         back.wDay == st.wDay;
}

// A whole number the property's type holds: 16 bits for PT_I2, else 32.
int32_t ParseWhole(const std::string& member, const std::string& text, ULONG tag) {
  const bool shortInt = PROP_TYPE(tag) == PT_I2;
  const long long low = shortInt ? -32768 : INT32_MIN, high = shortInt ? 32767 : INT32_MAX;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes decimal, 0x for hex and a leading 0 for octal: 0x10 is 16 and 010 is 8.
  const long long v = std::strtoll(text.c_str(), &end, 0);
  // Empty text needs its own test, since it leaves end at the terminator like a full match. 40000
  // is refused for PT_I2 and accepted for a 32-bit property.
  if (text.empty() || errno != 0 || *end != 0 || v < low || v > high)
    throw Fail{member + " must be a whole number " + std::to_string(low) + " to " + std::to_string(high) +
               ": " + text};
  return static_cast<int32_t>(v);
}

// Turns command-line text into the VARIANT type the member expects, or throws with the member's
// name and the text given. The tag matters for whole numbers alone, where it sets the range.
VARIANT ValueFor(const std::string& member, Value kind, ULONG tag, const std::string& text) {
  switch (kind) {
    case Value::kLong:
      return VarLong(ParseWhole(member, text, tag));
    case Value::kBool:
      // The spellings are matched exactly, so "TRUE" is refused.
      if (text == "1" || text == "true" || text == "True" || text == "yes") return VarBool(true);
      if (text == "0" || text == "false" || text == "False" || text == "no") return VarBool(false);
      throw Fail{member + " must be true or false (1 or 0): " + text};
    case Value::kDouble: {
      errno = 0;
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      // strtod also reads "inf" and "nan", which the isfinite test refuses.
      if (text.empty() || errno != 0 || *end != 0 || !std::isfinite(v))
        throw Fail{member + " must be a number: " + text};
      return VarDouble(v);
    }
    case Value::kDate: {
      DATE d = 0;
      if (!ParseDate(text, &d)) throw Fail{member + " must be a real date YYYY-MM-DD [HH:MM[:SS]]: " + text};
      return VarDate(d);
    }
    default:
      // Text passes unchanged, and an empty value is allowed: "Subject=" puts an empty subject.
      return VarText(text);
  }
}

// An appointment ends no earlier than it starts.
void CheckAppointmentSpan(IDispatch* item) {
  // Both times are read back from the item, so the order of Start= and End= does not matter and a
  // change to one is compared with the other's present value. Callers check before Save, so a
  // refused span is not saved. Equal times pass.
  VARIANT start, end;
  VariantInit(&start);
  VariantInit(&end);
  Dispatch(item, "Start", DISPATCH_PROPERTYGET, {}, &start);
  Dispatch(item, "End", DISPATCH_PROPERTYGET, {}, &end);
  if (start.vt == VT_DATE && end.vt == VT_DATE && end.date < start.date)
    throw Fail{"the appointment's End is before its Start"};
}

// Puts the assignments in the order given and does not save; the caller does. A bad one throws
// after earlier ones were put on the object, but before they are saved.
void PutAll(IDispatch* item, int kind, const std::vector<std::string>& assignments) {
  ComPtr<IDispatch> pattern;
  for (auto& a : assignments) {
    size_t eq = a.find('=');
    if (eq == std::string::npos) throw Fail{"expected Member=Value: " + a};
    // The first equals sign splits, so a value may hold more of them: "Body=a=b" puts "a=b".
    std::string member = a.substr(0, eq), value = a.substr(eq + 1);
    if (member.rfind("Recurrence.", 0) == 0) {
      // Fetched at the first Recurrence. assignment and kept for the rest, so an item without one
      // is not asked for a pattern.
      if (!pattern) pattern = Get(item, "GetRecurrencePattern");
      member = member.substr(std::strlen("Recurrence."));
      // The value type of a pattern member is judged by its name. NoEndDate must be tested first
      // because it also contains "Date"; PatternStartDate is then a date, and Interval a whole
      // number.
      Value v = member == "NoEndDate"                      ? Value::kBool
                : member.find("Date") != std::string::npos ? Value::kDate
                                                           : Value::kLong;
      Dispatch(pattern.Get(), member, DISPATCH_PROPERTYPUT,
               {ValueFor("Recurrence." + member, v, PT_LONG, value)}, nullptr);
      continue;
    }
    // The same name can be known for one kind of item and not for another. The entry found gives
    // the value type and, through its tag, the number range.
    const MemberProp* m = FindMemberProp(kind, member);
    if (!m) throw Fail{"unknown member for this item: " + member};
    Dispatch(item, member, DISPATCH_PROPERTYPUT, {ValueFor(member, m->value, m->tag, value)}, nullptr);
  }
}

int KindOf(const std::string& word) {
  if (word == "contact") return kContactItem;
  if (word == "appointment") return kAppointmentItem;
  if (word == "task") return kTaskItem;
  if (word == "note") return kNoteItem;
  // 0 means no such kind; Run tests for it before it uses the number.
  return 0;
}

int DefaultFolderOf(const std::string& word) {
  // The singular item words are taken too, because add passes its kind word as the folder when
  // none is named.
  if (word == "contacts" || word == "contact") return kFolderContacts;
  if (word == "calendar" || word == "appointment") return kFolderCalendar;
  if (word == "tasks" || word == "task") return kFolderTasks;
  if (word == "notes" || word == "note") return kFolderNotes;
  if (word == "deleted") return kFolderDeletedItems;
  return 0;
}

ComPtr<IDispatch> Folder(IDispatch* ns, const std::string& which) {
  // The fixed words are tried first; other text must be a path that starts with a backslash.
  if (int number = DefaultFolderOf(which)) return Get(ns, "GetDefaultFolder", {VarLong(number)});
  if (which.empty() || which[0] != '\\') throw Fail{"unknown folder: " + which};
  ComPtr<IDispatch> cur;
  size_t pos = 1;
  bool first = true;
  // Walks one name at a time: \Mail\Tasks\Team looks up Mail among the namespace's folders, Tasks
  // in Mail and Team in Tasks. The test allows pos at the end, so a lone backslash still makes one
  // lookup, of an empty name, and cur is not returned unset.
  while (pos <= which.size()) {
    size_t next = which.find('\\', pos);
    std::string part = which.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    ComPtr<IDispatch> folders = first ? Get(ns, "Folders") : Get(cur.Get(), "Folders");
    cur = Get(folders.Get(), "Item", {VarText(part)});
    first = false;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return cur;
}

// Goes depth first, a folder's line before those of its subfolders. Lines are gathered in out
// instead of printed, so the caller can drop them if a read failed.
void ListFolders(CStore& store, int64_t folder, const std::string& path, std::string* out) {
  for (auto& row : store.Children(folder, kFolder)) {
    PropMap p = store.LoadProps(row.id);
    auto text = [&](ULONG tag) {
      // The map is keyed by property id without the type. A property that is not there shows as
      // empty text.
      auto it = p.find(PROP_ID(tag));
      return it == p.end() ? std::string() : it->second.s;
    };
    std::string here = path + "\\" + text(PR_DISPLAY_NAME);
    // The path can be of any length, so the buffer grows with it; the 128 extra characters hold
    // the other columns, for which the class is cut to 64. The resize then trims to the length
    // written.
    std::string line(here.size() + 128, '\0');
    line.resize(
        static_cast<size_t>(std::snprintf(line.data(), line.size(), "%-40s %-16s %6lld  ", here.c_str(),
                                          text(PR_CONTAINER_CLASS).substr(0, 64).c_str(),
                                          static_cast<long long>(store.CountChildren(row.id, kMessage)))));
    *out += line + HexText(MakeEntryId(store.Info().uid, kFolder, row.id)) + "\n";
    // The full path so far is the prefix for the level below.
    ListFolders(store, row.id, here, out);
  }
}

std::string ShowValue(const SPropValue& v) {
  char buf[64];
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_I2:
      return std::to_string(v.Value.i);
    case PT_LONG:
      return std::to_string(v.Value.l);
    case PT_BOOLEAN:
      return v.Value.b ? "true" : "false";
    case PT_DOUBLE:
      std::snprintf(buf, sizeof buf, "%g", v.Value.dbl);
      return buf;
    // Printed as stored, with no shift to the machine's zone. Ticks beyond the range of automation
    // dates show as "?".
    case PT_SYSTIME: {
      int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(v.Value.ft.dwHighDateTime) << 32) |
                                           v.Value.ft.dwLowDateTime);
      SYSTEMTIME st;
      if (!DateToParts(DateFromTicks(ticks), &st)) return "?";
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", st.wYear, st.wMonth, st.wDay,
                    st.wHour, st.wMinute, st.wSecond);
      return buf;
    }
    case PT_STRING8:
      return std::string("\"") + (v.Value.lpszA ? v.Value.lpszA : "") + "\"";
    case PT_BINARY:
      // The length comes from cb, as binary data may contain zero bytes.
      return HexText(std::string(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb));
    case PT_MV_STRING8: {
      std::string out = "[";
      for (ULONG k = 0; k < v.Value.MVszA.cValues; ++k)
        out += std::string(k ? ", " : "") + "\"" + v.Value.MVszA.lppszA[k] + "\"";
      return out + "]";
    }
    // GetProps puts a PT_ERROR value in the place of a property it cannot return, so the code is
    // shown where the value would stand.
    case PT_ERROR:
      std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<uint32_t>(v.Value.err));
      return buf;
    default:
      return "?";
  }
}

// Every property of an object, one a line, named properties with their LID or name.
void PrintProps(IMAPIProp* prop, const char* indent) {
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // A null tag list asks for the properties the object has, returned in one allocation.
  prop->GetProps(nullptr, 0, &count, &values);
  for (ULONG k = 0; k < count; ++k) {
    ULONG tag = values[k].ulPropTag;
    std::string name;
    // Ids from 0x8000 up are given out for named properties, so the number alone does not say
    // which property it is. The name is asked of the same object.
    if (PROP_ID(tag) >= 0x8000) {
      SPropTagArray one = {1, {tag}};
      LPSPropTagArray list = &one;
      ULONG n = 0;
      LPMAPINAMEID* names = nullptr;
      // Only plain S_OK counts; a warning means that the name could not be resolved, and the line
      // is then printed without one.
      if (prop->GetNamesFromIDs(&list, nullptr, 0, &n, &names) == S_OK && names[0]) {
        char buf[64];
        if (names[0]->ulKind == MNID_ID)
          std::snprintf(buf, sizeof buf, " (LID 0x%04X)", static_cast<unsigned>(names[0]->Kind.lID));
        else
          std::snprintf(buf, sizeof buf, " (\"%s\")", AnsiFromBstr(names[0]->Kind.lpwstrName).c_str());
        name = buf;
      }
      // The name was copied into a string before this. The pointer is still null if the call gave
      // nothing.
      MAPIFreeBuffer(names);
    }
    // The name column is 14 wide, enough for a number such as " (LID 0x8205)" with 13 characters;
    // a longer string name pushes the value to the right.
    std::printf("%s0x%08X%-14s %s\n", indent, tag, name.c_str(), ShowValue(values[k]).c_str());
  }
  // Frees the values together with the strings and bytes they point to, so it has to follow the
  // last print.
  MAPIFreeBuffer(values);
}

std::string LocalTimeText(const FILETIME& ft) {
  // No zone shift is made: the exception times it is used for are already local.
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  SYSTEMTIME st;
  if (!DateToParts(DateFromTicks(ticks), &st)) return "?";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute);
  return buf;
}

// The attachments of a message: number, exception start and end (local), flags and hidden, then
// the properties of an embedded message.
void PrintAttachments(IMessage* message) {
  ComPtr<IMAPITable> table;
  // When the table cannot be opened or read, the attachments are left out without an error and the
  // properties already printed stand.
  if (FAILED(message->GetAttachmentTable(0, table.Out()))) return;
  LPSRowSet rows = nullptr;
  if (FAILED(table->QueryRows(1000, 0, &rows)) || !rows) return;
  // The numbers are copied out so that the rows can be freed before an attachment is opened.
  // Columns are found by tag, not by position.
  std::vector<LONG> numbers;
  for (ULONG r = 0; r < rows->cRows; ++r)
    for (ULONG c = 0; c < rows->aRow[r].cValues; ++c)
      if (rows->aRow[r].lpProps[c].ulPropTag == PR_ATTACH_NUM)
        numbers.push_back(rows->aRow[r].lpProps[c].Value.l);
  FreeProws(rows);
  for (LONG num : numbers) {
    ComPtr<IAttach> attach;
    if (FAILED(message->OpenAttach(static_cast<ULONG>(num), nullptr, 0, attach.Out()))) continue;
    // The order here fixes the indexes below: 0 start, 1 end, 2 flags, 3 hidden. GetProps answers
    // in the order asked and marks a missing property PT_ERROR, which is printed as "-".
    SizedSPropTagArray<4> tags = {
        4, {PR_EXCEPTION_STARTTIME, PR_EXCEPTION_ENDTIME, PR_ATTACHMENT_FLAGS, PR_ATTACHMENT_HIDDEN}};
    ULONG count = 0;
    LPSPropValue v = nullptr;
    attach->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &v);
    auto time = [&](int k) {
      return PROP_TYPE(v[k].ulPropTag) == PT_SYSTIME ? LocalTimeText(v[k].Value.ft) : "-";
    };
    auto number = [&](int k) {
      // Hidden (3) is a boolean and is read from the 16-bit member b; flags are read from the
      // 32-bit member l.
      return PROP_TYPE(v[k].ulPropTag) == PT_ERROR ? std::string("-")
                                                   : std::to_string(k == 3 ? v[k].Value.b : v[k].Value.l);
    };
    std::printf("attachment %ld: start %s end %s flags %s hidden %s\n", static_cast<long>(num),
                time(0).c_str(), time(1).c_str(), number(2).c_str(), number(3).c_str());
    MAPIFreeBuffer(v);
    ComPtr<IUnknown> inner;
    // An attachment without an embedded message fails here and keeps just its summary line.
    if (SUCCEEDED(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, inner.Out())))
      PrintProps(static_cast<IMessage*>(inner.Get()), "    ");
  }
}

// Starts MAPI and opens a session. A caller that finishes normally releases its objects, logs off
// and calls MAPIUninitialize, in that order.
ComPtr<IMAPISession> Logon() {
  MAPIInitialize(nullptr);
  ComPtr<IMAPISession> session;
  Check(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, session.Out()), "MAPILogonEx");
  return session;
}

// Opens an entry from its hex id. Flags of 0 give read access, MAPI_MODIFY is needed for writing,
// and type tells the caller which interface the result may be cast to.
ComPtr<IUnknown> OpenByHex(IMAPISession* session, const std::string& hex, ULONG flags, ULONG* type) {
  std::string bytes;
  if (!BytesFromHex(hex, &bytes)) throw Fail{"bad entry id"};
  ComPtr<IUnknown> object;
  Check(session->OpenEntry(static_cast<ULONG>(bytes.size()), reinterpret_cast<const BYTE*>(bytes.data()),
                           nullptr, flags, type, object.Out()),
        "OpenEntry");
  return object;
}

int Show(const std::string& hex) {
  ComPtr<IMAPISession> session = Logon();
  ULONG type = 0;
  ComPtr<IUnknown> object = OpenByHex(session.Get(), hex, 0, &type);
  // The type decides the cast. A folder has no attachment table, so its properties are the whole
  // output.
  if (type == MAPI_FOLDER) {
    PrintProps(static_cast<IMAPIFolder*>(object.Get()), "");
  } else {
    PrintProps(static_cast<IMessage*>(object.Get()), "");
    PrintAttachments(static_cast<IMessage*>(object.Get()));
  }
  // The object must go before the session ends and MAPI closes; as a local it would otherwise be
  // released after both.
  object.Reset();
  session->Logoff(0, 0, 0);
  MAPIUninitialize();
  return 0;
}

// Picks the command by its first word and returns the exit status: 0 when done, 2 for wrong usage.
// Other failures leave as a thrown Fail. Most output is held back until the work has succeeded.
int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  CoInitialize(nullptr);
  if (cmd == "init") {
    StoreInfo info;
    HRESULT hr = EnsureDefaultProfile(&info);
    std::string uid;
    // A profile alone is not enough: the store file is inspected too, so init reports a damaged
    // one instead of success.
    if (SUCCEEDED(hr)) hr = InspectStoreFile(info.file, &uid);
    // info may still be unfilled when the profile step failed, so the default file name stands in
    // for the message.
    if (FAILED(hr))
      Failed("init of " + MailFolder() + "/" + (info.file.empty() ? kDefaultStoreFile : info.file), hr);
    std::printf("profile \"%s\", store \"%s\"\n", info.profile.c_str(), info.displayName.c_str());
    return 0;
  }
  if (cmd == "create-store") {
    if (rest.empty()) return Usage();
    // Makes sure there is a default profile before its name is put in the request.
    EnsureDefaultProfile();
    StoreInfo request, made;
    request.profile = DefaultProfile();
    request.displayName = rest[0];
    std::string kind = rest.size() > 1 ? rest[1] : "pst";
    // A word not listed here, like "pst" itself, makes personal folders.
    request.kind = kind == "mailbox"    ? kPrivateMailbox
                   : kind == "public"   ? kPublicFolders
                   : kind == "delegate" ? kDelegate
                   : kind == "other"    ? kOtherProvider
                                        : kPersonalFolders;
    if (request.kind == kPrivateMailbox) request.userName = rest[0];
    Check(CreateStore(request, &made), "create-store");
    // The id of the store itself, with kind and row 0, not of a folder in it.
    std::printf("%s\n", HexText(MakeEntryId(made.uid, 0, 0)).c_str());
    return 0;
  }
  if (cmd == "folders") {
    const std::string profile = DefaultProfile();
    // The logon code is used because its text tells the user to run init.
    if (profile.empty()) Failed("folders", MAPI_E_LOGON_FAILED);
    const std::vector<StoreInfo> stores = ListStores(profile);
    if (stores.empty()) throw Fail{"folders failed: the profile has no store (run qm-mail init)"};
    for (auto& info : stores) {
      std::string uid;
      HRESULT hr = InspectStoreFile(info.file, &uid);
      // The store is opened only after its file passed inspection; otherwise hr still holds the
      // inspection's failure for the message below.
      auto store = SUCCEEDED(hr) ? OpenStore(info, &hr) : nullptr;
      if (!store) Failed("folders of " + MailFolder() + "/" + info.file, hr);
      // A page that cannot be read would show as folders without names: nothing is shown then.
      store->TakeReadFailure();
      std::string listing;
      ListFolders(*store, store->MetaInt("root"), "", &listing);
      // ListFolders returns nothing, so this is how a failed read during the walk shows. Listings
      // of earlier stores are already printed by then.
      hr = store->TakeReadFailure();
      if (FAILED(hr)) Failed("folders of " + MailFolder() + "/" + info.file, hr);
      std::fputs(listing.c_str(), stdout);
    }
    return 0;
  }
  if (cmd == "items") {
    if (rest.empty()) return Usage();
    ComPtr<IDispatch> ns = NameSpace();
    ComPtr<IDispatch> folder = Folder(ns.Get(), rest[0]);
    ComPtr<IDispatch> items = Get(folder.Get(), "Items");
    // The count is taken once, before the loop.
    VARIANT count;
    VariantInit(&count);
    Dispatch(items.Get(), "Count", DISPATCH_PROPERTYGET, {}, &count);
    // Shown once every item was read: a failure half-way shows no partial list.
    std::string listing;
    // Automation collections count from 1, so the last index is the count itself.
    for (int32_t i = 1; i <= count.lVal; ++i) {
      ComPtr<IDispatch> item = Get(items.Get(), "Item", {VarLong(i)});
      // A note has no subject of its own: the first line of its text names it.
      std::string title = GetText(item.Get(), "Subject");
      if (title.empty()) {
        const std::string body = GetText(item.Get(), "Body");
        // A body of one line has no line break; the search then gives npos and the whole text is
        // the title.
        title = body.substr(0, body.find_first_of("\r\n"));
      }
      std::string messageClass = GetText(item.Get(), "MessageClass");
      // Pads short classes only: "IPM.Task" gets 8 spaces to reach 16, while a longer class is
      // kept whole.
      if (messageClass.size() < 16) messageClass.resize(16, ' ');
      listing += GetText(item.Get(), "EntryID") + "  " + messageClass + " " + title + "\n";
    }
    std::fputs(listing.c_str(), stdout);
    return 0;
  }
  if (cmd == "series") {
    // An appointment with its recurrence pattern: the client writes the series blob on save.
    bool patterned = false;
    for (auto& a : rest) patterned = patterned || a.rfind("Recurrence.", 0) == 0;
    if (!patterned) return Usage();
    // Falls through to add with the kind put in front: series Subject=X Recurrence.Interval=1 runs
    // as add appointment with the same assignments.
    rest.insert(rest.begin(), "appointment");
    cmd = "add";
  }
  if (cmd == "add") {
    if (rest.empty() || !KindOf(rest[0])) return Usage();
    const std::string kindWord = rest[0];
    int kind = KindOf(kindWord);
    rest.erase(rest.begin());
    // A first word that is no Member=Value names the folder; without one the kind's default
    // folder takes the item.
    const bool named = !rest.empty() && rest[0].find('=') == std::string::npos;
    // For "add task Subject=X" the folder word is "task", which DefaultFolderOf maps to the tasks
    // folder. A path that contains an equals sign is read as an assignment.
    const std::string where = named ? rest[0] : kindWord;
    if (named) rest.erase(rest.begin());
    ComPtr<IDispatch> ns = NameSpace();
    ComPtr<IDispatch> folder = Folder(ns.Get(), where);
    ComPtr<IDispatch> items = Get(folder.Get(), "Items");
    ComPtr<IDispatch> item = Get(items.Get(), "Add", {VarLong(kind)});
    PutAll(item.Get(), kind, rest);
    // The span is judged after the puts and before Save, so an appointment that ends too early is
    // not stored.
    if (kind == kAppointmentItem) CheckAppointmentSpan(item.Get());
    Call(item.Get(), "Save");
    // Read after Save, once the item is in the store; the id can be given to show, change and
    // delete.
    std::printf("%s\n", GetText(item.Get(), "EntryID").c_str());
    return 0;
  }
  if (cmd == "add-folder") {
    // A second folder of a kind (say a second tasks folder, or contacts under the public folders).
    if (rest.size() != 3 || !DefaultFolderOf(rest[0]) || KindOf(rest[0])) return Usage();
    ComPtr<IDispatch> ns = NameSpace();
    ComPtr<IDispatch> parent = Folder(ns.Get(), rest[1]);
    ComPtr<IDispatch> folders = Get(parent.Get(), "Folders");
    // The second argument, a default folder's number, sets which kind of items the new folder
    // takes.
    ComPtr<IDispatch> made = Get(folders.Get(), "Add", {VarText(rest[2]), VarLong(DefaultFolderOf(rest[0]))});
    std::printf("%s\n", GetText(made.Get(), "EntryID").c_str());
    return 0;
  }
  if (cmd == "change" || cmd == "delete") {
    if (rest.empty()) return Usage();
    ComPtr<IDispatch> ns = NameSpace();
    // The store id is an optional argument; VarMissing marks it as left out.
    ComPtr<IDispatch> item = Get(ns.Get(), "GetItemFromID", {VarText(rest[0]), VarMissing()});
    if (cmd == "delete") {
      // Delete acts on the stored item at once and needs no Save.
      Call(item.Get(), "Delete");
      return 0;
    }
    // The command line does not name the kind, so it is taken from the item's message class.
    // PutAll needs it to find the members.
    int kind = KindOfMessageClass(GetText(item.Get(), "MessageClass"));
    PutAll(item.Get(), kind, std::vector<std::string>(rest.begin() + 1, rest.end()));
    if (kind == kAppointmentItem) CheckAppointmentSpan(item.Get());
    Call(item.Get(), "Save");
    return 0;
  }
  if (cmd == "delete-occurrence" || cmd == "change-occurrence") {
    if (rest.size() < 2) return Usage();
    DATE when = 0;
    // Parsed before the client is touched. A date without a time means midnight, and GetOccurrence
    // receives exactly that value.
    if (!ParseDate(rest[1], &when)) throw Fail{"not a date: " + rest[1]};
    ComPtr<IDispatch> ns = NameSpace();
    ComPtr<IDispatch> item = Get(ns.Get(), "GetItemFromID", {VarText(rest[0]), VarMissing()});
    ComPtr<IDispatch> pattern = Get(item.Get(), "GetRecurrencePattern");
    ComPtr<IDispatch> occurrence = Get(pattern.Get(), "GetOccurrence", {VarDate(when)});
    if (cmd == "delete-occurrence") {
      Call(occurrence.Get(), "Delete");
      return 0;
    }
    // An occurrence takes the members of an appointment. The first two words are the id and the
    // date, so the assignments start at the third.
    PutAll(occurrence.Get(), kAppointmentItem, std::vector<std::string>(rest.begin() + 2, rest.end()));
    CheckAppointmentSpan(occurrence.Get());
    Call(occurrence.Get(), "Save");
    return 0;
  }
  if (cmd == "set-hex") {
    if (rest.size() != 3) return Usage();
    std::string value;
    // The value is decoded before the logon, so bad hex ends the command with no session opened.
    if (!BytesFromHex(rest[2], &value)) throw Fail{"not hex: " + rest[2]};
    ComPtr<IMAPISession> session = Logon();
    ULONG type = 0;
    ComPtr<IUnknown> object = OpenByHex(session.Get(), rest[0], MAPI_MODIFY, &type);
    // The cast below holds for messages only, so a folder's id stops here.
    if (type != MAPI_MESSAGE) throw Fail{"not an item: " + rest[0]};
    auto* message = static_cast<IMessage*>(object.Get());
    ULONG tag = 0;
    if (rest[1].rfind("LID:", 0) == 0 || rest[1].rfind("lid:", 0) == 0) {
      // Skips the four characters of "LID:". Base 0 needs the 0x for hex, and the property set
      // follows from the number alone.
      GUID set = PropertySetOfLid(static_cast<uint16_t>(std::strtoul(rest[1].c_str() + 4, nullptr, 0)));
      MAPINAMEID name;
      name.lpguid = &set;
      name.ulKind = MNID_ID;
      name.Kind.lID = static_cast<LONG>(std::strtoul(rest[1].c_str() + 4, nullptr, 0));
      LPMAPINAMEID names[1] = {&name};
      LPSPropTagArray tags = nullptr;
      Check(message->GetIDsFromNames(1, names, MAPI_CREATE, &tags), "GetIDsFromNames");
      // The mapping returns an id without a type: 0x8010 becomes 0x80100102 with PT_BINARY.
      tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_BINARY);
      MAPIFreeBuffer(tags);
    } else {
      // Base 16 takes the tag with or without 0x. Its low 16 bits are the type: a tag ending in
      // 0102 is binary and passes, one ending in 001E is text and is refused.
      tag = static_cast<ULONG>(std::strtoul(rest[1].c_str(), nullptr, 16));
      if (PROP_TYPE(tag) != PT_BINARY) throw Fail{"not a binary property tag: " + rest[1]};
    }
    SPropValue v;
    v.ulPropTag = tag;
    v.Value.bin.cb = static_cast<ULONG>(value.size());
    // Points into value, which must stay unchanged until SetProps has returned.
    v.Value.bin.lpb = reinterpret_cast<BYTE*>(value.data());
    Check(message->SetProps(1, &v, nullptr), "SetProps");
    // SetProps changes only the open message; this call writes it to the store.
    Check(message->SaveChanges(0), "SaveChanges");
    object.Reset();
    session->Logoff(0, 0, 0);
    MAPIUninitialize();
    return 0;
  }
  if (cmd == "show") {
    if (rest.empty()) return Usage();
    return Show(rest[0]);
  }
  if (cmd == "version") {
    if (rest.empty()) return Usage();
    if (!SetClientVersion(rest[0])) throw Fail{"version: cannot write the program's version block"};
    return 0;
  }
  if (cmd == "run") {
    // The client starts before the message loop. GetMessage returns 0 on WM_QUIT and -1 on an
    // error, and both end the loop so that StopClient runs.
    Check(StartClient(), "start");
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    StopClient();
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // The terminal speaks UTF-8, the store Windows-1252: converted here, both ways.
  qm::PrintCp1252AsUtf8();
  std::vector<std::string> args;
  std::string error;
  if (!qm::ArgumentsFromUtf8(argc, argv, {}, &args, &error)) {
    std::fprintf(stderr, "qm-mail: %s\n", error.c_str());
    return 1;
  }
  // Rebuilds an argv for Run: the program's name, the converted arguments and a closing null. Run
  // reads argc pointers, so args must hold one string for each argument after the name, and it
  // must outlive the call because the pointers lead into its strings.
  std::vector<char*> converted{argv[0]};
  for (std::string& arg : args) converted.push_back(arg.data());
  converted.push_back(nullptr);
  try {
    // Only Fail is caught, as the commands throw it for failures they describe themselves.
    return Run(argc, converted.data());
  } catch (const Fail& f) {
    std::fprintf(stderr, "qm-mail: %s\n", f.text.c_str());
    return 1;
  }
}
