// Whole HotSyncs: a table of scenarios, each on a fresh demo machine where every conduit of the
// table is registered for the demo user, run by HotSync.exe between the simulated handheld and the
// mail client's default folders. A scenario acts on every conduit of the table at once (one more
// conduit is one more row of kConduits) and checks, per conduit, both sides record by record and
// field by field, the HotSync log, and that a further HotSync without changes changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/control_file.h"
#include "foundation/map_file.h"
#include "platform/handheld/address_table.h"
#include "platform/handheld/datebook_table.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/memo_table.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/todo_table.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/member_map.h"
#include "platform/testing/pseudo_terminal.h"

namespace qm::testing {
namespace {

using handheld::HandheldDatabase;
using handheld::HandheldRecord;

// A record as both sides are compared: column name -> text. Every conduit has the columns "key"
// (what names the record), "note", "category" (the category's name, "" for Unfiled) and
// "private" ("1" or "0"); its own columns come on top.
using Fields = std::map<std::string, std::string>;
using Records = std::vector<Fields>;

// A column of a conduit's own: the desktop member that carries it. The handheld side is the
// conduit's pack and unpack.
struct Column {
  const char* name;
  const char* member;
};

struct ConduitColumn {
  const char* what;             // the conduit's name in the HotSync summary and the log heading
  int32_t type;                 // the conduit type word (control file)
  const char* database;         // the handheld database
  int folder;                   // the mail client's default folder number
  int itemKind;                 // Items.Add's kind
  std::vector<Column> columns;  // "key" and "note" first, or the columns of toDesktop
  Fields defaults;              // the value of each own column a record was not given
  std::vector<uint8_t> (*pack)(const Fields&);
  bool (*unpack)(const std::vector<uint8_t>&, Fields*);
  // An item that holds several columns in one member (a note is named by the first line of its
  // text): the record's columns as the item's and back. Null: a member per column.
  Fields (*toDesktop)(const Fields&) = nullptr;
  void (*fromDesktop)(Fields*) = nullptr;
  // The item carries a private mark (its sensitivity); where not, a private record is an ordinary
  // item on the desktop.
  bool desktopPrivate = true;
};

// The records of an archive file the conduit wrote (the table library's file of the conduit's
// table kind), each as its key and note; false when the file cannot be read.
bool ReadArchive(const ConduitColumn& c, const std::string& path, Records* out) {
  std::unique_ptr<CBaseTable> table;
  switch (c.type) {
    case 1:
      table = std::make_unique<CDateBkTable>();
      break;
    case 2:
      table = std::make_unique<CAddressTable>();
      break;
    case 4:
      table = std::make_unique<CToDoTable>();
      break;
    default:
      table = std::make_unique<CMemoTable>();
      break;
  }
  if (table->OpenFrom(path.c_str(), 0) != 0) return false;
  out->clear();
  for (LONG i = 0; i < table->GetRecordCount(); ++i) {
    const CBaseRecord* r = table->GetRecord(i);
    std::string key, note;
    if (auto* d = dynamic_cast<const CDateBkRecord*>(r)) {
      d->GetDescription(key);
      d->GetNote(note);
    } else if (auto* a = dynamic_cast<const CAddressRecord*>(r)) {
      a->GetName(key);
      a->GetNote(note);
    } else if (auto* t = dynamic_cast<const CToDoRecord*>(r)) {
      t->GetDescription(key);
      t->GetNote(note);
    } else if (auto* m = dynamic_cast<const CMemoRecord*>(r)) {
      std::string body;
      m->GetMemo(body);
      const size_t at = body.find("\r\n");
      key = body.substr(0, at);
      note = at == std::string::npos ? "" : body.substr(at + 2);
    }
    out->push_back({{"key", key}, {"note", note}});
  }
  std::sort(out->begin(), out->end());
  return true;
}

std::vector<uint8_t> PackAddressFields(const Fields& f) {
  handheld::AddressRecord a;
  a.fields[handheld::kAddrName] = f.at("key");
  a.fields[handheld::kAddrFirstName] = f.at("first");
  a.fields[handheld::kAddrCompany] = f.at("company");
  a.fields[handheld::kAddrNote] = f.at("note");
  return handheld::PackAddress(a);
}
bool UnpackAddressFields(const std::vector<uint8_t>& bytes, Fields* f) {
  handheld::AddressRecord a;
  if (!handheld::UnpackAddress(bytes, &a)) return false;
  (*f)["key"] = a.fields[handheld::kAddrName];
  (*f)["first"] = a.fields[handheld::kAddrFirstName];
  (*f)["company"] = a.fields[handheld::kAddrCompany];
  (*f)["note"] = a.fields[handheld::kAddrNote];
  return true;
}

std::string DateText(uint16_t packed) {
  if (packed == handheld::kNoDate) return "";
  const handheld::PackedDate d = handheld::UnpackDate(packed);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}
std::vector<uint8_t> PackToDoFields(const Fields& f) {
  handheld::ToDoRecord t;
  t.description = f.at("key");
  t.note = f.at("note");
  t.completed = f.at("done") == "2";
  t.priority = 3;  // what the desktop's normal importance comes back as
  const std::string& due = f.at("due");
  if (!due.empty()) {
    t.due = handheld::PackDate(
        {std::stoi(due.substr(0, 4)), std::stoi(due.substr(5, 2)), std::stoi(due.substr(8, 2))});
  }
  return handheld::PackToDo(t);
}
bool UnpackToDoFields(const std::vector<uint8_t>& bytes, Fields* f) {
  handheld::ToDoRecord t;
  if (!handheld::UnpackToDo(bytes, &t)) return false;
  (*f)["key"] = t.description;
  (*f)["note"] = t.note;
  (*f)["done"] = t.completed ? "2" : "0";  // the desktop's task status: 2 complete, 0 not started
  (*f)["due"] = DateText(t.due);
  return true;
}

// "YYYY-MM-DD HH:MM" of a date and a time of day.
std::string DateTimeText(const handheld::PackedDate& d, int hour, int minute) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, hour, minute);
  return text;
}
std::vector<uint8_t> PackDatebookFields(const Fields& f) {
  handheld::DatebookRecord d;
  const std::string& start = f.at("start");
  const std::string& end = f.at("end");
  d.date = {std::stoi(start.substr(0, 4)), std::stoi(start.substr(5, 2)), std::stoi(start.substr(8, 2))};
  d.startHour = std::stoi(start.substr(11, 2));
  d.startMinute = std::stoi(start.substr(14, 2));
  d.endHour = std::stoi(end.substr(11, 2));
  d.endMinute = std::stoi(end.substr(14, 2));
  d.description = f.at("key");
  d.hasNote = !f.at("note").empty();
  d.note = f.at("note");
  return handheld::PackDatebook(d);
}
bool UnpackDatebookFields(const std::vector<uint8_t>& bytes, Fields* f) {
  handheld::DatebookRecord d;
  if (!handheld::UnpackDatebook(bytes, &d)) return false;
  (*f)["key"] = d.description;
  (*f)["note"] = d.note;
  (*f)["start"] = DateTimeText(d.date, d.startHour, d.startMinute);
  (*f)["end"] = DateTimeText(d.date, d.endHour, d.endMinute);
  return true;
}

// A memo's text: its key is the first line, its note the lines after.
std::string MemoText(const Fields& f, const char* lineEnd) {
  const std::string& note = f.at("note");
  return f.at("key") + (note.empty() ? "" : lineEnd + note);
}
void SplitMemoText(const std::string& text, const std::string& lineEnd, Fields* f) {
  const size_t at = text.find(lineEnd);
  (*f)["key"] = text.substr(0, at);
  (*f)["note"] = at == std::string::npos ? "" : text.substr(at + lineEnd.size());
}
std::vector<uint8_t> PackMemoFields(const Fields& f) { return handheld::PackMemo(MemoText(f, "\n")); }
bool UnpackMemoFields(const std::vector<uint8_t>& bytes, Fields* f) {
  std::string text;
  if (!handheld::UnpackMemo(bytes, &text)) return false;
  SplitMemoText(text, "\n", f);
  return true;
}
Fields MemoToNote(const Fields& f) {
  Fields note = f;
  note["text"] = MemoText(f, "\r\n");
  return note;
}
void MemoFromNote(Fields* f) {
  SplitMemoText(f->at("text"), "\r\n", f);
  f->erase("text");
}

// The conduits of the table.
const std::vector<ConduitColumn>& Conduits() {
  static const std::vector<ConduitColumn> conduits = {
      {"QMR Address Book",
       2,
       "AddressDB",
       mail::kFolderContacts,
       mail::kContactItem,
       {{"key", "LastName"}, {"note", "Body"}, {"first", "FirstName"}, {"company", "CompanyName"}},
       {{"first", ""}, {"company", ""}},
       PackAddressFields,
       UnpackAddressFields},
      {"QMR Date Book",
       1,
       "DatebookDB",
       mail::kFolderCalendar,
       mail::kAppointmentItem,
       {{"key", "Subject"}, {"note", "Body"}, {"start", "Start"}, {"end", "End"}},
       {{"start", "2024-05-06 12:00"}, {"end", "2024-05-06 13:00"}},
       PackDatebookFields,
       UnpackDatebookFields},
      {"QMR To Do List",
       4,
       "ToDoDB",
       mail::kFolderTasks,
       mail::kTaskItem,
       {{"key", "Subject"}, {"note", "Body"}, {"done", "Status"}, {"due", "DueDate"}},
       {{"done", "0"}, {"due", ""}},
       PackToDoFields,
       UnpackToDoFields},
      {"QMR Memo Pad",
       8,
       "MemoDB",
       mail::kFolderNotes,
       mail::kNoteItem,
       {{"text", "Body"}},
       {},
       PackMemoFields,
       UnpackMemoFields,
       MemoToNote,
       MemoFromNote,
       /*desktopPrivate=*/false},
  };
  return conduits;
}

// A record of the scenarios: its key and note, category and private mark; the conduit's own
// columns take their defaults.
struct Rec {
  Rec(std::string k, std::string n, std::string c = "", bool p = false)
      : key(std::move(k)), note(std::move(n)), category(std::move(c)), isPrivate(p) {}
  std::string key;
  std::string note;
  std::string category;
  bool isPrivate;
};
Fields FieldsOf(const ConduitColumn& c, const Rec& r) {
  Fields f = c.defaults;
  f["key"] = r.key;
  f["note"] = r.note;
  f["category"] = r.category;
  f["private"] = r.isPrivate ? "1" : "0";
  return f;
}
// The records one side should hold: on a desktop whose items carry no private mark, none is private.
Records Expected(const ConduitColumn& c, const std::vector<Rec>& recs, bool desktop = false) {
  Records out;
  for (const Rec& r : recs) {
    out.push_back(FieldsOf(c, r));
    if (desktop && !c.desktopPrivate) out.back()["private"] = "0";
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Show(const Records& records) {
  std::string out;
  for (const Fields& f : records) {
    out += " {";
    for (const auto& [k, v] : f) out += k + "=" + v + " ";
    out += "}\n";
  }
  return out;
}

// A variant as the column's text: booleans "1"/"0", dates "YYYY-MM-DD" ("" for none).
std::string VariantText(const VARIANT& v) {
  switch (v.vt) {
    case VT_BSTR:
      return AnsiFromBstr(v.bstrVal);
    case VT_BOOL:
      return v.boolVal ? "1" : "0";
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_DATE: {
      SYSTEMTIME st{};
      if (!mail::DateToParts(v.date, &st) || st.wYear >= 4501) return "";
      char text[48];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
      if (st.wHour || st.wMinute)
        std::snprintf(text + 10, sizeof text - 10, " %02d:%02d", st.wHour, st.wMinute);
      return text;
    }
    default:
      return "";
  }
}

class WholeHotSyncTest : public DemoMachineTest {
 protected:
  void SetUp() override {
    DemoMachineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The scenarios bring their own records: the demo's samples go.
    for (const ConduitColumn& c : Conduits()) {
      HandheldDatabase db = Handheld(c);
      db.records.clear();
      SaveHandheld(c, db);
      WithItems(c, [&](IDispatch* items, int32_t count) {
        for (int32_t i = count; i >= 1; --i) Call(Obj(items, "Item", {mail::VarLong(i)}).Get(), "Delete");
      });
    }
  }
  void TearDown() override {
    mail::CloseStores();
    CoUninitialize();
    DemoMachineTest::TearDown();
  }

  // ---- the handheld ----
  static std::string HandheldFile(const ConduitColumn& c) {
    return handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), c.database);
  }
  HandheldDatabase Handheld(const ConduitColumn& c) {
    HandheldDatabase db;
    EXPECT_EQ(handheld::LoadHandheldDatabase(HandheldFile(c), &db), handheld::PdbStatus::kOk) << c.database;
    return db;
  }
  void SaveHandheld(const ConduitColumn& c, const HandheldDatabase& db) {
    ASSERT_EQ(handheld::SaveHandheldDatabase(HandheldFile(c), db), handheld::PdbStatus::kOk);
  }
  // The index of a category by name on the handheld, added when missing (as the user adds one).
  static uint8_t HandheldCategory(HandheldDatabase& db, const std::string& name) {
    if (name.empty()) return 0;
    handheld::AppInfoBlock info;
    handheld::UnpackAppInfo(db.appInfo, &info);
    for (int i = 0; i < handheld::kCategoryCount; ++i)
      if (info.categories.names[size_t(i)] == name) return uint8_t(i);
    for (int i = 1; i < handheld::kCategoryCount; ++i) {
      if (!info.categories.names[size_t(i)].empty()) continue;
      info.categories.names[size_t(i)] = name;
      info.categories.ids[size_t(i)] = uint8_t(++info.categories.lastUniqueId);
      info.categories.renamed |= uint16_t(1u << i);
      db.appInfo = handheld::PackAppInfo(info);
      return uint8_t(i);
    }
    ADD_FAILURE() << "no free category for " << name;
    return 0;
  }
  static std::string CategoryName(const HandheldDatabase& db, uint8_t index) {
    handheld::AppInfoBlock info;
    if (index == 0 || !handheld::UnpackAppInfo(db.appInfo, &info)) return "";
    return info.categories.names[index & 15];
  }
  // Adds a record as the user does on the handheld: dirty, unless `clean` (a record another
  // desktop synchronised).
  void AddHandheld(const ConduitColumn& c, const Rec& r, bool clean = false) {
    HandheldDatabase db = Handheld(c);
    HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = uint8_t((clean ? 0 : handheld::kAttrDirty) | (r.isPrivate ? handheld::kAttrPrivate : 0));
    rec.category = HandheldCategory(db, r.category);
    rec.data = c.pack(FieldsOf(c, r));
    db.records.push_back(rec);
    SaveHandheld(c, db);
  }
  // Changes the record of a key on the handheld: dirty, unless `clean`; an empty edit deletes it.
  void EditHandheld(const ConduitColumn& c, const std::string& key, const std::function<void(Fields&)>& edit,
                    bool clean = false) {
    HandheldDatabase db = Handheld(c);
    bool found = false;
    for (HandheldRecord& rec : db.records) {
      Fields f;
      if ((rec.attributes & handheld::kAttrDeleted) || !c.unpack(rec.data, &f) || f["key"] != key) continue;
      found = true;
      if (!edit) {
        rec.attributes =
            (rec.attributes | handheld::kAttrDeleted | handheld::kAttrDirty) & ~handheld::kAttrArchived;
        rec.data.clear();
        continue;
      }
      f["category"] = CategoryName(db, rec.category);
      edit(f);
      rec.category = HandheldCategory(db, f["category"]);
      f.erase("category");
      f.erase("private");
      rec.data = c.pack(f);
      if (!clean) rec.attributes |= handheld::kAttrDirty;
    }
    ASSERT_TRUE(found) << c.database << " has no " << key;
    SaveHandheld(c, db);
  }
  // Archives the record of a key as the user does on the handheld: deleted and archived, its data
  // kept for the desktop's archive.
  void ArchiveHandheld(const ConduitColumn& c, const std::string& key) {
    HandheldDatabase db = Handheld(c);
    bool found = false;
    for (HandheldRecord& rec : db.records) {
      Fields f;
      if ((rec.attributes & handheld::kAttrDeleted) || !c.unpack(rec.data, &f) || f["key"] != key) continue;
      found = true;
      rec.attributes |= handheld::kAttrDeleted | handheld::kAttrArchived | handheld::kAttrDirty;
    }
    ASSERT_TRUE(found) << c.database << " has no " << key;
    SaveHandheld(c, db);
  }
  // The records of the handheld but those of the ids in `except`.
  Records HandheldRecords(const ConduitColumn& c, const std::set<uint32_t>& except = {}) {
    HandheldDatabase db = Handheld(c);
    Records out;
    for (const HandheldRecord& rec : db.records) {
      if ((rec.attributes & handheld::kAttrDeleted) || except.count(rec.id)) continue;
      Fields f;
      EXPECT_TRUE(c.unpack(rec.data, &f)) << c.database << " record " << rec.id;
      f["category"] = CategoryName(db, rec.category);
      f["private"] = rec.attributes & handheld::kAttrPrivate ? "1" : "0";
      out.push_back(f);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // ---- the desktop store, through the mail client's automation ----
  static ComPtr<IDispatch> Obj(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {}) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(mail::DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r),
              S_OK)
        << member;
    if (r.vt != VT_DISPATCH) {
      VariantClear(&r);
      return {};
    }
    return ComPtr<IDispatch>(r.pdispVal);
  }
  static std::string Get(IDispatch* object, const std::string& member) {
    VARIANT r;
    VariantInit(&r);
    mail::DispatchCall(object, member, DISPATCH_PROPERTYGET, {}, &r);
    std::string text = VariantText(r);
    VariantClear(&r);
    return text;
  }
  static void Call(IDispatch* object, const std::string& member) {
    EXPECT_EQ(mail::DispatchCall(object, member, DISPATCH_METHOD, {}, nullptr), S_OK) << member;
  }
  static void Put(IDispatch* object, const std::string& member, VARIANT value) {
    EXPECT_EQ(mail::DispatchCall(object, member, DISPATCH_PROPERTYPUT, {value}, nullptr), S_OK) << member;
  }
  // Runs `use` over the items of the conduit's default folder, then lets the stores go.
  void WithItems(const ConduitColumn& c, const std::function<void(IDispatch* items, int32_t count)>& use) {
    {
      ComPtr<IDispatch> app;
      ASSERT_EQ(mail::CreateApplication(app.Out()), S_OK);
      ComPtr<IDispatch> ns = Obj(app.Get(), "GetNamespace", {mail::VarText("MAPI")});
      ComPtr<IDispatch> folder = Obj(ns.Get(), "GetDefaultFolder", {mail::VarLong(c.folder)});
      ComPtr<IDispatch> items = Obj(folder.Get(), "Items");
      ASSERT_TRUE(items);
      VARIANT count;
      VariantInit(&count);
      mail::DispatchCall(items.Get(), "Count", DISPATCH_PROPERTYGET, {}, &count);
      use(items.Get(), count.lVal);
    }
    mail::CloseStores();
  }
  void PutDesktopFields(const ConduitColumn& c, IDispatch* item, const Fields& record) {
    const Fields f = c.toDesktop ? c.toDesktop(record) : record;
    for (const Column& col : c.columns) {
      const std::string& value = f.at(col.name);
      const mail::MemberProp* prop = mail::FindMemberProp(c.itemKind, col.member);
      ASSERT_NE(prop, nullptr) << col.member;
      if (prop->value == mail::Value::kBool) {
        Put(item, col.member, mail::VarBool(value == "1"));
      } else if (prop->value == mail::Value::kLong) {
        Put(item, col.member, mail::VarLong(value.empty() ? 0 : std::stoi(value)));
      } else if (prop->value == mail::Value::kDate) {
        SYSTEMTIME st{};
        st.wYear = WORD(value.empty() ? 4501 : std::stoi(value.substr(0, 4)));
        st.wMonth = WORD(value.empty() ? 1 : std::stoi(value.substr(5, 2)));
        st.wDay = WORD(value.empty() ? 1 : std::stoi(value.substr(8, 2)));
        if (value.size() >= 16) {
          st.wHour = WORD(std::stoi(value.substr(11, 2)));
          st.wMinute = WORD(std::stoi(value.substr(14, 2)));
        }
        DATE date = 0;
        mail::DateFromParts(st, &date);
        Put(item, col.member, mail::VarDate(date));
      } else {
        VARIANT text = mail::VarText(value);
        Put(item, col.member, text);
      }
    }
    VARIANT categories = mail::VarText(f.at("category"));
    Put(item, "Categories", categories);
    if (c.desktopPrivate) Put(item, "Sensitivity", mail::VarLong(f.at("private") == "1" ? 2 : 0));
  }
  void AddDesktop(const ConduitColumn& c, const Rec& r) {
    WithItems(c, [&](IDispatch* items, int32_t) {
      ComPtr<IDispatch> item = Obj(items, "Add", {mail::VarLong(c.itemKind)});
      PutDesktopFields(c, item.Get(), FieldsOf(c, r));
      Call(item.Get(), "Save");
    });
  }
  Fields DesktopFields(const ConduitColumn& c, IDispatch* item) {
    Fields f;
    for (const Column& col : c.columns) f[col.name] = Get(item, col.member);
    if (c.fromDesktop) c.fromDesktop(&f);
    f["category"] = Get(item, "Categories");
    f["private"] = c.desktopPrivate && Get(item, "Sensitivity") == "2" ? "1" : "0";
    return f;
  }
  // Changes the item of a key as the user does in the mail client; an empty edit deletes it.
  void EditDesktop(const ConduitColumn& c, const std::string& key, const std::function<void(Fields&)>& edit) {
    bool found = false;
    WithItems(c, [&](IDispatch* items, int32_t count) {
      for (int32_t i = count; i >= 1; --i) {
        ComPtr<IDispatch> item = Obj(items, "Item", {mail::VarLong(i)});
        Fields f = DesktopFields(c, item.Get());
        if (f["key"] != key) continue;
        found = true;
        if (!edit) {
          Call(item.Get(), "Delete");
          continue;
        }
        edit(f);
        PutDesktopFields(c, item.Get(), f);
        Call(item.Get(), "Save");
      }
    });
    ASSERT_TRUE(found) << c.what << ": the desktop has no " << key;
  }
  Records DesktopRecords(const ConduitColumn& c) {
    Records out;
    WithItems(c, [&](IDispatch* items, int32_t count) {
      for (int32_t i = 1; i <= count; ++i)
        out.push_back(DesktopFields(c, Obj(items, "Item", {mail::VarLong(i)}).Get()));
    });
    std::sort(out.begin(), out.end());
    return out;
  }
  // Both sides as they stand, raw: each handheld record's id, attributes, category and bytes, each
  // desktop item's entry id, fields and modification time.
  std::string Snapshot() {
    std::string out;
    for (const ConduitColumn& c : Conduits()) {
      for (const HandheldRecord& rec : Handheld(c).records)
        out += std::to_string(rec.id) + " " + std::to_string(rec.attributes) + " " +
               std::to_string(rec.category) + " " + std::string(rec.data.begin(), rec.data.end()) + "\n";
      WithItems(c, [&](IDispatch* items, int32_t count) {
        for (int32_t i = 1; i <= count; ++i) {
          ComPtr<IDispatch> item = Obj(items, "Item", {mail::VarLong(i)});
          out += Get(item.Get(), "EntryID") + " " + Show({DesktopFields(c, item.Get())});
          VARIANT when;
          VariantInit(&when);
          mail::DispatchCall(item.Get(), "LastModificationTime", DISPATCH_PROPERTYGET, {}, &when);
          out += std::to_string(when.date) + "\n";
        }
      });
    }
    return out;
  }

  // ---- settings ----
  void Control(const ConduitColumn& c, const std::function<void(CPsCtrl&)>& change) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    CPsCtrl* ctrl = user.GetCtrl(c.type);
    ASSERT_NE(ctrl, nullptr) << c.what;
    change(*ctrl);
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }
  // Every conduit's method for the next HotSync alone: Handheld Overwrites Desktop.
  void HandheldOverwritesDesktopOnce() {
    for (const ConduitColumn& c : Conduits())
      Control(c, [](CPsCtrl& ctrl) {
        ctrl.m_syncMethod = kSyncHandheldToDesktop;
        ctrl.m_syncOnce = 1;
      });
  }
  // Reads a setting of the conduit's control as it stands in the control file.
  template <typename T>
  T ControlValue(const ConduitColumn& c, T (*read)(const CPsCtrl&)) {
    CPsUserCtrl user;
    EXPECT_EQ(user.LoadForCurrentUser(), 0);
    const CPsCtrl* ctrl = user.GetCtrl(c.type);
    return ctrl ? read(*ctrl) : T();
  }
  // The private-records option of the conduit's field map (0: private records are synchronised,
  // 1: they stay on the handheld).
  void SetPrivateOption(const ConduitColumn& c, uint32_t option) {
    const std::string path =
        ControlValue<std::string>(c, [](const CPsCtrl& ctrl) { return ctrl.GetMapFilePath(); });
    CPsMapFile map;
    ASSERT_EQ(map.ReadMapFile(path), 0) << path;
    map.SetOptionWord(2, option);
    ASSERT_EQ(map.WriteMapFile(path), 0);
  }
  void EditDevice(const std::function<void(handheld::DeviceSettings&)>& edit) {
    const std::string folder = handheld::HandheldFolder(handheld::ConnectedHandheld());
    handheld::DeviceSettings device;
    ASSERT_TRUE(handheld::LoadDeviceSettings(folder, &device));
    edit(device);
    ASSERT_TRUE(handheld::SaveDeviceSettings(folder, device));
  }

  // ---- running ----
  // One HotSync; every conduit of the table must end OK with the given sync type ("fast sync",
  // "slow sync" ...; empty: any).
  void Sync(const std::string& syncType = "") {
    const int code = HotSync();
    EXPECT_EQ(code, 0) << summary_;
    EXPECT_EQ(summary_.find("Progress =="), std::string::npos) << "progress shown on a pipe:\n" << summary_;
    for (const ConduitColumn& c : Conduits()) {
      const std::string line = std::string("  ") + c.what + ": ";
      const size_t at = summary_.find(line);
      ASSERT_NE(at, std::string::npos) << c.what << " did not run:\n" << summary_;
      const std::string outcome =
          summary_.substr(at + line.size(), summary_.find('\n', at) - at - line.size());
      EXPECT_NE(outcome.find("OK (0)"), std::string::npos) << c.what << ": " << outcome;
      if (!syncType.empty()) {
        EXPECT_EQ(outcome.rfind(syncType, 0), 0u) << c.what << ": " << outcome;
      }
    }
  }
  // Both sides of a conduit hold exactly these records.
  void ExpectSides(const ConduitColumn& c, const std::vector<Rec>& recs) { ExpectSides(c, recs, recs); }
  void ExpectSides(const ConduitColumn& c, const std::vector<Rec>& handheldSide,
                   const std::vector<Rec>& desktopSide) {
    const Records hand = Expected(c, handheldSide), desk = Expected(c, desktopSide, /*desktop=*/true);
    EXPECT_EQ(HandheldRecords(c), hand) << c.what << " handheld:\n"
                                        << Show(HandheldRecords(c)) << "expected:\n"
                                        << Show(hand);
    EXPECT_EQ(DesktopRecords(c), desk) << c.what << " desktop:\n"
                                       << Show(DesktopRecords(c)) << "expected:\n"
                                       << Show(desk);
  }
  // Both sides hold these records, a desktop note's lines ending in CR LF or in LF alone.
  void ExpectSidesWhateverLineEnds(const ConduitColumn& c, const std::vector<Rec>& recs) {
    SCOPED_TRACE(c.what);
    Records desktop = DesktopRecords(c);
    for (Fields& f : desktop) std::erase(f["note"], '\r');
    std::sort(desktop.begin(), desktop.end());
    const Records hand = Expected(c, recs), desk = Expected(c, recs, /*desktop=*/true);
    EXPECT_EQ(HandheldRecords(c), hand) << "handheld:\n"
                                        << Show(HandheldRecords(c)) << "expected:\n"
                                        << Show(hand);
    EXPECT_EQ(desktop, desk) << "desktop:\n" << Show(DesktopRecords(c)) << "expected:\n" << Show(desk);
  }
  // A further HotSync with no changes changes nothing on either side.
  void ExpectIdleSyncChangesNothing() {
    const std::string before = Snapshot();
    Sync();
    EXPECT_EQ(Snapshot(), before) << "an idle HotSync changed a side";
  }
  // The next HotSync of every conduit reads the whole desktop (a long unload) instead of only what
  // changed since the last one, as the user asks for once.
  void ReadWholeDesktopNext() {
    for (const ConduitColumn& c : Conduits()) Control(c, [](CPsCtrl& ctrl) { ctrl.m_oneTimeFlags |= 1; });
  }
  // A further HotSync that reads the whole desktop changes nothing on either side, and its compare
  // finds no desktop record changed: what the HotSyncs before wrote counts as no one's edit.
  void ExpectFullReadFindsNothingChanged() {
    ReadWholeDesktopNext();
    const std::string before = Snapshot();
    Sync();
    EXPECT_EQ(Snapshot(), before) << "a HotSync reading the whole desktop changed a side";
    for (const ConduitColumn& c : Conduits()) {
      CPsFile compared;
      ASSERT_EQ(
          compared.Load(
              ControlValue<std::string>(c, [](const CPsCtrl& ctrl) { return ctrl.GetSyncFilePath(); }), 0),
          0)
          << c.what;
      for (const auto& r : compared.Records())
        EXPECT_EQ(r->m_header.status, 0) << c.what << ": the compare took a record for changed";
    }
  }
  std::string Log() { return FileText(hotsync::CoreFolder() + "\\" + UserFolderName() + "\\HotSync.Log"); }
  static std::string UserFolderName() { return hotsync::FolderForUser("Demo User", {}); }
  // The HotSync log holds these lines in this order.
  void ExpectLog(const std::vector<std::string>& lines) {
    const std::string log = Log();
    size_t at = 0;
    for (const std::string& line : lines) {
      const size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" in the HotSync log:\n" << log;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  // The records the conduit archived under a category ("" for Unfiled): the archive file in the
  // user's folder, named by the category and the conduit's archive extension.
  Records Archived(const ConduitColumn& c, const std::string& category) {
    const char* extension = c.type == 1 ? ".DBA" : c.type == 2 ? ".ABA" : c.type == 4 ? ".TDA" : ".MPA";
    const std::string path = hotsync::CoreFolder() + "\\" + UserFolderName() + "\\" +
                             (category.empty() ? "Unfiled" : category) + extension;
    Records records;
    EXPECT_TRUE(ReadArchive(c, path, &records)) << c.what << ": no archive " << path;
    return records;
  }
  // Every conduit in step with these records: a first HotSync from the handheld.
  void InStep(const std::vector<Rec>& recs) {
    for (const ConduitColumn& c : Conduits())
      for (const Rec& r : recs) AddHandheld(c, r);
    Sync();
    for (const ConduitColumn& c : Conduits()) ExpectSides(c, recs);
  }
};

// The first HotSync merges both sides; a record both sides hold alike is one record afterwards.
TEST_F(WholeHotSyncTest, FirstHotSyncMergesBothSidesWithoutDuplicates) {
  for (const ConduitColumn& c : Conduits()) {
    AddHandheld(c, {"Alder", "from the handheld", "Business"});
    AddHandheld(c, {"Both", "on either side"});
    AddDesktop(c, {"Birch", "from the desktop"});
    AddDesktop(c, {"Both", "on either side"});
  }
  Sync("slow sync");
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Alder", "from the handheld", "Business"},
                    {"Birch", "from the desktop"},
                    {"Both", "on either side"}});
  }
  ExpectLog({"HotSync started", "QMR Address Book - OK", "QMR Date Book - OK", "QMR To Do List - OK",
             "QMR Memo Pad - OK", "OK Demo User"});
  ExpectIdleSyncChangesNothing();
}

// Records both sides hold alike pair though their notes' lines end in CR LF on the handheld and
// in LF alone on the desktop (a memo's: its text after the first line): in the first HotSync,
// while their category is new to both sides, and in a Re-Synchronize later. (Which line ends the
// desktop keeps is not asked.)
TEST_F(WholeHotSyncTest, AlikeRecordsWithLineBreaksInTheirNotesPair) {
  for (const ConduitColumn& c : Conduits()) {
    AddHandheld(c, {"Both", "two\nlines", "Garden"});
    AddDesktop(c, {"Both", "two\nlines", "Garden"});
    AddDesktop(c, {"Desk", "first\nsecond"});
  }
  const std::vector<Rec> want = {{"Both", "two\nlines", "Garden"}, {"Desk", "first\nsecond"}};
  Sync("slow sync");
  for (const ConduitColumn& c : Conduits()) ExpectSidesWhateverLineEnds(c, want);

  for (const ConduitColumn& c : Conduits())
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncResyncOnce; });
  Sync();
  for (const ConduitColumn& c : Conduits()) ExpectSidesWhateverLineEnds(c, want);
  ExpectIdleSyncChangesNothing();
}

// A record made on the desktop with LF line ends in its note, which the desktop keeps, changed on
// both sides afterwards: the handheld's copy of the note, with CR LF, is no change of the
// handheld's, so the desktop's new note and the handheld's new category merge into one record.
TEST_F(WholeHotSyncTest, ANoteThatDiffersOnlyInLineEndsIsNoHandheldChange) {
  for (const ConduitColumn& c : Conduits()) {
    AddHandheld(c, {"Filed", "f", "Business"});
    AddDesktop(c, {"Desk", "first\nsecond"});
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    EditHandheld(c, "Desk", [](Fields& f) { f["category"] = "Business"; });
    EditDesktop(c, "Desk", [](Fields& f) { f["note"] = "first\nsecond\nthird"; });
  }
  Sync("fast sync");
  for (const ConduitColumn& c : Conduits())
    ExpectSidesWhateverLineEnds(c,
                                {{"Filed", "f", "Business"}, {"Desk", "first\nsecond\nthird", "Business"}});
  ExpectIdleSyncChangesNothing();
}

// Fast HotSyncs carry an add, a change and a delete made on each side.
TEST_F(WholeHotSyncTest, FastSyncCarriesAddsChangesAndDeletesOfEachSide) {
  InStep({{"Hand1", "h"}, {"Hand2", "h"}, {"Desk1", "d"}, {"Desk2", "d"}, {"Stay", "s"}});
  for (const ConduitColumn& c : Conduits()) {
    AddHandheld(c, {"Hand3", "new on the handheld"});
    EditHandheld(c, "Hand1", [](Fields& f) { f["note"] = "changed on the handheld"; });
    EditHandheld(c, "Hand2", nullptr);
    AddDesktop(c, {"Desk3", "new on the desktop"});
    EditDesktop(c, "Desk1", [](Fields& f) { f["note"] = "changed on the desktop"; });
    EditDesktop(c, "Desk2", nullptr);
  }
  Sync("fast sync");
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Hand1", "changed on the handheld"},
                    {"Hand3", "new on the handheld"},
                    {"Desk1", "changed on the desktop"},
                    {"Desk3", "new on the desktop"},
                    {"Stay", "s"}});
  }
  ExpectIdleSyncChangesNothing();
}

// A record changed on both sides ends as the conflict setting says: both versions on both sides,
// the desktop's, or the handheld's.
struct ConflictCase {
  const char* name;
  int32_t rule;
  std::vector<std::string> notes;  // the record's notes on both sides afterwards
  std::vector<std::string> log;    // lines the HotSync log then holds, in order
};
void PrintTo(const ConflictCase& k, std::ostream* os) { *os << k.name; }
class ConflictTest : public WholeHotSyncTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(ConflictTest, ARecordChangedOnBothSidesEndsAsTheSettingSays) {
  const ConflictCase& k = GetParam();
  InStep({{"Clash", "as synchronised"}});
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [&](CPsCtrl& ctrl) { ctrl.m_conflictRule = k.rule; });
    EditHandheld(c, "Clash", [](Fields& f) { f["note"] = "hand"; });
    EditDesktop(c, "Clash", [](Fields& f) { f["note"] = "desk"; });
  }
  Sync("fast sync");
  std::vector<Rec> want;
  for (const std::string& note : k.notes) want.push_back({"Clash", note});
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, want);
  }
  ExpectLog(k.log);
  ExpectIdleSyncChangesNothing();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConflictTest,
    ::testing::Values(ConflictCase{"AddBoth",
                                   kConflictAddBoth,
                                   {"desk", "hand"},
                                   {"A record was changed on both the handheld and the desktop:",
                                    "Both versions are kept:",
                                    "check the two records and delete the one you do not want."}},
                      ConflictCase{"DesktopWins", kConflictUseDesktop, {"desk"}, {}},
                      ConflictCase{"HandheldWins", kConflictUseHandheld, {"hand"}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

// Each sync method, with an add on each side: synchronize keeps both, an overwrite keeps one
// side's, do nothing leaves both alone; a do-once method falls back to synchronize afterwards.
struct MethodCase {
  const char* name;
  int32_t method;
  int32_t once;
  bool handheldAddOnHandheld, handheldAddOnDesktop, desktopAddOnHandheld, desktopAddOnDesktop;
  int32_t methodAfter;
  // A permanent "desktop overwrites handheld" writes the handheld anew at every HotSync (the
  // records come back alike under new ids): the idle check compares the records, not the bytes.
  bool rewritesHandheld;
  // What the HotSync's console says each conduit did (empty: not checked).
  const char* console = "";
};
void PrintTo(const MethodCase& k, std::ostream* os) { *os << k.name; }
class SyncMethodTest : public WholeHotSyncTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(SyncMethodTest, EachMethodMovesWhatItSays) {
  const MethodCase& k = GetParam();
  InStep({{"Base", "both"}});
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [&](CPsCtrl& ctrl) {
      ctrl.m_syncMethod = k.method;
      ctrl.m_syncOnce = k.once;
    });
    AddHandheld(c, {"FromHand", "h"});
    AddDesktop(c, {"FromDesk", "d"});
  }
  Sync(k.console);
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    std::vector<Rec> hand = {{"Base", "both"}}, desk = {{"Base", "both"}};
    if (k.handheldAddOnHandheld) hand.push_back({"FromHand", "h"});
    if (k.handheldAddOnDesktop) desk.push_back({"FromHand", "h"});
    if (k.desktopAddOnHandheld) hand.push_back({"FromDesk", "d"});
    if (k.desktopAddOnDesktop) desk.push_back({"FromDesk", "d"});
    ExpectSides(c, hand, desk);
    EXPECT_EQ(ControlValue<int32_t>(c, [](const CPsCtrl& ctrl) { return ctrl.m_syncMethod; }), k.methodAfter);
  }
  if (k.methodAfter == kSyncSynchronize) {
    // Back on synchronize: the next HotSync brings the sides together and then holds still.
    for (const ConduitColumn& c : Conduits()) AddHandheld(c, {"Later", "l"});
    Sync();
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      std::vector<Rec> hand = {{"Base", "both"}, {"Later", "l"}};
      if (k.handheldAddOnHandheld) hand.push_back({"FromHand", "h"});
      if (k.desktopAddOnHandheld || k.desktopAddOnDesktop) hand.push_back({"FromDesk", "d"});
      if (k.handheldAddOnDesktop && !k.handheldAddOnHandheld) hand.push_back({"FromHand", "h"});
      ExpectSides(c, hand);
    }
  }
  if (!k.rewritesHandheld) return ExpectIdleSyncChangesNothing();
  std::vector<Records> before;
  for (const ConduitColumn& c : Conduits())
    before.push_back(HandheldRecords(c)), before.push_back(DesktopRecords(c));
  Sync();
  std::vector<Records> after;
  for (const ConduitColumn& c : Conduits())
    after.push_back(HandheldRecords(c)), after.push_back(DesktopRecords(c));
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Methods, SyncMethodTest,
                         ::testing::Values(MethodCase{"Synchronize", kSyncSynchronize, 0, true, true, true,
                                                      true, kSyncSynchronize, false},
                                           MethodCase{"DesktopOverwritesHandheld", kSyncDesktopToHandheld, 0,
                                                      false, false, true, true, kSyncDesktopToHandheld, true},
                                           MethodCase{"HandheldOverwritesDesktop", kSyncHandheldToDesktop, 0,
                                                      true, true, false, false, kSyncHandheldToDesktop,
                                                      false},
                                           MethodCase{"DoNothing", kSyncOff, 0, true, false, false, true,
                                                      kSyncOff, false, "do nothing"},
                                           MethodCase{"DoNothingOnce", kSyncOff, 1, true, false, false, true,
                                                      kSyncSynchronize, false, "do nothing"},
                                           MethodCase{"DesktopOverwritesHandheldOnce", kSyncDesktopToHandheld,
                                                      1, false, false, true, true, kSyncSynchronize, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// An edit made right after a HotSync, in the second it ended, reaches the other side at the next
// HotSync, whether that one reads the whole desktop or only what changed since: the test does not
// move the clock, so the store stamps a desktop edit just after the HotSync's last write. The
// record may be one the HotSync itself wrote to the desktop (made on the handheld, or changed
// there); what it wrote counts as no edit at a later full read.
struct EditAfterCase {
  const char* name;
  bool madeOnDesktop;      // else made on the handheld and written to the desktop by the HotSync
  bool changedOnHandheld;  // then changed on the handheld, so the HotSync rewrote the desktop item
  bool editOnDesktop;      // the edit right after the HotSync; else on the handheld
  bool readWholeDesktop;   // the next HotSync reads the whole desktop
};
void PrintTo(const EditAfterCase& k, std::ostream* os) { *os << k.name; }
class EditAfterHotSyncTest : public WholeHotSyncTest, public ::testing::WithParamInterface<EditAfterCase> {};

TEST_P(EditAfterHotSyncTest, ReachesTheOtherSideAtTheNextHotSync) {
  const EditAfterCase& k = GetParam();
  if (k.madeOnDesktop) {
    for (const ConduitColumn& c : Conduits()) AddDesktop(c, {"Edited", "as made"});
    Sync();
  } else {
    InStep({{"Edited", "as made"}});
  }
  std::string note = "as made";
  if (k.changedOnHandheld) {
    note = "changed on the handheld";
    for (const ConduitColumn& c : Conduits()) EditHandheld(c, "Edited", [&](Fields& f) { f["note"] = note; });
    Sync();
    for (const ConduitColumn& c : Conduits()) ExpectSides(c, {{"Edited", note}});
  }
  note = "edited right after";
  for (const ConduitColumn& c : Conduits()) {
    if (k.editOnDesktop)
      EditDesktop(c, "Edited", [&](Fields& f) { f["note"] = note; });
    else
      EditHandheld(c, "Edited", [&](Fields& f) { f["note"] = note; });
  }
  if (k.readWholeDesktop) ReadWholeDesktopNext();
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Edited", note}});
  }
  ExpectFullReadFindsNothingChanged();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditAfterHotSyncTest,
    ::testing::Values(EditAfterCase{"HandheldRecordEditedOnDesktopWholeRead", false, false, true, true},
                      EditAfterCase{"HandheldRecordEditedOnDesktopFastRead", false, false, true, false},
                      EditAfterCase{"HandheldRecordEditedOnHandheldWholeRead", false, false, false, true},
                      EditAfterCase{"RewrittenRecordEditedOnDesktopWholeRead", true, true, true, true},
                      EditAfterCase{"DesktopRecordEditedOnDesktopWholeRead", true, false, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

// A handheld that was reset comes back empty and without its user: the HotSync fills it from the
// desktop and deletes nothing there.
TEST_F(WholeHotSyncTest, AResetHandheldIsFilledFromTheDesktop) {
  InStep({{"Keep1", "one"}, {"Keep2", "two", "Business"}});
  for (const ConduitColumn& c : Conduits()) {
    HandheldDatabase db = Handheld(c);
    db.records.clear();
    SaveHandheld(c, db);
  }
  EditDevice([](handheld::DeviceSettings& d) {
    d.userName.clear();
    d.userId = 0;
    d.lastPcId = 0;
  });
  Sync("slow sync");
  EXPECT_NE(summary_.find("(new or reset handheld)"), std::string::npos) << summary_;
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Keep1", "one"}, {"Keep2", "two", "Business"}});
  }
  ExpectIdleSyncChangesNothing();
}

// A handheld whose settings were lost (garbage in its device file) while edits were still to be
// carried (a HotSync that did nothing, or edits made since): its records are the ones the last
// HotSync left, so the slow sync pairs each with its desktop record and carries the edits as
// changes, one record each, instead of keeping both versions of every edited record.
TEST_F(WholeHotSyncTest, AResetHandheldCarriesEditsStillPending) {
  InStep({{"HandEdit", "h0"}, {"DeskEdit", "d0"}, {"BothEdit", "b0"}, {"DeskGone", "g"}, {"Kept", "k"}});
  for (const ConduitColumn& c : Conduits()) {
    EditHandheld(c, "HandEdit", [](Fields& f) { f["note"] = "h1"; });
    EditDesktop(c, "DeskEdit", [](Fields& f) { f["note"] = "d1"; });
    EditHandheld(c, "BothEdit", [](Fields& f) { f["note"] = "b1"; });
    EditDesktop(c, "BothEdit", [](Fields& f) { f["category"] = "Business"; });
    EditDesktop(c, "DeskGone", nullptr);
  }
  {
    std::string garbage(300, '\0');
    uint32_t x = 4711;
    for (char& ch : garbage) ch = char((x = x * 1103515245u + 12345u) >> 24);
    std::ofstream(handheld::HandheldFolder(handheld::ConnectedHandheld()) + "/device.ini", std::ios::binary)
        << garbage;
  }
  Sync();
  EXPECT_NE(summary_.find("(new or reset handheld)"), std::string::npos) << summary_;
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"HandEdit", "h1"}, {"DeskEdit", "d1"}, {"BothEdit", "b1", "Business"}, {"Kept", "k"}});
  }
  EXPECT_EQ(Log().find("changed on both"), std::string::npos) << Log();
  ExpectIdleSyncChangesNothing();
}

// Another handheld in place of the last one (new, or synchronised with another desktop), whose
// records happen to have the ids of the last HotSync's: those ids pair nothing, so no desktop record
// is taken for changed on the handheld and overwritten; the desktop's records join the handheld's.
TEST_F(WholeHotSyncTest, AnotherHandheldWithTheSameRecordIdsOverwritesNothing) {
  for (const bool clean : {false, true}) {
    SCOPED_TRACE(clean ? "synchronised with another desktop" : "new");
    if (clean) {  // a fresh machine
      TearDown();
      SetUp();
    }
    InStep({{"Old", "o"}});
    for (const ConduitColumn& c : Conduits()) {
      HandheldDatabase db = Handheld(c);
      ASSERT_EQ(db.records.size(), 1u) << c.what;
      db.records[0].data = c.pack(FieldsOf(c, {"New", "n"}));
      db.records[0].attributes = clean ? uint8_t(0) : uint8_t(handheld::kAttrDirty);
      SaveHandheld(c, db);
    }
    EditDevice([](handheld::DeviceSettings& d) {
      d.userName.clear();
      d.userId = 0;
      d.lastPcId = 0;
    });
    Sync();
    EXPECT_NE(summary_.find("(new or reset handheld)"), std::string::npos) << summary_;
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      ExpectSides(c, {{"New", "n"}, {"Old", "o"}});
    }
  }
}

// After the handheld synchronised with another PC, this PC slow-syncs: a record the other PC
// changed (clean on the handheld now) reaches this desktop, and this desktop's changes go over.
TEST_F(WholeHotSyncTest, AfterAnotherPcASlowSyncFindsTheChanges) {
  InStep({{"Shared", "as synchronised"}, {"Other", "o"}});
  for (const ConduitColumn& c : Conduits()) {
    EditHandheld(
        c, "Shared", [](Fields& f) { f["note"] = "changed at the other PC"; }, /*clean=*/true);
    AddHandheld(c, {"OtherPcAdd", "a"}, /*clean=*/true);
    AddDesktop(c, {"HereAdd", "h"});
  }
  EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
  Sync("slow sync");
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(
        c, {{"Shared", "changed at the other PC"}, {"Other", "o"}, {"OtherPcAdd", "a"}, {"HereAdd", "h"}});
  }
  ExpectIdleSyncChangesNothing();
}

// A slow HotSync judges every handheld record against the copy the last HotSync kept. A record
// whose note's lines end in LF alone on the desktop comes back from the handheld with CR LF; that
// is no handheld change, so a record the desktop alone changed since is carried once, not kept
// twice as changed on both sides.
TEST_F(WholeHotSyncTest, SlowSyncCarriesADesktopEditOfAMultiLineRecordOnce) {
  for (const ConduitColumn& c : Conduits()) AddDesktop(c, {"Lines", "two\nlines"});
  Sync("slow sync");
  for (const ConduitColumn& c : Conduits())
    EditDesktop(c, "Lines", [](Fields& f) { f["note"] = "two\nlines\nand three"; });
  EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
  Sync("slow sync");
  auto withoutCr = [](Records records) {
    for (Fields& f : records) std::erase(f["note"], '\r');
    std::sort(records.begin(), records.end());
    return records;
  };
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    const Records expected = Expected(c, {{"Lines", "two\nlines\nand three"}});
    EXPECT_EQ(withoutCr(HandheldRecords(c)), expected) << Show(HandheldRecords(c));
    EXPECT_EQ(withoutCr(DesktopRecords(c)), expected) << Show(DesktopRecords(c));
  }
  EXPECT_EQ(Log().find("changed on both"), std::string::npos) << Log();
  ExpectIdleSyncChangesNothing();
}

// Private records: with option 0 they travel (the desktop item is private); with option 1 they
// stay on the handheld, and a record made private there leaves the desktop.
TEST_F(WholeHotSyncTest, PrivateRecordsTravelUnderOptionZero) {
  InStep({{"Open", "o"}});
  for (const ConduitColumn& c : Conduits()) {
    SetPrivateOption(c, 0);
    AddHandheld(c, {"Secret", "s", "", true});
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Open", "o"}, {"Secret", "s", "", true}});
  }
  ExpectIdleSyncChangesNothing();
}

TEST_F(WholeHotSyncTest, PrivateRecordsStayOnTheHandheldUnderOptionOne) {
  InStep({{"Open", "o"}, {"Turns", "t"}});
  for (const ConduitColumn& c : Conduits()) {
    SetPrivateOption(c, 1);
    AddHandheld(c, {"Secret", "s", "", true});
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Open", "o"}, {"Turns", "t"}, {"Secret", "s", "", true}},
                {{"Open", "o"}, {"Turns", "t"}});
  }
  ExpectIdleSyncChangesNothing();
}

// Categories: a category added on either side reaches the other.
TEST_F(WholeHotSyncTest, CategoriesAddedOnEitherSideCross) {
  InStep({{"Filed", "f", "Business"}});
  for (const ConduitColumn& c : Conduits()) {
    AddHandheld(c, {"Trip", "t", "Travel"});
    AddDesktop(c, {"Roses", "r", "Garden"});
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Filed", "f", "Business"}, {"Trip", "t", "Travel"}, {"Roses", "r", "Garden"}});
  }
  ExpectIdleSyncChangesNothing();
}

// A category renamed on the handheld renames it in the desktop records, and stays renamed.
TEST_F(WholeHotSyncTest, ACategoryRenamedOnTheHandheldIsRenamedOnTheDesktop) {
  InStep({{"Trip", "t", "Travel"}, {"Filed", "f", "Business"}});
  for (const ConduitColumn& c : Conduits()) {
    HandheldDatabase db = Handheld(c);
    const uint8_t index = HandheldCategory(db, "Travel");
    handheld::AppInfoBlock info;
    ASSERT_TRUE(handheld::UnpackAppInfo(db.appInfo, &info));
    info.categories.names[index] = "Journeys";
    info.categories.renamed |= uint16_t(1u << index);
    db.appInfo = handheld::PackAppInfo(info);
    SaveHandheld(c, db);
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Trip", "t", "Journeys"}, {"Filed", "f", "Business"}});
  }
  ExpectIdleSyncChangesNothing();
}

// A record deleted on the desktop and changed on the handheld: the handheld's change wins, so the
// desktop gets the record back with the handheld's contents (a private record comes back private
// where the desktop item has a private mark), in a fast and in a slow HotSync alike.
TEST_F(WholeHotSyncTest, ARecordDeletedOnTheDesktopAndChangedOnTheHandheldComesBack) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow sync" : "fast sync");
    if (slow) {
      TearDown();
      SetUp();
    }
    InStep({{"Gone", "as synchronised"}, {"Hidden", "h", "", true}, {"Stay", "s"}});
    for (const ConduitColumn& c : Conduits()) {
      EditDesktop(c, "Gone", nullptr);
      EditDesktop(c, "Hidden", nullptr);
      EditHandheld(c, "Gone", [](Fields& f) { f["note"] = "changed on the handheld"; });
      EditHandheld(c, "Hidden", [](Fields& f) { f["note"] = "changed in private"; });
    }
    if (slow) EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
    Sync(slow ? "slow sync" : "fast sync");
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      ExpectSides(
          c,
          {{"Gone", "changed on the handheld"}, {"Hidden", "changed in private", "", true}, {"Stay", "s"}});
    }
    ExpectLog({"A record was changed on one side and deleted on the other.", "The changed record is kept:"});
    ExpectIdleSyncChangesNothing();
  }
}

// A record archived on the handheld leaves both sides and is kept whole, its text included, in
// the archive file of its category.
TEST_F(WholeHotSyncTest, ArchivedRecordsAreKeptWholeInTheArchiveFiles) {
  InStep({{"Old", "kept in the archive", "Business"}, {"Older", "unfiled"}, {"Stay", "s"}});
  for (const ConduitColumn& c : Conduits()) {
    ArchiveHandheld(c, "Old");
    ArchiveHandheld(c, "Older");
  }
  Sync("fast sync");
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Stay", "s"}});
    EXPECT_EQ(Archived(c, "Business"), (Records{{{"key", "Old"}, {"note", "kept in the archive"}}}));
    EXPECT_EQ(Archived(c, ""), (Records{{{"key", "Older"}, {"note", "unfiled"}}}));
  }
  ExpectIdleSyncChangesNothing();
}

// Sixteen named handheld categories whose ids repeat (0, 1, 2, 0, 0, ..., as files written by
// other tools can hold them): every name and every record's category is kept, the repeated ids
// are replaced by ids of their own, and the HotSync log names the categories.
TEST_F(WholeHotSyncTest, HandheldCategoriesSharingIdsKeepTheirNames) {
  std::vector<std::string> names = {"Unfiled"};
  for (int i = 1; i < handheld::kCategoryCount; ++i)
    names.push_back((i < 10 ? "Topic 0" : "Topic ") + std::to_string(i));
  for (const ConduitColumn& c : Conduits()) {
    HandheldDatabase db = Handheld(c);
    handheld::AppInfoBlock info;
    ASSERT_TRUE(handheld::UnpackAppInfo(db.appInfo, &info));
    for (int i = 0; i < handheld::kCategoryCount; ++i) {
      info.categories.names[size_t(i)] = names[size_t(i)];
      info.categories.ids[size_t(i)] = uint8_t(i < 3 ? i : 0);
    }
    info.categories.lastUniqueId = 2;
    info.categories.renamed = 0;
    db.appInfo = handheld::PackAppInfo(info);
    SaveHandheld(c, db);
    AddHandheld(c, {"First", "1", "Topic 01"});
    AddHandheld(c, {"Third", "3", "Topic 03"});
    AddHandheld(c, {"Last", "15", "Topic 15"});
  }
  Sync();
  const std::vector<Rec> want = {
      {"First", "1", "Topic 01"}, {"Third", "3", "Topic 03"}, {"Last", "15", "Topic 15"}};
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, want);
    handheld::AppInfoBlock info;
    ASSERT_TRUE(handheld::UnpackAppInfo(Handheld(c).appInfo, &info));
    std::vector<uint8_t> ids;
    for (int i = 0; i < handheld::kCategoryCount; ++i) {
      EXPECT_EQ(info.categories.names[size_t(i)], names[size_t(i)]) << i;
      EXPECT_EQ(std::count(ids.begin(), ids.end(), info.categories.ids[size_t(i)]), 0) << i;
      ids.push_back(info.categories.ids[size_t(i)]);
    }
    EXPECT_EQ(info.categories.ids[1], 1);
    EXPECT_EQ(info.categories.ids[2], 2);
  }
  ExpectLog({"These handheld categories shared an id with another category and were given ids of their own:",
             "Topic 03", "Topic 15"});
  ExpectIdleSyncChangesNothing();
}

// ---- damaged handheld records ----

// A handheld record its conduit cannot read: the bytes as a damaged handheld holds them, and the
// first readable words the HotSync log names it by ("" when it has none).
struct DamagedRecord {
  const char* name;
  int32_t type;  // the conduit's
  std::vector<uint8_t> (*bytes)();
  const char* words;
  // Well-formed, but longer than the desktop side takes: named for that, not as unreadable.
  bool tooLong = false;
};

std::vector<uint8_t> WithoutLastByte(std::vector<uint8_t> bytes) {
  bytes.pop_back();
  return bytes;
}
std::vector<uint8_t> DamagedAddress(const std::string& name) {
  handheld::AddressRecord a;
  a.fields[handheld::kAddrName] = name;
  a.fields[handheld::kAddrFirstName] = "Ida";
  return handheld::PackAddress(a);
}
// A daily appointment from 2010-01-01 with an exception on each of the days after the first.
std::vector<uint8_t> DamagedAppointment(const std::string& description, size_t exceptions) {
  handheld::DatebookRecord d;
  d.date = {2010, 1, 1};
  d.startHour = 9;
  d.endHour = 10;
  d.description = description;
  d.repeats = true;
  d.repeatType = 1;
  handheld::PackedDate day = d.date;
  for (size_t i = 0; i < exceptions; ++i) {
    const int days = day.month == 2 ? (day.year % 4 ? 28 : 29) : 30 + ((day.month + day.month / 8) % 2);
    if (++day.day > days) day.day = 1, day.month = day.month % 12 + 1, day.year += day.month == 1;
    d.exceptions.push_back(handheld::PackDate(day));
  }
  return handheld::PackDatebook(d);
}
std::vector<uint8_t> DamagedToDo(const std::string& description) {
  handheld::ToDoRecord t;
  t.description = description;
  return handheld::PackToDo(t);
}

const DamagedRecord kDamagedRecords[] = {
    {"AddressWithoutTerminator", 2, [] { return WithoutLastByte(DamagedAddress("Unended Smith")); },
     "Unended Smith"},
    {"AddressOfZeroLength", 2, [] { return std::vector<uint8_t>{}; }, ""},
    {"AddressTooShort", 2,
     [] {
       return std::vector<uint8_t>{0, 0, 0, 0, 0};
     },
     ""},
    {"AddressMaskNamesMissingFields", 2,
     [] {
       std::vector<uint8_t> bytes = DamagedAddress("Masked Jones");
       bytes[5] = 0xFF;  // fields 16-23 flagged, none there
       return bytes;
     },
     "Masked Jones"},
    {"AddressCompanyOffsetPastTheEnd", 2,
     [] {
       handheld::AddressRecord a;
       a.fields[handheld::kAddrName] = "Offset Brown";
       a.fields[handheld::kAddrCompany] = "Acme";
       std::vector<uint8_t> bytes = handheld::PackAddress(a);
       bytes[8] = 200;
       return bytes;
     },
     "Offset Brown"},
    {"AppointmentShorterThanEightBytes", 1,
     [] {
       return std::vector<uint8_t>{9, 0, 10, 0, 0x30};
     },
     ""},
    {"AppointmentClaimingFfffExceptions", 1,
     [] {
       std::vector<uint8_t> bytes = DamagedAppointment("Claimed lunch", 1);
       bytes[16] = bytes[17] = 0xFF;  // the exception count, and no exception after it
       bytes.erase(bytes.begin() + 18, bytes.begin() + 20);
       return bytes;
     },
     "Claimed lunch"},
    {"AppointmentWithThreeThousandExceptions", 1, [] { return DamagedAppointment("Crowded meeting", 3000); },
     "Crowded meeting", true},
    {"AppointmentWithoutTerminator", 1, [] { return WithoutLastByte(DamagedAppointment("Open ended", 0)); },
     "Open ended"},
    {"ToDoWithoutTerminator", 4,
     [] {
       std::vector<uint8_t> bytes = DamagedToDo("Unfinished task");
       bytes.resize(bytes.size() - 2);  // the note's NUL and the description's
       return bytes;
     },
     "Unfinished task"},
    {"ToDoTooShort", 4,
     [] {
       return std::vector<uint8_t>{0xFF, 0xFF};
     },
     ""},
    {"MemoWithoutTerminator", 8, [] { return WithoutLastByte(handheld::PackMemo("Shopping list")); },
     "Shopping list"},
    {"MemoOfZeroLength", 8, [] { return std::vector<uint8_t>{}; }, ""},
    {"MemoOfOneByte", 8, [] { return std::vector<uint8_t>{'Q'}; }, ""},
    {"MemoOf65000Bytes", 8, [] { return handheld::PackMemo("Long letter " + std::string(64987, 'x')); },
     "Long letter", true},
    {"MemoOf8000Bytes", 8, [] { return handheld::PackMemo("Minutes " + std::string(7991, 'm')); }, "Minutes",
     true},
    {"ToDoWithANoteOf6000Bytes", 4,
     [] {
       handheld::ToDoRecord t;
       t.description = "Long task";
       t.note = std::string(6000, 'n');
       return handheld::PackToDo(t);
     },
     "Long task", true},
    {"AddressWithANoteOf12000Bytes", 2,
     [] {
       handheld::AddressRecord a;
       a.fields[handheld::kAddrName] = "Lengthy";
       a.fields[handheld::kAddrNote] = std::string(12000, 'a');
       return handheld::PackAddress(a);
     },
     "Lengthy", true},
    // Within the raw buffer, but a note longer than the desktop takes: cut, it would be cut on the
    // handheld as well.
    {"AddressWithANoteOf5000Bytes", 2,
     [] {
       handheld::AddressRecord a;
       a.fields[handheld::kAddrName] = "Wordy";
       a.fields[handheld::kAddrNote] = std::string(5000, 'w');
       return handheld::PackAddress(a);
     },
     "Wordy", true},
};

// A damaged record put on the handheld: its id and bytes.
struct PlacedRecord {
  const DamagedRecord* record;
  uint32_t id;
  std::vector<uint8_t> bytes;
};
// Adds each damaged record of a conduit type to the database, dirty and in the category.
std::vector<PlacedRecord> PlaceDamagedRecords(HandheldDatabase& db, int32_t type, uint8_t category) {
  std::vector<PlacedRecord> placed;
  for (const DamagedRecord& k : kDamagedRecords) {
    if (k.type != type) continue;
    HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = handheld::kAttrDirty;
    rec.category = category;
    rec.data = k.bytes();
    db.records.push_back(rec);
    placed.push_back({&k, rec.id, rec.data});
  }
  return placed;
}

const char kUnreadableHeader[] = "A handheld record could not be read and was left on the handheld:";
const char kTooLongHeader[] =
    "A handheld record is longer than the desktop takes and was left on the handheld:";
// The log line that names a handheld record of a conduit's Business category (its id, size and
// first words).
std::string NamedRecordLine(uint32_t id, const std::string& category, size_t size, const char* words) {
  return "   Record " + std::to_string(id) + " in " + category + " (" + std::to_string(size) +
         (size == 1 ? " byte)" : " bytes)") + (*words ? std::string(": \"") + words : "");
}
// The line stands in the log under this heading (the last heading before it).
void ExpectUnder(const std::string& log, const std::string& line, const std::string& heading,
                 const std::vector<std::string>& others) {
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << line << "\n" << log;
  const size_t under = log.rfind(heading, at);
  EXPECT_NE(under, std::string::npos) << heading << "\n" << log;
  for (const std::string& other : others) {
    const size_t o = log.rfind(other, at);
    EXPECT_TRUE(o == std::string::npos || under == std::string::npos || o < under)
        << line << " stands under \"" << other << "\"\n"
        << log;
  }
}

// Damaged records on the handheld, and well-formed ones longer than the desktop takes, are each
// left there as they are and named in the HotSync log with the reason; every other record of
// their conduit is carried, and no later HotSync fails because of them, a slow one included.
TEST_F(WholeHotSyncTest, DamagedHandheldRecordsAreNamedAndLeftOnTheHandheld) {
  InStep({{"Good", "as synchronised"}});
  std::vector<PlacedRecord> placed;
  for (const ConduitColumn& c : Conduits()) {
    HandheldDatabase db = Handheld(c);
    for (const PlacedRecord& p : PlaceDamagedRecords(db, c.type, HandheldCategory(db, "Business")))
      placed.push_back(p);
    SaveHandheld(c, db);
    AddHandheld(c, {"Fresh", "new on the handheld"});
    AddDesktop(c, {"Desk", "new on the desktop"});
  }
  const std::vector<Rec> want = {
      {"Good", "as synchronised"}, {"Fresh", "new on the handheld"}, {"Desk", "new on the desktop"}};
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::string log = Log();
    for (const PlacedRecord& p : placed) {
      SCOPED_TRACE(p.record->name);
      const ConduitColumn& c =
          *std::find_if(Conduits().begin(), Conduits().end(),
                        [&](const ConduitColumn& k) { return k.type == p.record->type; });
      // Left as it was: its bytes and category.
      HandheldDatabase db = Handheld(c);
      const int at = db.FindIndex(p.id);
      ASSERT_GE(at, 0);
      EXPECT_EQ(db.records[size_t(at)].data, p.bytes);
      EXPECT_EQ(CategoryName(db, db.records[size_t(at)].category), "Business");
      // Named: its id, category, size and first words, the reason, and what the user can do.
      const std::string line = NamedRecordLine(p.id, "Business", p.bytes.size(), p.record->words);
      const size_t from = log.rfind("HotSync started");
      ExpectUnder(log.substr(from), line, p.record->tooLong ? kTooLongHeader : kUnreadableHeader,
                  {p.record->tooLong ? kUnreadableHeader : kTooLongHeader});
    }
    ExpectLog({kUnreadableHeader,
               "The other records were synchronized. Delete it on the handheld and enter it anew",
               "there; until then each HotSync leaves it as it is."});
    ExpectLog({kTooLongHeader,
               "The other records were synchronized. Shorten it on the handheld, or split it in",
               "two; until then each HotSync leaves it as it is."});
    EXPECT_EQ(log.find("(1 bytes)"), std::string::npos) << log;
    EXPECT_EQ(log.find("free memory"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unable to read the next record"), std::string::npos) << log;
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      std::set<uint32_t> damaged;
      for (const PlacedRecord& p : placed)
        if (p.record->type == c.type) damaged.insert(p.id);
      EXPECT_EQ(HandheldRecords(c, damaged), Expected(c, want)) << Show(HandheldRecords(c, damaged));
      EXPECT_EQ(DesktopRecords(c), Expected(c, want, /*desktop=*/true)) << Show(DesktopRecords(c));
    }
  };
  Sync("fast sync");
  check("first HotSync");
  Sync("fast sync");
  check("second HotSync");
  EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
  Sync("slow sync");
  check("slow HotSync");
}

// Two contacts alike but for their work phone, filed under two categories (the handheld holds the
// first); the handheld deletes one. A Re-Synchronize brings it back and pairs each handheld record
// with its own contact, so a later handheld edit reaches the contact it was made to.
TEST_F(WholeHotSyncTest, AReSynchronizePairsContactsAlikeButForAPhoneEachWithItsOwn) {
  const ConduitColumn& c = Conduits()[0];
  WithItems(c, [&](IDispatch* items, int32_t) {
    for (const char* work : {"555-0101", "555-0199"}) {
      ComPtr<IDispatch> item = Obj(items, "Add", {mail::VarLong(c.itemKind)});
      Put(item.Get(), "LastName", mail::VarText("Twin"));
      Put(item.Get(), "BusinessTelephoneNumber", mail::VarText(work));
      Put(item.Get(), "Categories", mail::VarText("Personal, Business"));
      Call(item.Get(), "Save");
    }
  });
  Sync();
  // The handheld record of a work phone, edited (or deleted).
  auto onHandheld = [&](const std::string& work, const std::function<void(handheld::AddressRecord&)>& edit) {
    HandheldDatabase db = Handheld(c);
    for (HandheldRecord& rec : db.records) {
      handheld::AddressRecord a;
      if (!handheld::UnpackAddress(rec.data, &a)) continue;
      bool holds = false;
      for (int slot = 0; slot < 5; ++slot)
        holds = holds || a.fields[size_t(handheld::kAddrPhone1 + slot)] == work;
      if (!holds) continue;
      if (edit) {
        edit(a);
        rec.data = handheld::PackAddress(a);
        rec.attributes |= handheld::kAttrDirty;
      } else {
        rec.attributes |= handheld::kAttrDeleted | handheld::kAttrDirty;
      }
    }
    SaveHandheld(c, db);
  };
  onHandheld("555-0199", nullptr);
  Control(c, [](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncResyncOnce; });
  Sync();
  ASSERT_EQ(DesktopRecords(c).size(), 2u);
  ASSERT_EQ(HandheldRecords(c).size(), 2u);
  onHandheld("555-0101", [](handheld::AddressRecord& a) { a.fields[handheld::kAddrTitle] = "Chief"; });
  Sync();
  WithItems(c, [&](IDispatch* items, int32_t count) {
    for (int32_t i = 1; i <= count; ++i) {
      ComPtr<IDispatch> item = Obj(items, "Item", {mail::VarLong(i)});
      EXPECT_EQ(Get(item.Get(), "JobTitle") == "Chief",
                Get(item.Get(), "BusinessTelephoneNumber") == "555-0101")
          << Get(item.Get(), "BusinessTelephoneNumber");
    }
  });
}

// A damaged handheld record whose desktop copy exists, under each sync method.
struct DamagedCopyCase {
  const char* name;
  int32_t method;
  bool slow;  // the handheld last synchronised with another desktop
  // The desktop's copy replaces the damaged record, which the HotSync that does so names.
  bool desktopCopyReplacesIt;
};
void PrintTo(const DamagedCopyCase& k, std::ostream* os) { *os << k.name; }
class DamagedCopyTest : public WholeHotSyncTest, public ::testing::WithParamInterface<DamagedCopyCase> {};

// A record both sides held, damaged on the handheld since: its desktop copy stays on the desktop
// whatever the sync method. A method that reads the handheld leaves the damaged record there as
// it is and names it in the log; Desktop Overwrites Handheld puts the desktop's copy in its place
// and names the record it removed. The next HotSync does the same.
TEST_P(DamagedCopyTest, TheDesktopCopyStaysAndTheDamagedRecordIsLeftAlone) {
  const DamagedCopyCase& k = GetParam();
  InStep({{"Good", "as synchronised"}, {"Kept", "damaged on the handheld later"}});
  std::map<int32_t, std::pair<uint32_t, std::vector<uint8_t>>> damaged;  // by conduit type
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [&](CPsCtrl& ctrl) { ctrl.m_syncMethod = k.method; });
    HandheldDatabase db = Handheld(c);
    for (HandheldRecord& rec : db.records) {
      Fields f;
      if (!c.unpack(rec.data, &f) || f["key"] != "Kept") continue;
      rec.data.pop_back();  // its last text loses its terminator
      rec.attributes |= handheld::kAttrDirty;
      damaged[c.type] = {rec.id, rec.data};
    }
    SaveHandheld(c, db);
    ASSERT_TRUE(damaged.count(c.type)) << c.what;
  }
  if (k.slow) EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first HotSync" : "second HotSync");
    Sync();
    const std::string log = Log();
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      const auto& [id, bytes] = damaged.at(c.type);
      const std::vector<Rec> both = {{"Good", "as synchronised"}, {"Kept", "damaged on the handheld later"}};
      EXPECT_EQ(DesktopRecords(c), Expected(c, both, /*desktop=*/true)) << Show(DesktopRecords(c));
      const std::string line = "   Record " + std::to_string(id) + " in Unfiled (";
      const size_t named = log.find(line, log.rfind("HotSync started"));
      if (k.desktopCopyReplacesIt) {
        EXPECT_EQ(HandheldRecords(c), Expected(c, both)) << Show(HandheldRecords(c));
        if (!first) {
          EXPECT_EQ(named, std::string::npos) << log;
          continue;
        }
        ASSERT_NE(named, std::string::npos) << line << "\n" << log;
        const std::string heading =
            "A handheld record could not be read and was removed, as the desktop overwrites the handheld:";
        EXPECT_EQ(log.rfind(heading, named), log.rfind("A handheld record", named)) << log;
        EXPECT_NE(log.rfind(heading, named), std::string::npos) << log;
        continue;
      }
      HandheldDatabase db = Handheld(c);
      const int at = db.FindIndex(id);
      ASSERT_GE(at, 0);
      EXPECT_EQ(db.records[size_t(at)].data, bytes);
      EXPECT_EQ(HandheldRecords(c, {id}), Expected(c, {{"Good", "as synchronised"}}))
          << Show(HandheldRecords(c, {id}));
      EXPECT_NE(named, std::string::npos) << line << "\n" << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, DamagedCopyTest,
    ::testing::Values(DamagedCopyCase{"Synchronize", kSyncSynchronize, false, false},
                      DamagedCopyCase{"SlowSynchronize", kSyncSynchronize, true, false},
                      DamagedCopyCase{"HandheldOverwritesDesktop", kSyncHandheldToDesktop, false, false},
                      DamagedCopyCase{"DesktopOverwritesHandheld", kSyncDesktopToHandheld, false, true}),
    [](const auto& test) { return std::string(test.param.name); });

// A damaged record the user archived on the handheld (deleted, archived and dirty, as 0xC8): its
// conduit cannot read it for the archive, so the HotSync puts it back among the handheld's records
// as it was, where the user can see and re-enter it, and names it; no HotSync purges it.
struct ArchivedDamagedCase {
  const char* name;
  int32_t method;
  int32_t once;
  bool slow;  // the handheld last synchronised with another desktop
};
void PrintTo(const ArchivedDamagedCase& k, std::ostream* os) { *os << k.name; }
class ArchivedDamagedTest : public WholeHotSyncTest,
                            public ::testing::WithParamInterface<ArchivedDamagedCase> {};

TEST_P(ArchivedDamagedTest, IsPutBackOnTheHandheldAndNamed) {
  const ArchivedDamagedCase& k = GetParam();
  InStep({{"Good", "as synchronised"}});
  std::map<int32_t, std::pair<uint32_t, std::vector<uint8_t>>> damaged;  // by conduit type
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [&](CPsCtrl& ctrl) {
      ctrl.m_syncMethod = k.method;
      ctrl.m_syncOnce = k.once;
    });
    HandheldDatabase db = Handheld(c);
    HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = handheld::kAttrDeleted | handheld::kAttrArchived | handheld::kAttrDirty;
    rec.data = WithoutLastByte(c.pack(FieldsOf(c, {"Archived", "damaged before the HotSync"})));
    db.records.push_back(rec);
    damaged[c.type] = {rec.id, rec.data};
    SaveHandheld(c, db);
  }
  if (k.slow) EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first HotSync" : "second HotSync");
    Sync();
    const std::string log = Log().substr(Log().rfind("HotSync started"));
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      const auto& [id, bytes] = damaged.at(c.type);
      HandheldDatabase db = Handheld(c);
      const int at = db.FindIndex(id);
      ASSERT_GE(at, 0) << "purged";
      EXPECT_EQ(db.records[size_t(at)].data, bytes);
      EXPECT_EQ(db.records[size_t(at)].attributes & (handheld::kAttrDeleted | handheld::kAttrArchived), 0);
      EXPECT_EQ(HandheldRecords(c, {id}), Expected(c, {{"Good", "as synchronised"}}));
      EXPECT_EQ(DesktopRecords(c), Expected(c, {{"Good", "as synchronised"}}, /*desktop=*/true));
      ExpectUnder(log, NamedRecordLine(id, "Unfiled", bytes.size(), "Archived"),
                  first ? "An archived handheld record could not be read; it was put back on the handheld:"
                        : kUnreadableHeader,
                  {first ? kUnreadableHeader : "An archived handheld record"});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ArchivedDamagedTest,
    ::testing::Values(ArchivedDamagedCase{"Synchronize", kSyncSynchronize, 0, false},
                      ArchivedDamagedCase{"SlowSynchronize", kSyncSynchronize, 0, true},
                      ArchivedDamagedCase{"ResynchronizeOnce", kSyncResyncOnce, 1, false},
                      ArchivedDamagedCase{"HandheldOverwritesDesktop", kSyncHandheldToDesktop, 0, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A record damaged on the handheld after a HotSync and then changed or deleted on the desktop: the
// desktop's change reaches the handheld, and the log says so rather than that the record was left.
TEST_F(WholeHotSyncTest, ADamagedRecordTheDesktopChangedOrDeletedIsNamedForWhatBecameOfIt) {
  InStep({{"Edited", "before"}, {"Dropped", "before"}, {"Good", "as synchronised"}});
  std::map<std::pair<int32_t, std::string>, std::pair<uint32_t, size_t>> damaged;
  for (const ConduitColumn& c : Conduits()) {
    HandheldDatabase db = Handheld(c);
    for (HandheldRecord& rec : db.records) {
      Fields f;
      if (!c.unpack(rec.data, &f) || f["key"] == "Good") continue;
      rec.data.pop_back();
      rec.attributes |= handheld::kAttrDirty;
      damaged[{c.type, f["key"]}] = {rec.id, rec.data.size()};
    }
    SaveHandheld(c, db);
    EditDesktop(c, "Edited", [](Fields& f) { f["note"] = "after"; });
    EditDesktop(c, "Dropped", nullptr);
  }
  Sync("fast sync");
  const std::string log = Log();
  const char* replaced =
      "A handheld record that could not be carried to the desktop was replaced by its desktop version:";
  const char* deleted =
      "A handheld record that could not be carried to the desktop was removed, as deleted there:";
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Edited", "after"}, {"Good", "as synchronised"}});
    const auto [editedId, editedSize] = damaged.at({c.type, "Edited"});
    const auto [droppedId, droppedSize] = damaged.at({c.type, "Dropped"});
    ExpectUnder(log, NamedRecordLine(editedId, "Unfiled", editedSize, "Edited"), replaced,
                {kUnreadableHeader, deleted});
    ExpectUnder(log, NamedRecordLine(droppedId, "Unfiled", droppedSize, "Dropped"), deleted,
                {kUnreadableHeader, replaced});
  }
  EXPECT_EQ(log.find(kUnreadableHeader), std::string::npos) << log;
  ExpectIdleSyncChangesNothing();
}

// Desktop Overwrites Handheld replaces the handheld's records with the desktop's: one it cannot
// read is removed and named, one longer than the desktop takes stays on the handheld and is named.
TEST_F(WholeHotSyncTest, DesktopOverwritesHandheldNamesTheRecordsItCannotCarry) {
  InStep({{"Good", "as synchronised"}});
  std::map<int32_t, std::vector<PlacedRecord>> placed;
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncDesktopToHandheld; });
    HandheldDatabase db = Handheld(c);
    placed[c.type] = PlaceDamagedRecords(db, c.type, HandheldCategory(db, "Business"));
    SaveHandheld(c, db);
  }
  Sync();
  const std::string log = Log();
  const char* removed =
      "A handheld record could not be read and was removed, as the desktop overwrites the handheld:";
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    std::set<uint32_t> kept;
    HandheldDatabase db = Handheld(c);
    for (const PlacedRecord& p : placed[c.type]) {
      const int at = db.FindIndex(p.id);
      if (!p.record->tooLong) {
        EXPECT_LT(at, 0) << p.id;
        ExpectUnder(log, NamedRecordLine(p.id, "Business", p.bytes.size(), ""), removed, {kTooLongHeader});
        continue;
      }
      kept.insert(p.id);
      ASSERT_GE(at, 0) << p.id;
      EXPECT_EQ(db.records[size_t(at)].data, p.bytes);
      ExpectUnder(log, NamedRecordLine(p.id, "Business", p.bytes.size(), ""), kTooLongHeader, {removed});
    }
    EXPECT_EQ(HandheldRecords(c, kept), Expected(c, {{"Good", "as synchronised"}}));
    EXPECT_EQ(DesktopRecords(c), Expected(c, {{"Good", "as synchronised"}}, /*desktop=*/true));
  }
  EXPECT_EQ(log.find(kUnreadableHeader), std::string::npos) << log;
}

// Desktop Overwrites Handheld keeps the handheld's category 0, Unfiled, in every database: the
// overwriting HotSync and the ones after it; and a HotSync gives a block that lost it its name back.
TEST_F(WholeHotSyncTest, DesktopOverwritesHandheldKeepsUnfiled) {
  InStep({{"Filed", "in business", "Business"}, {"Loose", "unfiled"}});
  for (const ConduitColumn& c : Conduits())
    Control(c, [](CPsCtrl& ctrl) {
      ctrl.m_syncMethod = kSyncDesktopToHandheld;
      ctrl.m_syncOnce = 1;
    });
  for (const char* when : {"overwriting HotSync", "next HotSync", "HotSync after Unfiled lost its name"}) {
    SCOPED_TRACE(when);
    if (std::string(when).find("lost") != std::string::npos)
      for (const ConduitColumn& c : Conduits()) {
        HandheldDatabase db = Handheld(c);
        handheld::AppInfoBlock info;
        ASSERT_TRUE(handheld::UnpackAppInfo(db.appInfo, &info));
        info.categories.names[0].clear();
        db.appInfo = handheld::PackAppInfo(info);
        SaveHandheld(c, db);
      }
    Sync();
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      handheld::AppInfoBlock info;
      ASSERT_TRUE(handheld::UnpackAppInfo(Handheld(c).appInfo, &info));
      EXPECT_EQ(info.categories.names[0], "Unfiled");
      EXPECT_EQ(info.categories.ids[0], 0);
      ExpectSides(c, {{"Filed", "in business", "Business"}, {"Loose", "unfiled"}});
    }
  }
}

// A HotSync stopped by a full disk (no file may grow past 64 KB, and the signal that would end the
// program is ignored, so every write that grows a file fails) leaves no item it made half way: one
// it could not take out again on the full disk is taken out by the next HotSync, which, with room
// again, brings both sides together with no empty record on either.
TEST_F(WholeHotSyncTest, AHotSyncStoppedByAFullDiskLeavesNoHalfMadeRecord) {
  InStep({{"Base", "both"}});
  std::vector<Rec> all = {{"Base", "both"}};
  for (const ConduitColumn& c : Conduits())
    for (int i = 0; i < 20; ++i) {
      AddHandheld(c, {"Hand " + std::to_string(i), "made on the handheld"});
      AddDesktop(c, {"Desk " + std::to_string(i), "made on the desktop"});
    }
  for (int i = 0; i < 20; ++i) {
    all.push_back({"Hand " + std::to_string(i), "made on the handheld"});
    all.push_back({"Desk " + std::to_string(i), "made on the desktop"});
  }
  const std::string out = Root() + "-full-disk.txt";
  const std::string command = "bash -c \"(trap '' XFSZ; ulimit -f 64; exec '" +
                              Host("C:\\Palm\\HotSync.exe") + "' /S)\" > '" + out + "' 2>&1";
  std::system(command.c_str());
  std::filesystem::remove(out);
  StopStartedMailClients();
  EXPECT_NE(Log().find("QMR Memo Pad - failed"), std::string::npos) << Log();
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, all);
  }
}

// ---- impossible handheld values ----

// A handheld record with a value no handheld could hold, the "Bad Field" line that names it and
// what the desktop holds of the record once the value was moved into range.
struct ImpossibleValue {
  const char* name;
  int32_t type;  // the conduit's
  std::vector<uint8_t> (*bytes)();
  const char* line;
  const char* field;  // of the desktop's record ("" when only the record's arrival is checked)
  const char* value;
};

handheld::DatebookRecord Appointment(const std::string& description) {
  handheld::DatebookRecord d;
  d.date = {2026, 6, 1};
  d.startHour = 9;
  d.endHour = 10;
  d.description = description;
  return d;
}
// The packed date word of a day that may not exist.
uint16_t DateWord(int year, int month, int day) { return uint16_t((year - 1904) << 9 | month << 5 | day); }

const ImpossibleValue kImpossibleValues[] = {
    {"StartAt2570", 1,
     [] {
       handheld::DatebookRecord d = Appointment("Late lunch");
       d.startHour = 25;
       d.startMinute = 70;
       d.endHour = 23;
       d.endMinute = 59;
       return handheld::PackDatebook(d);
     },
     "         Bad Field- StartTime:Invalid Time = 25:70:00", "start", "2026-06-01 23:59"},
    {"Month13", 1,
     [] {
       std::vector<uint8_t> bytes = handheld::PackDatebook(Appointment("Thirteenth month"));
       bytes[4] = uint8_t(DateWord(2026, 13, 1) >> 8), bytes[5] = uint8_t(DateWord(2026, 13, 1));
       return bytes;
     },
     "         Bad Field- StartDate:Invalid Date = 13/1/2026", "start", "2026-12-01 09:00"},
    {"February31", 1,
     [] {
       std::vector<uint8_t> bytes = handheld::PackDatebook(Appointment("Short month"));
       bytes[4] = uint8_t(DateWord(2026, 2, 31) >> 8), bytes[5] = uint8_t(DateWord(2026, 2, 31));
       return bytes;
     },
     "         Bad Field- StartDate:Invalid Date = 2/31/2026", "start", "2026-02-28 09:00"},
    {"DateZero", 1,
     [] {
       std::vector<uint8_t> bytes = handheld::PackDatebook(Appointment("Day nought"));
       bytes[4] = bytes[5] = 0;
       return bytes;
     },
     "         Bad Field- StartDate:Invalid Date = 0/0/1904", "start", "1970-12-01 09:00"},
    {"RepeatType9", 1,
     [] {
       handheld::DatebookRecord d = Appointment("Odd repeat");
       d.repeats = true;
       d.repeatType = 9;
       return handheld::PackDatebook(d);
     },
     "         Bad Field- Repeat Pattern:Invalid Repeat = Changed to Non-Repeating event", "start",
     "2026-06-01 09:00"},
    {"AlarmUnit7", 1,
     [] {
       handheld::DatebookRecord d = Appointment("Odd alarm");
       d.alarm = true;
       d.alarmAdvance = 5;
       d.alarmUnit = 7;
       return handheld::PackDatebook(d);
     },
     "         Bad Field- AdvUnits:Invalid Alarm Units = 7", "start", "2026-06-01 09:00"},
    {"DueInMonth13", 4,
     [] {
       handheld::ToDoRecord t;
       t.description = "Undated chore";
       t.due = DateWord(2026, 13, 5);
       return handheld::PackToDo(t);
     },
     "         Bad Field- DueDate:Invalid Date = 13/5/2026", "due", "2026-12-05"},
};

// Handheld records with impossible values are synchronised with the values moved into range, and
// the HotSync log names each moved value once, under a line naming its record; the other records
// go as ever. A later HotSync has nothing more to say of them.
TEST_F(WholeHotSyncTest, ImpossibleHandheldValuesAreMovedAndNamedInTheLog) {
  InStep({{"Good", "as synchronised"}});
  for (const ConduitColumn& c : Conduits()) {
    HandheldDatabase db = Handheld(c);
    for (const ImpossibleValue& k : kImpossibleValues) {
      if (k.type != c.type) continue;
      HandheldRecord rec;
      rec.id = db.AssignId();
      rec.attributes = handheld::kAttrDirty;
      rec.data = k.bytes();
      db.records.push_back(rec);
    }
    SaveHandheld(c, db);
  }
  Sync("fast sync");
  std::string log = Log();
  log = log.substr(log.rfind("HotSync started"));
  for (const ImpossibleValue& k : kImpossibleValues) {
    SCOPED_TRACE(k.name);
    const size_t at = log.find(k.line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(k.line, at + 1), std::string::npos) << "named twice:\n" << log;
    const size_t header = log.rfind("From HH: ", at);
    ASSERT_NE(header, std::string::npos) << log;
    const ConduitColumn& c = *std::find_if(Conduits().begin(), Conduits().end(),
                                           [&](const ConduitColumn& col) { return col.type == k.type; });
    const Records desktop = DesktopRecords(c);
    const auto found = std::find_if(desktop.begin(), desktop.end(), [&](const Fields& f) {
      return log.substr(header, at - header).find(f.at("key")) != std::string::npos;
    });
    ASSERT_NE(found, desktop.end()) << "no desktop record named by " << log.substr(header, at - header)
                                    << Show(desktop);
    EXPECT_EQ(found->at(k.field), k.value) << Show(desktop);
  }
  EXPECT_EQ(log.find("moved to 1970"), std::string::npos) << log;
  for (const ConduitColumn& c : Conduits()) {
    const Records desktop = DesktopRecords(c);
    EXPECT_EQ(
        std::count_if(desktop.begin(), desktop.end(), [](const Fields& f) { return f.at("key") == "Good"; }),
        1)
        << c.what;
  }
  Sync("fast sync");
  log = Log();
  EXPECT_EQ(log.find("Bad Field", log.rfind("HotSync started")), std::string::npos) << log;
}
// A handheld database damaged in one way, and what the HotSync log says of it ("" when the
// conduit reads it all the same).
struct DamagedDatabase {
  const char* name;
  int32_t type;  // the conduit's
  void (*damage)(const std::string& hostPath);
  const char* why;
};

void CutFile(const std::string& path, size_t size) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(handheld::ReadHostFile(path, &bytes));
  ASSERT_EQ(truncate(path.c_str(), off_t(std::min(size, bytes.size()))), 0);
}
void EditDatabase(const std::string& path, const std::function<void(HandheldDatabase&)>& edit) {
  HandheldDatabase db;
  ASSERT_EQ(handheld::LoadHandheldDatabase(path, &db), handheld::PdbStatus::kOk);
  edit(db);
  ASSERT_EQ(handheld::SaveHandheldDatabase(path, db), handheld::PdbStatus::kOk);
}

// Each round damages at most one database of each conduit on a fresh machine.
const std::vector<std::vector<DamagedDatabase>> kDamagedDatabaseRounds = {
    {{"AFolderInPlaceOfTheAddressBook", 2,
      [](const std::string& path) {
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      },
      "read or write error"},
     {"DateBookCutAfter82Bytes", 1, [](const std::string& path) { CutFile(path, 82); }, "file truncated"},
     {"ToDoWithAnApplicationInfoBlockOf10Bytes", 4,
      [](const std::string& path) {
        EditDatabase(path, [](HandheldDatabase& db) { db.appInfo.resize(10); });
      },
      "no category block"},
     {"EmptyMemoPad", 8, [](const std::string& path) { CutFile(path, 0); }, "file truncated"}},
    {{"AddressBookWithoutApplicationInfoBlock", 2,
      [](const std::string& path) { EditDatabase(path, [](HandheldDatabase& db) { db.appInfo.clear(); }); },
      ""},
     {"DateBookWithTheResourceBit", 1,
      [](const std::string& path) {
        handheld::PdbDatabase pdb;
        ASSERT_EQ(handheld::LoadPdbFile(path, &pdb), handheld::PdbStatus::kOk);
        pdb.attributes |= handheld::kPdbResourceDatabase;
        ASSERT_EQ(handheld::SavePdbFile(path, pdb), handheld::PdbStatus::kOk);
      },
      "a resource database, not a record database"},
     {"ToDoCutAfter40Bytes", 4, [](const std::string& path) { CutFile(path, 40); }, "file truncated"},
     {"MemoPadWithoutApplicationInfoBlock", 8,
      [](const std::string& path) { EditDatabase(path, [](HandheldDatabase& db) { db.appInfo.clear(); }); },
      ""}},
};

// A handheld database that cannot be read fails its conduit alone, and the HotSync log says why in
// the words the handheld tool uses; one without an application-info block is synchronised with the
// categories a handheld starts with.
TEST_F(WholeHotSyncTest, DamagedHandheldDatabasesAreNamedWithTheReason) {
  for (size_t round = 0; round < kDamagedDatabaseRounds.size(); ++round) {
    if (round) {
      TearDown();
      SetUp();
    }
    InStep({{"Good", "as synchronised"}});
    for (const ConduitColumn& c : Conduits()) {
      AddHandheld(c, {"Fresh", "new on the handheld"});
      AddDesktop(c, {"Desk", "new on the desktop"});
    }
    for (const DamagedDatabase& k : kDamagedDatabaseRounds[round]) {
      const ConduitColumn& c = *std::find_if(Conduits().begin(), Conduits().end(),
                                             [&](const ConduitColumn& col) { return col.type == k.type; });
      k.damage(HandheldFile(c));
    }
    HotSync();
    const std::string log = Log();
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      const auto damaged =
          std::find_if(kDamagedDatabaseRounds[round].begin(), kDamagedDatabaseRounds[round].end(),
                       [&](const DamagedDatabase& k) { return k.type == c.type; });
      const bool fails = damaged != kDamagedDatabaseRounds[round].end() && *damaged->why;
      SCOPED_TRACE(damaged != kDamagedDatabaseRounds[round].end() ? damaged->name : "undamaged");
      if (fails) {
        // This HotSync's lines of the conduit.
        const size_t at = log.find(std::string("-- ") + c.what, log.rfind("HotSync started"));
        ASSERT_NE(at, std::string::npos) << log;
        const std::string part = log.substr(at, log.find(std::string(c.what) + " - ", at) - at);
        EXPECT_NE(summary_.find(std::string(c.what) + ": fast sync: failed"), std::string::npos) << summary_;
        size_t from = 0;
        for (const std::string& line :
             {std::string("This handheld database could not be read, so its records were not synchronized:"),
              "   " + std::string(c.database) + ": " + damaged->why,
              std::string("Delete it on the handheld, or restore it there from a backup; the next HotSync"),
              std::string("then fills it from the desktop.")}) {
          from = part.find(line, from);
          EXPECT_NE(from, std::string::npos) << line << "\n" << part;
          if (from == std::string::npos) break;
        }
        continue;
      }
      EXPECT_NE(summary_.find(std::string(c.what) + ": fast sync: OK (0)"), std::string::npos) << summary_;
      ExpectSides(
          c, {{"Good", "as synchronised"}, {"Fresh", "new on the handheld"}, {"Desk", "new on the desktop"}});
      if (damaged != kDamagedDatabaseRounds[round].end()) {
        handheld::AppInfoBlock info;
        ASSERT_TRUE(handheld::UnpackAppInfo(Handheld(c).appInfo, &info));
        EXPECT_EQ(info.categories.names[1], "Business");
      }
    }
  }
}

// Run at a terminal, HotSync.exe shows each conduit's progress window as its lines change: the
// conduit's title, then its steps, then the summary. (Piped, as in every other scenario, it shows
// the summary alone.)
TEST_F(WholeHotSyncTest, AtATerminalHotSyncShowsEachConduitsProgress) {
  for (const ConduitColumn& c : Conduits()) AddHandheld(c, {"Shown", "s"});
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  const std::string program = Host("C:\\Palm\\HotSync.exe");
  const pid_t child = terminal.Run(program, {"/S"}, false);
  ASSERT_GE(child, 0);
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Progress ==")) << terminal.Screen();
    // The lines the window opens with; the steps between come as fast as the window's timer
    // catches them.
    EXPECT_TRUE(terminal.WaitFor("  Synchronizing Handheld ")) << terminal.Screen();
    EXPECT_TRUE(terminal.WaitFor("  2.507 (172)")) << terminal.Screen();
  }
  EXPECT_TRUE(terminal.WaitFor("HotSync complete")) << terminal.Screen();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What the handheld holds only in part stays whole on the desktop through later HotSyncs: a note
// longer than the handheld takes and a record in more categories than its one. A handheld edit of
// another field reaches the desktop without cutting them; a handheld edit of the cut note itself
// replaces the desktop's and the HotSync log names the record. Handheld Overwrites Desktop keeps
// them too, and says so.
std::string LongDesktopNote() {
  std::string note;
  for (int i = 1; i <= 100; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "line %03d of a note longer than the handheld holds, for the desktop",
                  i);
    note += (note.empty() ? "" : "\r\n") + std::string(line);
  }
  return note;
}
std::string ManyCategories() {
  std::string text;
  for (int i = 1; i <= 20; ++i)
    text += (text.empty() ? "" : ";") + std::string("Group") + std::to_string(100 + i);
  return text;
}
// Per conduit: a handheld edit of a field other than the note and the categories.
void EditAnotherField(const ConduitColumn& c, Fields& f) {
  switch (c.type) {
    case 2:
      f["company"] = "Moved Co";
      break;
    case 1:
      f["start"] = "2024-05-07 09:00";
      f["end"] = "2024-05-07 10:00";
      break;
    case 4:
      f["done"] = "2";
      break;
    default:  // a memo holds its text alone: its category is the other thing to change
      f["category"] = "Personal";
      break;
  }
}

TEST_F(WholeHotSyncTest, WhatTheHandheldHoldsOnlyInPartStaysWholeOnTheDesktop) {
  const std::string longNote = LongDesktopNote();
  for (const ConduitColumn& c : Conduits()) {
    AddDesktop(c, {"Long", longNote, "Business"});
    AddDesktop(c, {"Edited", longNote});
    AddDesktop(c, {"Many", "m", ManyCategories()});
    AddDesktop(c, {"Bare", "first\rsecond"});  // a line ended by a CR alone
    // The five bytes the handheld cannot show (Windows-1252 leaves them undefined), on a line
    // of their own too.
    AddDesktop(c, {"Odd", "odd \x81 and \x9D bytes\r\n\x8D\x8F\x90"});
  }
  // Due dates: one past the handheld's last day, which it holds as none, and that last day.
  const ConduitColumn& tasks = Conduits()[2];
  ASSERT_EQ(tasks.type, 4);
  for (const char* due : {"2045-06-07", "2031-12-31", "2032-01-01"}) {
    WithItems(tasks, [&](IDispatch* items, int32_t) {
      ComPtr<IDispatch> item = Obj(items, "Add", {mail::VarLong(tasks.itemKind)});
      Fields f = FieldsOf(tasks, {std::string("Due ") + due, "d"});
      f["due"] = due;
      PutDesktopFields(tasks, item.Get(), f);
      Call(item.Get(), "Save");
    });
  }
  Sync();
  ExpectLog({"The Note is too long and was truncated"});
  ExpectLog({"A desktop text holds characters the handheld cannot show; it shows \"?\" for them:", "Odd"});
  ExpectLog({"Task due date outside of handheld range changed to No Due Date", "Due 2045-06-07"});
  for (const Fields& f : DesktopRecords(tasks))
    if (f.at("key").rfind("Due ", 0) == 0) {
      EXPECT_EQ(f.at("due"), f.at("key").substr(4));
    }
  for (const Fields& f : HandheldRecords(tasks)) {
    if (f.at("key") == "Due 2045-06-07") {
      EXPECT_EQ(f.at("due"), "");
    }
    if (f.at("key") == "Due 2031-12-31") {
      EXPECT_EQ(f.at("due"), "2031-12-31");
    }
  }
  const std::string lastEntry = [&] {
    std::string id;
    WithItems(tasks, [&](IDispatch* items, int32_t count) {
      for (int32_t i = 1; i <= count; ++i) {
        ComPtr<IDispatch> item = Obj(items, "Item", {mail::VarLong(i)});
        if (Get(item.Get(), "Subject") == "Due 2031-12-31") id = Get(item.Get(), "EntryID");
      }
    });
    return id;
  }();
  std::map<int32_t, Records> before;
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    before[c.type] = DesktopRecords(c);
    // The desktop keeps its own bytes where the handheld shows "?" (a new record too, which the
    // HotSync pairs with the handheld's copy).
    for (const Fields& f : before[c.type])
      if (f.at("key") == "Odd") {
        EXPECT_EQ(f.at("note"), "odd \x81 and \x9D bytes\r\n\x8D\x8F\x90");
      }
    for (const Fields& f : HandheldRecords(c)) {
      if (f.at("key") == "Bare") {
        EXPECT_EQ(f.at("note"), "first\nsecond");
      }
      if (f.at("key") == "Odd") {
        EXPECT_EQ(f.at("note"), "odd ? and ? bytes\n???");
      }
      if (f.at("key") != "Long" && f.at("key") != "Edited") continue;
      EXPECT_LT(f.at("note").size(), 4300u) << f.at("key");  // cut, as the log says
    }
    EditHandheld(c, "Long", [&](Fields& f) { EditAnotherField(c, f); });
    EditHandheld(c, "Bare", [&](Fields& f) { EditAnotherField(c, f); });
    EditHandheld(c, "Odd", [&](Fields& f) { EditAnotherField(c, f); });
    EditHandheld(c, "Many", [&](Fields& f) {
      if (c.type == 8)
        f["note"] = "m2";
      else
        EditAnotherField(c, f);
    });
    EditHandheld(c, "Edited", [](Fields& f) { f["note"] = "rewritten on the handheld"; });
  }
  for (const char* key : {"Due 2045-06-07", "Due 2031-12-31", "Due 2032-01-01"})
    EditHandheld(tasks, key, [](Fields& f) { f["done"] = "2"; });
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    Records expected;
    for (Fields f : before[c.type]) {
      if (f["key"] == "Long" || f["key"] == "Bare" || f["key"] == "Odd") EditAnotherField(c, f);
      if (f["key"] == "Many") {
        if (c.type == 8)
          f["note"] = "m2";
        else
          EditAnotherField(c, f);
      }
      if (f["key"] == "Edited") f["note"] = "rewritten on the handheld";
      if (f["key"].rfind("Due ", 0) == 0) f["done"] = "2";
      expected.push_back(f);
    }
    std::sort(expected.begin(), expected.end());
    const Records desktop = DesktopRecords(c);
    EXPECT_EQ(desktop, expected) << "desktop:\n" << Show(desktop) << "expected:\n" << Show(expected);
  }
  ExpectLog({"A handheld change replaced a desktop value that was longer than the handheld holds:"});
  for (const Fields& f : HandheldRecords(tasks))
    if (f.at("key") == "Due 2031-12-31") {
      EXPECT_EQ(f.at("due"), "2031-12-31");
    }
  WithItems(tasks, [&](IDispatch* items, int32_t count) {
    int32_t found = 0;
    for (int32_t i = 1; i <= count; ++i) {
      ComPtr<IDispatch> item = Obj(items, "Item", {mail::VarLong(i)});
      if (Get(item.Get(), "Subject") != "Due 2031-12-31") continue;
      ++found;
      EXPECT_EQ(Get(item.Get(), "EntryID"), lastEntry) << "the task was made anew";
    }
    EXPECT_EQ(found, 1);
  });
  ExpectIdleSyncChangesNothing();

  // Re-Synchronize and a slow sync pair the records of the two sides anew by what they hold: the
  // handheld's part pairs with the desktop's whole value, which stays.
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow sync" : "Re-Synchronize");
    std::map<int32_t, Records> whole;
    for (const ConduitColumn& c : Conduits()) {
      whole[c.type] = DesktopRecords(c);
      if (!slow) Control(c, [](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncResyncOnce; });
    }
    if (slow) EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
    Sync();
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(DesktopRecords(c), whole[c.type]) << Show(DesktopRecords(c));
    }
  }

  // Handheld Overwrites Desktop: the desktop is rebuilt from the handheld, and what the handheld
  // cannot hold stays.
  const Records kept[] = {DesktopRecords(Conduits()[0]), DesktopRecords(Conduits()[1]),
                          DesktopRecords(Conduits()[2]), DesktopRecords(Conduits()[3])};
  for (const ConduitColumn& c : Conduits())
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncHandheldToDesktop; });
  Sync();
  for (size_t i = 0; i < Conduits().size(); ++i) {
    SCOPED_TRACE(Conduits()[i].what);
    EXPECT_EQ(DesktopRecords(Conduits()[i]), kept[i]) << Show(DesktopRecords(Conduits()[i]));
  }
  ExpectLog({"The desktop keeps what the handheld cannot hold of this record:"});

  // The same while private records stay on the handheld, with a private one there.
  for (const ConduitColumn& c : Conduits()) {
    SetPrivateOption(c, 1);
    AddHandheld(c, {"Secret", "s", "", true});
  }
  Sync();
  for (size_t i = 0; i < Conduits().size(); ++i) {
    SCOPED_TRACE(Conduits()[i].what);
    EXPECT_EQ(DesktopRecords(Conduits()[i]), kept[i]) << Show(DesktopRecords(Conduits()[i]));
  }
}

// The desktop files records under categories the handheld lacks, then the handheld overwrites the
// desktop: the handheld holds none of them, so they stay with the desktop's items, after the
// handheld's own category; the next HotSync makes them on the handheld and files the records
// there, but for a record the handheld archived meanwhile. (The desktop's list is read the
// handheld's way, by the first category it has.)
TEST_F(WholeHotSyncTest, HandheldOverwritesDesktopKeepsTheCategoriesTheHandheldLacks) {
  InStep({{"Loose", "l"}, {"Filed", "f", "Business"}, {"Moved", "m"}, {"Noted", "n"}});
  for (const ConduitColumn& c : Conduits()) {
    EditDesktop(c, "Loose", [](Fields& f) { f["category"] = "Garden, Zone"; });
    EditDesktop(c, "Filed", [](Fields& f) { f["category"] = "Business, Orchard"; });
    EditDesktop(c, "Moved", [](Fields& f) { f["category"] = "Business, Meadow"; });
    EditDesktop(c, "Noted", [](Fields& f) { f["category"] = "Heath"; });
  }
  HandheldOverwritesDesktopOnce();
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Loose", "l"}, {"Filed", "f", "Business"}, {"Moved", "m"}, {"Noted", "n"}},
                {{"Loose", "l", "Garden, Zone"},
                 {"Filed", "f", "Business, Orchard"},
                 {"Moved", "m", "Meadow"},
                 {"Noted", "n", "Heath"}});
  }
  // Meanwhile the handheld archives one of them: made on the handheld, its category does not
  // bring it back; and the handheld edits another, which it held as Unfiled for want of its
  // category. (A slow sync, which finds the handheld's copies unchanged, refiles them too.)
  for (const ConduitColumn& c : Conduits()) {
    ArchiveHandheld(c, "Loose");
    EditHandheld(c, "Noted", [](Fields& f) { f["note"] = "n2"; });
  }
  EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Filed", "f", "Business"}, {"Moved", "m", "Meadow"}, {"Noted", "n2", "Heath"}},
                {{"Filed", "f", "Business, Orchard"}, {"Moved", "m", "Meadow"}, {"Noted", "n2", "Heath"}});
  }
  ExpectIdleSyncChangesNothing();
}

// The handheld files a record under its own category (or Unfiled) while the desktop files it under
// one the handheld lacks; both versions are kept, and the HotSync makes that category on the
// handheld for the desktop's. The handheld's version keeps the desktop's category beside its own
// through a slow sync that finds it unchanged, a handheld edit of another field and Handheld
// Overwrites Desktop; a Re-Synchronize pairs it with its desktop record.
TEST_F(WholeHotSyncTest, TheHandheldsOwnCategoryKeepsTheDesktopsBesideItThroughLaterHotSyncs) {
  InStep({{"Apart", "a", "Business"}, {"Loose", "l", "Business"}});
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
    EditHandheld(c, "Apart", [](Fields& f) {
      f["key"] = "Own";
      f["category"] = "Personal";
    });
    EditHandheld(c, "Loose", [](Fields& f) {
      f["key"] = "Bare";
      f["category"] = "";
    });
    EditDesktop(c, "Apart", [](Fields& f) { f["category"] = "Meadow"; });
    EditDesktop(c, "Loose", [](Fields& f) { f["category"] = "Heath"; });
  }
  Sync();
  const std::vector<Rec> handheld = {
      {"Apart", "a", "Meadow"}, {"Own", "a", "Personal"}, {"Loose", "l", "Heath"}, {"Bare", "l", ""}};
  const std::vector<Rec> desktop = {{"Apart", "a", "Meadow"},
                                    {"Own", "a", "Meadow, Personal"},
                                    {"Loose", "l", "Heath"},
                                    {"Bare", "l", "Heath"}};
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, handheld, desktop);
  }
  EditDevice([](handheld::DeviceSettings& d) { d.lastPcId = 0x5EC0; });
  Sync("slow sync");
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, handheld, desktop);
    EditHandheld(c, "Own", [](Fields& f) { f["note"] = "a2"; });
    EditHandheld(c, "Bare", [](Fields& f) { f["note"] = "l2"; });
  }
  // And Handheld Overwrites Desktop, which overwrites with what the handheld holds of them.
  for (int overwrite = 0; overwrite < 2; ++overwrite) {
    if (overwrite) HandheldOverwritesDesktopOnce();
    Sync();
    for (const ConduitColumn& c : Conduits()) {
      SCOPED_TRACE(c.what);
      ExpectSides(
          c,
          {{"Apart", "a", "Meadow"}, {"Own", "a2", "Personal"}, {"Loose", "l", "Heath"}, {"Bare", "l2", ""}},
          {{"Apart", "a", "Meadow"},
           {"Own", "a2", "Meadow, Personal"},
           {"Loose", "l", "Heath"},
           {"Bare", "l2", "Heath"}});
    }
  }
  // A Re-Synchronize, which pairs the two sides' records by content without the last HotSync's,
  // pairs each with its desktop record too: once on each side, filed the desktop's way on the
  // handheld.
  for (const ConduitColumn& c : Conduits())
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncResyncOnce; });
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(
        c,
        {{"Apart", "a", "Meadow"}, {"Own", "a2", "Meadow"}, {"Loose", "l", "Heath"}, {"Bare", "l2", "Heath"}},
        {{"Apart", "a", "Meadow"},
         {"Own", "a2", "Meadow, Personal"},
         {"Loose", "l", "Heath"},
         {"Bare", "l2", "Heath"}});
  }
  ExpectIdleSyncChangesNothing();
}

// A record the handheld filed itself beside a desktop category it then lacked, changed in other
// fields on both sides once the handheld has that category: the desktop keeps its whole list, and
// the handheld files the record the desktop's way, as when only the desktop changes it.
TEST_F(WholeHotSyncTest, ARecordTheHandheldFiledItselfKeepsTheDesktopsListWhenBothSidesChangeOtherFields) {
  InStep({{"Kept", "k", "Business"}});
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictUseHandheld; });
    EditHandheld(c, "Kept", [](Fields& f) { f["category"] = "Personal"; });
    EditDesktop(c, "Kept", [](Fields& f) { f["category"] = "Meadow"; });
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Kept", "k", "Personal"}}, {{"Kept", "k", "Meadow, Personal"}});
    // (A memo's key and note are its one text: the handheld saves the record again as it was.)
    EditHandheld(c, "Kept", [&](Fields& f) {
      if (c.type != 8) f["key"] = "Renamed";
    });
    EditDesktop(c, "Kept", [](Fields& f) { f["note"] = "k2"; });
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    const std::string key = c.type == 8 ? "Kept" : "Renamed";
    ExpectSides(c, {{key, "k2", "Meadow"}}, {{key, "k2", "Meadow, Personal"}});
  }
  ExpectIdleSyncChangesNothing();
}

// Handheld Overwrites Desktop keeps a desktop category the handheld lacks before the handheld's
// own; the next HotSync makes it on the handheld and files the record under it.
TEST_F(WholeHotSyncTest, ACategoryKeptByAnOverwriteTakesItsRecordWhenTheNextHotSyncMakesIt) {
  InStep({{"Kept", "k", "Personal"}});
  for (const ConduitColumn& c : Conduits())
    EditDesktop(c, "Kept", [](Fields& f) { f["category"] = "Garden"; });
  HandheldOverwritesDesktopOnce();
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Kept", "k", "Personal"}}, {{"Kept", "k", "Garden, Personal"}});
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    ExpectSides(c, {{"Kept", "k", "Garden"}}, {{"Kept", "k", "Garden, Personal"}});
  }
  ExpectIdleSyncChangesNothing();
}

// A record whose desktop note is longer than the handheld holds, renamed apart on the two sides:
// under "add records to both sides" the desktop's version keeps the whole note on the desktop and
// the handheld's version has the part the handheld held (a memo's name is its text), a private
// record's too.
TEST_F(WholeHotSyncTest, BothVersionsOfARecordChangedOnBothSidesKeepWhatEachSideHeld) {
  const std::string longNote = LongDesktopNote();
  for (const ConduitColumn& c : Conduits()) {
    AddDesktop(c, {"Open", longNote});
    AddDesktop(c, {"Secret", longNote, "", true});
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
    for (const char* key : {"Open", "Secret"}) {
      EditHandheld(c, key, [&](Fields& f) { f["key"] = std::string(key) + " hand"; });
      EditDesktop(c, key, [&](Fields& f) { f["key"] = std::string(key) + " desk"; });
    }
  }
  Sync();
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    const Records desktop = DesktopRecords(c);
    EXPECT_EQ(desktop.size(), 4u) << Show(desktop);
    for (const Fields& f : desktop) {
      const std::string& key = f.at("key");
      if (c.type == 8 && key.find(" hand") != std::string::npos) continue;
      if (key.find(" hand") != std::string::npos) {
        // The handheld's version has the note the handheld held: the desktop's note cut.
        EXPECT_LT(f.at("note").size(), longNote.size()) << key;
        EXPECT_EQ(longNote.compare(0, f.at("note").size(), f.at("note")), 0) << key;
      } else {
        EXPECT_EQ(f.at("note"), longNote) << key;
      }
    }
  }
}

// A record changed on both sides whose desktop note is longer than the handheld holds: kept twice,
// the desktop's version keeps the desktop's whole note and the handheld's version has the note the
// handheld held.
TEST_F(WholeHotSyncTest, AConflictKeepsTheDesktopsWholeNoteInTheDesktopsVersion) {
  const std::string longNote = LongDesktopNote();
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
    AddDesktop(c, {"Long", longNote, "Business"});
  }
  Sync();
  std::map<int32_t, std::string> held;
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    const Records hand = HandheldRecords(c);
    ASSERT_EQ(hand.size(), 1u);
    held[c.type] = hand[0].at("note");
    EXPECT_LT(held[c.type].size(), longNote.size());
    EditHandheld(c, "Long", [](Fields& f) { f["category"] = "Personal"; });
    EditDesktop(c, "Long", [](Fields& f) { f["category"] = ""; });
  }
  Sync();
  ExpectLog({"A record was changed on both the handheld and the desktop:", "Both versions are kept:"});
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    // The handheld's note reaches the desktop with its lines ended in CR LF.
    std::string heldOnDesktop;
    for (char ch : held[c.type]) heldOnDesktop += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    ExpectSides(c, {{"Long", held[c.type], ""}, {"Long", held[c.type], "Personal"}},
                {{"Long", longNote, ""}, {"Long", heldOnDesktop, "Personal"}});
  }
  ExpectIdleSyncChangesNothing();
}

// A record changed on both sides and kept twice: the desktop's version goes to the handheld as a
// new record and comes back as one, and still holds what the handheld holds only in part (its
// further categories, a due date after the handheld's last day), whether private records stay on
// the handheld or not; the handheld's version stays in the desktop's item.
class KeptTwiceHotSyncTest : public WholeHotSyncTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(KeptTwiceHotSyncTest, TheDesktopsVersionKeepsWhatTheHandheldHoldsInPart) {
  for (const ConduitColumn& c : Conduits()) {
    Control(c, [](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
    WithItems(c, [&](IDispatch* items, int32_t) {
      ComPtr<IDispatch> item = Obj(items, "Add", {mail::VarLong(c.itemKind)});
      Fields f = FieldsOf(c, {"Twice", "t", ManyCategories()});
      if (c.type == 4) f["due"] = "2045-06-07";
      PutDesktopFields(c, item.Get(), f);
      Call(item.Get(), "Save");
    });
  }
  Sync();
  std::map<int32_t, Fields> desk;
  for (const ConduitColumn& c : Conduits()) {
    SetPrivateOption(c, GetParam());
    desk[c.type] = DesktopRecords(c).at(0);
    EditHandheld(c, "Twice", [](Fields& f) { f["key"] = "Twice on the handheld"; });
    EditDesktop(c, "Twice", [](Fields& f) { f["key"] = "Twice on the desktop"; });
  }
  Sync();
  ExpectLog({"Both versions are kept:"});
  for (const ConduitColumn& c : Conduits()) {
    SCOPED_TRACE(c.what);
    Fields expected = desk[c.type];
    expected["key"] = "Twice on the desktop";
    const Records desktop = DesktopRecords(c);
    EXPECT_EQ(desktop.size(), 2u) << Show(desktop);
    EXPECT_NE(std::find(desktop.begin(), desktop.end(), expected), desktop.end())
        << "desktop:\n"
        << Show(desktop) << "expected among them:\n"
        << Show({expected});
  }
  ExpectIdleSyncChangesNothing();
}

INSTANTIATE_TEST_SUITE_P(PrivateOption, KeptTwiceHotSyncTest, ::testing::Values(0u, 1u),
                         [](const auto& test) {
                           return std::string(test.param ? "PrivateRecordsStay" : "PrivateRecordsTravel");
                         });

}  // namespace
}  // namespace qm::testing
