// "Halbrook.SAM" as its callers meet it: the statuses a conduit-side caller of SPGETROOT tells apart
// (missing file, unloadable file, missing entry, no calendar, each start-up failure), the shared
// root with its client count and default location, what the translation manager gets from its
// SAM entries, and the machine maker installing it beside the translation manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/corvenna/translation_manager.h"
#include "platform/halbrook/calendar.h"
#include "platform/interfaces/ol_root.h"
#include "platform/machine/machine_maker.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::halbrook {
namespace {

namespace fs = std::filesystem;

constexpr char kModule[] = "C:\\Quill\\Halbrook.SAM";
constexpr char kProgram[] = "C:\\Program Files\\Calendar\\CALENDAR.EXE";

class HalbrookTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Install("Halbrook.SAM", "Halbrook.SAM");
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
    MachineTest::TearDown();
  }
  void Install(const std::string& built, const std::string& as) {
    fs::create_directories(Root() + "/drive_c/Quill");
    fs::copy_file(qm::testing::BuiltFile(built), Root() + "/drive_c/Quill/" + as,
                  fs::copy_options::overwrite_existing);
  }
  // A conduit's course: load by path, bind SPGETROOT, call it. The status the caller ends with.
  int32_t CallGetRoot(IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types, int32_t own) {
    if (!module_) module_ = LoadLibrary(kModule);
    if (!module_) return kSamNotLoaded;
    auto get = reinterpret_cast<OlGetRootFn>(GetProcAddress(module_, kSpGetRootName));
    return get ? get(root, allReceived, types, own) : kEntryPointNotFound;
  }
  int32_t Release(int32_t force) {
    return reinterpret_cast<OlReleaseRootFn>(GetProcAddress(module_, kSpReleaseRootName))(force);
  }
  static std::string Text(BSTR text) {
    std::string bytes(reinterpret_cast<const char*>(text), SysStringByteLen(text));
    SysFreeString(text);
    return bytes;
  }

  HMODULE module_ = nullptr;
};

TEST_F(HalbrookTest, ConduitSideCallerGetsEachDocumentedStatus) {
  auto failing = [](Status status) {
    return [status] {
      InstallCalendar(kProgram, "", "");
      SetCalendarStartFailure(status);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int32_t status;
  } cases[] = {
      {"no module file", [] { DeleteFile(kModule); }, kSamNotLoaded},
      {"a file that is no module", [this] { PutFile(kModule, "not a module"); }, kSamNotLoaded},
      {"a module without the root entry", [this] { Install("Dunmere.SAM", "Halbrook.SAM"); },
       kEntryPointNotFound},
      {"no calendar installed (the default)", [] {}, kAppDoesNotExist},
      {"program registered, its file gone",
       [] {
         InstallCalendar(kProgram, "", "");
         DeleteFile(kProgram);
       },
       kAppDoesNotExist},
      {"calendar does not start", failing(523), kAppLaunchFailed},
      {"calendar does not answer", failing(524), kAppNotResponding},
      {"messaging does not start", failing(525), kMapiInitializeFailed},
      {"logon fails", failing(526), kMapiLogonFailed},
      {"another failure", failing(kOutOfMemory), kOutOfMemory},
      {"a calendar (registered with a switch)",
       [] {
         InstallCalendar(kProgram, "", "");
         RegWriteString(HKEY_CLASSES_ROOT, std::string(kCalendarClassKey) + "\\LocalServer32", "",
                        kProgram + std::string(" /Automation"));
       },
       kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // a fresh machine for each case
    SetUp();
    c.arrange();
    IOLRoot* root = reinterpret_cast<IOLRoot*>(1);
    int32_t allReceived = 7;
    tagSyncTypeArray types{20, 2, 0, 0, 0};
    EXPECT_EQ(CallGetRoot(&root, &allReceived, &types, 2), c.status);
    if (c.status == kSamNotLoaded) {
      // The configuration program tells a file that exists but does not load from a missing one.
      bool exists = GetFileAttributes(kModule) != INVALID_FILE_ATTRIBUTES;
      EXPECT_EQ(exists, std::string(c.what) != "no module file");
    } else if (c.status != kEntryPointNotFound) {
      EXPECT_EQ(root != nullptr, c.status == kOk);
      EXPECT_EQ(allReceived, c.status == kOk ? 1 : 0);
    }
    if (c.status == kOk) {
      EXPECT_EQ(Release(0), 1);
    }
  }
  EXPECT_EQ(CallGetRoot(nullptr, nullptr, nullptr, 2), -1);
}

TEST_F(HalbrookTest, RootIsSharedCountedAndAnswersTheDefaultLocation) {
  ASSERT_TRUE(InstallCalendar(kProgram, "C:\\Cal", "Jo"));
  // The configuration program's list: Address Book, Date Book and To Do List.
  tagSyncTypeArray list{20, 2, 1, 4, 0};
  IOLRoot *first = nullptr, *root = nullptr;
  int32_t all = -1;
  ASSERT_EQ(CallGetRoot(&first, &all, &list, 2), kOk);
  EXPECT_EQ(all, 0);
  ASSERT_EQ(CallGetRoot(&root, &all, &list, 1), kOk);
  EXPECT_EQ(all, 0);
  ASSERT_EQ(CallGetRoot(&root, &all, &list, 1), kOk);  // a repeat counts once
  EXPECT_EQ(all, 0);
  ASSERT_EQ(CallGetRoot(&root, &all, &list, 4), kOk);
  EXPECT_EQ(all, 1);
  EXPECT_EQ(root, first);

  // Slot 2 is this store's default location: the user's calendar file, as name and reference.
  BSTR name = nullptr, id = nullptr;
  ASSERT_EQ(root->BrowseForFolderByType(0, 0, &name, &id, 0), 1);
  EXPECT_EQ(Text(name), "C:\\Cal\\Jo.scd");
  EXPECT_EQ(Text(id), "C:\\Cal\\Jo.scd");
  DeleteFile("C:\\Cal\\Jo.scd");
  EXPECT_EQ(root->BrowseForFolderByType(0, 0, &name, &id, 0), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(id, nullptr);
  // The store has no folders and no user.
  EXPECT_EQ(root->GetDefaultFolder(kOlFolderCalendar, &name, &id), 0);
  EXPECT_EQ(root->GetUser(&name, &id), 0);
  EXPECT_EQ(name, nullptr);

  // A root already held stays usable when the calendar stops answering; a new one is not made.
  ASSERT_TRUE(SetCalendarStartFailure(524));
  ASSERT_EQ(CallGetRoot(&root, &all, &list, 2), kOk);
  EXPECT_EQ(root, first);
  EXPECT_EQ(Release(0), 1);
  EXPECT_EQ(CallGetRoot(&root, &all, &list, 2), kAppNotResponding);
  EXPECT_EQ(root, nullptr);
  ASSERT_TRUE(SetCalendarStartFailure(0));

  // Two callers without a list are two clients: the first release keeps the root, the second
  // ends it; then the next caller starts afresh and its list counts again.
  ASSERT_EQ(CallGetRoot(&root, &all, nullptr, 2), kOk);
  ASSERT_EQ(CallGetRoot(&root, &all, nullptr, 2), kOk);
  EXPECT_EQ(Release(0), 1);
  EXPECT_EQ(root->GetUser(&name, &id), 0);  // still alive
  EXPECT_EQ(Release(0), 1);
  tagSyncTypeArray two{20, 2, 1, 0, 0};
  ASSERT_EQ(CallGetRoot(&root, &all, &two, 2), kOk);
  EXPECT_EQ(all, 0);
  EXPECT_EQ(Release(1), 1);  // forced
}

class HalbrookTranslationTest : public HalbrookTest {
 protected:
  void SetUp() override {
    HalbrookTest::SetUp();
    for (const char* file : {"CORVENNA.DLL", "Fennick.dll", "Dunmere.SAM"}) Install(file, file);
    tm_ = LoadLibrary("C:\\Quill\\CORVENNA.DLL");
    ASSERT_NE(tm_, nullptr);
  }
  void TearDown() override {
    reinterpret_cast<TERMINATETM_Proc>(GetProcAddress(tm_, "TERMINATETM"))();
    FreeLibrary(tm_);
    HalbrookTest::TearDown();
  }
  template <typename Fn>
  Fn Tm(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(tm_, name));
  }
  HMODULE tm_ = nullptr;
};

TEST_F(HalbrookTranslationTest, TranslationManagerListsTheFormatAndConnectsOnlyToACalendar) {
  // Installed beside the manager, the module's format is listed with the others, calendar or not.
  HGLOBAL block = nullptr;
  ASSERT_EQ(Tm<GETFORMATSTM_Proc>("GETFORMATSTM")(0, &block), kOk);
  auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
  uint32_t count = 0;
  memcpy(&count, bytes, 4);
  ASSERT_EQ(count, 2 * sizeof(SamFormatDef));
  SamFormatDef second;
  memcpy(&second, bytes + 4 + sizeof second, sizeof second);
  EXPECT_EQ(second.tag, kFormatRecordTag);
  EXPECT_EQ(second.samKind, kSchedPlusFormat);
  EXPECT_EQ(second.formatCode, kSchedPlusFormat);
  EXPECT_EQ(second.capabilities & 4, 0u);  // no fast unload
  EXPECT_STREQ(second.name, "Schedule Plus");
  EXPECT_STREQ(second.filter, "*.scd");
  GlobalUnlock(block);
  GlobalFree(block);

  uint32_t connection = 0;
  char path[256], text[256];
  EXPECT_EQ(Tm<CONNECTTM_Proc>("CONNECTTM")(kSchedPlusFormat, &connection), kAppDoesNotExist);
  EXPECT_EQ(
      Tm<GETDEFAULTFILETM_Proc>("GETDEFAULTFILETM")(kSchedPlusFormat, path, sizeof path, text, sizeof text),
      kAppDoesNotExist);
  ASSERT_EQ(Tm<GETFORMATDESCTM_Proc>("GETFORMATDESCTM")(kSchedPlusFormat, text, sizeof text), kOk);
  EXPECT_STREQ(text, "Schedule+ 7.0, 7.5");

  ASSERT_TRUE(InstallCalendar(kProgram, "C:\\Cal", "Jo"));
  SetCalendarStartFailure(526);
  EXPECT_EQ(Tm<CONNECTTM_Proc>("CONNECTTM")(kSchedPlusFormat, &connection), kMapiLogonFailed);
  SetCalendarStartFailure(0);
  ASSERT_EQ(Tm<CONNECTTM_Proc>("CONNECTTM")(kSchedPlusFormat, &connection), kOk);
  ASSERT_EQ(
      Tm<GETDEFAULTFILETM_Proc>("GETDEFAULTFILETM")(kSchedPlusFormat, path, sizeof path, text, sizeof text),
      kOk);
  EXPECT_STREQ(path, "C:\\Cal\\Jo.scd");
  EXPECT_EQ(Tm<DISCONNECTTM_Proc>("DISCONNECTTM")(connection), kOk);
}

TEST(HalbrookMachine, TheMachineMakerInstallsItBesideTheTranslationManager) {
  char folder[] = "/tmp/qm-halbrook-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string error;
  ASSERT_TRUE(qm::machine::MakeMachine(folder, {}, &error)) << error;
  const std::string program = std::string(folder) + "/drive_c/Program Files/Quillmere/";
  EXPECT_TRUE(fs::exists(program + "Halbrook.SAM"));
  EXPECT_TRUE(fs::exists(program + "CORVENNA.DLL"));
  // It carries the product's version, which the configuration program's version check compares.
  qm::VersionBlock own, product;
  ASSERT_TRUE(qm::ReadVersionBlock(program + "Halbrook.SAM", &own));
  ASSERT_TRUE(qm::ReadVersionBlock(program + "Dunmere.SAM", &product));
  EXPECT_EQ(own.values[0].name, "FileVersion");
  EXPECT_EQ(own.values[0].value, product.values[0].value);
  // A new machine has no calendar of this kind.
  EXPECT_EQ(CalendarState(), kAppDoesNotExist);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qm::halbrook
