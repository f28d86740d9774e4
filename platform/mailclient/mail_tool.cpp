// qm-mail: prepare and inspect the simulated mail client's data from a terminal. Items are
// written through the automation view (member=value) and shown through the MAPI view, so what
// the tool prints is what the store side reads.
#include <cstdio>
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
               "       qm-mail create-store NAME [pst|mailbox|public|delegate]\n"
               "       qm-mail folders\n"
               "       qm-mail items FOLDER            (contacts, calendar, tasks, notes or a \\path)\n"
               "       qm-mail add KIND [FOLDER] Member=Value ...   (KIND: contact appointment task note)\n"
               "       qm-mail change ENTRYID Member=Value ...\n"
               "       qm-mail delete ENTRYID\n"
               "       qm-mail show ENTRYID\n"
               "       qm-mail run                     (be the running client until closed)\n"
               "Dates are YYYY-MM-DD [HH:MM[:SS]]; Recurrence.<Member>=Value sets the recurrence pattern.\n");
  return 2;
}

struct Fail {
  std::string text;
};

void Check(HRESULT hr, const char* what, SCODE scode = 0) {
  if (FAILED(hr)) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s failed: 0x%08X%s", what, static_cast<uint32_t>(hr == DISP_E_EXCEPTION ? scode : hr),
                   hr == DISP_E_EXCEPTION ? " (automation error)" : "");
    throw Fail{buf};
  }
}

ComPtr<IDispatch> Get(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {}) {
  VARIANT r;
  VariantInit(&r);
  SCODE scode = 0;
  Check(DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r, &scode),
        member.c_str(), scode);
  if (r.vt != VT_DISPATCH || !r.pdispVal) throw Fail{member + " gave no object"};
  return ComPtr<IDispatch>(r.pdispVal);
}

std::string GetText(IDispatch* object, const std::string& member) {
  VARIANT r;
  VariantInit(&r);
  SCODE scode = 0;
  Check(DispatchCall(object, member, DISPATCH_PROPERTYGET, {}, &r, &scode), member.c_str(), scode);
  std::string s = r.vt == VT_BSTR ? AnsiFromBstr(r.bstrVal) : "";
  VariantClear(&r);
  return s;
}

void Call(IDispatch* object, const std::string& member) {
  SCODE scode = 0;
  Check(DispatchCall(object, member, DISPATCH_METHOD, {}, nullptr, &scode), member.c_str(), scode);
}

ComPtr<IDispatch> NameSpace() {
  ComPtr<IDispatch> app;
  CreateApplication(app.Out());
  return Get(app.Get(), "GetNamespace", {VarText("MAPI")});
}

bool ParseDate(const std::string& text, DATE* date) {
  SYSTEMTIME st = {};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  if (n < 3) return false;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  return DateFromParts(st, date);
}

VARIANT ValueFor(Value kind, const std::string& text) {
  switch (kind) {
    case Value::kLong:
      return VarLong(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 0)));
    case Value::kBool:
      return VarBool(text == "1" || text == "true" || text == "True" || text == "yes");
    case Value::kDouble:
      return VarDouble(std::strtod(text.c_str(), nullptr));
    case Value::kDate: {
      DATE d = 0;
      if (!ParseDate(text, &d)) throw Fail{"not a date: " + text};
      return VarDate(d);
    }
    default:
      return VarText(text);
  }
}

void PutAll(IDispatch* item, int kind, const std::vector<std::string>& assignments) {
  ComPtr<IDispatch> pattern;
  for (auto& a : assignments) {
    size_t eq = a.find('=');
    if (eq == std::string::npos) throw Fail{"expected Member=Value: " + a};
    std::string member = a.substr(0, eq), value = a.substr(eq + 1);
    SCODE scode = 0;
    if (member.rfind("Recurrence.", 0) == 0) {
      if (!pattern) pattern = Get(item, "GetRecurrencePattern");
      member = member.substr(std::strlen("Recurrence."));
      Value v = member == "NoEndDate" ? Value::kBool
                : member.find("Date") != std::string::npos ? Value::kDate
                                                          : Value::kLong;
      Check(DispatchCall(pattern.Get(), member, DISPATCH_PROPERTYPUT, {ValueFor(v, value)}, nullptr, &scode),
            member.c_str(), scode);
      continue;
    }
    const MemberProp* m = FindMemberProp(kind, member);
    if (!m) throw Fail{"unknown member for this item: " + member};
    Check(DispatchCall(item, member, DISPATCH_PROPERTYPUT, {ValueFor(m->value, value)}, nullptr, &scode),
          member.c_str(), scode);
  }
}

int KindOf(const std::string& word) {
  if (word == "contact") return kContactItem;
  if (word == "appointment") return kAppointmentItem;
  if (word == "task") return kTaskItem;
  if (word == "note") return kNoteItem;
  return 0;
}

int DefaultFolderOf(const std::string& word) {
  if (word == "contacts" || word == "contact") return kFolderContacts;
  if (word == "calendar" || word == "appointment") return kFolderCalendar;
  if (word == "tasks" || word == "task") return kFolderTasks;
  if (word == "notes" || word == "note") return kFolderNotes;
  if (word == "deleted") return kFolderDeletedItems;
  return 0;
}

ComPtr<IDispatch> Folder(IDispatch* ns, const std::string& which) {
  if (int number = DefaultFolderOf(which)) return Get(ns, "GetDefaultFolder", {VarLong(number)});
  if (which.empty() || which[0] != '\\') throw Fail{"unknown folder: " + which};
  ComPtr<IDispatch> cur;
  size_t pos = 1;
  bool first = true;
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

void PrintFolders(CStore& store, int64_t folder, const std::string& path) {
  for (auto& row : store.Children(folder, kFolder)) {
    PropMap p = store.LoadProps(row.id);
    auto text = [&](ULONG tag) {
      auto it = p.find(PROP_ID(tag));
      return it == p.end() ? std::string() : it->second.s;
    };
    std::string here = path + "\\" + text(PR_DISPLAY_NAME);
    std::printf("%-40s %-16s %6lld  %s\n", here.c_str(), text(PR_CONTAINER_CLASS).c_str(),
                static_cast<long long>(store.CountChildren(row.id, kMessage)),
                HexText(MakeEntryId(store.Info().uid, kFolder, row.id)).c_str());
    PrintFolders(store, row.id, here);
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
    case PT_SYSTIME: {
      int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(v.Value.ft.dwHighDateTime) << 32) |
                                           v.Value.ft.dwLowDateTime);
      SYSTEMTIME st;
      if (!DateToParts(DateFromTicks(ticks), &st)) return "?";
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                    st.wMinute, st.wSecond);
      return buf;
    }
    case PT_STRING8:
      return std::string("\"") + (v.Value.lpszA ? v.Value.lpszA : "") + "\"";
    case PT_BINARY:
      return HexText(std::string(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb));
    case PT_MV_STRING8: {
      std::string out = "[";
      for (ULONG k = 0; k < v.Value.MVszA.cValues; ++k)
        out += std::string(k ? ", " : "") + "\"" + v.Value.MVszA.lppszA[k] + "\"";
      return out + "]";
    }
    case PT_ERROR:
      std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<uint32_t>(v.Value.err));
      return buf;
    default:
      return "?";
  }
}

int Show(const std::string& hex) {
  std::string bytes;
  if (!BytesFromHex(hex, &bytes)) throw Fail{"bad entry id"};
  MAPIInitialize(nullptr);
  ComPtr<IMAPISession> session;
  Check(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, session.Out()), "MAPILogonEx");
  ComPtr<IUnknown> object;
  ULONG type = 0;
  Check(session->OpenEntry(static_cast<ULONG>(bytes.size()), reinterpret_cast<const BYTE*>(bytes.data()), nullptr, 0,
                           &type, object.Out()),
        "OpenEntry");
  auto* prop = static_cast<IMAPIProp*>(static_cast<IMessage*>(object.Get()));
  if (type == MAPI_FOLDER) prop = static_cast<IMAPIFolder*>(object.Get());
  ULONG count = 0;
  LPSPropValue values = nullptr;
  prop->GetProps(nullptr, 0, &count, &values);
  for (ULONG k = 0; k < count; ++k) {
    ULONG tag = values[k].ulPropTag;
    std::string name;
    if (PROP_ID(tag) >= 0x8000) {
      SPropTagArray one = {1, {tag}};
      LPSPropTagArray list = &one;
      ULONG n = 0;
      LPMAPINAMEID* names = nullptr;
      if (prop->GetNamesFromIDs(&list, nullptr, 0, &n, &names) == S_OK && names[0]) {
        char buf[64];
        if (names[0]->ulKind == MNID_ID)
          std::snprintf(buf, sizeof buf, " (LID 0x%04X)", static_cast<unsigned>(names[0]->Kind.lID));
        else
          std::snprintf(buf, sizeof buf, " (\"%s\")", AnsiFromBstr(names[0]->Kind.lpwstrName).c_str());
        name = buf;
      }
      MAPIFreeBuffer(names);
    }
    std::printf("0x%08X%-14s %s\n", tag, name.c_str(), ShowValue(values[k]).c_str());
  }
  MAPIFreeBuffer(values);
  session->Logoff(0, 0, 0);
  MAPIUninitialize();
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  CoInitialize(nullptr);
  if (cmd == "init") {
    StoreInfo info;
    Check(EnsureDefaultProfile(&info), "init");
    std::printf("profile \"%s\", store \"%s\"\n", info.profile.c_str(), info.displayName.c_str());
    return 0;
  }
  if (cmd == "create-store") {
    if (rest.empty()) return Usage();
    EnsureDefaultProfile();
    StoreInfo request, made;
    request.profile = DefaultProfile();
    request.displayName = rest[0];
    std::string kind = rest.size() > 1 ? rest[1] : "pst";
    request.kind = kind == "mailbox" ? kPrivateMailbox : kind == "public" ? kPublicFolders
                   : kind == "delegate" ? kDelegate : kPersonalFolders;
    if (request.kind == kPrivateMailbox) request.userName = rest[0];
    Check(CreateStore(request, &made), "create-store");
    std::printf("%s\n", HexText(MakeEntryId(made.uid, 0, 0)).c_str());
    return 0;
  }
  if (cmd == "folders") {
    for (auto& info : ListStores(DefaultProfile())) {
      HRESULT hr = S_OK;
      auto store = OpenStore(info, &hr);
      if (!store) continue;
      PrintFolders(*store, store->MetaInt("root"), "");
    }
    return 0;
  }
  if (cmd == "items") {
    if (rest.empty()) return Usage();
    ComPtr<IDispatch> ns = NameSpace();
    ComPtr<IDispatch> folder = Folder(ns.Get(), rest[0]);
    ComPtr<IDispatch> items = Get(folder.Get(), "Items");
    VARIANT count;
    VariantInit(&count);
    DispatchCall(items.Get(), "Count", DISPATCH_PROPERTYGET, {}, &count);
    for (int32_t i = 1; i <= count.lVal; ++i) {
      ComPtr<IDispatch> item = Get(items.Get(), "Item", {VarLong(i)});
      std::printf("%s  %-16s %s\n", GetText(item.Get(), "EntryID").c_str(), GetText(item.Get(), "MessageClass").c_str(),
                  GetText(item.Get(), "Subject").c_str());
    }
    return 0;
  }
  if (cmd == "add") {
    if (rest.empty() || !KindOf(rest[0])) return Usage();
    int kind = KindOf(rest[0]);
    rest.erase(rest.begin());
    std::string where = rest.empty() || rest[0].find('=') != std::string::npos ? rest.empty() ? "" : "" : rest[0];
    if (!where.empty()) rest.erase(rest.begin());
    ComPtr<IDispatch> ns = NameSpace();
    ComPtr<IDispatch> folder = Folder(ns.Get(), where.empty() ? std::string(argv[2]) : where);
    ComPtr<IDispatch> items = Get(folder.Get(), "Items");
    ComPtr<IDispatch> item = Get(items.Get(), "Add", {VarLong(kind)});
    PutAll(item.Get(), kind, rest);
    Call(item.Get(), "Save");
    std::printf("%s\n", GetText(item.Get(), "EntryID").c_str());
    return 0;
  }
  if (cmd == "change" || cmd == "delete") {
    if (rest.empty()) return Usage();
    ComPtr<IDispatch> ns = NameSpace();
    ComPtr<IDispatch> item = Get(ns.Get(), "GetItemFromID", {VarText(rest[0]), VarMissing()});
    if (cmd == "delete") {
      Call(item.Get(), "Delete");
      return 0;
    }
    int kind = KindOfMessageClass(GetText(item.Get(), "MessageClass"));
    PutAll(item.Get(), kind, std::vector<std::string>(rest.begin() + 1, rest.end()));
    Call(item.Get(), "Save");
    return 0;
  }
  if (cmd == "show") {
    if (rest.empty()) return Usage();
    return Show(rest[0]);
  }
  if (cmd == "run") {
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
  std::vector<char*> converted{argv[0]};
  for (std::string& arg : args) converted.push_back(arg.data());
  converted.push_back(nullptr);
  try {
    return Run(argc, converted.data());
  } catch (const Fail& f) {
    std::fprintf(stderr, "qm-mail: %s\n", f.text.c_str());
    return 1;
  }
}
