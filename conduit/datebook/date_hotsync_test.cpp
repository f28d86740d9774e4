// The Date Book conduit end to end: a demo machine (the product installed, the mail client's
// default store with appointments, the handheld with events, the demo user's Date Book configured
// and Calmoth registered), more events on both sides, then HotSync.exe; both sides read back
// field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "foundation/control_file.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"
#include "platform/crt/test_zones.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/mapi.h"
#include "platform/mailclient/member_map.h"
#include "platform/mailclient/recurrence.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_clock.h"

namespace qm::testing {
namespace {

using handheld::DatebookRecord;
using handheld::PackDate;

// One appointment of the default calendar as the client shows it.
struct Appointment {
  std::string entryId;
  SYSTEMTIME start{}, end{};
  bool allDay = false, recurring = false, reminder = false;
  int32_t reminderMinutes = 0;
  double modified = 0;
  // The pattern of a series.
  int32_t type = -1, mask = 0, instance = 0, interval = 0;
};

VARIANT Get(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {}) {
  VARIANT r;
  VariantInit(&r);
  mail::DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r);
  return r;
}
ComPtr<IDispatch> Object(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {}) {
  VARIANT r = Get(object, member, std::move(args));
  return ComPtr<IDispatch>(r.vt == VT_DISPATCH ? r.pdispVal : nullptr);
}
std::string Text(IDispatch* object, const std::string& member) {
  VARIANT r = Get(object, member);
  std::string s = r.vt == VT_BSTR ? AnsiFromBstr(r.bstrVal) : "";
  VariantClear(&r);
  return s;
}
int32_t Long(IDispatch* object, const std::string& member) {
  VARIANT r = Get(object, member);
  return r.vt == VT_I4 ? r.lVal : r.vt == VT_BOOL ? (r.boolVal ? 1 : 0) : 0;
}
double Date(IDispatch* object, const std::string& member) {
  VARIANT r = Get(object, member);
  return r.vt == VT_DATE ? r.date : 0;
}
SYSTEMTIME Parts(DATE d) {
  SYSTEMTIME st{};
  mail::DateToParts(d, &st);
  return st;
}
DATE MakeDate(int y, int mo, int d, int h = 0, int mi = 0) {
  SYSTEMTIME st{};
  st.wYear = WORD(y);
  st.wMonth = WORD(mo);
  st.wDay = WORD(d);
  st.wHour = WORD(h);
  st.wMinute = WORD(mi);
  DATE out = 0;
  mail::DateFromParts(st, &out);
  return out;
}
std::string When(const SYSTEMTIME& st) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute);
  return text;
}

class DateHotSyncTest : public DemoMachineTest {
 protected:
  static std::string HandheldFile() {
    return handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "DatebookDB");
  }
  // A timed handheld event of whole hours.
  static DatebookRecord Timed(const char* description, const handheld::PackedDate& date, int startHour,
                              int endHour) {
    DatebookRecord r;
    r.date = date;
    r.startHour = startHour;
    r.endHour = endHour;
    r.description = description;
    return r;
  }
  void AddHandheldEvent(const DatebookRecord& r, uint8_t attributes = handheld::kAttrDirty) {
    handheld::HandheldDatabase db;
    ASSERT_EQ(handheld::LoadHandheldDatabase(HandheldFile(), &db), handheld::PdbStatus::kOk);
    db.records.push_back({db.AssignId(), attributes, 0, handheld::PackDatebook(r)});
    handheld::SaveHandheldDatabase(HandheldFile(), db);
  }
  struct HandheldEvent {
    DatebookRecord record;
    uint8_t attributes = 0;
    DWORD id = 0;
  };
  // Every event of the handheld that is not deleted, in database order.
  std::vector<HandheldEvent> HandheldEventList() {
    handheld::HandheldDatabase db;
    std::vector<HandheldEvent> events;
    if (handheld::LoadHandheldDatabase(HandheldFile(), &db) != handheld::PdbStatus::kOk) return events;
    for (const auto& rec : db.records) {
      DatebookRecord r;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackDatebook(rec.data, &r))
        events.push_back({r, rec.attributes, rec.id});
    }
    return events;
  }
  std::map<std::string, HandheldEvent> HandheldEvents() {
    std::map<std::string, HandheldEvent> events;
    for (HandheldEvent& e : HandheldEventList()) {
      EXPECT_FALSE(events.count(e.record.description)) << "a duplicate: " << e.record.description;
      events[e.record.description] = std::move(e);
    }
    return events;
  }
  // The name of a handheld event's category ("" for Unfiled).
  std::string HandheldCategory(const std::string& description) {
    handheld::HandheldDatabase db;
    EXPECT_EQ(handheld::LoadHandheldDatabase(HandheldFile(), &db), handheld::PdbStatus::kOk);
    handheld::AppInfoBlock info;
    const bool named = handheld::UnpackAppInfo(db.appInfo, &info);
    for (const auto& rec : db.records) {
      DatebookRecord r;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackDatebook(rec.data, &r) &&
          r.description == description)
        return named && rec.category ? info.categories.names[rec.category & 15] : "";
    }
    ADD_FAILURE() << "no handheld event " << description;
    return {};
  }
  // Changes a handheld event in place and marks it dirty (or deleted).
  void EditHandheldEvent(const std::string& description, const std::function<void(DatebookRecord&)>& edit,
                         bool remove = false) {
    MarkHandheldEvent(description, remove ? handheld::kAttrDeleted : handheld::kAttrDirty, edit);
  }
  // Archives a handheld event as the user does: deleted and archived, its data kept.
  void ArchiveHandheldEvent(const std::string& description) {
    MarkHandheldEvent(description, handheld::kAttrDeleted | handheld::kAttrArchived | handheld::kAttrDirty,
                      {});
  }
  // Sets attributes on the handheld events of a description, after `edit` (when given) changed them.
  void MarkHandheldEvent(const std::string& description, uint8_t attributes,
                         const std::function<void(DatebookRecord&)>& edit) {
    handheld::HandheldDatabase db;
    ASSERT_EQ(handheld::LoadHandheldDatabase(HandheldFile(), &db), handheld::PdbStatus::kOk);
    bool found = false;
    for (auto& rec : db.records) {
      DatebookRecord r;
      if (!handheld::UnpackDatebook(rec.data, &r) || r.description != description) continue;
      found = true;
      if (edit) {
        edit(r);
        rec.data = handheld::PackDatebook(r);
      }
      rec.attributes |= attributes;
    }
    ASSERT_TRUE(found) << description;
    handheld::SaveHandheldDatabase(HandheldFile(), db);
  }

  ComPtr<IDispatch> Calendar() {
    ComPtr<IDispatch> app;
    if (FAILED(mail::CreateApplication(app.Out()))) return {};
    ComPtr<IDispatch> ns = Object(app.Get(), "GetNamespace", {mail::VarText("MAPI")});
    return Object(ns.Get(), "GetDefaultFolder", {mail::VarLong(mail::kFolderCalendar)});
  }
  std::map<std::string, Appointment> Appointments() {
    std::map<std::string, Appointment> out;
    for (auto& [subject, a] : AppointmentList()) {
      EXPECT_FALSE(out.count(subject)) << "a duplicate: " << subject;
      out[subject] = std::move(a);
    }
    return out;
  }
  // Every appointment of the default calendar with its subject, in the folder's order.
  std::vector<std::pair<std::string, Appointment>> AppointmentList() {
    std::vector<std::pair<std::string, Appointment>> out;
    {
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      const int32_t count = Long(items.Get(), "Count");
      for (int32_t i = 1; i <= count; ++i) {
        ComPtr<IDispatch> item = Object(items.Get(), "Item", {mail::VarLong(i)});
        Appointment a;
        a.entryId = Text(item.Get(), "EntryID");
        a.start = Parts(Date(item.Get(), "Start"));
        a.end = Parts(Date(item.Get(), "End"));
        a.allDay = Long(item.Get(), "AllDayEvent");
        a.recurring = Long(item.Get(), "IsRecurring");
        a.reminder = Long(item.Get(), "ReminderSet");
        a.reminderMinutes = Long(item.Get(), "ReminderMinutesBeforeStart");
        a.modified = Date(item.Get(), "LastModificationTime");
        if (a.recurring) {
          ComPtr<IDispatch> pattern = Object(item.Get(), "GetRecurrencePattern");
          a.type = Long(pattern.Get(), "RecurrenceType");
          a.mask = Long(pattern.Get(), "DayOfWeekMask");
          a.instance = Long(pattern.Get(), "Instance");
          a.interval = Long(pattern.Get(), "Interval");
        }
        out.emplace_back(Text(item.Get(), "Subject"), a);
      }
    }
    mail::CloseStores();
    return out;
  }
  // Whether a series has an occurrence on a day (a deleted one has none).
  bool HasOccurrence(const std::string& entryId, DATE when) {
    bool found = false;
    {
      ComPtr<IDispatch> app;
      mail::CreateApplication(app.Out());
      ComPtr<IDispatch> ns = Object(app.Get(), "GetNamespace", {mail::VarText("MAPI")});
      ComPtr<IDispatch> item =
          Object(ns.Get(), "GetItemFromID", {mail::VarText(entryId), mail::VarMissing()});
      ComPtr<IDispatch> pattern = Object(item.Get(), "GetRecurrencePattern");
      VARIANT r;
      VariantInit(&r);
      found = SUCCEEDED(mail::DispatchCall(pattern.Get(), "GetOccurrence", DISPATCH_METHOD,
                                           {mail::VarDate(when)}, &r)) &&
              r.vt == VT_DISPATCH;
      VariantClear(&r);
    }
    mail::CloseStores();
    return found;
  }
  // A series' recurrence data, read through MAPI (false when the item has none).
  bool SeriesBlobOf(const std::string& entryId, mail::SeriesBlob* blob) {
    bool read = false;
    EXPECT_EQ(MAPIInitialize(nullptr), S_OK);
    {
      ComPtr<IMAPISession> session;
      EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, session.Out()), S_OK);
      std::string id;
      EXPECT_TRUE(mail::BytesFromHex(entryId, &id));
      ULONG type = 0;
      ComPtr<IUnknown> object;
      if (session && session->OpenEntry(ULONG(id.size()), reinterpret_cast<const BYTE*>(id.data()), nullptr,
                                        0, &type, object.Out()) == S_OK) {
        auto* message = static_cast<IMessage*>(object.Get());
        GUID set = mail::PropertySetOfLid(0x8216);
        MAPINAMEID name;
        name.lpguid = &set;
        name.ulKind = MNID_ID;
        name.Kind.lID = 0x8216;
        LPMAPINAMEID names[1] = {&name};
        LPSPropTagArray tags = nullptr;
        LPSPropValue value = nullptr;
        read =
            message->GetIDsFromNames(1, names, 0, &tags) == S_OK &&
            HrGetOneProp(message, CHANGE_PROP_TYPE(tags->aulPropTag[0], PT_BINARY), &value) == S_OK &&
            mail::DecodeSeriesBlob(
                std::string(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb), blob);
        MAPIFreeBuffer(value);
        MAPIFreeBuffer(tags);
      } else {
        ADD_FAILURE() << "no item " << entryId;
      }
      object = {};
      if (session) session->Logoff(0, 0, 0);
    }
    MAPIUninitialize();
    mail::CloseStores();
    return read;
  }
  // The days a series' recurrence data lists as deleted (days since 1601): also those that are no
  // occurrence of the pattern, which the client itself never shows.
  std::vector<uint32_t> DeletedDays(const std::string& entryId) {
    std::vector<uint32_t> days;
    mail::SeriesBlob blob;
    if (SeriesBlobOf(entryId, &blob))
      for (uint32_t minutes : blob.deleted) days.push_back(minutes / mail::kDayMinutes);
    return days;
  }
  // The desktop series' occurrence on a day, as an object (null: none).
  template <typename Act>
  void WithItem(const std::string& subject, Act act) {
    {
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      const int32_t count = Long(items.Get(), "Count");
      for (int32_t i = 1; i <= count; ++i) {
        ComPtr<IDispatch> item = Object(items.Get(), "Item", {mail::VarLong(i)});
        if (Text(item.Get(), "Subject") == subject) {
          act(item.Get());
          break;
        }
      }
    }
    mail::CloseStores();
  }
  static void Put(IDispatch* object, const std::string& member, VARIANT value) {
    ASSERT_TRUE(SUCCEEDED(mail::DispatchCall(object, member, DISPATCH_PROPERTYPUT, {value}, nullptr)))
        << member;
  }
  static void Call(IDispatch* object, const std::string& member) {
    ASSERT_TRUE(SUCCEEDED(mail::DispatchCall(object, member, DISPATCH_METHOD, {}, nullptr))) << member;
  }
  static ComPtr<IDispatch> Occurrence(IDispatch* series, DATE when) {
    ComPtr<IDispatch> pattern = Object(series, "GetRecurrencePattern");
    return Object(pattern.Get(), "GetOccurrence", {mail::VarDate(when)});
  }
  std::string UserFolder() { return hotsync::CoreFolder() + "\\DemoUser"; }
  // The Date Book's control as the configuration left it, edited for the next HotSync.
  template <typename Edit>
  void EditDateControl(Edit edit) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    ASSERT_NE(user.GetCtrl(1), nullptr);
    edit(*user.GetCtrl(1));
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }
  // The text of an item's property, by subject.
  std::string ItemText(const std::string& subject, const std::string& member) {
    std::string out;
    WithItem(subject, [&](IDispatch* item) { out = Text(item, member); });
    return out;
  }
  void AddAppointment(const char* subject, DATE start, DATE end) {
    {
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      ComPtr<IDispatch> item = Object(items.Get(), "Add", {mail::VarLong(mail::kAppointmentItem)});
      Put(item.Get(), "Subject", mail::VarText(subject));
      Put(item.Get(), "Start", mail::VarDate(start));
      Put(item.Get(), "End", mail::VarDate(end));
      Call(item.Get(), "Save");
    }
    mail::CloseStores();
  }
  // Takes every attachment off an item, as another program writing the store may leave a series:
  // its changed occurrences then live in the recurrence data alone.
  void DropAttachments(const std::string& entryId) {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    {
      ComPtr<IMAPISession> session;
      ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, session.Out()), S_OK);
      std::string id;
      ASSERT_TRUE(mail::BytesFromHex(entryId, &id));
      ULONG type = 0;
      ComPtr<IUnknown> object;
      ASSERT_EQ(session->OpenEntry(ULONG(id.size()), reinterpret_cast<const BYTE*>(id.data()), nullptr,
                                   MAPI_MODIFY, &type, object.Out()),
                S_OK);
      auto* message = static_cast<IMessage*>(object.Get());
      ComPtr<IMAPITable> table;
      LPSRowSet rows = nullptr;
      ASSERT_EQ(message->GetAttachmentTable(0, table.Out()), S_OK);
      ASSERT_EQ(table->QueryRows(100, 0, &rows), S_OK);
      ASSERT_GT(rows->cRows, 0u);
      for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue* num = PpropFindProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_ATTACH_NUM);
        ASSERT_NE(num, nullptr);
        EXPECT_EQ(message->DeleteAttach(ULONG(num->Value.l), 0, nullptr, 0), S_OK);
      }
      FreeProws(rows);
      table = {};
      EXPECT_EQ(message->SaveChanges(0), S_OK);
      object = {};
      session->Logoff(0, 0, 0);
    }
    MAPIUninitialize();
    mail::CloseStores();
  }
  // A HotSync that succeeds, then both sides read back; each named event must be on both.
  void SyncAndRead(std::initializer_list<const char*> names, std::map<std::string, HandheldEvent>* handheld,
                   std::map<std::string, Appointment>* desktop) {
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
    *handheld = HandheldEvents();
    *desktop = Appointments();
    for (const char* name : names) {
      ASSERT_TRUE(handheld->count(name)) << name;
      ASSERT_TRUE(desktop->count(name)) << name;
    }
  }
  // Under a conflict rule, "Team meeting" gets a new note on the handheld while `edit` changes its
  // desktop item; then a HotSync, and both sides read back.
  template <class Edit>
  void ChangeTeamMeetingOnBothSides(int32_t rule, const std::string& note, Edit edit,
                                    std::map<std::string, HandheldEvent>* handheld,
                                    std::map<std::string, Appointment>* desktop) {
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = rule; });
    EditHandheldEvent("Team meeting", [&](DatebookRecord& r) {
      r.note = note;
      r.hasNote = true;
    });
    WithItem("Team meeting", [&](IDispatch* item) {
      edit(item);
      Call(item, "Save");
    });
    SyncAndRead({"Team meeting"}, handheld, desktop);
  }
};

TEST_F(DateHotSyncTest, EventsCrossBothWaysAndAnIdleHotSyncChangesNothing) {
  DatebookRecord untimed;
  untimed.untimed = true;
  untimed.date = {2024, 6, 3};
  untimed.description = "Conference";
  AddHandheldEvent(untimed);
  DatebookRecord alarm;
  alarm.date = {2024, 6, 4};
  alarm.startHour = 15;
  alarm.endHour = 16;
  alarm.alarm = true;
  alarm.alarmAdvance = 2;
  alarm.alarmUnit = 1;
  alarm.description = "Flight";
  AddHandheldEvent(alarm);
  // The desktop's monthly series loses its June occurrence and moves July's to the 10th.
  WithItem("Book club", [&](IDispatch* series) {
    Call(Occurrence(series, MakeDate(2024, 6, 11, 14)).Get(), "Delete");
    ComPtr<IDispatch> moved = Occurrence(series, MakeDate(2024, 7, 9, 14));
    Put(moved.Get(), "Subject", mail::VarText("Book club special"));
    Put(moved.Get(), "Start", mail::VarDate(MakeDate(2024, 7, 10, 14)));
    Put(moved.Get(), "End", mail::VarDate(MakeDate(2024, 7, 10, 16)));
    Call(moved.Get(), "Save");
  });

  std::map<std::string, HandheldEvent> handheld;
  std::map<std::string, Appointment> desktop;
  SyncAndRead({"Team meeting", "Morning run", "Bank holiday", "Conference", "Flight", "Dentist", "Book club"},
              &handheld, &desktop);
  if (HasFatalFailure()) return;
  const std::string log = FileText(UserFolder() + "\\HotSync.Log");
  EXPECT_NE(log.find("Morlith Date Book conduit:"), std::string::npos) << log;
  const std::string trace = FileText(UserFolder() + "\\Quillmere\\DateBook\\Trace_Calmoth.TXT");
  EXPECT_EQ(trace.find("* Morlith Date Book Conduit Trace"), 0u) << trace.substr(0, 200);

  // Timed events at their wall-clock times, untimed ones as all-day events.
  EXPECT_EQ(When(desktop["Flight"].start), "2024-06-04 15:00");
  EXPECT_TRUE(desktop["Flight"].reminder);
  EXPECT_EQ(desktop["Flight"].reminderMinutes, 120);
  EXPECT_TRUE(desktop["Conference"].allDay);
  EXPECT_EQ(When(desktop["Conference"].start), "2024-06-03 00:00");
  EXPECT_EQ(desktop["Morning run"].type, 1);
  EXPECT_EQ(desktop["Morning run"].mask, 0x22);
  EXPECT_EQ(desktop["Morning run"].interval, 2);
  EXPECT_FALSE(HasOccurrence(desktop["Morning run"].entryId, MakeDate(2024, 5, 10, 7)));
  EXPECT_TRUE(HasOccurrence(desktop["Morning run"].entryId, MakeDate(2024, 5, 24, 7)));

  EXPECT_EQ(handheld["Dentist"].record.startHour, 14);
  EXPECT_EQ(handheld["Dentist"].record.date.day, 2);
  EXPECT_TRUE(handheld["Book club"].record.repeats);
  EXPECT_EQ(handheld["Book club"].record.repeatType, 3);
  EXPECT_EQ(handheld["Book club"].record.exceptions,
            (std::vector<uint16_t>{PackDate({2024, 6, 11}), PackDate({2024, 7, 9})}))
      << "the deleted and the changed occurrence are exceptions of the series";
  ASSERT_TRUE(handheld.count("Book club special")) << "the changed occurrence is an event of its own";
  EXPECT_EQ(handheld["Book club special"].record.date.day, 10);
  EXPECT_EQ(handheld["Book club special"].record.startHour, 14);
  EXPECT_FALSE(handheld["Book club special"].record.repeats);

  // A HotSync without changes changes neither side and leaves no handheld record dirty.
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::map<std::string, Appointment> again = Appointments();
  EXPECT_EQ(again.size(), desktop.size());
  for (const auto& [name, a] : again) EXPECT_EQ(a.modified, desktop[name].modified) << name;
  const std::map<std::string, HandheldEvent> handheldAgain = HandheldEvents();
  EXPECT_EQ(handheldAgain.size(), handheld.size());
  for (const auto& [name, e] : handheldAgain) EXPECT_FALSE(e.attributes & handheld::kAttrDirty) << name;
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

TEST_F(DateHotSyncTest, EditsOnBothSidesMergeAndDeletionsCross) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  // The handheld renames the weekly series and skips one more Friday; the desktop sets its alarm
  // and deletes another Monday. Each side deletes one other event.
  EditHandheldEvent("Morning run", [](DatebookRecord& r) {
    r.description = "Morning jog";
    r.exceptions.push_back(PackDate({2024, 5, 24}));
  });
  EditHandheldEvent(
      "Bank holiday", [](DatebookRecord&) {}, true);
  WithItem("Morning run", [&](IDispatch* series) {
    Put(series, "ReminderSet", mail::VarBool(true));
    Put(series, "ReminderMinutesBeforeStart", mail::VarLong(30));
    Call(series, "Save");
  });
  WithItem("Morning run",
           [&](IDispatch* series) { Call(Occurrence(series, MakeDate(2024, 6, 3, 7)).Get(), "Delete"); });
  WithItem("Dentist", [&](IDispatch* item) { Call(item, "Delete"); });

  ASSERT_EQ(HotSync(), 0) << summary_;
  std::map<std::string, HandheldEvent> handheld = HandheldEvents();
  std::map<std::string, Appointment> desktop = Appointments();
  for (const char* gone : {"Bank holiday", "Dentist", "Morning run"}) {
    EXPECT_FALSE(handheld.count(gone)) << gone;
    EXPECT_FALSE(desktop.count(gone)) << gone;
  }
  ASSERT_TRUE(handheld.count("Morning jog"));
  ASSERT_TRUE(desktop.count("Morning jog"));
  const DatebookRecord& jog = handheld["Morning jog"].record;
  std::vector<uint16_t> exceptions = jog.exceptions;
  std::sort(exceptions.begin(), exceptions.end());
  EXPECT_EQ(exceptions, (std::vector<uint16_t>{PackDate({2024, 5, 10}), PackDate({2024, 5, 20}),
                                               PackDate({2024, 5, 24}), PackDate({2024, 6, 3})}))
      << "the union of both sides' exceptions";
  EXPECT_TRUE(jog.alarm);
  EXPECT_EQ(jog.alarmAdvance, 30);
  EXPECT_EQ(jog.alarmUnit, 0);
  EXPECT_TRUE(desktop["Morning jog"].reminder);
  EXPECT_EQ(desktop["Morning jog"].reminderMinutes, 30);
  for (const DATE day : {MakeDate(2024, 5, 24, 7), MakeDate(2024, 6, 3, 7), MakeDate(2024, 5, 10, 7)})
    EXPECT_FALSE(HasOccurrence(desktop["Morning jog"].entryId, day)) << day;
  EXPECT_TRUE(HasOccurrence(desktop["Morning jog"].entryId, MakeDate(2024, 6, 7, 7)));
  for (const char* kept : {"Team meeting", "Book club"}) {
    EXPECT_TRUE(handheld.count(kept)) << kept;
    EXPECT_TRUE(desktop.count(kept)) << kept;
  }
}

// An event changed on the handheld and deleted on the desktop comes back to the desktop as a new
// item; that item is the handheld's event from then on: a later change on the desktop, alone or
// with one on the handheld, changes that event and makes no second one.
TEST_F(DateHotSyncTest, AnEventTheDesktopDeletedAndTheHandheldChangedStaysOneEvent) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const char* const kNames[] = {"Team meeting", "Morning run"};
  for (const char* name : kNames) {
    EditHandheldEvent(name, [](DatebookRecord& r) {
      r.note = "Hand note";
      r.hasNote = true;
    });
    WithItem(name, [&](IDispatch* item) { Call(item, "Delete"); });
  }
  std::map<std::string, HandheldEvent> handheld;
  std::map<std::string, Appointment> desktop;
  SyncAndRead({"Team meeting", "Morning run"}, &handheld, &desktop);
  if (HasFatalFailure()) return;
  for (const bool handToo : {false, true}) {
    SCOPED_TRACE(handToo);
    const std::string note = handToo ? "Both changed" : "Desk note";
    for (const char* name : kNames) {
      WithItem(name, [&](IDispatch* item) {
        Put(item, "Body", mail::VarText(note));
        Call(item, "Save");
      });
      if (handToo) EditHandheldEvent(name, [](DatebookRecord& r) { r.alarm = false; });
    }
    SyncAndRead({"Team meeting", "Morning run"}, &handheld, &desktop);
    if (HasFatalFailure()) return;
    for (const char* name : kNames) {
      EXPECT_EQ(handheld[name].record.note, note) << name;
      EXPECT_EQ(ItemText(name, "Body"), note) << name;
    }
  }
}

// A series the handheld moves to another hour while the desktop deletes one of its occurrences:
// the move brings the handheld's exceptions (none), and the store's series, written afresh, keeps
// that occurrence too; neither the next HotSync nor a Re-Synchronize takes it away again.
TEST_F(DateHotSyncTest, ASeriesMovedOnTheHandheldKeepsItsExceptionsOnBothSides) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  EditHandheldEvent("Book club", [](DatebookRecord& r) {
    r.startHour = 20;
    r.endHour = 21;
  });
  WithItem("Book club",
           [&](IDispatch* series) { Call(Occurrence(series, MakeDate(2024, 6, 11, 19)).Get(), "Delete"); });
  for (const int32_t method : {kSyncSynchronize, kSyncSynchronize, kSyncResyncOnce}) {
    SCOPED_TRACE(method);
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_syncMethod = method; });
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead({"Book club"}, &handheld, &desktop);
    if (HasFatalFailure()) return;
    EXPECT_EQ(handheld["Book club"].record.startHour, 20);
    EXPECT_TRUE(handheld["Book club"].record.exceptions.empty());
    EXPECT_EQ(desktop["Book club"].start.wHour, 20);
    EXPECT_TRUE(HasOccurrence(desktop["Book club"].entryId, MakeDate(2024, 6, 11, 20)));
  }
}

// A yearly series that began before the handheld's first year: the handheld shows it from its
// first occurrence in 1970, every year, and the store keeps its own start through every HotSync.
TEST_F(DateHotSyncTest, ASeriesFromBefore1970KeepsItsStartInTheStore) {
  {
    ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
    ComPtr<IDispatch> item = Object(items.Get(), "Add", {mail::VarLong(mail::kAppointmentItem)});
    Put(item.Get(), "Subject", mail::VarText("Birthday"));
    Put(item.Get(), "Start", mail::VarDate(MakeDate(1965, 4, 12, 9)));
    Put(item.Get(), "End", mail::VarDate(MakeDate(1965, 4, 12, 10)));
    ComPtr<IDispatch> pattern = Object(item.Get(), "GetRecurrencePattern");
    Put(pattern.Get(), "RecurrenceType", mail::VarLong(5));
    Put(pattern.Get(), "MonthOfYear", mail::VarLong(4));
    Put(pattern.Get(), "DayOfMonth", mail::VarLong(12));
    Call(item.Get(), "Save");
  }
  mail::CloseStores();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead({"Birthday"}, &handheld, &desktop);
    if (HasFatalFailure()) return;
    const DatebookRecord& birthday = handheld["Birthday"].record;
    EXPECT_EQ(birthday.date.year * 10000 + birthday.date.month * 100 + birthday.date.day, 19700412);
    EXPECT_EQ(birthday.startHour, 9);
    EXPECT_TRUE(birthday.repeats);
    EXPECT_EQ(birthday.repeatType, 5);
    EXPECT_EQ(birthday.repeatFrequency, 1) << "every year";
    EXPECT_EQ(When(desktop["Birthday"].start), "1965-04-12 09:00");
    EXPECT_TRUE(desktop["Birthday"].recurring);
    EXPECT_TRUE(HasOccurrence(desktop["Birthday"].entryId, MakeDate(1971, 4, 12, 9)));
  }
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// Events of every kind in a pinned zone: their wall-clock times survive the trip both ways, the
// evening before the daylight change included.
class DateZoneHotSyncTest : public DateHotSyncTest {
 protected:
  void RunIn(const TIME_ZONE_INFORMATION& zone, int dstMonth, int dstEve) {
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
    DatebookRecord late;
    late.date = {2024, dstMonth, dstEve};
    late.startHour = 22;
    late.startMinute = 30;
    late.endHour = 23;
    late.endMinute = 30;
    late.description = "Late show";
    AddHandheldEvent(late);
    AddHandheldEvent(Timed("Secret lunch", {2024, 8, 20}, 12, 13),
                     handheld::kAttrDirty | handheld::kAttrPrivate);
    DatebookRecord trip;
    trip.untimed = true;
    trip.date = {2024, 9, 9};
    trip.repeats = true;
    trip.repeatType = 1;
    trip.repeatEnd = PackDate({2024, 9, 11});
    trip.description = "Trip";
    AddHandheldEvent(trip);

    auto add = [&](const char* subject, DATE start, DATE end, bool allDay, const char* pattern = nullptr) {
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      ComPtr<IDispatch> item = Object(items.Get(), "Add", {mail::VarLong(mail::kAppointmentItem)});
      Put(item.Get(), "Subject", mail::VarText(subject));
      Put(item.Get(), "Start", mail::VarDate(start));
      Put(item.Get(), "End", mail::VarDate(end));
      if (allDay) Put(item.Get(), "AllDayEvent", mail::VarBool(true));
      if (pattern) {
        ComPtr<IDispatch> p = Object(item.Get(), "GetRecurrencePattern");
        Put(p.Get(), "RecurrenceType", mail::VarLong(5));
        Put(p.Get(), "MonthOfYear", mail::VarLong(4));
        Put(p.Get(), "DayOfMonth", mail::VarLong(12));
      }
      Call(item.Get(), "Save");
      items = {};
      item = {};
      mail::CloseStores();
    };
    add("Anniversary", MakeDate(1985, 4, 12, 9), MakeDate(1985, 4, 12, 10), false, "yearly");
    add("Holiday", MakeDate(2024, 8, 15), MakeDate(2024, 8, 16), true);
    add("Night train", MakeDate(2024, dstMonth, dstEve, 22, 30), MakeDate(2024, dstMonth, dstEve, 23, 0),
        false);
    add("Workshop", MakeDate(2024, 9, 1, 10), MakeDate(2024, 9, 2, 11), false);

    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead({"Late show", "Secret lunch", "Trip", "Anniversary", "Holiday", "Night train", "Workshop"},
                &handheld, &desktop);
    if (HasFatalFailure()) return;
    // Handheld events in the store.
    EXPECT_EQ(When(desktop["Late show"].start), FormatText("2024-%02d-%02d 22:30", dstMonth, dstEve));
    EXPECT_EQ(When(desktop["Late show"].end), FormatText("2024-%02d-%02d 23:30", dstMonth, dstEve));
    EXPECT_TRUE(desktop["Trip"].allDay);
    EXPECT_EQ(When(desktop["Trip"].start), "2024-09-09 00:00");
    EXPECT_EQ(When(desktop["Trip"].end), "2024-09-12 00:00") << "three untimed days";
    // Desktop appointments on the handheld.
    const DatebookRecord& night = handheld["Night train"].record;
    EXPECT_EQ(night.date.month * 100 + night.date.day, dstMonth * 100 + dstEve);
    EXPECT_EQ(night.startHour * 100 + night.startMinute, 2230);
    const DatebookRecord& holiday = handheld["Holiday"].record;
    EXPECT_TRUE(holiday.untimed);
    EXPECT_EQ(holiday.date.day, 15);
    const DatebookRecord& workshop = handheld["Workshop"].record;
    EXPECT_EQ(workshop.date.day, 1);
    EXPECT_EQ(workshop.endHour * 100 + workshop.endMinute, 2359) << "ends with its first day";
    EXPECT_EQ(When(desktop["Workshop"].end), "2024-09-02 11:00") << "the store keeps its end";

    // Nothing changes in an idle HotSync.
    ASSERT_EQ(HotSync(), 0) << summary_;
    const std::map<std::string, Appointment> again = Appointments();
    EXPECT_EQ(again.size(), desktop.size());
    for (const auto& [name, a] : again) EXPECT_EQ(When(a.start), When(desktop[name].start)) << name;
    EXPECT_EQ(HandheldEvents().size(), handheld.size());

    const std::string log = FileText(UserFolder() + "\\HotSync.Log");
    size_t banners = 0;
    for (size_t at = log.find("Morlith Date Book conduit:"); at != std::string::npos;
         at = log.find("Morlith Date Book conduit:", at + 1))
      ++banners;
    EXPECT_EQ(banners, 2u) << "the banner once in each HotSync's log";
    EXPECT_EQ(log.find("QMR Date Book - FAIL"), std::string::npos) << log;
    const std::string trace = FileText(UserFolder() + "\\Quillmere\\DateBook\\Trace_Calmoth.TXT");
    EXPECT_NE(trace.find("TIME_ZONE_INFORMATION"), std::string::npos);
    EXPECT_NE(trace.find("Trace File Closed"), std::string::npos);
    const std::string keys = FileText(UserFolder() + "\\Quillmere\\DateBook\\Ps_Outlook_Date_Keys.PKD");
    EXPECT_FALSE(keys.empty());
  }
};

TEST_F(DateZoneHotSyncTest, NorthernZoneWithDaylightTime) { RunIn(testzones::Eastern(), 3, 9); }

TEST_F(DateZoneHotSyncTest, SouthernZoneWithDaylightTime) { RunIn(testzones::Sydney(), 10, 5); }

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

class DateOverwriteHotSyncTest : public DateHotSyncTest {
 protected:
  // The Date Book's sync method for the next HotSync (the control file the configuration left).
  void SetMethod(int32_t method) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    ASSERT_NE(user.GetCtrl(1), nullptr);
    user.GetCtrl(1)->m_syncMethod = method;
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }
};

TEST_F(DateOverwriteHotSyncTest, EachSideOverwritesTheOther) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  // The desktop overwrites the handheld: an event only the handheld holds goes.
  DatebookRecord extra;
  extra.date = {2024, 7, 1};
  extra.startHour = 8;
  extra.endHour = 9;
  extra.description = "Handheld only";
  AddHandheldEvent(extra);
  SetMethod(kSyncDesktopToHandheld);
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::map<std::string, HandheldEvent> handheld = HandheldEvents();
  std::map<std::string, Appointment> desktop = Appointments();
  EXPECT_FALSE(handheld.count("Handheld only"));
  EXPECT_FALSE(desktop.count("Handheld only"));
  EXPECT_EQ(handheld.size(), desktop.size());
  for (const auto& [name, a] : desktop) EXPECT_TRUE(handheld.count(name)) << name;

  // The handheld overwrites the desktop: what the desktop deleted comes back, what only the
  // desktop holds goes.
  WithItem("Dentist", [&](IDispatch* item) { Call(item, "Delete"); });
  WithItem("Book club", [&](IDispatch* item) {
    Put(item, "Subject", mail::VarText("Desktop only"));
    Call(item, "Save");
  });
  EditHandheldEvent("Team meeting", [](DatebookRecord& r) {
    r.startHour = 11;
    r.endHour = 12;
  });
  SetMethod(kSyncHandheldToDesktop);
  // TZ of the HotSync process is set aside: the results are those of the machine's zone.
  setenv("TZ", "JST-9", 1);
  ASSERT_EQ(HotSync(), 0) << summary_;
  unsetenv("TZ");
  handheld = HandheldEvents();
  desktop = Appointments();
  EXPECT_TRUE(desktop.count("Dentist")) << "the handheld's copy comes back";
  EXPECT_FALSE(desktop.count("Desktop only"));
  EXPECT_TRUE(desktop.count("Book club"));
  ASSERT_TRUE(desktop.count("Team meeting"));
  EXPECT_EQ(When(desktop["Team meeting"].start), "2024-05-01 11:00");
  for (const auto& [name, e] : handheld) EXPECT_TRUE(desktop.count(name)) << name;
}

// The handheld overwrites the desktop: occurrences the desktop deleted come back, whether the
// handheld's series has deleted occurrences of its own or none, and the series keeps the ones the
// handheld deleted; the next HotSync leaves them so.
TEST_F(DateOverwriteHotSyncTest, OccurrencesTheDesktopDeletedComeBackWhenTheHandheldOverwrites) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  WithItem("Morning run",
           [&](IDispatch* series) { Call(Occurrence(series, MakeDate(2024, 6, 3, 7)).Get(), "Delete"); });
  WithItem("Book club",
           [&](IDispatch* series) { Call(Occurrence(series, MakeDate(2024, 6, 11, 19)).Get(), "Delete"); });
  WithItem("Book club", [&](IDispatch* series) {
    Put(series, "Body", mail::VarText("Desk note"));
    Call(series, "Save");
  });
  SetMethod(kSyncHandheldToDesktop);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(HotSync(), 0) << summary_;
    std::map<std::string, Appointment> desktop = Appointments();
    ASSERT_TRUE(desktop.count("Morning run") && desktop.count("Book club"));
    EXPECT_TRUE(HasOccurrence(desktop["Morning run"].entryId, MakeDate(2024, 6, 3, 7)));
    EXPECT_FALSE(HasOccurrence(desktop["Morning run"].entryId, MakeDate(2024, 5, 10, 7)));
    EXPECT_FALSE(HasOccurrence(desktop["Morning run"].entryId, MakeDate(2024, 5, 20, 7)));
    EXPECT_TRUE(HasOccurrence(desktop["Book club"].entryId, MakeDate(2024, 6, 11, 19)));
    EXPECT_EQ(ItemText("Book club", "Body"), "");
  }
}

// After the desktop overwrote the handheld, an event the handheld then deletes goes on both
// sides though the desktop only switched its alarm off: the overwrite gave the handheld a new
// record, whose id the desktop's item shows as added at the next HotSync, and that is the
// conduit's bookkeeping, not a change of the event.
TEST_F(DateOverwriteHotSyncTest, AnAlarmSwitchedOffAfterAnOverwriteLetsAHandheldDeletionStand) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  WithItem("Dentist", [&](IDispatch* item) {
    Put(item, "ReminderSet", mail::VarBool(true));
    Put(item, "ReminderMinutesBeforeStart", mail::VarLong(15));
    Call(item, "Save");
  });
  SetMethod(kSyncDesktopToHandheld);
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_TRUE(HandheldEvents()["Dentist"].record.alarm);
  SetMethod(kSyncSynchronize);
  WithItem("Dentist", [&](IDispatch* item) {
    Put(item, "ReminderSet", mail::VarBool(false));
    Call(item, "Save");
  });
  EditHandheldEvent(
      "Dentist", [](DatebookRecord&) {}, true);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_FALSE(HandheldEvents().count("Dentist"));
    EXPECT_FALSE(Appointments().count("Dentist"));
  }
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// Appointments the handheld cannot hold (before 1970, after 2031) stay in the store as they are and
// off the handheld; the HotSync that meets them first names each in the log, by subject and date.
TEST_F(DateHotSyncTest, AppointmentsOutsideTheHandheldsDatesStayOnTheDesktop) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    const char* subject;
    int year, month, day;
  } kCases[] = {{"Coronation", 1950, 3, 1},
                {"Old friends", 1960, 5, 5},
                {"Last night of the sixties", 1969, 12, 31},
                {"Far meeting", 2032, 1, 2},
                {"Launch", 2040, 7, 7}};
  for (const auto& c : kCases)
    AddAppointment(c.subject, MakeDate(c.year, c.month, c.day, 10), MakeDate(c.year, c.month, c.day, 11));
  // A daily series of ten days in 1960 with one day skipped and one moved: it keeps them.
  AddAppointment("Evening class", MakeDate(1960, 3, 1, 18), MakeDate(1960, 3, 1, 19));
  WithItem("Evening class", [&](IDispatch* item) {
    ComPtr<IDispatch> pattern = Object(item, "GetRecurrencePattern");
    Put(pattern.Get(), "RecurrenceType", mail::VarLong(0));
    Put(pattern.Get(), "PatternEndDate", mail::VarDate(MakeDate(1960, 3, 10)));
    Call(item, "Save");
  });
  WithItem("Evening class", [&](IDispatch* series) {
    Call(Occurrence(series, MakeDate(1960, 3, 3, 18)).Get(), "Delete");
    ComPtr<IDispatch> moved = Occurrence(series, MakeDate(1960, 3, 5, 18));
    Put(moved.Get(), "Start", mail::VarDate(MakeDate(1960, 3, 5, 20)));
    Put(moved.Get(), "End", mail::VarDate(MakeDate(1960, 3, 5, 21)));
    Call(moved.Get(), "Save");
  });
  const std::map<std::string, Appointment> before = Appointments();
  ASSERT_TRUE(before.count("Evening class"));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
    const std::map<std::string, Appointment> desktop = Appointments();
    const std::map<std::string, HandheldEvent> handheld = HandheldEvents();
    EXPECT_EQ(desktop.size(), before.size());
    for (const auto& c : kCases) {
      ASSERT_TRUE(desktop.count(c.subject)) << c.subject;
      const Appointment& a = desktop.at(c.subject);
      EXPECT_EQ(When(a.start), When(before.at(c.subject).start)) << c.subject;
      EXPECT_FALSE(a.recurring) << c.subject;
      EXPECT_EQ(a.modified, before.at(c.subject).modified) << c.subject << " untouched";
      EXPECT_FALSE(handheld.count(c.subject)) << c.subject;
    }
    ASSERT_TRUE(desktop.count("Evening class"));
    EXPECT_TRUE(desktop.at("Evening class").recurring);
    EXPECT_EQ(desktop.at("Evening class").modified, before.at("Evening class").modified) << "untouched";
    EXPECT_FALSE(handheld.count("Evening class"));
    EXPECT_FALSE(HasOccurrence(desktop.at("Evening class").entryId, MakeDate(1960, 3, 3, 18)));
  }
  const std::string log = FileText(UserFolder() + "\\HotSync.Log");
  const std::string trace = FileText(UserFolder() + "\\Quillmere\\DateBook\\Trace_Calmoth.TXT");
  for (const auto& c : kCases) {
    const std::string line = FormatText("       %s, %02d/%02d/%04d", c.subject, c.month, c.day, c.year);
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "named once: " << line;
    for (size_t t = trace.find(c.subject); t != std::string::npos; t = trace.find(c.subject, t + 1)) {
      const std::string traced = trace.substr(t, trace.find('\n', t) - t);
      EXPECT_EQ(traced.find("Rpt"), std::string::npos) << "a single appointment: " << traced;
    }
  }
}

// A changed occurrence whose exception has no attachment (another program wrote the series, or the
// attachment was lost) reaches the handheld from what the series' recurrence data holds for it:
// its new day, times and subject.
TEST_F(DateHotSyncTest, AChangedOccurrenceWithoutItsAttachmentKeepsItsTimesAndSubject) {
  std::string seriesId;
  WithItem("Book club", [&](IDispatch* series) {
    seriesId = Text(series, "EntryID");
    ComPtr<IDispatch> moved = Occurrence(series, MakeDate(2024, 7, 9, 14));
    Put(moved.Get(), "Subject", mail::VarText("Book club special"));
    Put(moved.Get(), "Start", mail::VarDate(MakeDate(2024, 7, 10, 15)));
    Put(moved.Get(), "End", mail::VarDate(MakeDate(2024, 7, 10, 17)));
    Call(moved.Get(), "Save");
  });
  DropAttachments(seriesId);
  if (HasFatalFailure()) return;

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead({"Book club", "Team meeting"}, &handheld, &desktop);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(handheld.count("Book club special"));
    const DatebookRecord& special = handheld["Book club special"].record;
    EXPECT_EQ(special.date.year * 10000 + special.date.month * 100 + special.date.day, 20240710);
    EXPECT_EQ(special.startHour * 100 + special.startMinute, 1500);
    EXPECT_EQ(special.endHour * 100 + special.endMinute, 1700);
    EXPECT_FALSE(special.repeats);
    EXPECT_EQ(handheld["Book club"].record.exceptions, (std::vector<uint16_t>{PackDate({2024, 7, 9})}));
    for (const auto& [name, e] : handheld) {
      EXPECT_FALSE(name.empty()) << "a blank event";
      EXPECT_NE(e.record.date.year, 2031) << name;
    }
    // The store keeps the occurrence in its series and gains no appointment of its own.
    std::set<std::string> subjects;
    for (const auto& [subject, a] : desktop) {
      subjects.insert(subject);
      EXPECT_NE(a.start.wYear, 2031) << subject;
    }
    EXPECT_EQ(subjects,
              (std::set<std::string>{"Bank holiday", "Book club", "Dentist", "Morning run", "Team meeting"}));
  }
}

// A yearly event that repeats every few years keeps its interval in the store, and again on the
// handheld after the store's copy was edited; the same for one on a week day of a month.
TEST_F(DateHotSyncTest, AYearlyEventEveryFewYearsKeepsItsInterval) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    const char* name;
    int type, frequency, repeatOn;  // the handheld's repeat
    int desktopType;
    DATE occurs, skipped;
  } kCases[] = {
      {"Census", 5, 2, 0, 5, MakeDate(2026, 3, 10, 9), MakeDate(2025, 3, 10, 9)},
      // The second Sunday of March every 24 months: every two years.
      {"Regatta", 3, 24, 7, 6, MakeDate(2026, 3, 8, 9), MakeDate(2025, 3, 9, 9)},
  };
  for (const auto& c : kCases) {
    DatebookRecord r;
    r.date = {2024, 3, 10};
    r.startHour = 9;
    r.endHour = 10;
    r.repeats = true;
    r.repeatType = c.type;
    r.repeatFrequency = c.frequency;
    r.repeatOn = c.repeatOn;
    r.description = c.name;
    AddHandheldEvent(r);
  }
  std::map<std::string, HandheldEvent> handheld;
  std::map<std::string, Appointment> desktop;
  SyncAndRead({"Census", "Regatta"}, &handheld, &desktop);
  if (HasFatalFailure()) return;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktop[c.name].type, c.desktopType);
    EXPECT_EQ(desktop[c.name].interval, 2) << "every two years";
    EXPECT_TRUE(HasOccurrence(desktop[c.name].entryId, c.occurs));
    EXPECT_FALSE(HasOccurrence(desktop[c.name].entryId, c.skipped));
    WithItem(c.name, [&](IDispatch* item) {
      Put(item, "Body", mail::VarText("Edited on the desktop"));
      Call(item, "Save");
    });
  }
  SyncAndRead({"Census", "Regatta"}, &handheld, &desktop);
  if (HasFatalFailure()) return;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const DatebookRecord& r = handheld[c.name].record;
    EXPECT_EQ(r.note, "Edited on the desktop");
    EXPECT_TRUE(r.repeats);
    EXPECT_EQ(r.repeatType, c.type);
    EXPECT_EQ(r.repeatFrequency, c.frequency);
    EXPECT_EQ(desktop[c.name].interval, 2);
  }
}

// A repeating event changed in the same field on both sides is a conflict: both versions are kept on
// both sides in the same HotSync, each with the series' exceptions, and the next HotSync changes
// nothing. One series has its description changed on both sides, the other its alarm.
TEST_F(DateHotSyncTest, RepeatingEventsChangedAlikeOnBothSidesKeepBothVersions) {
  WithItem("Book club",
           [&](IDispatch* series) { Call(Occurrence(series, MakeDate(2024, 6, 11, 14)).Get(), "Delete"); });
  ASSERT_EQ(HotSync(), 0) << summary_;
  EditHandheldEvent("Morning run", [](DatebookRecord& r) { r.description = "Hand run"; });
  EditHandheldEvent("Book club", [](DatebookRecord& r) {
    r.alarm = true;
    r.alarmAdvance = 10;
    r.alarmUnit = 0;
  });
  WithItem("Morning run", [&](IDispatch* item) {
    Put(item, "Subject", mail::VarText("Desk run"));
    Call(item, "Save");
  });
  WithItem("Book club", [&](IDispatch* item) {
    Put(item, "ReminderSet", mail::VarBool(true));
    Put(item, "ReminderMinutesBeforeStart", mail::VarLong(30));
    Call(item, "Save");
  });
  const std::multiset<std::string> kVersions = {"Desk run/0", "Hand run/0", "Book club/10", "Book club/30"};
  // A day each copy of a series skips, and one it keeps.
  const std::map<std::string, std::pair<DATE, DATE>> kDays = {
      {"Desk run", {MakeDate(2024, 5, 10, 7), MakeDate(2024, 5, 24, 7)}},
      {"Hand run", {MakeDate(2024, 5, 10, 7), MakeDate(2024, 5, 24, 7)}},
      {"Book club", {MakeDate(2024, 6, 11, 14), MakeDate(2024, 7, 9, 14)}}};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(summary_.find("failed"), std::string::npos) << summary_;
    std::multiset<std::string> handheld, desktop;
    for (const HandheldEvent& e : HandheldEventList()) {
      if (!e.record.repeats) continue;
      handheld.insert(e.record.description + "/" +
                      std::to_string(e.record.alarm ? e.record.alarmAdvance : 0));
      EXPECT_EQ(e.record.exceptions.size(), e.record.repeatType == 2 ? 2u : 1u) << e.record.description;
    }
    std::vector<std::pair<std::string, std::string>> series;
    for (const auto& [subject, a] : AppointmentList()) {
      if (!a.recurring) continue;
      desktop.insert(subject + "/" + std::to_string(a.reminder ? a.reminderMinutes : 0));
      series.emplace_back(subject, a.entryId);
    }
    EXPECT_EQ(handheld, kVersions);
    EXPECT_EQ(desktop, kVersions);
    for (const auto& [subject, id] : series) {
      ASSERT_TRUE(kDays.count(subject)) << subject;
      EXPECT_FALSE(HasOccurrence(id, kDays.at(subject).first))
          << subject << ": the exception goes with each copy";
      EXPECT_TRUE(HasOccurrence(id, kDays.at(subject).second)) << subject;
    }
  }
  const std::string log = FileText(UserFolder() + "\\HotSync.Log");
  EXPECT_NE(log.find("Both versions are kept"), std::string::npos) << log;
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// Repeating events added alike on both sides are one event: each side holds it once, and the next
// HotSync changes nothing, whether they come before the first HotSync or before a later one (where
// the handheld's "no end" and the desktop's meet in the pass over the handheld's changes). A plain
// twin pairs the same way.
TEST_F(DateHotSyncTest, RepeatingEventsAddedAlikeOnBothSidesPair) {
  const struct {
    const char* name;
    bool untimed;
    int startHour, endHour;
    int type, frequency, repeatOn;  // the handheld's repeat (type 0: none)
    uint16_t end;
    int desktopType, mask, interval, dayOfMonth, monthOfYear;
  } kCases[] = {
      {"Weekly twin", false, 9, 10, 2, 1, 0x04, handheld::kNoDate, 1, 0x04, 1, 0, 0},
      {"Yearly twin", false, 9, 11, 5, 1, 0, handheld::kNoDate, 5, 0, 1, 5, 6},
      {"Monthly twin Caf\xE9", false, 8, 11, 4, 1, 0, handheld::kNoDate, 2, 0, 1, 5, 0},
      {"Daily untimed twin", true, 0, 0, 1, 2, 0, PackDate({2024, 6, 15}), 0, 0, 2, 0, 0},
      {"Plain twin", false, 13, 14, 0, 0, 0, handheld::kNoDate, -1, 0, 0, 0, 0},
  };
  for (const std::string when : {"", " later"}) {
    SCOPED_TRACE(when);
    for (const auto& c : kCases) {
      const std::string name = c.name + when;
      DatebookRecord r;
      r.date = {2024, 6, 5};
      r.untimed = c.untimed;
      r.startHour = c.startHour;
      r.endHour = c.endHour;
      r.repeats = c.type != 0;
      r.repeatType = c.type;
      r.repeatFrequency = c.frequency;
      r.repeatOn = c.repeatOn;
      r.repeatEnd = c.end;
      r.note = "same on both";
      r.hasNote = true;
      r.description = name;
      AddHandheldEvent(r);
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      ComPtr<IDispatch> item = Object(items.Get(), "Add", {mail::VarLong(mail::kAppointmentItem)});
      Put(item.Get(), "Subject", mail::VarText(name));
      Put(item.Get(), "Body", mail::VarText("same on both"));
      if (c.untimed) {
        Put(item.Get(), "Start", mail::VarDate(MakeDate(2024, 6, 5)));
        Put(item.Get(), "End", mail::VarDate(MakeDate(2024, 6, 6)));
        Put(item.Get(), "AllDayEvent", mail::VarBool(true));
      } else {
        Put(item.Get(), "Start", mail::VarDate(MakeDate(2024, 6, 5, c.startHour)));
        Put(item.Get(), "End", mail::VarDate(MakeDate(2024, 6, 5, c.endHour)));
      }
      if (c.desktopType >= 0) {
        ComPtr<IDispatch> pattern = Object(item.Get(), "GetRecurrencePattern");
        Put(pattern.Get(), "RecurrenceType", mail::VarLong(c.desktopType));
        if (c.mask) Put(pattern.Get(), "DayOfWeekMask", mail::VarLong(c.mask));
        if (c.interval) Put(pattern.Get(), "Interval", mail::VarLong(c.interval));
        if (c.dayOfMonth) Put(pattern.Get(), "DayOfMonth", mail::VarLong(c.dayOfMonth));
        if (c.monthOfYear) Put(pattern.Get(), "MonthOfYear", mail::VarLong(c.monthOfYear));
        if (c.end != handheld::kNoDate)
          Put(pattern.Get(), "PatternEndDate", mail::VarDate(MakeDate(2024, 6, 15)));
        else
          Put(pattern.Get(), "NoEndDate", mail::VarBool(true));
      }
      Call(item.Get(), "Save");
      mail::CloseStores();
    }
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      ASSERT_EQ(HotSync(), 0) << summary_;
      std::multiset<std::string> handheld, desktop;
      for (const HandheldEvent& e : HandheldEventList()) handheld.insert(e.record.description);
      for (const auto& [subject, a] : AppointmentList()) desktop.insert(subject);
      for (const auto& c : kCases) {
        EXPECT_EQ(handheld.count(c.name + when), 1u) << c.name << when;
        EXPECT_EQ(desktop.count(c.name + when), 1u) << c.name << when;
      }
    }
  }
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// A repeat changed only on the handheld while the desktop changed the note: each side's change
// reaches the other, under every conflict rule, and the event stays one event.
TEST_F(DateHotSyncTest, ARepeatChangedOnOneSideMergesWithAnotherFieldChangedOnTheOther) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    int32_t rule;
    int type, frequency, repeatOn;  // the handheld's new repeat
    int desktopType, interval;
  } kCases[] = {
      {kConflictUseDesktop, 2, 1, 0x04, 1, 1},   // weekly on Tuesdays
      {kConflictAddBoth, 1, 3, 0, 0, 3},         // every third day
      {kConflictUseHandheld, 2, 2, 0x0C, 1, 2},  // every other Tuesday and Wednesday
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    const std::string note = "Desk note " + std::to_string(++round);
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = c.rule; });
    EditHandheldEvent("Book club", [&](DatebookRecord& r) {
      r.repeats = true;
      r.repeatType = c.type;
      r.repeatFrequency = c.frequency;
      r.repeatOn = c.repeatOn;
    });
    WithItem("Book club", [&](IDispatch* item) {
      Put(item, "Body", mail::VarText(note));
      Call(item, "Save");
    });
    ASSERT_EQ(HotSync(), 0) << summary_;
    std::vector<DatebookRecord> handheld;
    for (const HandheldEvent& e : HandheldEventList())
      if (e.record.description == "Book club") handheld.push_back(e.record);
    std::vector<Appointment> desktop;
    for (const auto& [subject, a] : AppointmentList())
      if (subject == "Book club") desktop.push_back(a);
    ASSERT_EQ(handheld.size(), 1u);
    ASSERT_EQ(desktop.size(), 1u);
    EXPECT_EQ(handheld[0].repeatType, c.type) << "the handheld keeps its repeat";
    EXPECT_EQ(handheld[0].repeatFrequency, c.frequency);
    EXPECT_EQ(handheld[0].note, note) << "and takes the desktop's note";
    EXPECT_EQ(desktop[0].type, c.desktopType) << "the desktop takes the handheld's repeat";
    EXPECT_EQ(desktop[0].interval, c.interval);
    EXPECT_EQ(ItemText("Book club", "Body"), note);
  }
}

// A series whose note the handheld changes while the desktop deletes one of its occurrences, the
// first exception either side has: the merge keeps both changes on both sides, under every
// conflict rule (the two sides changed different things), and the next HotSync changes nothing.
TEST_F(DateHotSyncTest, AnOccurrenceTheDesktopDeletesMergesWithAHandheldChange) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    int32_t rule;
    int month;  // the month whose second Tuesday the desktop deletes
  } kCases[] = {{kConflictAddBoth, 6}, {kConflictUseDesktop, 7}, {kConflictUseHandheld, 8}};
  std::vector<uint16_t> gone;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    const std::string note = "Hand note " + std::to_string(c.month);
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = c.rule; });
    EditHandheldEvent("Book club", [&](DatebookRecord& r) {
      r.note = note;
      r.hasNote = true;
    });
    const int day = c.month == 6 ? 11 : c.month == 7 ? 9 : 13;
    WithItem("Book club", [&](IDispatch* series) {
      Call(Occurrence(series, MakeDate(2024, c.month, day, 19)).Get(), "Delete");
    });
    gone.push_back(PackDate({2024, c.month, day}));
    for (int sync = 0; sync < 2; ++sync) {
      std::map<std::string, HandheldEvent> handheld;
      std::map<std::string, Appointment> desktop;
      SyncAndRead({"Book club"}, &handheld, &desktop);
      if (HasFatalFailure()) return;
      std::vector<uint16_t> exceptions = handheld["Book club"].record.exceptions;
      std::sort(exceptions.begin(), exceptions.end());
      EXPECT_EQ(exceptions, gone) << "the desktop's deleted occurrences are exceptions on the handheld";
      EXPECT_EQ(handheld["Book club"].record.note, note);
      EXPECT_EQ(ItemText("Book club", "Body"), note) << "the desktop takes the handheld's note";
      EXPECT_FALSE(HasOccurrence(desktop["Book club"].entryId, MakeDate(2024, c.month, day, 19)));
    }
  }
}

// The client sets a series up afresh when its pattern changes, without the old pattern's
// exceptions. Those must not come back from the record files of earlier HotSyncs: not as days the
// store's new series leaves out (also one that is an occurrence of the new pattern), and not on
// the handheld, neither at once nor when the desktop later changes another field of the series.
TEST_F(DateHotSyncTest, ASeriesGivenANewPatternOnTheDesktopLeavesTheOldExceptionsBehind) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const DATE deleted = MakeDate(2024, 6, 11, 19);  // the second Tuesday of June
  const struct {
    const char* name;
    std::vector<std::pair<const char*, int32_t>> pattern;
    int handheldType;
    bool fullUnload;  // the store's every item is read, not only the changed ones
  } kCases[] = {
      {"yearly", {{"RecurrenceType", 5}, {"MonthOfYear", 5}, {"DayOfMonth", 14}}, 5, false},
      {"every Tuesday", {{"RecurrenceType", 1}, {"DayOfWeekMask", 4}, {"Interval", 1}}, 2, false},
      {"every Tuesday, full unload", {{"RecurrenceType", 1}, {"DayOfWeekMask", 4}, {"Interval", 1}}, 2, true},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The monthly series with one occurrence deleted on the desktop, on both sides.
    WithItem("Book club", [&](IDispatch* item) {
      ComPtr<IDispatch> pattern = Object(item, "GetRecurrencePattern");
      Put(pattern.Get(), "RecurrenceType", mail::VarLong(3));
      Put(pattern.Get(), "DayOfWeekMask", mail::VarLong(4));
      Put(pattern.Get(), "Instance", mail::VarLong(2));
      Call(item, "Save");
    });
    WithItem("Book club", [&](IDispatch* series) { Call(Occurrence(series, deleted).Get(), "Delete"); });
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead({"Book club"}, &handheld, &desktop);
    if (HasFatalFailure()) return;
    ASSERT_EQ(handheld["Book club"].record.exceptions, std::vector<uint16_t>{PackDate({2024, 6, 11})});

    // The new pattern, and an appointment added in the same HotSync, which the unload brings after
    // the series.
    ++round;
    WithItem("Book club", [&](IDispatch* item) {
      ComPtr<IDispatch> pattern = Object(item, "GetRecurrencePattern");
      for (const auto& [member, value] : c.pattern) Put(pattern.Get(), member, mail::VarLong(value));
      Call(item, "Save");
    });
    AddAppointment(("Lunch " + std::to_string(round)).c_str(), MakeDate(2024, 7, round, 12),
                   MakeDate(2024, 7, round, 13));
    if (c.fullUnload) EditDateControl([](CPsCtrl& ctrl) { ctrl.m_oneTimeFlags |= 1; });
    for (const char* step : {"the new pattern", "a new note"}) {
      SCOPED_TRACE(step);
      if (std::string(step) == "a new note") {
        WithItem("Book club", [&](IDispatch* item) {
          Put(item, "Body", mail::VarText("Note " + std::to_string(round)));
          Call(item, "Save");
        });
      }
      SyncAndRead({"Book club"}, &handheld, &desktop);
      if (HasFatalFailure()) return;
      EXPECT_EQ(handheld["Book club"].record.repeatType, c.handheldType);
      EXPECT_TRUE(handheld["Book club"].record.exceptions.empty());
      EXPECT_TRUE(DeletedDays(desktop["Book club"].entryId).empty());
      if (c.handheldType == 2) {
        EXPECT_TRUE(HasOccurrence(desktop["Book club"].entryId, deleted));
      }
    }
  }
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// A category changed on the desktop while the handheld changed the note: the event ends with the
// desktop's category and the handheld's note on both sides, whether the category was set or taken
// away.
TEST_F(DateHotSyncTest, ACategoryChangedOnTheDesktopMergesWithAHandheldChange) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    int32_t rule;
    const char* category;
  } kCases[] = {{kConflictUseHandheld, "Business"}, {kConflictAddBoth, ""}};
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.category);
    const std::string note = "Hand note " + std::to_string(++round);
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    ChangeTeamMeetingOnBothSides(
        c.rule, note, [&](IDispatch* item) { Put(item, "Categories", mail::VarText(c.category)); }, &handheld,
        &desktop);
    if (HasFatalFailure()) return;
    EXPECT_EQ(HandheldCategory("Team meeting"), c.category);
    EXPECT_EQ(ItemText("Team meeting", "Categories"), c.category);
    EXPECT_EQ(handheld["Team meeting"].record.note, note);
    EXPECT_EQ(ItemText("Team meeting", "Body"), note);
  }
}

// An alarm the desktop switches on or off while the handheld changes another field of the event:
// the alarm, with its lead time, reaches the handheld under every conflict rule.
TEST_F(DateHotSyncTest, AnAlarmSwitchedOnTheDesktopMergesWithAHandheldChange) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    int32_t rule;
    bool on;
  } kCases[] = {{kConflictUseHandheld, false}, {kConflictUseHandheld, true}, {kConflictUseDesktop, false},
                {kConflictUseDesktop, true},   {kConflictAddBoth, false},    {kConflictAddBoth, true}};
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "rule " << c.rule << (c.on ? ", on" : ", off"));
    const std::string note = "Hand note " + std::to_string(++round);
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    ChangeTeamMeetingOnBothSides(
        c.rule, note,
        [&](IDispatch* item) {
          Put(item, "ReminderSet", mail::VarBool(c.on));
          if (c.on) Put(item, "ReminderMinutesBeforeStart", mail::VarLong(5));
        },
        &handheld, &desktop);
    if (HasFatalFailure()) return;
    const DatebookRecord& r = handheld["Team meeting"].record;
    EXPECT_EQ(r.note, note);
    EXPECT_EQ(r.alarm, c.on);
    EXPECT_EQ(desktop["Team meeting"].reminder, c.on);
    if (c.on) {
      EXPECT_EQ(r.alarmAdvance, 5);
      EXPECT_EQ(r.alarmUnit, 0);
      EXPECT_EQ(desktop["Team meeting"].reminderMinutes, 5);
    }
    EXPECT_EQ(ItemText("Team meeting", "Body"), note);
  }
}

// Two handheld events that differ only in their alarm, one of which the desktop deleted: a
// Re-Synchronize pairs the remaining item with the handheld event that holds the same, whichever of
// the two comes first, and the other event comes back to the desktop. Both alarms stay on both
// sides whether the handheld's or the desktop's data wins a conflict.
TEST_F(DateHotSyncTest, AReSynchronizePairsTheTwinThatHoldsTheSame) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  struct Alarm {
    int advance, unit, minutes;
  };
  const Alarm kAlarms[] = {{2, 1, 120}, {1, 2, 1440}};
  int round = 0;
  for (const int32_t rule : {kConflictUseHandheld, kConflictUseDesktop}) {
    SCOPED_TRACE(rule);
    // One pair loses its first event on the desktop, the other its second.
    std::vector<std::string> names;
    for (int deleted = 0; deleted < 2; ++deleted) {
      names.push_back("Twin " + std::to_string(++round));
      for (const Alarm& a : kAlarms) {
        DatebookRecord r;
        r.description = names.back();
        r.date = {2024, 6, 5};
        r.startHour = 10;
        r.endHour = 13;
        r.alarm = true;
        r.alarmAdvance = a.advance;
        r.alarmUnit = a.unit;
        AddHandheldEvent(r);
      }
    }
    ASSERT_EQ(HotSync(), 0) << summary_;
    for (int deleted = 0; deleted < 2; ++deleted) {
      bool done = false;
      {
        ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
        for (int32_t i = Long(items.Get(), "Count"); i >= 1 && !done; --i) {
          ComPtr<IDispatch> item = Object(items.Get(), "Item", {mail::VarLong(i)});
          if (Text(item.Get(), "Subject") == names[size_t(deleted)] &&
              Long(item.Get(), "ReminderMinutesBeforeStart") == kAlarms[deleted].minutes) {
            Call(item.Get(), "Delete");
            done = true;
          }
        }
      }
      mail::CloseStores();
      ASSERT_TRUE(done) << names[size_t(deleted)];
    }
    EditDateControl([&](CPsCtrl& ctrl) {
      ctrl.m_syncMethod = kSyncResyncOnce;
      ctrl.m_conflictRule = rule;
    });
    ASSERT_EQ(HotSync(), 0) << summary_;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      std::multiset<int> hand, desk;
      for (const HandheldEvent& e : HandheldEventList())
        if (e.record.description == name)
          hand.insert(e.record.alarm ? e.record.alarmAdvance * (e.record.alarmUnit == 2   ? 1440
                                                                : e.record.alarmUnit == 1 ? 60
                                                                                          : 1)
                                     : 0);
      for (const auto& [subject, a] : AppointmentList())
        if (subject == name) desk.insert(a.reminder ? a.reminderMinutes : 0);
      EXPECT_EQ(hand, (std::multiset<int>{120, 1440}));
      EXPECT_EQ(desk, (std::multiset<int>{120, 1440}));
    }
  }
}

// Events deleted or archived on the handheld while the desktop changed them. The desktop's mail
// client switches an alarm off by itself once its reminder is dismissed, so a desktop copy that
// only had its alarm switched off does not hold the event back: the deletion stands, and an
// archived event leaves both sides for the archive file. Any other desktop change (here a new
// lead time) keeps the event on both sides with the desktop's change.
TEST_F(DateHotSyncTest, AnEventDeletedOnTheHandheldGoesWhenTheDesktopOnlySwitchedItsAlarmOff) {
  const struct {
    const char* name;
    bool archive;
    bool alarmOff;  // else the desktop changes the lead time
  } kCases[] = {
      {"Flight", true, true},
      {"Train", false, true},
      {"Ferry", true, false},
      {"Coach", false, false},
  };
  int day = 10;
  for (const auto& c : kCases) {
    DatebookRecord r;
    r.date = {2024, 6, day++};
    r.startHour = 9;
    r.endHour = 10;
    r.alarm = true;
    r.alarmAdvance = 5;
    r.alarmUnit = 0;
    r.description = c.name;
    AddHandheldEvent(r);
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const auto& c : kCases) {
    WithItem(c.name, [&](IDispatch* item) {
      if (c.alarmOff)
        Put(item, "ReminderSet", mail::VarBool(false));
      else
        Put(item, "ReminderMinutesBeforeStart", mail::VarLong(30));
      Call(item, "Save");
    });
    if (c.archive)
      ArchiveHandheldEvent(c.name);
    else
      EditHandheldEvent(
          c.name, [](DatebookRecord&) {}, true);
  }

  ASSERT_EQ(HotSync(), 0) << summary_;
  std::map<std::string, HandheldEvent> handheld = HandheldEvents();
  std::map<std::string, Appointment> desktop = Appointments();
  const std::string archive = FileText(UserFolder() + "\\Unfiled.DBA");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handheld.count(c.name), c.alarmOff ? 0u : 1u);
    EXPECT_EQ(desktop.count(c.name), c.alarmOff ? 0u : 1u);
    EXPECT_EQ(archive.find(c.name) != std::string::npos, c.archive && c.alarmOff);
    if (c.alarmOff) continue;
    EXPECT_TRUE(handheld[c.name].record.alarm);
    EXPECT_EQ(handheld[c.name].record.alarmAdvance, 30);
    EXPECT_EQ(handheld[c.name].record.alarmUnit, 0);
    EXPECT_EQ(desktop[c.name].reminderMinutes, 30);
  }
  EXPECT_NE(Log().find("The changed record is kept"), std::string::npos) << Log();
}

// A series both sides changed apart is kept in both versions; the handheld's goes to the store
// under the old key without the occurrence the desktop deleted meanwhile, and the record files
// must hold it so. After a HotSync that changes nothing, the desktop deletes that version and the
// handheld was last at another PC: the slow sync deletes it on both sides (as it does a plain
// event), instead of taking the handheld's unchanged copy for a change that overrules the deletion.
TEST_F(DateHotSyncTest, AVersionKeptFromAConflictThatTheDesktopDeletesGoesInASlowSync) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  EditHandheldEvent("Book club", [](DatebookRecord& r) {
    r.alarm = true;
    r.alarmAdvance = 10;
    r.alarmUnit = 0;
    r.exceptions.push_back(PackDate({2024, 8, 13}));
  });
  WithItem("Book club",
           [&](IDispatch* series) { Call(Occurrence(series, MakeDate(2024, 7, 9, 19)).Get(), "Delete"); });
  WithItem("Book club", [&](IDispatch* item) {
    Put(item, "ReminderSet", mail::VarBool(true));
    Put(item, "ReminderMinutesBeforeStart", mail::VarLong(30));
    Call(item, "Save");
  });
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::string handheldVersion;
  for (const auto& [subject, a] : AppointmentList())
    if (subject == "Book club" && a.reminder && a.reminderMinutes == 10) handheldVersion = a.entryId;
  ASSERT_FALSE(handheldVersion.empty()) << "both versions are kept";
  {
    ComPtr<IDispatch> app;
    ASSERT_TRUE(SUCCEEDED(mail::CreateApplication(app.Out())));
    ComPtr<IDispatch> ns = Object(app.Get(), "GetNamespace", {mail::VarText("MAPI")});
    Call(Object(ns.Get(), "GetItemFromID", {mail::VarText(handheldVersion), mail::VarMissing()}).Get(),
         "Delete");
  }
  mail::CloseStores();
  {
    const std::string folder = handheld::HandheldFolder(handheld::ConnectedHandheld());
    handheld::DeviceSettings device;
    ASSERT_TRUE(handheld::LoadDeviceSettings(folder, &device));
    device.lastPcId = 0x5EC0;
    ASSERT_TRUE(handheld::SaveDeviceSettings(folder, device));
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_NE(summary_.find("QMR Date Book: slow sync: OK (0)"), std::string::npos) << summary_;
  std::vector<int> handheld, desktop;
  for (const HandheldEvent& e : HandheldEventList())
    if (e.record.description == "Book club") handheld.push_back(e.record.alarm ? e.record.alarmAdvance : 0);
  for (const auto& [subject, a] : AppointmentList())
    if (subject == "Book club") desktop.push_back(a.reminder ? a.reminderMinutes : 0);
  EXPECT_EQ(handheld, std::vector<int>{30}) << "the desktop's version alone";
  EXPECT_EQ(desktop, std::vector<int>{30});
  const std::string log = FileText(UserFolder() + "\\HotSync.Log");
  EXPECT_EQ(log.find("The changed record is kept"), std::string::npos) << log;
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// What the tests at the handheld's edges read of a desktop item besides the common fields.
struct ItemEdge {
  std::string entryId;
  double modified = 0;
  int32_t busy = -1, noEnd = -1;
  double patternEnd = 0;
};

class DateEdgeHotSyncTest : public DateHotSyncTest {
 protected:
  ItemEdge Edge(const std::string& subject) {
    ItemEdge e;
    WithItem(subject, [&](IDispatch* item) {
      e.entryId = Text(item, "EntryID");
      e.modified = Date(item, "LastModificationTime");
      e.busy = Long(item, "BusyStatus");
      if (Long(item, "IsRecurring")) {
        ComPtr<IDispatch> pattern = Object(item, "GetRecurrencePattern");
        e.noEnd = Long(pattern.Get(), "NoEndDate");
        e.patternEnd = Date(pattern.Get(), "PatternEndDate");
      }
    });
    return e;
  }
  int32_t DeletedItemCount() {
    int32_t count = 0;
    {
      ComPtr<IDispatch> app;
      if (SUCCEEDED(mail::CreateApplication(app.Out()))) {
        ComPtr<IDispatch> ns = Object(app.Get(), "GetNamespace", {mail::VarText("MAPI")});
        ComPtr<IDispatch> folder =
            Object(ns.Get(), "GetDefaultFolder", {mail::VarLong(mail::kFolderDeletedItems)});
        count = Long(Object(folder.Get(), "Items").Get(), "Count");
      }
    }
    mail::CloseStores();
    return count;
  }
  // A series made in the mail client; `pattern` sets its rule.
  void AddSeries(const char* subject, DATE start, DATE end,
                 const std::vector<std::pair<const char*, VARIANT>>& pattern) {
    {
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      ComPtr<IDispatch> item = Object(items.Get(), "Add", {mail::VarLong(mail::kAppointmentItem)});
      Put(item.Get(), "Subject", mail::VarText(subject));
      Put(item.Get(), "Start", mail::VarDate(start));
      Put(item.Get(), "End", mail::VarDate(end));
      ComPtr<IDispatch> rule = Object(item.Get(), "GetRecurrencePattern");
      for (const auto& [member, value] : pattern) Put(rule.Get(), member, value);
      Call(item.Get(), "Save");
    }
    mail::CloseStores();
  }
  // A desktop note longer than the handheld holds.
  static std::string LongNote() {
    std::string note = "a note";
    for (int i = 1; i <= 100; ++i)
      note += FormatText("\r\nline %03d of a note longer than the handheld holds", i);
    return note;
  }
  // Appointments of that note, which the handheld then makes a series (Wednesdays and Fridays to
  // 2024-06-21), each carried by a HotSync.
  void LongNoteSeriesMadeOnTheHandheld(const std::vector<const char*>& subjects) {
    for (const char* subject : subjects) {
      AddAppointment(subject, MakeDate(2024, 6, 5, 8), MakeDate(2024, 6, 5, 11));
      WithItem(subject, [&](IDispatch* item) {
        Put(item, "Body", mail::VarText(LongNote()));
        Call(item, "Save");
      });
    }
    ASSERT_EQ(HotSync(), 0) << summary_;
    for (const char* subject : subjects)
      EditHandheldEvent(subject, [](DatebookRecord& r) {
        r.repeats = true;
        r.repeatType = 2;
        r.repeatFrequency = 1;
        r.repeatOn = 0x28;  // Wednesdays and Fridays
        r.repeatEnd = PackDate({2024, 6, 21});
      });
    ASSERT_EQ(HotSync(), 0) << summary_;
  }
  // An alarm's lead time in minutes, whatever its unit.
  static int LeadMinutes(const DatebookRecord& r) {
    if (!r.alarm) return -1;
    return r.alarmAdvance * (r.alarmUnit == 2 ? 1440 : r.alarmUnit == 1 ? 60 : 1);
  }
};

// Series that end after the handheld's last day or never: the handheld holds them (one without end
// as one without end), and neither an idle HotSync nor a change of the handheld's copy changes the
// desktop item's end, replaces it or moves it to Deleted Items.
TEST_F(DateEdgeHotSyncTest, SeriesEndingAfterTheHandheldsDatesOrNeverKeepTheirEndOnTheDesktop) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  AddSeries("Ends 2040", MakeDate(2026, 1, 13, 10), MakeDate(2026, 1, 13, 11),
            {{"RecurrenceType", mail::VarLong(2)},
             {"DayOfMonth", mail::VarLong(13)},
             {"PatternEndDate", mail::VarDate(MakeDate(2040, 1, 1))}});
  AddSeries("Never ends", MakeDate(2026, 12, 1, 10), MakeDate(2026, 12, 1, 11),
            {{"RecurrenceType", mail::VarLong(1)},
             {"DayOfWeekMask", mail::VarLong(4)},
             {"NoEndDate", mail::VarBool(true)}});
  const char* const kNames[] = {"Ends 2040", "Never ends"};
  std::map<std::string, ItemEdge> before;
  for (const char* name : kNames) before[name] = Edge(name);
  const int32_t deleted = DeletedItemCount();
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    if (run == 3)
      for (const char* name : kNames)
        EditHandheldEvent(name, [](DatebookRecord& r) {
          r.note = "hh note";
          r.hasNote = true;
        });
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead({"Ends 2040", "Never ends"}, &handheld, &desktop);
    if (HasFatalFailure()) return;
    EXPECT_EQ(handheld["Never ends"].record.repeatEnd, handheld::kNoDate) << "no end on the handheld";
    EXPECT_TRUE(handheld["Ends 2040"].record.repeats);
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      const ItemEdge now = Edge(name);
      EXPECT_EQ(now.entryId, before[name].entryId) << "the same item";
      EXPECT_EQ(now.busy, before[name].busy);
      EXPECT_EQ(now.noEnd, before[name].noEnd);
      EXPECT_EQ(now.patternEnd, before[name].patternEnd);
      if (run < 3) {
        EXPECT_EQ(now.modified, before[name].modified) << "untouched";
      } else {
        EXPECT_EQ(ItemText(name, "Body"), "hh note");
      }
    }
    EXPECT_EQ(DeletedItemCount(), deleted);
  }
}

// A daily series ended by a date after the handheld's last year keeps that end on the desktop
// through a Re-Synchronize while private records stay on the handheld and the handheld holds one.
TEST_F(DateEdgeHotSyncTest,
       ASeriesEndingAfterTheHandheldsDatesKeepsItsEndThroughAReSynchronizeWithPrivateRecords) {
  AddSeries("Daily to 2040", MakeDate(2026, 1, 13, 10), MakeDate(2026, 1, 13, 11),
            {{"RecurrenceType", mail::VarLong(0)}, {"PatternEndDate", mail::VarDate(MakeDate(2040, 3, 1))}});
  DatebookRecord secret = Timed("Secret", {2026, 2, 2}, 9, 10);
  AddHandheldEvent(secret, handheld::kAttrDirty | handheld::kAttrPrivate);
  ASSERT_EQ(HotSync(), 0) << summary_;
  const ItemEdge before = Edge("Daily to 2040");
  {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    CPsMapFile map;
    ASSERT_EQ(map.ReadMapFile(user.GetCtrl(1)->GetMapFilePath()), 0);
    map.SetOptionWord(kMapOptPrivateRecords, 1);
    ASSERT_EQ(map.WriteMapFile(user.GetCtrl(1)->GetMapFilePath()), 0);
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  int round = 0;
  for (const int32_t method : {kSyncResyncOnce, kSyncSynchronize, kSyncResyncOnce}) {
    SCOPED_TRACE(method);
    ++round;
    if (method == kSyncSynchronize)
      EditHandheldEvent("Daily to 2040", [&](DatebookRecord& r) {
        r.note = "hh note " + std::to_string(round);
        r.hasNote = true;
      });
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_syncMethod = method; });
    ASSERT_EQ(HotSync(), 0) << summary_;
    const ItemEdge now = Edge("Daily to 2040");
    EXPECT_EQ(now.entryId, before.entryId);
    EXPECT_EQ(now.noEnd, before.noEnd);
    EXPECT_EQ(now.patternEnd, before.patternEnd);
    EXPECT_TRUE(HandheldEvents().count("Secret"));
  }
}

// A desktop appointment that starts at the handheld's time value 0 (1970-01-01 00:00), and synced
// ones moved out of the handheld's dates, stay on the desktop as they are, and the log names them.
TEST_F(DateEdgeHotSyncTest, AppointmentsTheHandheldCannotHoldStayOnTheDesktopAsTheyAre) {
  AddAppointment("Out A", MakeDate(2024, 8, 1, 10), MakeDate(2024, 8, 1, 11));
  AddAppointment("Out B", MakeDate(2024, 8, 2, 10), MakeDate(2024, 8, 2, 11));
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    const char* subject;
    const char* moved;
    int year;
  } kMoves[] = {{"Out A", "Out A moved", 2035}, {"Out B", "Out B moved", 1969}};
  for (const auto& m : kMoves)
    WithItem(m.subject, [&](IDispatch* item) {
      Put(item, "Subject", mail::VarText(m.moved));
      Put(item, "Start", mail::VarDate(MakeDate(m.year, 8, 1, 10)));
      Put(item, "End", mail::VarDate(MakeDate(m.year, 8, 1, 11)));
      Call(item, "Save");
    });
  AddAppointment("Epoch", MakeDate(1970, 1, 1), MakeDate(1970, 1, 1, 1));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(HotSync(), 0) << summary_;
    const std::map<std::string, Appointment> desktop = Appointments();
    const std::map<std::string, HandheldEvent> handheld = HandheldEvents();
    for (const auto& m : kMoves) {
      ASSERT_TRUE(desktop.count(m.moved)) << m.moved;
      EXPECT_EQ(When(desktop.at(m.moved).start), FormatText("%04d-08-01 10:00", m.year));
      EXPECT_FALSE(desktop.count(m.subject));
    }
    ASSERT_TRUE(desktop.count("Epoch"));
    EXPECT_EQ(When(desktop.at("Epoch").start), "1970-01-01 00:00");
    for (const auto& [name, e] : handheld) EXPECT_NE(e.record.date.year, 2031) << name;
  }
  const std::string log = FileText(UserFolder() + "\\HotSync.Log");
  for (const char* line :
       {"       Out A moved, 08/01/2035", "       Out B moved, 08/01/1969", "       Epoch, 01/01/1970"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The handheld overwriting the desktop leaves appointments outside the handheld's dates, which can
// never be on the handheld, where they are, and the log names them.
TEST_F(DateEdgeHotSyncTest, HandheldOverwritesDesktopKeepsAppointmentsOutsideTheHandheldsDates) {
  AddAppointment("Long ago", MakeDate(1965, 3, 1, 10), MakeDate(1965, 3, 1, 11));
  AddAppointment("Far ahead", MakeDate(2040, 7, 7, 10), MakeDate(2040, 7, 7, 11));
  ASSERT_EQ(HotSync(), 0) << summary_;
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncHandheldToDesktop; });
  const std::string logBefore = FileText(UserFolder() + "\\HotSync.Log");
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::map<std::string, Appointment> desktop = Appointments();
  EXPECT_TRUE(desktop.count("Long ago"));
  EXPECT_TRUE(desktop.count("Far ahead"));
  EXPECT_TRUE(desktop.count("Team meeting"));
  const std::string log = FileText(UserFolder() + "\\HotSync.Log").substr(logBefore.size());
  for (const char* line : {"       Long ago, 03/01/1965", "       Far ahead, 07/07/2040"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// What the handheld holds only in part of an appointment (a note longer than it takes, categories
// beyond the record's one, a reminder before its first day, a pattern it cannot repeat by) stays
// whole on the desktop when the handheld overwrites the desktop, beside a handheld change of
// another field, and the log says so; the appointments outside the handheld's dates stay and are
// named as well. The next HotSync changes nothing.
TEST_F(DateEdgeHotSyncTest, HandheldOverwritesDesktopKeepsWhatTheHandheldHoldsOnlyInPart) {
  std::string longNote;
  for (int i = 1; i <= 100; ++i)
    longNote += (longNote.empty() ? "" : "\r\n") +
                FormatText("line %03d of a note longer than the handheld holds", i);
  AddAppointment("Long ago", MakeDate(1965, 3, 1, 10), MakeDate(1965, 3, 1, 11));
  AddAppointment("Far ahead", MakeDate(2040, 7, 7, 10), MakeDate(2040, 7, 7, 11));
  AddAppointment("Long note", MakeDate(2024, 6, 3, 10), MakeDate(2024, 6, 3, 11));
  AddAppointment("Many", MakeDate(2024, 6, 4, 10), MakeDate(2024, 6, 4, 11));
  AddAppointment("Early", MakeDate(1970, 1, 1, 0, 1), MakeDate(1970, 1, 1, 1));
  // The first weekday of each month: a pattern the handheld does not repeat by.
  AddSeries("First weekday", MakeDate(2024, 6, 3, 9), MakeDate(2024, 6, 3, 10),
            {{"RecurrenceType", mail::VarLong(3)},
             {"DayOfWeekMask", mail::VarLong(62)},
             {"Instance", mail::VarLong(1)}});
  WithItem("Long note", [&](IDispatch* item) {
    Put(item, "Body", mail::VarText(longNote));
    Call(item, "Save");
  });
  WithItem("Many", [&](IDispatch* item) {
    Put(item, "Categories", mail::VarText("Business; Personal; Garden"));
    Call(item, "Save");
  });
  WithItem("Early", [&](IDispatch* item) {
    Put(item, "ReminderSet", mail::VarBool(true));
    Put(item, "ReminderMinutesBeforeStart", mail::VarLong(2880));
    Call(item, "Save");
  });
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string categories = ItemText("Many", "Categories");
  ASSERT_NE(categories.find("Garden"), std::string::npos) << categories;
  for (const char* subject : {"Long note", "Many"})
    EditHandheldEvent(subject, [](DatebookRecord& r) { r.startHour = 8; });
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncHandheldToDesktop; });
  const std::string logBefore = FileText(UserFolder() + "\\HotSync.Log");
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string log = FileText(UserFolder() + "\\HotSync.Log").substr(logBefore.size());
  std::map<std::string, double> stamps;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) {
      EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncSynchronize; });
      AdvanceClock(60 * 1000);
      ASSERT_EQ(HotSync(), 0) << summary_;
    }
    const std::map<std::string, Appointment> desktop = Appointments();
    for (const char* subject : {"Long ago", "Far ahead", "Long note", "Many", "Early", "First weekday"}) {
      ASSERT_TRUE(desktop.count(subject)) << subject;
      if (run == 2) {
        EXPECT_EQ(desktop.at(subject).modified, stamps[subject]) << subject << " rewritten";
      }
      stamps[subject] = desktop.at(subject).modified;
    }
    EXPECT_EQ(ItemText("Long note", "Body"), longNote);
    EXPECT_EQ(When(desktop.at("Long note").start), "2024-06-03 08:00");
    EXPECT_EQ(ItemText("Many", "Categories"), categories);
    EXPECT_EQ(When(desktop.at("Many").start), "2024-06-04 08:00");
    EXPECT_TRUE(desktop.at("Early").reminder);
    EXPECT_EQ(desktop.at("Early").reminderMinutes, 2880);
    EXPECT_TRUE(desktop.at("First weekday").recurring);
  }
  for (const char* line : {"       Long ago, 03/01/1965", "       Far ahead, 07/07/2040"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (const char* subject : {"Long note", "Many", "Early"}) {
    const std::string line =
        std::string("The desktop keeps what the handheld cannot hold of this record:\r\n    ") + subject +
        " ";
    EXPECT_NE(log.find(line), std::string::npos) << subject << "\n" << log;
  }
}

// An appointment the desktop moved out of the handheld's dates stays on the desktop as it is when
// the handheld overwrites the desktop, whether or not the handheld changed its copy since: the
// handheld's copy is not written over it, and the log names it.
TEST_F(DateEdgeHotSyncTest, AnAppointmentMovedOutOfTheHandheldsDatesStaysWhenTheHandheldOverwrites) {
  AddAppointment("Out A", MakeDate(2024, 8, 1, 10), MakeDate(2024, 8, 1, 11));
  AddAppointment("Out B", MakeDate(2024, 8, 2, 10), MakeDate(2024, 8, 2, 11));
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    const char* subject;
    const char* moved;
    int year;
    bool handheldChanges;
  } kMoves[] = {{"Out A", "Out A moved", 2035, false}, {"Out B", "Out B moved", 1969, true}};
  for (const auto& m : kMoves) {
    WithItem(m.subject, [&](IDispatch* item) {
      Put(item, "Subject", mail::VarText(m.moved));
      Put(item, "Start", mail::VarDate(MakeDate(m.year, 8, 1, 10)));
      Put(item, "End", mail::VarDate(MakeDate(m.year, 8, 1, 11)));
      Call(item, "Save");
    });
    if (m.handheldChanges)
      EditHandheldEvent(m.subject, [](DatebookRecord& r) {
        r.note = "hh note";
        r.hasNote = true;
      });
  }
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncHandheldToDesktop; });
  const std::string logBefore = FileText(UserFolder() + "\\HotSync.Log");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(HotSync(), 0) << summary_;
    const std::map<std::string, Appointment> desktop = Appointments();
    const std::map<std::string, HandheldEvent> handheld = HandheldEvents();
    for (const auto& m : kMoves) {
      ASSERT_TRUE(desktop.count(m.moved)) << m.moved;
      EXPECT_EQ(When(desktop.at(m.moved).start), FormatText("%04d-08-01 10:00", m.year));
      EXPECT_FALSE(desktop.count(m.subject)) << m.subject;
      EXPECT_TRUE(handheld.count(m.subject)) << m.subject;
    }
  }
  const std::string log = FileText(UserFolder() + "\\HotSync.Log").substr(logBefore.size());
  for (const char* line : {"       Out A moved, 08/01/2035", "       Out B moved, 08/01/1969"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The handheld's copy of an appointment the desktop moved out of the handheld's dates goes, and
// the log names it; a copy the handheld changed meanwhile stays and reaches the desktop as an
// appointment of its own beside the moved one, whatever the conflict rule, with both versions
// named in the log. So does a copy a Handheld Overwrites Desktop left on the handheld that the
// handheld changes later. A moved appointment brought back into the handheld's dates reaches the
// handheld again.
TEST_F(DateEdgeHotSyncTest, AHandheldCopyOfAnAppointmentMovedOutOfItsDatesGoesOrStaysAsItsOwn) {
  const struct {
    const char* subject;
    int day, year;  // its day in August 2024; the year the desktop moves it to
    bool edited;    // the handheld changes its copy in the same round
    int32_t rule;
  } kRows[] = {{"Out A", 1, 2035, false, kConflictAddBoth},
               {"Out B", 2, 1969, false, kConflictUseHandheld},
               {"Out C", 5, 2035, true, kConflictAddBoth},
               {"Out D", 6, 1969, true, kConflictUseDesktop},
               {"Out E", 7, 2040, true, kConflictUseHandheld}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.subject);
    AddAppointment(row.subject, MakeDate(2024, 8, row.day, 10), MakeDate(2024, 8, row.day, 11));
    ASSERT_EQ(HotSync(), 0) << summary_;
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = row.rule; });
    const std::string moved = std::string(row.subject) + " moved", edited = std::string(row.subject) + " hh";
    WithItem(row.subject, [&](IDispatch* item) {
      Put(item, "Subject", mail::VarText(moved));
      Put(item, "Start", mail::VarDate(MakeDate(row.year, 8, row.day, 10)));
      Put(item, "End", mail::VarDate(MakeDate(row.year, 8, row.day, 11)));
      Call(item, "Save");
    });
    if (row.edited)
      EditHandheldEvent(row.subject, [&](DatebookRecord& r) {
        r.description = edited;
        r.note = "hh note";
        r.hasNote = true;
      });
    const std::string logBefore = FileText(UserFolder() + "\\HotSync.Log");
    for (int sync = 1; sync <= 2; ++sync) {
      SCOPED_TRACE(sync);
      ASSERT_EQ(HotSync(), 0) << summary_;
      std::map<std::string, Appointment> desktop = Appointments();
      std::map<std::string, HandheldEvent> handheld = HandheldEvents();
      ASSERT_TRUE(desktop.count(moved));
      EXPECT_EQ(When(desktop[moved].start), FormatText("%04d-08-%02d 10:00", row.year, row.day));
      EXPECT_FALSE(handheld.count(row.subject));
      EXPECT_FALSE(desktop.count(row.subject));
      EXPECT_EQ(handheld.count(edited), row.edited ? 1u : 0u);
      EXPECT_EQ(desktop.count(edited), row.edited ? 1u : 0u);
      if (row.edited) {
        EXPECT_EQ(When(desktop[edited].start), FormatText("2024-08-%02d 10:00", row.day));
        EXPECT_EQ(ItemText(edited, "Body"), "hh note");
        EXPECT_NE(desktop[edited].entryId, desktop[moved].entryId);
      }
    }
    const std::string log = FileText(UserFolder() + "\\HotSync.Log").substr(logBefore.size());
    const std::string named = FormatText("       %s, 08/%02d/%04d", moved.c_str(), row.day, row.year);
    EXPECT_NE(log.find(named), std::string::npos) << log;
    if (row.edited) {
      EXPECT_NE(log.find("A record was changed on both the handheld and the desktop:"), std::string::npos)
          << log;
      EXPECT_NE(log.find(edited + ", 8/" + std::to_string(row.day) + "/2024"), std::string::npos) << log;
    } else {
      const size_t removed = log.find("The handheld's copy of this appointment was removed:");
      ASSERT_NE(removed, std::string::npos) << log;
      EXPECT_NE(log.find(named, removed), std::string::npos) << log;
    }
  }

  // A copy left on the handheld by Handheld Overwrites Desktop, changed there later.
  AddAppointment("Out F", MakeDate(2024, 8, 9, 10), MakeDate(2024, 8, 9, 11));
  ASSERT_EQ(HotSync(), 0) << summary_;
  WithItem("Out F", [&](IDispatch* item) {
    Put(item, "Start", mail::VarDate(MakeDate(2035, 8, 9, 10)));
    Put(item, "End", mail::VarDate(MakeDate(2035, 8, 9, 11)));
    Call(item, "Save");
  });
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncHandheldToDesktop; });
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_TRUE(HandheldEvents().count("Out F"));
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncSynchronize; });
  EditHandheldEvent("Out F", [](DatebookRecord& r) { r.description = "Out F hh"; });
  ASSERT_EQ(HotSync(), 0) << summary_;
  {
    std::map<std::string, Appointment> desktop = Appointments();
    ASSERT_TRUE(desktop.count("Out F"));
    EXPECT_EQ(When(desktop["Out F"].start), "2035-08-09 10:00");
    ASSERT_TRUE(desktop.count("Out F hh"));
    EXPECT_EQ(When(desktop["Out F hh"].start), "2024-08-09 10:00");
    EXPECT_TRUE(HandheldEvents().count("Out F hh"));
  }

  // Brought back into the handheld's dates, a moved appointment reaches the handheld once more.
  WithItem("Out A moved", [&](IDispatch* item) {
    Put(item, "Start", mail::VarDate(MakeDate(2025, 3, 4, 10)));
    Put(item, "End", mail::VarDate(MakeDate(2025, 3, 4, 11)));
    Call(item, "Save");
  });
  for (int sync = 1; sync <= 2; ++sync) {
    ASSERT_EQ(HotSync(), 0) << summary_;
    const std::map<std::string, HandheldEvent> handheld = HandheldEvents();
    ASSERT_TRUE(handheld.count("Out A moved"));
    const handheld::PackedDate& day = handheld.at("Out A moved").record.date;
    EXPECT_EQ(FormatText("%04d-%02d-%02d", day.year, day.month, day.day), "2025-03-04");
    EXPECT_EQ(Appointments().count("Out A moved"), 1u);
  }
}

// Alarms are alike when their lead time is: events added alike on both sides pair whatever unit
// either side keeps the alarm in, and an alarm in minutes the Date Book cannot hold ends the same
// on both sides, for a new event and a changed one.
TEST_F(DateEdgeHotSyncTest, AlarmsCompareByLeadTimeWhateverTheirUnit) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    const char* name;
    int advance, unit, minutes;
  } kTwins[] = {{"Twin 60m", 60, 0, 60}, {"Twin 24h", 24, 1, 1440}, {"Twin 48h", 48, 1, 2880}};
  int day = 1;
  for (const auto& t : kTwins) {
    DatebookRecord r;
    r.date = {2024, 11, uint8_t(++day)};
    r.startHour = 16;
    r.endHour = 17;
    r.alarm = true;
    r.alarmAdvance = t.advance;
    r.alarmUnit = t.unit;
    r.description = t.name;
    AddHandheldEvent(r);
    AddAppointment(t.name, MakeDate(2024, 11, day, 16), MakeDate(2024, 11, day, 17));
    WithItem(t.name, [&](IDispatch* item) {
      Put(item, "ReminderSet", mail::VarBool(true));
      Put(item, "ReminderMinutesBeforeStart", mail::VarLong(t.minutes));
      Call(item, "Save");
    });
  }
  DatebookRecord wide;
  wide.date = {2024, 11, 20};
  wide.startHour = 9;
  wide.endHour = 10;
  wide.alarm = true;
  wide.alarmAdvance = 120;
  wide.description = "Wide alarm new";
  AddHandheldEvent(wide);
  EditHandheldEvent("Team meeting", [](DatebookRecord& r) {
    r.alarm = true;
    r.alarmAdvance = 120;
    r.alarmUnit = 0;
  });
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead({"Twin 60m", "Twin 24h", "Twin 48h", "Wide alarm new", "Team meeting"}, &handheld, &desktop);
    if (HasFatalFailure()) return;
    for (const auto& t : kTwins) {
      EXPECT_EQ(LeadMinutes(handheld[t.name].record), t.minutes) << t.name;
      EXPECT_EQ(desktop[t.name].reminderMinutes, t.minutes) << t.name;
    }
    for (const char* name : {"Wide alarm new", "Team meeting"}) {
      EXPECT_TRUE(desktop[name].reminder) << name;
      EXPECT_EQ(LeadMinutes(handheld[name].record), desktop[name].reminderMinutes) << name;
    }
  }
  const std::string log = FileText(UserFolder() + "\\HotSync.Log");
  EXPECT_EQ(log.find("Both versions"), std::string::npos) << log;
}

// An alarm switched on on both sides, each with its own lead time, is one change on each side:
// the conflict rule settles it, though the desktop kept its former lead while the alarm was off.
TEST_F(DateEdgeHotSyncTest, AnAlarmSwitchedOnOnBothSidesIsSettledByTheConflictRule) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const struct {
    int32_t rule;
    int minutes;
  } kCases[] = {{kConflictUseDesktop, 60}, {kConflictUseHandheld, 2880}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = c.rule; });
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    // A reminder an hour ahead reaches both sides; then the desktop switches it off.
    for (bool on : {true, false}) {
      WithItem("Team meeting", [&](IDispatch* item) {
        Put(item, "ReminderSet", mail::VarBool(on));
        if (on) Put(item, "ReminderMinutesBeforeStart", mail::VarLong(60));
        Call(item, "Save");
      });
      SyncAndRead({"Team meeting"}, &handheld, &desktop);
      if (HasFatalFailure()) return;
      ASSERT_EQ(handheld["Team meeting"].record.alarm, on);
    }
    // The handheld switches it on two days ahead, the desktop at the hour it kept.
    EditHandheldEvent("Team meeting", [](DatebookRecord& r) {
      r.alarm = true;
      r.alarmAdvance = 2;
      r.alarmUnit = 2;
    });
    WithItem("Team meeting", [&](IDispatch* item) {
      Put(item, "ReminderSet", mail::VarBool(true));
      Call(item, "Save");
    });
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      SyncAndRead({"Team meeting"}, &handheld, &desktop);
      if (HasFatalFailure()) return;
      EXPECT_EQ(LeadMinutes(handheld["Team meeting"].record), c.minutes);
      EXPECT_TRUE(desktop["Team meeting"].reminder);
      EXPECT_EQ(desktop["Team meeting"].reminderMinutes, c.minutes);
    }
  }
}

// Re-Synchronize Once carries a handheld alarm to the desktop, of a single event and of a series
// (the handheld's with skipped days, a desktop series without, and one that ends by a count), and
// the console names the slow sync the conduit used.
TEST_F(DateEdgeHotSyncTest, ReSynchronizeOnceCarriesAHandheldAlarmAndSaysSlowSync) {
  AddSeries("Desk weekly", MakeDate(2024, 6, 4, 9), MakeDate(2024, 6, 4, 10),
            {{"RecurrenceType", mail::VarLong(1)}, {"DayOfWeekMask", mail::VarLong(4)}});
  AddSeries("Desk counted", MakeDate(2024, 6, 5, 9), MakeDate(2024, 6, 5, 10),
            {{"RecurrenceType", mail::VarLong(0)},
             {"Interval", mail::VarLong(1)},
             {"Occurrences", mail::VarLong(6)}});
  AddSeries("Desk skipped", MakeDate(2024, 6, 6, 9), MakeDate(2024, 6, 6, 10),
            {{"RecurrenceType", mail::VarLong(1)}, {"DayOfWeekMask", mail::VarLong(16)}});
  AddSeries("Desk moved", MakeDate(2024, 6, 7, 9), MakeDate(2024, 6, 7, 10),
            {{"RecurrenceType", mail::VarLong(1)}, {"DayOfWeekMask", mail::VarLong(32)}});
  WithItem("Desk skipped",
           [&](IDispatch* item) { Call(Occurrence(item, MakeDate(2024, 6, 13, 9)).Get(), "Delete"); });
  WithItem("Desk moved", [&](IDispatch* item) {
    ComPtr<IDispatch> occurrence = Occurrence(item, MakeDate(2024, 6, 14, 9));
    Put(occurrence.Get(), "Subject", mail::VarText("Desk moved special"));
    Put(occurrence.Get(), "Start", mail::VarDate(MakeDate(2024, 6, 14, 15)));
    Put(occurrence.Get(), "End", mail::VarDate(MakeDate(2024, 6, 14, 16)));
    Call(occurrence.Get(), "Save");
  });
  const char* const kNames[] = {"Team meeting", "Morning run",  "Desk weekly",
                                "Desk counted", "Desk skipped", "Desk moved"};
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const char* name : kNames)
    EditHandheldEvent(name, [](DatebookRecord& r) {
      r.alarm = true;
      r.alarmAdvance = 15;
      r.alarmUnit = 0;
    });
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncResyncOnce; });
  std::map<std::string, HandheldEvent> handheld;
  std::map<std::string, Appointment> desktop;
  SyncAndRead({"Team meeting", "Morning run", "Desk weekly", "Desk counted", "Desk skipped"}, &handheld,
              &desktop);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ConduitOutcome("QMR Date Book"), "slow sync: OK (0)") << summary_;
  for (const char* name : kNames) {
    EXPECT_TRUE(desktop[name].reminder) << name;
    EXPECT_EQ(desktop[name].reminderMinutes, 15) << name;
    EXPECT_EQ(LeadMinutes(handheld[name].record), 15) << name;
  }
}

// A desktop all-day appointment, or all-day series, that the handheld makes timed and repeating
// without end takes the handheld's times and repeat on the desktop, and keeps them, also when the
// handheld moves it to the first days it holds.
TEST_F(DateEdgeHotSyncTest, AnAllDayItemMadeTimedAndRepeatingOnTheHandheldTakesItsTimes) {
  struct Row {
    const char* name;
    bool series;
    handheld::PackedDate day;  // where the handheld moves it
    const char* when;
    int endHour, endMinute;
  };
  const Row kRows[] = {{"All day once", false, {2024, 9, 12}, "2024-09-12", 13, 0},
                       {"All day weekly", true, {2024, 9, 12}, "2024-09-12", 13, 0},
                       {"All day to 1970", false, {1970, 1, 2}, "1970-01-02", 13, 0},
                       {"All day weekly to 1970", true, {1970, 1, 1}, "1970-01-01", 13, 0},
                       {"All day to late", false, {2024, 9, 12}, "2024-09-12", 23, 59}};
  for (const Row& row : kRows) {
    if (row.series)
      AddSeries(row.name, MakeDate(2024, 9, 12), MakeDate(2024, 9, 13),
                {{"RecurrenceType", mail::VarLong(1)}, {"DayOfWeekMask", mail::VarLong(16)}});
    else
      AddAppointment(row.name, MakeDate(2024, 9, 12), MakeDate(2024, 9, 13));
    WithItem(row.name, [](IDispatch* item) {
      Put(item, "AllDayEvent", mail::VarBool(true));
      Call(item, "Save");
    });
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const Row& row : kRows)
    EditHandheldEvent(row.name, [&](DatebookRecord& r) {
      r.untimed = false;
      r.date = row.day;
      r.startHour = 10;
      r.endHour = row.endHour;
      r.endMinute = row.endMinute;
      r.repeats = true;
      r.repeatType = 1;
      r.repeatFrequency = 1;
      r.repeatOn = 0;
      r.repeatEnd = handheld::kNoDate;
    });
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead(
        {"All day once", "All day weekly", "All day to 1970", "All day weekly to 1970", "All day to late"},
        &handheld, &desktop);
    if (HasFatalFailure()) return;
    for (const Row& row : kRows) {
      SCOPED_TRACE(row.name);
      const Appointment& a = desktop[row.name];
      EXPECT_FALSE(a.allDay);
      EXPECT_EQ(When(a.start), std::string(row.when) + " 10:00");
      EXPECT_EQ(When(a.end), std::string(row.when) + FormatText(" %02d:%02d", row.endHour, row.endMinute));
      EXPECT_TRUE(a.recurring);
      EXPECT_EQ(a.type, 0) << "daily";
      EXPECT_EQ(a.interval, 1);
      const DatebookRecord& h = handheld[row.name].record;
      EXPECT_FALSE(h.untimed);
      EXPECT_EQ(h.startHour, 10);
      EXPECT_EQ(h.endHour, row.endHour);
      EXPECT_EQ(h.repeatType, 1);
      EXPECT_EQ(h.repeatEnd, handheld::kNoDate);
    }
  }
}

// A yearly series every three years made in the mail client repeats every three years there and
// on the handheld.
TEST_F(DateEdgeHotSyncTest, AYearlySeriesEveryFewYearsMadeInTheClientKeepsItsInterval) {
  AddSeries("Triennial", MakeDate(2025, 5, 10, 9), MakeDate(2025, 5, 10, 10),
            {{"RecurrenceType", mail::VarLong(5)},
             {"Interval", mail::VarLong(3)},
             {"DayOfMonth", mail::VarLong(10)},
             {"MonthOfYear", mail::VarLong(5)}});
  std::map<std::string, HandheldEvent> handheld;
  std::map<std::string, Appointment> desktop;
  SyncAndRead({"Triennial"}, &handheld, &desktop);
  if (HasFatalFailure()) return;
  EXPECT_EQ(desktop["Triennial"].interval, 3);
  EXPECT_TRUE(HasOccurrence(desktop["Triennial"].entryId, MakeDate(2028, 5, 10, 9)));
  EXPECT_FALSE(HasOccurrence(desktop["Triennial"].entryId, MakeDate(2026, 5, 10, 9)));
  EXPECT_EQ(handheld["Triennial"].record.repeatType, 5);
  EXPECT_EQ(handheld["Triennial"].record.repeatFrequency, 3);
}

// A desktop series ended by a count that runs past the handheld's last year keeps its count and its
// last day on the desktop when the handheld changes the series (its note), and through an idle
// HotSync; the handheld holds its occurrences up to its last day. One the handheld gives another
// pattern keeps the count's last day as its end.
TEST_F(DateEdgeHotSyncTest, ASeriesEndedByACountPastTheHandheldsLastYearKeepsItsCountAndLastDay) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, VARIANT>> pattern;
    int32_t count;  // 0: the handheld makes it every other week
    handheld::PackedDate last;
  } kSeries[] = {{"Biennial",
                  {{"RecurrenceType", mail::VarLong(5)},
                   {"Interval", mail::VarLong(2)},
                   {"DayOfMonth", mail::VarLong(1)},
                   {"MonthOfYear", mail::VarLong(12)},
                   {"Occurrences", mail::VarLong(5)}},
                  5,
                  {2034, 12, 1}},
                 {"Tuesdays",
                  {{"RecurrenceType", mail::VarLong(1)},
                   {"DayOfWeekMask", mail::VarLong(4)},
                   {"Occurrences", mail::VarLong(300)}},
                  300,
                  {2032, 8, 24}},
                 {"Wednesdays",
                  {{"RecurrenceType", mail::VarLong(1)},
                   {"DayOfWeekMask", mail::VarLong(8)},
                   {"Occurrences", mail::VarLong(300)}},
                  0,
                  {2032, 8, 25}}};
  for (const auto& s : kSeries) {
    const int day = s.count ? 1 : 2;
    AddSeries(s.name, MakeDate(2026, 12, day, 10), MakeDate(2026, 12, day, 11), s.pattern);
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const auto& s : kSeries)
    EditHandheldEvent(s.name, [&](DatebookRecord& r) {
      r.note = "hh note";
      r.hasNote = true;
      if (!s.count) r.repeatFrequency = 2;
    });
  for (int sync = 1; sync <= 2; ++sync) {
    SCOPED_TRACE(sync);
    std::map<std::string, HandheldEvent> handheld;
    std::map<std::string, Appointment> desktop;
    SyncAndRead({"Biennial", "Tuesdays", "Wednesdays"}, &handheld, &desktop);
    if (HasFatalFailure()) return;
    for (const auto& s : kSeries) {
      SCOPED_TRACE(s.name);
      int32_t count = 0;
      SYSTEMTIME end{};
      WithItem(s.name, [&](IDispatch* item) {
        ComPtr<IDispatch> pattern = Object(item, "GetRecurrencePattern");
        count = Long(pattern.Get(), "Occurrences");
        end = Parts(Date(pattern.Get(), "PatternEndDate"));
      });
      EXPECT_EQ(When(end).substr(0, 10), FormatText("%04d-%02d-%02d", s.last.year, s.last.month, s.last.day));
      if (s.count) {
        EXPECT_EQ(count, s.count);
        EXPECT_TRUE(
            HasOccurrence(desktop[s.name].entryId, MakeDate(s.last.year, s.last.month, s.last.day, 10)));
      } else {
        EXPECT_EQ(desktop[s.name].interval, 2);
      }
      EXPECT_EQ(ItemText(s.name, "Body"), "hh note");
      EXPECT_TRUE(handheld[s.name].record.repeats);
      EXPECT_EQ(handheld[s.name].record.note, "hh note");
    }
  }
}

// A desktop reminder that would ring before the handheld's first day: the handheld, which cannot
// ring it, holds the event without an alarm, the desktop keeps the reminder through any HotSync,
// and once the sides agree a HotSync with nothing changed rewrites neither. "New": a desktop
// appointment at 1970-01-01 00:01 reminding two days ahead, whose note the handheld then changes.
// "Moved": the handheld moves an event to that time while the desktop gives it the reminder;
// "Turned": the desktop moves it there while the handheld gives it the alarm.
TEST_F(DateEdgeHotSyncTest, AReminderBeforeTheHandheldsFirstDayStaysOnTheDesktop) {
  AddAppointment("New", MakeDate(1970, 1, 1, 0, 1), MakeDate(1970, 1, 1, 1));
  DatebookRecord moved = Timed("Moved", {2024, 6, 5}, 8, 9);
  moved.note = "two\nlines";
  moved.hasNote = true;
  AddHandheldEvent(moved);
  DatebookRecord turned = moved;
  turned.description = "Turned";
  AddHandheldEvent(turned);
  auto remind = [&](const char* subject) {
    WithItem(subject, [&](IDispatch* item) {
      Put(item, "ReminderSet", mail::VarBool(true));
      Put(item, "ReminderMinutesBeforeStart", mail::VarLong(2880));
      Call(item, "Save");
    });
  };
  remind("New");
  AddAppointment("Far", MakeDate(2024, 8, 1, 10), MakeDate(2024, 8, 1, 11));
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_FALSE(HandheldEvents()["New"].record.alarm);
  EditHandheldEvent("New", [](DatebookRecord& r) {
    r.note = "hh note";
    r.hasNote = true;
  });
  EditHandheldEvent("Moved", [](DatebookRecord& r) {
    r.date = {1970, 1, 1};
    r.startHour = 0;
    r.startMinute = 1;
    r.endHour = 2;
    r.endMinute = 0;
  });
  remind("Moved");
  WithItem("Moved", [&](IDispatch* item) {
    Put(item, "Body", mail::VarText(""));
    Call(item, "Save");
  });
  EditHandheldEvent("Turned", [](DatebookRecord& r) {
    r.alarm = true;
    r.alarmAdvance = 2;
    r.alarmUnit = 2;
  });
  WithItem("Turned", [&](IDispatch* item) {
    Put(item, "Start", mail::VarDate(MakeDate(1970, 1, 1, 0, 1)));
    Put(item, "End", mail::VarDate(MakeDate(1970, 1, 1, 2)));
    Call(item, "Save");
  });
  // An appointment the desktop moved out of the handheld's dates, whose old copy the handheld
  // keeps: the handheld holds more records than the desktop, so each HotSync gives the desktop the
  // handheld's records whole.
  WithItem("Far", [&](IDispatch* item) {
    Put(item, "Start", mail::VarDate(MakeDate(2035, 8, 1, 10)));
    Put(item, "End", mail::VarDate(MakeDate(2035, 8, 1, 11)));
    Call(item, "Save");
  });
  std::map<std::string, double> stamps;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    AdvanceClock(60 * 1000);
    ASSERT_EQ(HotSync(), 0) << summary_;
    std::map<std::string, HandheldEvent> handheld = HandheldEvents();
    std::map<std::string, Appointment> desktop = Appointments();
    for (const char* name : {"New", "Moved", "Turned"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(desktop.count(name) && handheld.count(name));
      EXPECT_EQ(When(desktop[name].start), "1970-01-01 00:01");
      EXPECT_TRUE(desktop[name].reminder);
      EXPECT_EQ(desktop[name].reminderMinutes, 2880);
      if (run > 1) {
        EXPECT_EQ(desktop[name].modified, stamps[name]) << "rewritten";
      }
      stamps[name] = desktop[name].modified;
      EXPECT_FALSE(handheld[name].record.alarm);
    }
    EXPECT_EQ(ItemText("New", "Body"), "hh note");
  }
  // Moved back into the handheld's dates on the desktop while the handheld changes the note: the
  // handheld rings the alarm again.
  WithItem("Moved", [&](IDispatch* item) {
    Put(item, "Start", mail::VarDate(MakeDate(2024, 6, 5, 8)));
    Put(item, "End", mail::VarDate(MakeDate(2024, 6, 5, 9)));
    Call(item, "Save");
  });
  EditHandheldEvent("Moved", [](DatebookRecord& r) {
    r.note = "back";
    r.hasNote = true;
  });
  AdvanceClock(60 * 1000);
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(LeadMinutes(HandheldEvents()["Moved"].record), 2880);
  EXPECT_EQ(Appointments()["Moved"].reminderMinutes, 2880);
  EXPECT_TRUE(Appointments()["Moved"].reminder);
  EXPECT_EQ(ItemText("Moved", "Body"), "back");
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// Days since 1 January 1601 (the client's count) of a civil date, and back.
int64_t DayOf(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 + 134774;
}
handheld::PackedDate CivilOf(int64_t day) {
  const int64_t z = day - 134774 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {int(yoe + era * 400 + (m <= 2)), m, int(doy - (153 * mp + 2) / 5 + 1)};
}
int64_t DayOf(const handheld::PackedDate& d) { return DayOf(d.year, d.month, d.day); }

// One occurrence as both sides are compared by: its day, its start and its title.
struct Occ {
  int64_t day = 0;
  int minutes = 0;
  std::string title;
  std::string Text() const {
    const handheld::PackedDate d = CivilOf(day);
    return FormatText("%04d-%02d-%02d %02d:%02d %s", d.year, d.month, d.day, minutes / 60, minutes % 60,
                      title.c_str());
  }
};
std::vector<std::string> Texts(const std::vector<Occ>& list) {
  std::vector<std::string> out;
  for (const Occ& o : list) out.push_back(o.Text());
  std::sort(out.begin(), out.end());
  return out;
}

// The kinds of series a row can be made of, each set up through the client's automation, with ten
// occurrences or fewer from December 2026, and one begun in the past with an end date instead.
struct SeriesKind {
  const char* name;
  handheld::PackedDate first;
  std::vector<std::pair<const char*, int32_t>> pattern;  // in the order they are set
  handheld::PackedDate end;                              // year 0: the pattern counts occurrences
};
const SeriesKind kSeriesKinds[] = {
    {"weekly",
     {2026, 12, 1},
     {{"RecurrenceType", 1}, {"DayOfWeekMask", 4}, {"Interval", 1}, {"Occurrences", 10}},
     {}},
    {"daily", {2026, 12, 1}, {{"RecurrenceType", 0}, {"Interval", 2}, {"Occurrences", 10}}, {}},
    {"monthly",
     {2026, 12, 1},
     {{"RecurrenceType", 2}, {"DayOfMonth", 1}, {"Interval", 1}, {"Occurrences", 10}},
     {}},
    {"yearly",
     {2026, 12, 1},
     {{"RecurrenceType", 5}, {"MonthOfYear", 12}, {"DayOfMonth", 1}, {"Interval", 1}, {"Occurrences", 6}},
     {}},
    // The tests' clock stands at 1 January 2006.
    {"begun in the past",
     {2005, 9, 6},
     {{"RecurrenceType", 1}, {"DayOfWeekMask", 4}, {"Interval", 1}},
     {2006, 1, 24}},
};

// What one side does to a series between two HotSyncs. Occurrences are named by their place in the
// series as first synchronised (0 the first).
enum class DeskEdit { kNone, kMove, kRetitle, kBody, kDelete, kCount, kEndDate, kEveryOther };
enum class HandEdit { kNone, kNote, kAlarm, kEnd, kSkip, kSkipAndSingle };
constexpr int kMoved = 1;      // the occurrence the desktop moves, retitles, changes or deletes
constexpr int kDeskKeeps = 4;  // the occurrences a desktop end keeps
constexpr int kHandKeeps = 5;  // the occurrences a handheld end keeps
constexpr int kMovedMinutes = 14 * 60, kSingleMinutes = 16 * 60;

class DateSeriesHotSyncTest : public DateHotSyncTest {
 protected:
  void AddSeries(const std::string& subject, const SeriesKind& kind) {
    {
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      ComPtr<IDispatch> item = Object(items.Get(), "Add", {mail::VarLong(mail::kAppointmentItem)});
      const auto& f = kind.first;
      Put(item.Get(), "Subject", mail::VarText(subject));
      Put(item.Get(), "Start", mail::VarDate(MakeDate(f.year, f.month, f.day, 10)));
      Put(item.Get(), "End", mail::VarDate(MakeDate(f.year, f.month, f.day, 11)));
      ComPtr<IDispatch> pattern = Object(item.Get(), "GetRecurrencePattern");
      for (const auto& [member, value] : kind.pattern) Put(pattern.Get(), member, mail::VarLong(value));
      if (kind.end.year)
        Put(pattern.Get(), "PatternEndDate",
            mail::VarDate(MakeDate(kind.end.year, kind.end.month, kind.end.day)));
      Call(item.Get(), "Save");
    }
    mail::CloseStores();
  }
  static bool Titled(const std::string& title, const std::string& subject) {
    return title == subject || title == subject + " special";
  }
  // The desktop's occurrences of a series: those of its pattern that are not deleted, its changed
  // ones where they are now, and appointments of their own with its title.
  std::vector<Occ> DesktopOccurrences(const std::string& subject) {
    std::vector<Occ> out;
    for (const auto& [title, a] : AppointmentList()) {
      if (!Titled(title, subject)) continue;
      if (!a.recurring) {
        out.push_back({DayOf(a.start.wYear, a.start.wMonth, a.start.wDay),
                       a.start.wHour * 60 + a.start.wMinute, title});
        continue;
      }
      mail::SeriesBlob blob;
      if (!SeriesBlobOf(a.entryId, &blob)) {
        ADD_FAILURE() << "no recurrence data: " << title;
        continue;
      }
      const int64_t first = blob.startDate / mail::kDayMinutes;
      const int64_t last = blob.endType != 0x2023 ? blob.endDate / mail::kDayMinutes : first + 2200;
      for (int64_t day = first; day <= last; ++day) {
        const uint32_t at = uint32_t(day * mail::kDayMinutes);
        if (!mail::IsSeriesDay(blob, day) || std::binary_search(blob.deleted.begin(), blob.deleted.end(), at))
          continue;
        const bool changed = std::any_of(blob.changes.begin(), blob.changes.end(), [&](const auto& c) {
          return c.original / mail::kDayMinutes == day;
        });
        if (!changed) out.push_back({day, int(blob.startOffset), title});
      }
      for (const mail::OccurrenceChange& c : blob.changes)
        out.push_back({c.start / mail::kDayMinutes, int(c.start % mail::kDayMinutes),
                       (c.flags & mail::kChangeSubject) ? c.subject.value_or("") : title});
    }
    return out;
  }
  std::vector<Occ> DesktopOccurrencesByDay(const std::string& subject) {
    std::vector<Occ> out = DesktopOccurrences(subject);
    std::sort(out.begin(), out.end(), [](const Occ& a, const Occ& b) { return a.day < b.day; });
    return out;
  }
  // The handheld's occurrences of a series: its repeat day by day less its exceptions, and events
  // of their own with its title.
  std::vector<Occ> HandheldOccurrences(const std::string& subject) {
    std::vector<Occ> out;
    for (const HandheldEvent& e : HandheldEventList()) {
      const DatebookRecord& r = e.record;
      if (!Titled(r.description, subject)) continue;
      const int64_t first = DayOf(r.date);
      const int minutes = r.startHour * 60 + r.startMinute;
      if (!r.repeats) {
        out.push_back({first, minutes, r.description});
        continue;
      }
      const int64_t last =
          r.repeatEnd == handheld::kNoDate ? first + 2200 : DayOf(handheld::UnpackDate(r.repeatEnd));
      const int freq = std::max(1, r.repeatFrequency);
      const auto sundayOf = [](int64_t day) { return day - (day + 1) % 7; };  // 1601-01-01 was a Monday
      for (int64_t day = first; day <= last; ++day) {
        const handheld::PackedDate d = CivilOf(day), f = r.date;
        bool on = false;
        switch (r.repeatType) {
          case 1:
            on = (day - first) % freq == 0;
            break;
          case 2:
            on = (r.repeatOn & (1 << ((day + 1) % 7))) && ((sundayOf(day) - sundayOf(first)) / 7) % freq == 0;
            break;
          case 4:
            on = d.day == f.day && ((d.year - f.year) * 12 + d.month - f.month) % freq == 0;
            break;
          case 5:
            on = d.month == f.month && d.day == f.day && (d.year - f.year) % freq == 0;
            break;
          default:
            ADD_FAILURE() << "repeat type " << r.repeatType;
            return out;
        }
        if (on && std::find(r.exceptions.begin(), r.exceptions.end(), PackDate(d)) == r.exceptions.end())
          out.push_back({day, minutes, r.description});
      }
    }
    return out;
  }
  std::string SeriesId(const std::string& subject) {
    for (const auto& [title, a] : AppointmentList())
      if (title == subject && a.recurring) return a.entryId;
    ADD_FAILURE() << "no series " << subject;
    return {};
  }
  void EditDesktop(const std::string& subject, DeskEdit edit, const std::vector<Occ>& series) {
    const handheld::PackedDate moved = CivilOf(series[kMoved].day);
    const DATE original = MakeDate(moved.year, moved.month, moved.day, 10);
    WithItem(subject, [&](IDispatch* item) {
      ComPtr<IDispatch> occurrence = edit == DeskEdit::kMove || edit == DeskEdit::kRetitle ||
                                             edit == DeskEdit::kBody || edit == DeskEdit::kDelete
                                         ? Occurrence(item, original)
                                         : ComPtr<IDispatch>();
      switch (edit) {
        case DeskEdit::kNone:
          return;
        case DeskEdit::kMove:
          Put(occurrence.Get(), "Start", mail::VarDate(MakeDate(moved.year, moved.month, moved.day, 14)));
          Put(occurrence.Get(), "End", mail::VarDate(MakeDate(moved.year, moved.month, moved.day, 15)));
          Call(occurrence.Get(), "Save");
          return;
        case DeskEdit::kRetitle:
          Put(occurrence.Get(), "Subject", mail::VarText(subject + " special"));
          Call(occurrence.Get(), "Save");
          return;
        case DeskEdit::kBody:
          Put(occurrence.Get(), "Body", mail::VarText("desk body"));
          Call(occurrence.Get(), "Save");
          return;
        case DeskEdit::kDelete:
          Call(occurrence.Get(), "Delete");
          return;
        case DeskEdit::kEveryOther: {
          // Every other day, week, month or year: the even occurrences stay where they were.
          ComPtr<IDispatch> pattern = Object(item, "GetRecurrencePattern");
          Put(pattern.Get(), "Interval", mail::VarLong(2 * Long(pattern.Get(), "Interval")));
          Call(item, "Save");
          return;
        }
        case DeskEdit::kCount:
        case DeskEdit::kEndDate: {
          ComPtr<IDispatch> pattern = Object(item, "GetRecurrencePattern");
          if (edit == DeskEdit::kCount) {
            Put(pattern.Get(), "Occurrences", mail::VarLong(kDeskKeeps));
          } else {
            const handheld::PackedDate end = CivilOf(series[kDeskKeeps - 1].day);
            Put(pattern.Get(), "PatternEndDate", mail::VarDate(MakeDate(end.year, end.month, end.day)));
          }
          Call(item, "Save");
          return;
        }
      }
    });
  }
  void EditHandheld(const std::string& subject, HandEdit edit, int skipped, const std::vector<Occ>& series) {
    if (edit == HandEdit::kNone) return;
    EditHandheldEvent(subject, [&](DatebookRecord& r) {
      switch (edit) {
        case HandEdit::kNote:
          r.note = "hh note";
          r.hasNote = true;
          break;
        case HandEdit::kAlarm:
          r.alarm = true;
          r.alarmAdvance = 15;
          r.alarmUnit = 0;
          break;
        case HandEdit::kEnd:
          r.repeatEnd = PackDate(CivilOf(series[kHandKeeps - 1].day));
          break;
        default:
          r.exceptions.push_back(PackDate(CivilOf(series[skipped].day)));
          break;
      }
    });
    if (edit == HandEdit::kSkipAndSingle) {
      DatebookRecord single;
      single.date = CivilOf(series[skipped].day);
      single.startHour = kSingleMinutes / 60;
      single.endHour = single.startHour + 1;
      single.description = subject;
      AddHandheldEvent(single);
    }
  }
};

// A series changed on both sides, in different things, ends the same on both: a desktop occurrence
// change (moved, retitled, another body), a deleted occurrence or a new end on the desktop, against
// a handheld note, alarm, end or skipped day; each side keeps the other's change, whatever the
// conflict rule and in a slow sync, and the next HotSync leaves them so. The same occurrence
// changed on both sides is one conflict, settled by the rule.
TEST_F(DateSeriesHotSyncTest, EditsOfASeriesOnBothSidesMeetWhole) {
  const struct {
    DeskEdit desk;
    HandEdit hand;
    int skipped;  // the occurrence the handheld skips
  } kRows[] = {
      {DeskEdit::kMove, HandEdit::kNote, 0},
      {DeskEdit::kRetitle, HandEdit::kAlarm, 0},
      {DeskEdit::kBody, HandEdit::kEnd, 0},
      {DeskEdit::kMove, HandEdit::kSkip, 3},
      {DeskEdit::kCount, HandEdit::kSkip, 2},
      {DeskEdit::kEndDate, HandEdit::kSkip, 2},
      {DeskEdit::kDelete, HandEdit::kEnd, 0},
      {DeskEdit::kNone, HandEdit::kEnd, 0},
      {DeskEdit::kMove, HandEdit::kSkipAndSingle, kMoved},
      {DeskEdit::kEveryOther, HandEdit::kSkip, 2},
      {DeskEdit::kRetitle, HandEdit::kSkipAndSingle, kMoved},
  };
  const struct {
    int32_t rule;
    bool slow;
  } kRounds[] = {{kConflictAddBoth, false},
                 {kConflictUseDesktop, false},
                 {kConflictUseHandheld, false},
                 {kConflictAddBoth, true}};
  const int kinds = int(std::size(kSeriesKinds));
  for (int round = 0; round < int(std::size(kRounds)); ++round) {
    const auto& rr = kRounds[round];
    SCOPED_TRACE(FormatText("rule %d%s", rr.rule, rr.slow ? ", slow sync" : ""));
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = rr.rule; });
    std::vector<std::string> subjects;
    for (int row = 0; row < int(std::size(kRows)); ++row) {
      const SeriesKind& kind = kSeriesKinds[(row + round) % kinds];
      subjects.push_back(FormatText("R%d.%d %s", round, row, kind.name));
      AddSeries(subjects.back(), kind);
    }
    ASSERT_EQ(HotSync(), 0) << summary_;
    std::vector<std::vector<Occ>> series;
    for (const std::string& subject : subjects) {
      series.push_back(DesktopOccurrencesByDay(subject));
      ASSERT_GE(series.back().size(), size_t(kHandKeeps + 1)) << subject;
      ASSERT_EQ(Texts(HandheldOccurrences(subject)), Texts(series.back())) << subject;
    }
    for (size_t row = 0; row < subjects.size(); ++row) {
      EditDesktop(subjects[row], kRows[row].desk, series[row]);
      EditHandheld(subjects[row], kRows[row].hand, kRows[row].skipped, series[row]);
    }
    if (rr.slow) {
      const std::string folder = handheld::HandheldFolder(handheld::ConnectedHandheld());
      handheld::DeviceSettings device;
      ASSERT_TRUE(handheld::LoadDeviceSettings(folder, &device));
      device.lastPcId = 0x5EC0;
      ASSERT_TRUE(handheld::SaveDeviceSettings(folder, device));
    }
    for (int sync = 1; sync <= 2; ++sync) {
      SCOPED_TRACE(sync);
      ASSERT_EQ(HotSync(), 0) << summary_;
      if (rr.slow && sync == 1) {
        EXPECT_NE(summary_.find("QMR Date Book: slow sync: OK (0)"), std::string::npos) << summary_;
      }
      for (size_t row = 0; row < subjects.size(); ++row) {
        const std::string& subject = subjects[row];
        SCOPED_TRACE(subject);
        const auto& r = kRows[row];
        if (r.desk == DeskEdit::kEveryOther) {
          // The new pattern reaches past the old one's days: both sides alike, without the day
          // the handheld skipped, which is still one of the pattern's.
          const std::vector<std::string> desktop = Texts(DesktopOccurrences(subject));
          EXPECT_EQ(Texts(HandheldOccurrences(subject)), desktop);
          for (int i = 0; i < int(series[row].size()); i += 2) {
            const std::string day = series[row][i].Text().substr(0, 10);
            const bool found = std::any_of(desktop.begin(), desktop.end(),
                                           [&](const std::string& o) { return o.compare(0, 10, day) == 0; });
            EXPECT_EQ(found, i != r.skipped) << day;
          }
          continue;
        }
        // What both sides must show: the series as first synchronised with both edits.
        std::vector<Occ> want;
        for (int i = 0; i < int(series[row].size()); ++i) {
          Occ o = series[row][i];
          if ((r.desk == DeskEdit::kCount || r.desk == DeskEdit::kEndDate) && i >= kDeskKeeps) continue;
          if (r.hand == HandEdit::kEnd && i >= kHandKeeps) continue;
          if (i == kMoved && r.desk == DeskEdit::kDelete) continue;
          const bool skipped =
              (r.hand == HandEdit::kSkip || r.hand == HandEdit::kSkipAndSingle) && i == r.skipped;
          if (skipped && r.hand == HandEdit::kSkipAndSingle) {
            if (rr.rule != kConflictUseDesktop) want.push_back({o.day, kSingleMinutes, subject});
            if (rr.rule != kConflictUseHandheld)
              want.push_back(r.desk == DeskEdit::kMove ? Occ{o.day, kMovedMinutes, subject}
                                                       : Occ{o.day, o.minutes, subject + " special"});
            continue;
          }
          if (skipped) continue;
          if (i == kMoved && r.desk == DeskEdit::kMove) o.minutes = kMovedMinutes;
          if (i == kMoved && r.desk == DeskEdit::kRetitle) o.title = subject + " special";
          want.push_back(o);
        }
        EXPECT_EQ(Texts(DesktopOccurrences(subject)), Texts(want)) << "desktop";
        EXPECT_EQ(Texts(HandheldOccurrences(subject)), Texts(want)) << "handheld";
        if (r.hand == HandEdit::kNote) {
          EXPECT_EQ(ItemText(subject, "Body"), "hh note");
        }
        if (r.hand == HandEdit::kAlarm) {
          for (const auto& [title, a] : AppointmentList()) {
            if (title != subject || !a.recurring) continue;
            EXPECT_TRUE(a.reminder);
            EXPECT_EQ(a.reminderMinutes, 15);
          }
        }
        if (r.desk == DeskEdit::kMove && r.hand == HandEdit::kNote) {
          // The moved occurrence carries one note on both sides: the desktop's has no body of its
          // own, and must not take the series' new note where the handheld's event has none.
          const handheld::PackedDate d = CivilOf(series[row][kMoved].day);
          std::string body = "?";
          WithItem(subject, [&](IDispatch* item) {
            body = Text(Occurrence(item, MakeDate(d.year, d.month, d.day, 10)).Get(), "Body");
          });
          std::string note = "?";
          for (const HandheldEvent& e : HandheldEventList())
            if (!e.record.repeats && e.record.description == subject) note = e.record.note;
          EXPECT_EQ(body, note) << "the moved occurrence's note";
        }
        if (r.desk == DeskEdit::kBody) {
          const handheld::PackedDate d = CivilOf(series[row][kMoved].day);
          std::string body;
          WithItem(subject, [&](IDispatch* item) {
            body = Text(Occurrence(item, MakeDate(d.year, d.month, d.day, 10)).Get(), "Body");
          });
          EXPECT_EQ(body, "desk body") << "the desktop's occurrence";
          std::string note;
          for (const HandheldEvent& e : HandheldEventList())
            if (!e.record.repeats && e.record.description == subject) note = e.record.note;
          EXPECT_EQ(note, "desk body") << "the handheld's event of that day";
        }
      }
    }
  }
}

// A desktop occurrence change that an earlier HotSync carried stays on the desktop when the
// handheld then changes its series (the store writes a changed series afresh), whatever the
// conflict rule, and when the handheld overwrites the desktop.
TEST_F(DateSeriesHotSyncTest, AnOccurrenceChangedEarlierOutlivesAHandheldEditOfItsSeries) {
  const struct {
    int32_t method;
    int32_t rule;
  } kRounds[] = {{kSyncSynchronize, kConflictAddBoth},
                 {kSyncSynchronize, kConflictUseDesktop},
                 {kSyncSynchronize, kConflictUseHandheld},
                 {kSyncHandheldToDesktop, kConflictAddBoth}};
  const HandEdit kEdits[] = {HandEdit::kNote, HandEdit::kEnd};
  const int kinds = int(std::size(kSeriesKinds));
  for (int round = 0; round < int(std::size(kRounds)); ++round) {
    const auto& rr = kRounds[round];
    SCOPED_TRACE(FormatText("method %d, rule %d", rr.method, rr.rule));
    EditDateControl([&](CPsCtrl& ctrl) {
      ctrl.m_syncMethod = kSyncSynchronize;
      ctrl.m_conflictRule = rr.rule;
    });
    std::vector<std::string> subjects;
    for (int row = 0; row < int(std::size(kEdits)); ++row) {
      const SeriesKind& kind = kSeriesKinds[(row + round) % kinds];
      subjects.push_back(FormatText("E%d.%d %s", round, row, kind.name));
      AddSeries(subjects.back(), kind);
    }
    ASSERT_EQ(HotSync(), 0) << summary_;
    std::vector<std::vector<Occ>> want;
    for (const std::string& subject : subjects) {
      std::vector<Occ> series = DesktopOccurrencesByDay(subject);
      ASSERT_GE(series.size(), size_t(kHandKeeps + 1)) << subject;
      EditDesktop(subject, DeskEdit::kRetitle, series);
      series[kMoved].title = subject + " special";
      want.push_back(series);
    }
    ASSERT_EQ(HotSync(), 0) << summary_;
    for (size_t row = 0; row < subjects.size(); ++row) {
      EXPECT_EQ(Texts(HandheldOccurrences(subjects[row])), Texts(want[row])) << subjects[row];
      EditHandheld(subjects[row], kEdits[row], 0, want[row]);
      if (kEdits[row] == HandEdit::kEnd) want[row].resize(kHandKeeps);
    }
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_syncMethod = rr.method; });
    for (int sync = 1; sync <= 2; ++sync) {
      SCOPED_TRACE(sync);
      ASSERT_EQ(HotSync(), 0) << summary_;
      EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncSynchronize; });
      for (size_t row = 0; row < subjects.size(); ++row) {
        EXPECT_EQ(Texts(DesktopOccurrences(subjects[row])), Texts(want[row])) << subjects[row];
        EXPECT_EQ(Texts(HandheldOccurrences(subjects[row])), Texts(want[row])) << subjects[row];
      }
    }
  }
}

// A series the two sides change apart under "add records to both sides" is kept twice, but an
// occurrence the desktop changed earlier stays one event: on the desktop as on the handheld,
// also where the handheld's end makes its day the series' last, and the next HotSync keeps it so.
TEST_F(DateSeriesHotSyncTest, AnOccurrenceChangedEarlierStaysOneWhenItsSeriesIsKeptTwice) {
  EditDateControl([&](CPsCtrl& ctrl) {
    ctrl.m_syncMethod = kSyncSynchronize;
    ctrl.m_conflictRule = kConflictAddBoth;
  });
  const bool kEnds[] = {false, true};
  for (int row = 0; row < int(std::size(kEnds)); ++row) {
    const std::string subject = FormatText("E%d %s", row, kSeriesKinds[row].name);
    SCOPED_TRACE(subject);
    AddSeries(subject, kSeriesKinds[row]);
    ASSERT_EQ(HotSync(), 0) << summary_;
    std::vector<Occ> series = DesktopOccurrencesByDay(subject);
    ASSERT_GT(series.size(), size_t(kMoved + 1));
    EditDesktop(subject, DeskEdit::kRetitle, series);
    ASSERT_EQ(HotSync(), 0) << summary_;
    const std::string special = subject + " special";
    // The occurrence, counted on each side by its own title wherever it stands.
    auto desktopCount = [&] {
      int count = 0;
      for (const auto& [title, a] : AppointmentList()) {
        if (!a.recurring) {
          count += title == special;
          continue;
        }
        mail::SeriesBlob blob;
        if (!SeriesBlobOf(a.entryId, &blob)) continue;
        for (const mail::OccurrenceChange& c : blob.changes)
          count += (c.flags & mail::kChangeSubject) && c.subject.value_or("") == special;
      }
      return count;
    };
    auto handheldCount = [&] {
      int count = 0;
      for (const HandheldEvent& e : HandheldEventList()) count += e.record.description == special;
      return count;
    };
    ASSERT_EQ(desktopCount(), 1);
    ASSERT_EQ(handheldCount(), 1);
    EditHandheldEvent(subject, [&](DatebookRecord& r) {
      r.description = subject + " hand";
      if (kEnds[row]) r.repeatEnd = PackDate(CivilOf(series[kMoved].day));
    });
    WithItem(subject, [&](IDispatch* item) {
      Put(item, "Subject", mail::VarText(subject + " desk"));
      Call(item, "Save");
    });
    mail::CloseStores();
    for (int sync = 1; sync <= 2; ++sync) {
      SCOPED_TRACE(sync);
      ASSERT_EQ(HotSync(), 0) << summary_;
      EXPECT_EQ(desktopCount(), 1);
      EXPECT_EQ(handheldCount(), 1);
    }
  }
}

// A new pattern on the handheld (every day without end, which holds each of the old days) keeps
// the occurrence the desktop deleted meanwhile, as it changed the series' body, on both sides,
// whatever the conflict rule.
TEST_F(DateSeriesHotSyncTest, AHandheldNewPatternKeepsTheDayTheDesktopDeleted) {
  const int32_t kRules[] = {kConflictAddBoth, kConflictUseDesktop, kConflictUseHandheld};
  for (const int32_t rule : kRules) {
    SCOPED_TRACE(rule);
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = rule; });
    std::vector<std::string> subjects;
    for (const int kind : {0, 2, 4}) {
      subjects.push_back(FormatText("Daily %d %s", rule, kSeriesKinds[kind].name));
      AddSeries(subjects.back(), kSeriesKinds[kind]);
    }
    ASSERT_EQ(HotSync(), 0) << summary_;
    std::vector<std::vector<Occ>> want;
    for (const std::string& subject : subjects) {
      std::vector<Occ> series = DesktopOccurrencesByDay(subject);
      ASSERT_GT(series.size(), size_t(kMoved + 1)) << subject;
      EditDesktop(subject, DeskEdit::kDelete, series);
      WithItem(subject, [](IDispatch* item) {
        Put(item, "Body", mail::VarText("desk body"));
        Call(item, "Save");
      });
      EditHandheldEvent(subject, [](DatebookRecord& r) {
        r.repeatType = 1;
        r.repeatFrequency = 1;
        r.repeatOn = 0;
        r.repeatEnd = handheld::kNoDate;
      });
      std::vector<Occ> days;
      for (int64_t day = series.front().day; day <= series.front().day + 2200; ++day)
        if (day != series[kMoved].day) days.push_back({day, series.front().minutes, subject});
      want.push_back(days);
    }
    for (int sync = 1; sync <= 2; ++sync) {
      SCOPED_TRACE(sync);
      ASSERT_EQ(HotSync(), 0) << summary_;
      for (size_t row = 0; row < subjects.size(); ++row) {
        EXPECT_EQ(Texts(DesktopOccurrences(subjects[row])), Texts(want[row])) << subjects[row];
        EXPECT_EQ(Texts(HandheldOccurrences(subjects[row])), Texts(want[row])) << subjects[row];
      }
    }
  }
}

// A handheld that takes the end off a series the desktop ends after a number of occurrences makes
// it endless on the desktop too: no end and an end by count are different ends.
TEST_F(DateSeriesHotSyncTest, AHandheldSeriesWithoutEndHasNoneOnTheDesktop) {
  std::vector<std::string> subjects;
  std::vector<size_t> counts;  // the occurrences each had
  for (const int kind : {0, 1, 2, 3}) {
    subjects.push_back(FormatText("Endless %s", kSeriesKinds[kind].name));
    AddSeries(subjects.back(), kSeriesKinds[kind]);
    counts.push_back(size_t(kSeriesKinds[kind].pattern.back().second));
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const std::string& subject : subjects)
    EditHandheldEvent(subject, [](DatebookRecord& r) { r.repeatEnd = handheld::kNoDate; });
  for (int sync = 1; sync <= 2; ++sync) {
    SCOPED_TRACE(sync);
    ASSERT_EQ(HotSync(), 0) << summary_;
    for (size_t row = 0; row < subjects.size(); ++row) {
      const std::vector<Occ> desktop = DesktopOccurrences(subjects[row]);
      EXPECT_EQ(Texts(desktop), Texts(HandheldOccurrences(subjects[row]))) << subjects[row];
      EXPECT_GT(desktop.size(), counts[row]) << subjects[row];
    }
  }
}

// A desktop occurrence change of a private series in a category reaches the handheld as an event
// as private as its series and in its category, and the next HotSync, with no edit anywhere,
// changes nothing: the occurrence stays part of its series on the desktop.
TEST_F(DateSeriesHotSyncTest, AChangedOccurrenceIsAsPrivateAsItsSeriesAndInItsCategory) {
  const std::string subject = "Private weekly";
  AddSeries(subject, kSeriesKinds[0]);
  WithItem(subject, [&](IDispatch* item) {
    Put(item, "Sensitivity", mail::VarLong(2));
    Put(item, "Categories", mail::VarText("Business"));
    Call(item, "Save");
  });
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::vector<Occ> series = DesktopOccurrencesByDay(subject);
  ASSERT_GT(series.size(), size_t(kMoved));
  EditDesktop(subject, DeskEdit::kRetitle, series);
  series[kMoved].title = subject + " special";
  ASSERT_EQ(HotSync(), 0) << summary_;
  bool found = false;
  for (const HandheldEvent& e : HandheldEventList()) {
    if (e.record.description != subject + " special") continue;
    found = true;
    EXPECT_TRUE(e.attributes & handheld::kAttrPrivate);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(HandheldCategory(subject + " special"), "Business");
  std::map<std::string, double> stamps;
  for (const auto& [title, a] : AppointmentList()) stamps[title] = a.modified;
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Texts(DesktopOccurrences(subject)), Texts(series));
  EXPECT_EQ(Texts(HandheldOccurrences(subject)), Texts(series));
  EXPECT_EQ(AppointmentList().size(), stamps.size());
  for (const auto& [title, a] : AppointmentList()) EXPECT_EQ(a.modified, stamps[title]) << title;
}

// Private series edited while "Do not synchronize private records" held them back (the handheld's
// note on one, the desktop's body and a changed occurrence on another, the notes of both sides on
// a third) meet again once the setting goes off: each side takes the other's edit, the one edited
// on both is a conflict kept twice by the rule, and the next HotSync changes nothing.
TEST_F(DateSeriesHotSyncTest, PrivateSeriesEditedWhileHeldBackMeetAgain) {
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
  const char* const kHand = "Handheld secret";
  const char* const kDesk = "Desktop secret";
  const char* const kBoth = "Both secret";
  AddSeries(kHand, kSeriesKinds[0]);
  AddSeries(kDesk, kSeriesKinds[1]);
  AddSeries(kBoth, kSeriesKinds[2]);
  for (const char* subject : {kHand, kDesk, kBoth})
    WithItem(subject, [&](IDispatch* item) {
      Put(item, "Sensitivity", mail::VarLong(2));
      Put(item, "Body", mail::VarText("v0"));
      Call(item, "Save");
    });
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_TRUE(HandheldEvents().at(kHand).attributes & handheld::kAttrPrivate);
  // The desktop's series has a moved occurrence before it is held back, and retitles it then.
  std::vector<Occ> desk = DesktopOccurrencesByDay(kDesk);
  ASSERT_GT(desk.size(), size_t(kMoved));
  EditDesktop(kDesk, DeskEdit::kMove, desk);
  desk[kMoved].minutes = kMovedMinutes;
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_EQ(Texts(HandheldOccurrences(kDesk)), Texts(desk));
  auto setPrivateOption = [&](uint32_t value) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    CPsMapFile map;
    ASSERT_EQ(map.ReadMapFile(user.GetCtrl(1)->GetMapFilePath()), 0);
    map.SetOptionWord(kMapOptPrivateRecords, value);
    ASSERT_EQ(map.WriteMapFile(user.GetCtrl(1)->GetMapFilePath()), 0);
  };
  setPrivateOption(1);
  ASSERT_EQ(HotSync(), 0) << summary_;
  auto note = [](const char* text) {
    return [text](DatebookRecord& r) {
      r.note = text;
      r.hasNote = true;
    };
  };
  auto body = [&](const char* subject, const char* text) {
    WithItem(subject, [&](IDispatch* item) {
      Put(item, "Body", mail::VarText(text));
      Call(item, "Save");
    });
  };
  EditHandheldEvent(kHand, note("p1"));
  body(kDesk, "q1");
  EditDesktop(kDesk, DeskEdit::kRetitle, desk);
  desk[kMoved].title = std::string(kDesk) + " special";
  EditHandheldEvent(kBoth, note("b1"));
  body(kBoth, "b2");
  ASSERT_EQ(HotSync(), 0) << summary_;
  setPrivateOption(0);
  // The notes of each side's series of a title.
  auto handNotes = [&](const std::string& subject) {
    std::vector<std::string> out;
    for (const HandheldEvent& e : HandheldEventList())
      if (e.record.description == subject) out.push_back(e.record.note);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto deskNotes = [&](const std::string& subject) {
    std::vector<std::string> out;
    {
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      const int32_t count = Long(items.Get(), "Count");
      for (int32_t i = 1; i <= count; ++i) {
        ComPtr<IDispatch> item = Object(items.Get(), "Item", {mail::VarLong(i)});
        if (Text(item.Get(), "Subject") == subject) out.push_back(Text(item.Get(), "Body"));
      }
    }
    mail::CloseStores();
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int sync = 1; sync <= 2; ++sync) {
    SCOPED_TRACE(sync);
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(handNotes(kHand), std::vector<std::string>{"p1"});
    EXPECT_EQ(deskNotes(kHand), std::vector<std::string>{"p1"});
    EXPECT_EQ(handNotes(kDesk), std::vector<std::string>{"q1"});
    EXPECT_EQ(deskNotes(kDesk), std::vector<std::string>{"q1"});
    EXPECT_EQ(handNotes(kBoth), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(deskNotes(kBoth), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_EQ(Texts(DesktopOccurrences(kHand)), Texts(HandheldOccurrences(kHand)));
    EXPECT_EQ(Texts(DesktopOccurrences(kDesk)), Texts(desk));
    EXPECT_EQ(Texts(HandheldOccurrences(kDesk)), Texts(desk));
  }
}

// The handheld overwrites the desktop: each desktop series ends as the handheld's, with the
// handheld's skipped day instead of the desktop's changed occurrence, and with the handheld's end
// where the desktop counted occurrences; the next HotSync, with no edit anywhere, changes nothing.
TEST_F(DateSeriesHotSyncTest, AfterTheHandheldOverwritesTheDesktopTheNextHotSyncChangesNothing) {
  const char* const kSkip = "Overwrite skip";
  const char* const kEnd = "Overwrite end";
  AddSeries(kSkip, kSeriesKinds[0]);
  AddSeries(kEnd, kSeriesKinds[2]);
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::vector<Occ> skip = DesktopOccurrences(kSkip), end = DesktopOccurrences(kEnd);
  ASSERT_GE(skip.size(), size_t(kHandKeeps + 1));
  ASSERT_GE(end.size(), size_t(kHandKeeps + 1));
  EditDesktop(kSkip, DeskEdit::kMove, skip);
  EditHandheld(kSkip, HandEdit::kSkip, kMoved, skip);
  EditHandheld(kEnd, HandEdit::kEnd, 0, end);
  std::vector<Occ> wantSkip = skip, wantEnd(end.begin(), end.begin() + kHandKeeps);
  wantSkip.erase(wantSkip.begin() + kMoved);
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncHandheldToDesktop; });
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::map<std::string, double> stamps;
  for (const auto& [subject, want] : {std::pair{kSkip, wantSkip}, std::pair{kEnd, wantEnd}}) {
    EXPECT_EQ(Texts(DesktopOccurrences(subject)), Texts(want)) << subject;
    EXPECT_EQ(Texts(HandheldOccurrences(subject)), Texts(want)) << subject;
  }
  for (const auto& [subject, a] : AppointmentList()) stamps[subject] = a.modified;

  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncSynchronize; });
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (const auto& [subject, want] : {std::pair{kSkip, wantSkip}, std::pair{kEnd, wantEnd}}) {
    EXPECT_EQ(Texts(DesktopOccurrences(subject)), Texts(want)) << subject;
    EXPECT_EQ(Texts(HandheldOccurrences(subject)), Texts(want)) << subject;
  }
  for (const auto& [subject, a] : AppointmentList()) EXPECT_EQ(a.modified, stamps[subject]) << subject;
  for (const HandheldEvent& e : HandheldEventList())
    EXPECT_FALSE(e.attributes & handheld::kAttrDirty) << e.record.description;
}

// The desktop deletes a series' last occurrence while the handheld ends the series earlier: the
// deleted day, past the new end, skips nothing, so neither side keeps it, and the next HotSync,
// with no edit anywhere, changes nothing (the store drops a deleted occurrence past the end).
TEST_F(DateSeriesHotSyncTest, ADayDeletedPastANewEndSkipsNothing) {
  std::vector<std::string> subjects;
  for (const int kind : {0, 1, 2, 3}) {
    subjects.push_back(FormatText("Past end %s", kSeriesKinds[kind].name));
    AddSeries(subjects.back(), kSeriesKinds[kind]);
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::vector<std::vector<Occ>> want;
  for (const std::string& subject : subjects) {
    const std::vector<Occ> series = DesktopOccurrencesByDay(subject);
    ASSERT_GT(series.size(), size_t(kHandKeeps)) << subject;
    const handheld::PackedDate last = CivilOf(series.back().day);
    WithItem(subject, [&](IDispatch* item) {
      Call(Occurrence(item, MakeDate(last.year, last.month, last.day, 10)).Get(), "Delete");
    });
    EditHandheld(subject, HandEdit::kEnd, 0, series);
    want.emplace_back(series.begin(), series.begin() + kHandKeeps);
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::map<std::string, double> stamps;
  for (const auto& [title, a] : AppointmentList()) stamps[title] = a.modified;
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (size_t row = 0; row < subjects.size(); ++row) {
    SCOPED_TRACE(subjects[row]);
    EXPECT_EQ(Texts(DesktopOccurrences(subjects[row])), Texts(want[row]));
    EXPECT_EQ(Texts(HandheldOccurrences(subjects[row])), Texts(want[row]));
  }
  for (const auto& [title, a] : AppointmentList()) EXPECT_EQ(a.modified, stamps[title]) << title;
  for (const HandheldEvent& e : HandheldEventList()) {
    EXPECT_FALSE(e.attributes & handheld::kAttrDirty) << e.record.description;
    if (e.record.description.rfind("Past end", 0) == 0) {
      EXPECT_TRUE(e.record.exceptions.empty()) << e.record.description;
    }
  }
}

// "Synchronize only a date range" (7 days before today, 60 after): appointments outside it do not
// reach the handheld and stay on the desktop as they are, a series by its first and last
// occurrence, under Synchronize and under Desktop Overwrites Handheld; an event the handheld made
// outside the range is lost on neither side.
TEST_F(DateEdgeHotSyncTest, OnlyTheDateRangeReachesTheHandheldAndNothingOutsideItIsLost) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    ASSERT_NE(user.GetCtrl(1), nullptr);
    CPsMapFile map;
    ASSERT_EQ(map.ReadMapFile(user.GetCtrl(1)->GetMapFilePath()), 0);
    map.SetOptionWord(kMapOptRangeLimited, 1);
    map.SetOptionWord(kMapOptDaysBefore, 7);
    map.SetOptionWord(kMapOptDaysAfter, 60);
    ASSERT_EQ(map.WriteMapFile(user.GetCtrl(1)->GetMapFilePath()), 0);
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const int64_t today = DaysFromCivil(now.wYear, now.wMonth, now.wDay);
  auto day = [&](int64_t offset, int hour = 0) {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(today + offset, &y, &m, &d);
    return MakeDate(int(y), int(m), int(d), hour);
  };
  auto packed = [&](int64_t offset) {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(today + offset, &y, &m, &d);
    return handheld::PackedDate{int(y), int(m), int(d)};
  };
  AddAppointment("Far back", day(-400, 10), day(-400, 11));
  AddAppointment("Last week", day(-5, 10), day(-5, 11));
  AddAppointment("Next month", day(30, 10), day(30, 11));
  AddAppointment("Far ahead", day(400, 10), day(400, 11));
  // A daily series that ended before the range, and one that began before it and runs on.
  AddSeries("Old course", day(-120, 18), day(-120, 19),
            {{"RecurrenceType", mail::VarLong(0)}, {"PatternEndDate", mail::VarDate(day(-100))}});
  AddSeries("Daily walk", day(-120, 7), day(-120, 8), {{"RecurrenceType", mail::VarLong(0)}});
  AddHandheldEvent(Timed("Old trip", packed(-400), 9, 10));
  const std::set<std::string> inside = {"Last week", "Next month", "Daily walk"};
  const std::set<std::string> outside = {"Far back", "Far ahead", "Old course"};
  // The demo's events of 2024 lie outside the range too: they stay on the desktop.
  const std::map<std::string, Appointment> before = Appointments();
  for (int32_t method : {kSyncSynchronize, kSyncSynchronize, kSyncDesktopToHandheld, kSyncSynchronize}) {
    SCOPED_TRACE(method);
    EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_syncMethod = method; });
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
    const std::map<std::string, Appointment> desktop = Appointments();
    const std::map<std::string, HandheldEvent> handheld = HandheldEvents();
    for (const auto& [subject, a] : before) {
      ASSERT_TRUE(desktop.count(subject)) << subject << " stays on the desktop";
      if (inside.count(subject)) continue;
      EXPECT_EQ(desktop.at(subject).modified, a.modified) << subject << " untouched";
      EXPECT_EQ(When(desktop.at(subject).start), When(a.start)) << subject;
    }
    for (const std::string& subject : inside) EXPECT_TRUE(handheld.count(subject)) << subject;
    for (const std::string& subject : outside) EXPECT_FALSE(handheld.count(subject)) << subject;
    EXPECT_TRUE(handheld.count("Old trip") || desktop.count("Old trip")) << "lost on both sides";
    EXPECT_EQ(desktop.size() + (desktop.count("Old trip") ? 0 : 1), before.size() + 1);
  }
}

// The handheld ends a series it made of an appointment whose desktop note is longer than the
// handheld holds, while the desktop makes it private and changes its reminder: the desktop's item
// stays, no longer repeating, with both sides' changes. Its note stays whole unless the handheld
// changed the note itself, which replaces it and is named in the log.
TEST_F(DateEdgeHotSyncTest, ASeriesTheHandheldEndsKeepsItsLongDesktopNoteUnlessTheHandheldChangedIt) {
  const std::string longNote = LongNote();
  LongNoteSeriesMadeOnTheHandheld({"Kept note", "New note"});
  if (HasFatalFailure()) return;
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictUseHandheld; });
  for (const char* subject : {"Kept note", "New note"}) {
    EditHandheldEvent(subject, [&](DatebookRecord& r) {
      r.repeats = false;
      if (std::string(subject) == "New note") r.note = "short";
    });
    WithItem(subject, [&](IDispatch* item) {
      Put(item, "ReminderSet", mail::VarBool(true));
      Put(item, "ReminderMinutesBeforeStart", mail::VarLong(120));
      Put(item, "Sensitivity", mail::VarLong(2));
      Call(item, "Save");
    });
  }
  AdvanceClock(60 * 1000);
  const std::string logBefore = FileText(UserFolder() + "\\HotSync.Log");
  std::map<std::string, HandheldEvent> handheld;
  std::map<std::string, Appointment> desktop;
  SyncAndRead({"Kept note", "New note"}, &handheld, &desktop);
  const std::string log = FileText(UserFolder() + "\\HotSync.Log").substr(logBefore.size());
  for (const char* subject : {"Kept note", "New note"}) {
    SCOPED_TRACE(subject);
    EXPECT_FALSE(handheld.at(subject).record.repeats);
    EXPECT_FALSE(desktop.at(subject).recurring);
    EXPECT_EQ(desktop.at(subject).reminderMinutes, 120);
    WithItem(subject, [](IDispatch* item) { EXPECT_EQ(Long(item, "Sensitivity"), 2); });
  }
  EXPECT_EQ(ItemText("Kept note", "Body"), longNote);
  EXPECT_EQ(ItemText("New note", "Body"), "short");
  const std::string replaced =
      "A handheld change replaced a desktop value that was longer than the handheld holds:";
  EXPECT_NE(log.find(replaced + "\r\n    New note "), std::string::npos) << log;
  EXPECT_EQ(log.find("Kept note "), std::string::npos) << log;
}

// Handheld Overwrites Desktop of a series the handheld ended: the desktop's item is the handheld's
// event now, and keeps the note the handheld holds only in part.
TEST_F(DateEdgeHotSyncTest, HandheldOverwritesDesktopOfASeriesTheHandheldEndedKeepsItsLongNote) {
  LongNoteSeriesMadeOnTheHandheld({"Ended"});
  if (HasFatalFailure()) return;
  EditHandheldEvent("Ended", [](DatebookRecord& r) { r.repeats = false; });
  EditDateControl([](CPsCtrl& ctrl) {
    ctrl.m_syncMethod = kSyncHandheldToDesktop;
    ctrl.m_syncOnce = 1;
  });
  AdvanceClock(60 * 1000);
  std::map<std::string, HandheldEvent> handheld;
  std::map<std::string, Appointment> desktop;
  SyncAndRead({"Ended"}, &handheld, &desktop);
  EXPECT_FALSE(handheld.at("Ended").record.repeats);
  EXPECT_FALSE(desktop.at("Ended").recurring);
  EXPECT_EQ(ItemText("Ended", "Body"), LongNote());
}
// A series with a skipped day, whose desktop note is longer than the handheld holds, changed on
// both sides and kept twice: the desktop's version keeps the whole note, the handheld's the part
// the handheld held.
TEST_F(DateEdgeHotSyncTest, ASeriesWithSkipsKeptTwiceKeepsTheWholeNoteInTheDesktopsVersion) {
  LongNoteSeriesMadeOnTheHandheld({"Twice"});
  if (HasFatalFailure()) return;
  EditHandheldEvent("Twice", [](DatebookRecord& r) { r.exceptions.push_back(PackDate({2024, 6, 12})); });
  AdvanceClock(60 * 1000);
  ASSERT_EQ(HotSync(), 0) << summary_;
  EditDateControl([](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
  EditHandheldEvent("Twice", [](DatebookRecord& r) { r.description = "Twice on the handheld"; });
  WithItem("Twice", [](IDispatch* item) {
    Put(item, "Subject", mail::VarText("Twice on the desktop"));
    Call(item, "Save");
  });
  AdvanceClock(60 * 1000);
  std::map<std::string, HandheldEvent> handheld;
  std::map<std::string, Appointment> desktop;
  SyncAndRead({"Twice on the handheld", "Twice on the desktop"}, &handheld, &desktop);
  EXPECT_EQ(ItemText("Twice on the desktop", "Body"), LongNote());
  EXPECT_LT(ItemText("Twice on the handheld", "Body").size(), LongNote().size());
  for (const char* subject : {"Twice on the handheld", "Twice on the desktop"}) {
    SCOPED_TRACE(subject);
    EXPECT_EQ(handheld.at(subject).record.exceptions, (std::vector<uint16_t>{PackDate({2024, 6, 12})}));
    EXPECT_EQ(DeletedDays(desktop.at(subject).entryId).size(), 1u);
  }
  // And a HotSync without edits leaves them so.
  const size_t count = desktop.size();
  AdvanceClock(60 * 1000);
  SyncAndRead({"Twice on the handheld", "Twice on the desktop"}, &handheld, &desktop);
  EXPECT_EQ(desktop.size(), count);
  EXPECT_EQ(ItemText("Twice on the desktop", "Body"), LongNote());
}
// A series changed on both sides and kept twice, the two versions alike in subject and start; the
// desktop then ends its version after the handheld's last day. A Re-Synchronize pairs each
// handheld event with its own version: the desktop's keeps its item and its end.
TEST_F(DateEdgeHotSyncTest, TwoVersionsOfASeriesKeepTheirOwnEndsThroughAReSynchronize) {
  AddSeries("Twice", MakeDate(2024, 6, 5, 8), MakeDate(2024, 6, 5, 12),
            {{"RecurrenceType", mail::VarLong(2)},
             {"DayOfMonth", mail::VarLong(5)},
             {"Interval", mail::VarLong(2)}});
  ASSERT_EQ(HotSync(), 0) << summary_;
  EditDateControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
  EditHandheldEvent("Twice", [](DatebookRecord& r) {
    r.note = "hand";
    r.hasNote = true;
    r.repeatFrequency = 1;
  });
  WithItem("Twice", [&](IDispatch* item) {
    Put(item, "Body", mail::VarText("desk"));
    Call(item, "Save");
  });
  AdvanceClock(60 * 1000);
  ASSERT_EQ(HotSync(), 0) << summary_;
  // The desktop's version, by its note: its entry id and its pattern's end.
  auto desktopsVersion = [&](const std::function<void(IDispatch * rule)>& edit) {
    std::pair<std::string, double> out;
    {
      ComPtr<IDispatch> items = Object(Calendar().Get(), "Items");
      const int32_t count = Long(items.Get(), "Count");
      for (int32_t i = 1; i <= count; ++i) {
        ComPtr<IDispatch> item = Object(items.Get(), "Item", {mail::VarLong(i)});
        if (Text(item.Get(), "Body") != "desk") continue;
        ComPtr<IDispatch> rule = Object(item.Get(), "GetRecurrencePattern");
        if (edit) {
          edit(rule.Get());
          Call(item.Get(), "Save");
        }
        VARIANT end = Get(rule.Get(), "PatternEndDate");
        out = {Text(item.Get(), "EntryID"), end.vt == VT_DATE ? end.date : 0};
      }
    }
    mail::CloseStores();
    return out;
  };
  const auto before = desktopsVersion(
      [](IDispatch* rule) { Put(rule, "PatternEndDate", mail::VarDate(MakeDate(2033, 6, 30))); });
  ASSERT_FALSE(before.first.empty());
  AdvanceClock(60 * 1000);
  ASSERT_EQ(HotSync(), 0) << summary_;
  EditDateControl([&](CPsCtrl& ctrl) {
    ctrl.m_syncMethod = kSyncResyncOnce;
    ctrl.m_conflictRule = kConflictUseHandheld;
  });
  AdvanceClock(60 * 1000);
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(desktopsVersion(nullptr), before);
}
}  // namespace
}  // namespace qm::testing
