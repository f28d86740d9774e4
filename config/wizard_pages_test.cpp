// The set-up wizard on a demo machine whose user is not configured yet (the mail client's store
// and the handheld hold sample data): the program choice with its failures, the sync questions,
// the final page with its run-now button and warning, the user page, Cancel, the Advanced Options
// reminder; and a first run end to end, then a real HotSync.
#include "config/wizard_pages.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/ctrl_demo_app.h"
#include "config/general_page.h"
#include "config/hotsync_test_support.h"
#include "config/settings_model.h"
#include "config/store_modules.h"
#include "config/wizard_test_support.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/single_instance.h"
#include "platform/halbrook/calendar.h"
#include "platform/hotsync/conduit_api.h"
#include "platform/hotsync/hotsync_manager.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win_dialog.h"

namespace qm::config {
namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(WizardTest, FirstRunConfiguresAllFourConduitsForTheMailClient) {
  std::vector<std::string> seen;
  RunProgram("/I /W", [&](ui::Driver& d) {
    seen.push_back(std::to_string(d.ActivePageId()));
    Answer(d, kOutlookAll, CSyncQuestions::kMergeAnswer);
    EXPECT_TRUE(d.IsEnabled(ID_WIZFINISH));
    EXPECT_EQ(d.Text(CFinalWizPage::kUserText), "Palm OS\xAE User:  Demo User");
    d.Click(ID_WIZFINISH);
  });
  EXPECT_EQ(seen, std::vector<std::string>{"172"});
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Quillmere\xAE Setup Complete");

  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  const char* folders[] = {"\\Contacts", "\\Calendar", "\\Tasks", "\\Notes"};
  const char* titles[] = {"Outlook Contacts", "Outlook Calendar", "Outlook Tasks", "Outlook Notes"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(saved[i]->m_storeCode, kStoreOutlook);
    EXPECT_EQ(saved[i]->m_storesCode, kStoreOutlook);
    const std::string name = StoreName(*saved[i]);
    EXPECT_EQ(name.substr(name.size() - std::string(folders[i]).size()), folders[i]) << name;
    EXPECT_EQ(name[0], '\\');
    std::string ref;
    saved[i]->GetStoreRef(0, &ref);
    EXPECT_FALSE(ref.empty());
    EXPECT_EQ(saved[i]->m_syncMethod, kSyncSynchronize);
    EXPECT_EQ(saved[i]->m_syncOnce, 0);
    EXPECT_EQ(saved[i]->m_condTitle, titles[i]);
  }
  std::vector<hotsync::ConduitRegistration> listed;
  ASSERT_EQ(hotsync::ReadRegistrations(&listed), 0);
  EXPECT_EQ(listed.size(), 4u);
  std::vector<hotsync::HotSyncUser> users;
  ASSERT_TRUE(hotsync::LoadUsers(&users));
  for (uint32_t id : {kConduitIdAddr, kConduitIdDate, kConduitIdToDo, kConduitIdMemo})
    EXPECT_EQ(users[0].permanent[id], 0) << id;
}

// The sync questions' answers for all four conduits; no answer leaves the method alone.
TEST_F(WizardTest, AnswersSetMethodAndOnceForAllConduits) {
  struct Case {
    int answer;  // 0: none checked
    int32_t method, once;
  } cases[] = {{CSyncQuestions::kDesktopAnswer, kSyncDesktopToHandheld, 1},
               {CSyncQuestions::kHandheldAnswer, kSyncHandheldToDesktop, 1},
               {0, kSyncHandheldToDesktop, 1},
               {CSyncQuestions::kMergeAnswer, kSyncSynchronize, 0}};
  RunProgram("/I /W", [&](ui::Driver& d) {
    ASSERT_TRUE(d.Select(CGeneralWizPage::kProgramList, kOutlookAll));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    EXPECT_EQ(
        d.Text(CSyncQuestions::kDesktopAnswer),
        "All of my &data is in Outlook; \rI want to replace the data in my Palm OS\xAE handheld with the "
        "data from Outlook.");
    auto* page = dynamic_cast<CSyncQuestions*>(GetPropSheet()->GetActivePage());
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.answer);
      if (c.answer) {
        ASSERT_TRUE(d.Click(c.answer));
      } else {
        for (int id = CSyncQuestions::kDesktopAnswer; id <= CSyncQuestions::kCustomAnswer; ++id)
          ::CheckDlgButton(page->m_hWnd, id, BST_UNCHECKED);
        page->OnAnswer();
      }
      for (CPsCtrl* ctrl : Ctx().current) {
        EXPECT_EQ(ctrl->m_syncMethod, c.method);
        EXPECT_EQ(ctrl->m_syncOnce, c.once);
      }
    }
    // Back and forth again: the stored method chooses the answer.
    ASSERT_TRUE(d.Click(CSyncQuestions::kHandheldAnswer));
    ASSERT_TRUE(d.Click(ID_WIZBACK));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    EXPECT_EQ(d.Check(CSyncQuestions::kHandheldAnswer), BST_CHECKED);
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    d.Click(ID_WIZFINISH);
  });
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) {
    EXPECT_EQ(ctrl->m_syncMethod, kSyncHandheldToDesktop);
    EXPECT_EQ(ctrl->m_syncOnce, 1);
  }
}

// The second calendar store: without a calendar the choice falls back to customizing; with one
// the three conduits take its default location and the Memo Pad does nothing.
TEST_F(WizardTest, CalendarStoreForAllConduits) {
  ASSERT_TRUE(RegisterMainWindowClass(kWindowClass, GetModuleHandle(nullptr)));
  ASSERT_TRUE(LoadUserList());
  Ctx().flags.ProcessMode = 1;
  auto drive = [&](ui::Driver& d) {
    texts.clear();
    ASSERT_TRUE(d.Select(CGeneralWizPage::kProgramList, kSchedAll));
    EXPECT_EQ(d.SelectedText(CGeneralWizPage::kProgramList), kCustomize);
    // The box names the calendar program that is missing, not the mail client.
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.front().find("Schedule+ is not installed"), std::string::npos) << texts.front();
    for (CPsCtrl* ctrl : Ctx().current) EXPECT_EQ(ctrl->m_storeCode, kStoreNone);
    ReleaseStoreModules();
    RecordEndError(0, nullptr, nullptr);
    EXPECT_TRUE(halbrook::InstallCalendar("C:\\SchedPlus\\SCHDPL32.EXE", "C:\\Cal", "Demo"));
    ASSERT_TRUE(d.Select(CGeneralWizPage::kProgramList, kSchedAll));
    EXPECT_EQ(d.SelectedText(CGeneralWizPage::kProgramList), kSchedAll);
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    ASSERT_TRUE(d.Click(CSyncQuestions::kMergeAnswer));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    EXPECT_TRUE(d.IsEnabled(ID_WIZFINISH));
    d.Click(ID_WIZFINISH);
  };
  ui::SetDialogHandler([&](ui::Driver& d) {
    drive(d);
    return true;
  });
  EXPECT_EQ(RunControlsSheet(), kWizardFinish);
  const auto& ctrls = Ctx().current;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ctrls[i]->m_storeCode, kStoreSchedPlus);
    EXPECT_FALSE(StoreName(*ctrls[i]).empty());
    EXPECT_EQ(ctrls[i]->m_syncMethod, kSyncSynchronize);
  }
  EXPECT_EQ(ctrls[3]->m_storeCode, kStoreSchedPlus);
  EXPECT_EQ(StoreName(*ctrls[3]), "Sched+ Notes N/A");
  EXPECT_EQ(ctrls[3]->m_syncMethod, kSyncOff);
  EXPECT_EQ(ctrls[3]->m_syncOnce, 0);
  ReleaseStoreModules();
}

// Customizing leaves the programs to the conduit pages: every conduit without one gets "None",
// the final page warns that nothing will synchronise and offers only Back and the run-now
// button, which saves the wizard's settings and opens the property sheet.
TEST_F(WizardTest, CustomizeLeadsToThePropertySheetThroughTheRunNowButton) {
  std::vector<UINT> pages;
  RunProgram("/I /W /T", [&](ui::Driver& d) {
    pages.push_back(d.ActivePageId());
    if (d.ActivePageId() == kGeneralPage) {
      d.Click(IDOK);
      return;
    }
    ASSERT_TRUE(d.Select(CGeneralWizPage::kProgramList, kCustomize));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    ASSERT_TRUE(d.Click(CSyncQuestions::kMergeAnswer));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    EXPECT_FALSE(d.IsEnabled(ID_WIZFINISH));
    EXPECT_TRUE(d.IsEnabled(ID_WIZBACK));
    EXPECT_EQ(d.Text(CFinalWizPage::kFinishText), "");
    ASSERT_TRUE(d.Click(CFinalWizPage::kRunNowButton));
  });
  EXPECT_EQ(pages, (std::vector<UINT>{kGeneralWizPage, kGeneralPage}));
  const size_t warning =
      size_t(std::find(boxes.begin(), boxes.end(), "Some synchronizations are turned off") - boxes.begin());
  ASSERT_LT(warning, boxes.size());
  EXPECT_NE(texts[warning].find("      Address Book"), std::string::npos) << texts[warning];
  EXPECT_NE(texts[warning].find("      Memo Pad"), std::string::npos);
  EXPECT_EQ(boxes.back(), "Quillmere\xAE Setup Complete");
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) EXPECT_EQ(ctrl->m_storeCode, kStoreNone);
  const std::string trace = FileText("C:\\Palm\\DemoUser\\Quillmere\\Trace_Brenlow.txt");
  EXPECT_NE(trace.find("Return from SetupPropSheet.DoModal rc"), std::string::npos) << trace;
}

// Two handheld users, neither configured: the user page comes first and the chosen user is the
// one configured.
TEST_F(WizardTest, TheUserPageChoosesWhichUserIsConfigured) {
  ASSERT_TRUE(hotsync::UpdateUsers([](std::vector<hotsync::HotSyncUser>& users) {
    hotsync::HotSyncUser second;
    second.id = 4242;
    second.name = "Second Palm";
    second.folder = hotsync::FolderForUser(second.name, users);
    users.push_back(second);
    return true;
  }));
  std::vector<std::string> listed;
  RunProgram("/I /W", [&](ui::Driver& d) {
    ASSERT_EQ(d.ActivePageId(), kUserWizPage);
    listed = d.Items(CPalmUserWizPage::kUserList);
    ASSERT_TRUE(d.Select(CPalmUserWizPage::kUserList, "Second Palm"));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    EXPECT_TRUE(d.IsEnabled(ID_WIZBACK));
    Answer(d, kOutlookAll, CSyncQuestions::kMergeAnswer);
    EXPECT_EQ(d.Text(CFinalWizPage::kUserText), "Palm OS\xAE User:  Second Palm");
    d.Click(ID_WIZFINISH);
  });
  EXPECT_EQ(listed, (std::vector<std::string>{"Demo User", "Second Palm"}));
  EXPECT_EQ(SavedControls(0).size(), 0u);
  std::vector<const CPsCtrl*> saved = SavedControls(1);
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0]->m_storeCode, kStoreOutlook);
}

// The mail client's store cannot be reached while the program is chosen: the choice becomes
// "Customize" and the error is kept; Cancel then saves nothing and ends the run as cancelled, not
// failed: the choice that met the error was not kept, so no error viewer either.
TEST_F(WizardWithoutClientTest, AStoreFaultWhileChoosingSavesNothing) {
  int32_t error = 0;
  RunProgram("/I /W", [&](ui::Driver& d) {
    ASSERT_TRUE(d.Select(CGeneralWizPage::kProgramList, kOutlookAll));
    EXPECT_EQ(d.SelectedText(CGeneralWizPage::kProgramList), kCustomize);
    for (CPsCtrl* ctrl : Ctx().current) EXPECT_EQ(ctrl->m_storeCode, kStoreNone);
    EXPECT_NE(GetEndError(), 0);
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    ASSERT_TRUE(d.Click(CSyncQuestions::kMergeAnswer));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    error = GetEndError();
    d.Click(IDCANCEL);
  });
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "Some synchronizations are turned off"), 0);
  EXPECT_NE(error, 0);
  EXPECT_EQ(boxes.back(), "Quillmere\xAE Setup Canceled");
  EXPECT_NE(texts.back().find("Do not run HotSync"), std::string::npos) << "never set up: " << texts.back();
  EXPECT_EQ(SavedControls().size(), 0u);
  bool viewer = false;
  for (const JournalEntry& e : JournalOf("start"))
    viewer |= e.Get("cmd").find("Harrowby.exe") != std::string::npos;
  EXPECT_FALSE(viewer);
}

// The reminder before the Advanced Options: "Don't remind me again" is kept and later runs skip it.
TEST_F(WizardTest, ReminderRemembersDontRemindMe) {
  int shown = 0;
  ui::SetDialogHandler([&](ui::Driver& d) {
    if (d.TemplateId() != kReminderDialog) return false;
    ++shown;
    EXPECT_EQ(d.Text(CReminderDlg::kReminderText),
              "After making changes, choose \"Outlook Overwrites Handheld\" or \"Handheld Overwrites "
              "Outlook\" for your next synchronization.");
    EXPECT_EQ(d.Check(CReminderDlg::kDontRemind), BST_UNCHECKED);
    d.Click(CReminderDlg::kDontRemind);
    d.Click(shown == 1 ? IDCANCEL : IDOK);
    return true;
  });
  EXPECT_FALSE(ConfirmAdvancedOptions(nullptr, kStoreOutlook));
  EXPECT_TRUE(ConfirmAdvancedOptions(nullptr, kStoreOutlook));
  EXPECT_TRUE(ConfirmAdvancedOptions(nullptr, kStoreOutlook));
  EXPECT_EQ(shown, 2);
  int32_t stored = 0;
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kProductKey, "DontRemindMe", &stored), 0);
  EXPECT_EQ(stored, 1);
}

// The installer's run: "Brenlow.exe /I /W" as a program under a script of the user's answers
// (the mail client runs meanwhile), then a real HotSync that moves every working conduit's records
// both ways.
TEST_F(WizardTest, TheProgramUnderAScriptThenARealHotSync) {
  const std::vector<BothSides> before = WorkingConduitSides();
  for (const char* line : {"172 select 1268 \"Outlook 97, 98, 2000 for all conduits\"", "172 click 12324",
                           "107 click 1181", "107 click 12324", "198 click 12325"})
    ui::QueueDialogScript(line);
  // The program really runs, and so does the analyzer it starts before and after the wizard.
  unsetenv("QM_JOURNAL_ONLY");
  ASSERT_TRUE(testing::RunProgramToEnd("\"C:\\Program Files\\Quillmere\\Brenlow.exe\" /I /W"));
  EXPECT_TRUE(testing::WaitForStartedPrograms());

  std::vector<std::string> pages;
  for (const JournalEntry& e : JournalOf("dialog-open"))
    if (e.Get("caller") == "Brenlow.exe" && e.Get("id") != "0") pages.push_back(e.Get("id"));
  EXPECT_EQ(pages, (std::vector<std::string>{"172", "107", "198"}));
  std::vector<JournalEntry> shown = JournalOf("msgbox");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().Get("caption"), "Quillmere\xAE Setup Complete");
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) {
    EXPECT_EQ(ctrl->m_storeCode, kStoreOutlook);
    EXPECT_EQ(ctrl->m_syncMethod, kSyncSynchronize);
  }
  savedList.reset();

  std::string summary;
  EXPECT_EQ(HotSyncStartingTheClient(&summary), 0) << summary;
  // The store module stays loaded until the program ends, and its exit must find what it uses.
  EXPECT_EQ(summary.find("Sanitizer"), std::string::npos) << summary;
  ExpectRecordsCrossedBothWays(before, summary);
}

// "Brenlow.exe /I /W" under a script, cancelled on each page in turn (by its Cancel button and by
// Escape): each run leaves the HotSync registrations as they were before it. Then the final page's
// review button saves the wizard's answers before the property sheet opens, so Cancel of that sheet
// keeps them: the run is complete and a real HotSync runs each conduit once without an error.
TEST_F(WizardTest, CancelledRunsLeaveTheRegistrationsThenFinishingSyncs) {
  const auto registrations = [] {
    std::string text;
    for (const SavedConduitEntry& e : ReadProductConduitEntries()) {
      text += e.key + ":";
      for (const SavedConduitEntry::Value& v : e.values) text += " " + v.name + "=" + v.data;
      text += "\n";
    }
    return text;
  };
  const std::vector<std::string> toFinalPage = {"172 select 1268 \"Outlook 97, 98, 2000 for all conduits\"",
                                                "172 click 12324", "107 click 1181", "107 click 12324"};
  const auto then = [&](std::vector<std::string> lines) {
    std::vector<std::string> all = toFinalPage;
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
  };
  const struct {
    const char* what;
    std::vector<std::string> script;
  } cancels[] = {
      {"Cancel on the program page", {"172 click 2"}},
      {"Escape on the questions page",
       {"172 select 1268 \"Outlook 97, 98, 2000 for all conduits\"", "172 click 12324", "107 key Escape"}},
      {"Cancel on the final page", then({"198 click 2"})},
  };
  unsetenv("QM_JOURNAL_ONLY");
  const std::string before = registrations();
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.what);
    for (const std::string& line : c.script) ui::QueueDialogScript(line);
    ASSERT_TRUE(testing::RunProgramToEnd("\"C:\\Program Files\\Quillmere\\Brenlow.exe\" /I /W"));
    EXPECT_TRUE(testing::WaitForStartedPrograms());
    EXPECT_TRUE(JournalOf("dialog-script-error").empty());
    std::ifstream left(SessionFolder() + "/dialog-script");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(left), {}), "") << "every answer was taken";
    const std::vector<JournalEntry> shown = JournalOf("msgbox");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().Get("caption"), "Quillmere\xAE Setup Canceled");
    EXPECT_EQ(registrations(), before);
  }

  for (const std::string& line : then({"198 click 1177", "106 click 2"})) ui::QueueDialogScript(line);
  ASSERT_TRUE(testing::RunProgramToEnd("\"C:\\Program Files\\Quillmere\\Brenlow.exe\" /I /W"));
  EXPECT_TRUE(testing::WaitForStartedPrograms());
  EXPECT_EQ(JournalOf("msgbox").back().Get("caption"), "Quillmere\xAE Setup Complete");
  EXPECT_EQ(ReadProductConduitEntries().size(), 4u) << registrations();
  std::string summary;
  EXPECT_EQ(HotSyncStartingTheClient(&summary), 0) << summary;
  for (const ConduitSides& c : kWorkingConduits)
    EXPECT_EQ(Occurrences(summary, std::string(c.summary) + ": slow sync: OK (0)"), 1u) << summary;
  EXPECT_EQ(summary.find("error"), std::string::npos) << summary;
}

// Installing again over a configured user opens on the final page; Back leads to the questions.
TEST_F(ConfiguredWizardTest, ReinstallOpensOnTheFinalPage) {
  RunProgram("/I /W", [&](ui::Driver& d) {
    ASSERT_EQ(d.ActivePageId(), kFinalWizPage);
    EXPECT_EQ(d.Text(CFinalWizPage::kInstalledText), "Quillmere\xAE is already installed on this computer.");
    ASSERT_TRUE(d.Click(ID_WIZBACK));
    EXPECT_EQ(d.ActivePageId(), kSyncQuestionsPage);
    d.Click(IDCANCEL);
  });
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Quillmere\xAE Setup Canceled");
}

// Cancel on any page: nothing of the wizard stays, and the end message says it was cancelled.
TEST_F(WizardTest, CancelOnEachPageKeepsNothing) {
  for (UINT cancelOn : {kGeneralWizPage, kSyncQuestionsPage, kFinalWizPage}) {
    SCOPED_TRACE(cancelOn);
    ResetConfigContext();
    boxes.clear();
    RunProgram("/I /W", [&](ui::Driver& d) {
      ASSERT_TRUE(d.Select(CGeneralWizPage::kProgramList, kOutlookAll));
      if (cancelOn != kGeneralWizPage) {
        ASSERT_TRUE(d.Click(ID_WIZNEXT));
        ASSERT_TRUE(d.Click(CSyncQuestions::kDesktopAnswer));
      }
      if (cancelOn == kFinalWizPage) {
        ASSERT_TRUE(d.Click(ID_WIZNEXT));
      }
      ASSERT_EQ(d.ActivePageId(), cancelOn);
      d.Click(IDCANCEL);
    });
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "Quillmere\xAE Setup Canceled");
    EXPECT_EQ(SavedControls().size(), 0u) << "no control file";
  }
}

// "All of my data is in Outlook": the desktop overwrites the handheld once, then they synchronise.
TEST_F(WizardTest, DesktopAnswerOverwritesTheHandheldOnce) {
  const std::set<std::string> contactsBefore = testing::DefaultContactNames();
  RunProgram("/I /W", [&](ui::Driver& d) {
    Answer(d, kOutlookAll, CSyncQuestions::kDesktopAnswer);
    d.Click(ID_WIZFINISH);
  });
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) {
    EXPECT_EQ(ctrl->m_syncMethod, kSyncDesktopToHandheld);
    EXPECT_EQ(ctrl->m_syncOnce, 1);
  }
  savedList.reset();
  const std::string summary = HotSyncStartingTheClient();
  EXPECT_NE(summary.find("QMR Address Book: desktop overwrites handheld: OK (0)"), std::string::npos)
      << summary;
  EXPECT_EQ(testing::HandheldAddressNames(), contactsBefore) << summary;
  EXPECT_EQ(testing::DefaultContactNames(), contactsBefore);
  saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[0]->m_syncMethod, kSyncSynchronize);
}

// A conduit asked to configure a user who is not configured starts the program with /C0 and the
// user's folder; the General page there sets the program and a one-time overwrite for all four.
TEST_F(WizardTest, AConduitStartsTheProgramForAnUnconfiguredUser) {
  HMODULE conduit = LoadLibrary("C:\\Program Files\\Quillmere\\Pellory.dll");
  ASSERT_NE(conduit, nullptr);
  auto configure = reinterpret_cast<LONG (*)(int32_t, void*, DWORD*)>(GetProcAddress(conduit, "CfgConduit"));
  ASSERT_NE(configure, nullptr);
  CCfgConduitInfo info;
  std::snprintf(info.m_PathName, sizeof info.m_PathName, "C:\\Palm\\DemoUser");
  DWORD size = sizeof info;
  EXPECT_EQ(configure(0, &info, &size), 0);
  FreeLibrary(conduit);
  std::string line;
  for (const JournalEntry& e : JournalOf("start"))
    if (e.Get("cmd").find("Brenlow.exe") != std::string::npos) line = e.Get("cmd");
  ASSERT_EQ(line, "\"C:\\Program Files\\Quillmere\\Brenlow.exe\" /C0\"C:\\Palm\\DemoUser\"");

  for (std::string step :
       {"106 select-data 1085 " + std::to_string(kStoreOutlook),
        "106 select-data 1088 " + std::to_string(kSyncDesktopToHandheld), std::string("106 click 1")})
    ui::QueueDialogScript(step);
  unsetenv("QM_JOURNAL_ONLY");
  ASSERT_TRUE(testing::RunProgramToEnd(line));
  // No HotSync Manager ran: the program asked, and the box's Yes started it; it goes with the test.
  int managers = 0;
  for (const JournalEntry& e : JournalOf("start"))
    if (e.Get("caller") == "Brenlow.exe" && e.Get("cmd").find("HotSync.exe") != std::string::npos &&
        !e.Get("child").empty()) {
      ++managers;
      kill(pid_t(std::stol(e.Get("child"))), SIGKILL);
    }
  EXPECT_EQ(managers, 1);
  EXPECT_TRUE(testing::WaitForStartedPrograms());
  for (const JournalEntry& e : JournalOf("dialog-close"))
    if (e.Get("caller") == "Brenlow.exe" && e.Get("id") == "0") {
      EXPECT_EQ(e.Get("result"), "1");
      EXPECT_EQ(e.Get(std::to_string(ID_APPLY_NOW)), "") << "no Apply button";
    }
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) {
    EXPECT_EQ(ctrl->m_storeCode, kStoreOutlook);
    EXPECT_EQ(ctrl->m_syncMethod, kSyncDesktopToHandheld);
    EXPECT_EQ(ctrl->m_syncOnce, 1);
  }

  const std::set<std::string> contacts = testing::DefaultContactNames();
  std::string summary = HotSyncStartingTheClient();
  EXPECT_NE(summary.find("QMR Address Book: desktop overwrites handheld: OK (0)"), std::string::npos)
      << summary;
  EXPECT_EQ(testing::HandheldAddressNames(), contacts);
  summary.clear();
  RunHotSync(&summary);
  EXPECT_NE(summary.find("QMR Address Book: fast sync: OK (0)"), std::string::npos) << summary;
}

// The wizard run again for a user whose conduits are all None: the questions speak of the
// desktop, not of a program called None.
TEST_F(WizardTest, RerunForConduitsAllNoneAsksAboutTheDesktop) {
  RunProgram("/I /W /T", [&](ui::Driver& d) {
    if (d.ActivePageId() == kGeneralPage) {
      d.Click(IDOK);
      return;
    }
    ASSERT_TRUE(d.Select(CGeneralWizPage::kProgramList, kCustomize));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    ASSERT_TRUE(d.Click(CSyncQuestions::kMergeAnswer));
    ASSERT_TRUE(d.Click(ID_WIZNEXT));
    ASSERT_TRUE(d.Click(CFinalWizPage::kRunNowButton));
  });
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) ASSERT_EQ(ctrl->m_storeCode, kStoreNone);
  ResetConfigContext();
  bool asked = false;
  RunProgram("/I /W", [&](ui::Driver& d) {
    while (d.ActivePageId() != kSyncQuestionsPage && d.IsEnabled(ID_WIZBACK)) {
      ASSERT_TRUE(d.Click(ID_WIZBACK));
    }
    if (d.ActivePageId() == kGeneralWizPage) {
      ASSERT_TRUE(d.Click(ID_WIZNEXT));
    }
    ASSERT_EQ(d.ActivePageId(), kSyncQuestionsPage);
    asked = true;
    for (int id :
         {CSyncQuestions::kDesktopAnswer, CSyncQuestions::kHandheldAnswer, CSyncQuestions::kMergeAnswer})
      EXPECT_EQ(d.Text(id).find("None"), std::string::npos) << d.Text(id);
    EXPECT_EQ(
        d.Text(CSyncQuestions::kDesktopAnswer),
        "All of my &data is in my Desktop; \rI want to replace the data in my Palm OS\xAE handheld with "
        "the data from my Desktop.");
    d.Click(IDCANCEL);
  });
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace qm::config
