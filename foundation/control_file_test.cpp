// The control file: where it lives, its bytes, loading shorter and damaged files, saving without
// half files, the settings rules and the data-file names built from a control.
#include "foundation/control_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include "foundation/test_support.h"
#include "foundation/user_data_lib.h"
#include "platform/classlib/file.h"
#include "platform/support/byte_io.h"

namespace qm {
namespace {

// Runs the control file through registry, path building, saving and loading, comparing the results
// with golden bytes, edited bytes and field values. SetUp plants the registry values from which
// CPsUserCtrl builds its path, so a test that changes the root or the current folder does so
// before it makes the object concerned. CreateNewUser then writes a first file through
// LoadOrCreate, and most file tests damage, shorten or reload that file. Other tests need no file
// and check a single CPsCtrl for its store rules, file names and sync preferences. The last group
// covers the user library and the status maps.
class ControlFileTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    ResetHotSyncVersion();
    RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path", "C:\\Palm");
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\Program Files\\Quillmere");
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentUser", "Jo Ann");
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "JoAnn");
    // Only the root is made here. The user's folders below it come from LoadOrCreate, which lets a
    // test tell whether they were created.
    CreateDirectory("C:\\Palm", nullptr);
  }
  // Equals the "Path" value, the "CurrentFolder" value and the fixed tail joined together, so it
  // must change with the values in SetUp. It stays a literal so that a mistake in the path
  // building shows up as a difference.
  static constexpr const char* kPath = "C:\\Palm\\JoAnn\\Quillmere\\MapFiles\\QMR_Control.Ctl";

  // A new user's control file with the Address Book set to the mail client.
  static Status CreateNewUser() {
    // The caller gets only the status; the object is gone on return, so whatever a test reads
    // later must come from the file.
    CPsUserCtrl user;
    user.m_userId = 7;
    user.m_userName = "Jo Ann";
    user.m_userFolder = "JoAnn";
    // At least one control has to be configured, because LoadOrCreate writes no file while all
    // four are unconfigured. Without this line the tests that read the file back would find none.
    user.GetCtrl(2)->m_storeCode = kStoreOutlook;
    return user.LoadOrCreate();
  }
};

// The golden comparison holds only while nothing written depends on the clock or the machine. The
// second comparison, after a load and a save, shows that loading changes no archived value: a
// default applied or a field dropped on the way would alter the bytes.
TEST_F(ControlFileTest, NewUserFileHasTheGoldenBytesAndRoundTrips) {
  ASSERT_EQ(CreateNewUser(), kOk);
  EXPECT_EQ(ReadBytes(kPath), Golden("control_new_user.ctl"));

  CPsUserCtrl loaded;
  ASSERT_EQ(loaded.LoadForCurrentUser(), kOk);
  EXPECT_EQ(loaded.m_userName, "Jo Ann");
  EXPECT_EQ(loaded.m_controlPath, kPath);
  ASSERT_NE(loaded.GetCtrl(2), nullptr);
  EXPECT_EQ(loaded.GetCtrl(2)->m_storeCode, kStoreOutlook);
  EXPECT_EQ(loaded.GetCtrl(8)->m_conduitId, kConduitIdMemo);
  // Types are the codes 1, 2, 4 and 8, not positions, so 3 names no control and gives null.
  EXPECT_EQ(loaded.GetCtrl(3), nullptr);
  ASSERT_EQ(loaded.SaveFile(kPath), kOk);
  EXPECT_EQ(ReadBytes(kPath), Golden("control_new_user.ctl"));
}

TEST_F(ControlFileTest, ExistingFileIsTheObjectsUserAndANewFileIsNotReadBack) {
  ASSERT_EQ(CreateNewUser(), kOk);
  // Another user is the registry's current one: LoadExisting still reads the object's user.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "Other");
  CPsUserCtrl user;
  user.m_userFolder = "JoAnn";
  ASSERT_EQ(user.LoadExisting(), kOk);
  EXPECT_TRUE(user.m_loaded);
  EXPECT_EQ(user.GetCtrl(2)->m_storeCode, kStoreOutlook);
  // A failed load must leave m_loaded false, since callers use that flag to tell an existing file
  // from a fresh object.
  CPsUserCtrl missing;
  missing.m_userFolder = "Nobody";
  EXPECT_EQ(missing.LoadExisting(), kFileNotFound);
  EXPECT_FALSE(missing.m_loaded);

  // Once LoadOrCreate has written a new file, the next call keeps unsaved edits.
  CPsUserCtrl fresh;
  fresh.m_userFolder = "Fresh";
  fresh.GetCtrl(1)->m_storeCode = kStoreOutlook;
  ASSERT_EQ(fresh.LoadOrCreate(), kOk);
  // The file on disk still holds the default level 3. If the second LoadOrCreate read it back, 9
  // would turn into 3 and the unsaved edit would be lost.
  fresh.GetCtrl(1)->m_histLevel = 9;
  ASSERT_EQ(fresh.LoadOrCreate(), kOk);
  EXPECT_EQ(fresh.GetCtrl(1)->m_histLevel, 9);
}

// Naming store 0 also records the kind it was chosen for, which is why CheckStoreSettings passes
// here without m_storesCode being set by hand.
TEST_F(ControlFileTest, StoreSettersRecordTheKindsAndCopiesAreWhole) {
  CPsCtrl ctrl(2, kStoreOutlook);
  ctrl.SetStoreNameAndRef(0, "Contacts", "REF");
  EXPECT_EQ(ctrl.m_storesCode, kStoreOutlook);
  EXPECT_EQ(uint32_t(ctrl.m_dataStoreKind), kStoreOutlook);
  EXPECT_TRUE(ctrl.CheckStoreSettings());
  ctrl.SetStoreNameAndRef(5, "x", "y");  // outside the list: ignored
  ctrl.m_histLevel = 9;
  // A new control has two stores, so this one gets index 2. The copy starts with two as well, and
  // CopyFrom has to make the third before it can fill it.
  ctrl.AddDataStore(1, 1)->m_name = "third";

  CPsCtrl copy(2, 0);
  copy.CopyFrom(ctrl);
  EXPECT_EQ(copy.m_storeCode, kStoreOutlook);
  EXPECT_EQ(copy.m_histLevel, 9);
  ASSERT_EQ(copy.GetStoreCount(), 3);
  EXPECT_EQ(copy.GetDataStore(2)->m_name, "third");
  std::string ref;
  copy.GetStoreRef(0, &ref);
  EXPECT_EQ(ref, "REF");

  // Each row gives a store code, whether store 0 has a name, and the expected return value. A name
  // saves only some kinds: kStoreOutlook is kept with one and reset without, while kStorePsEd is
  // reset even though it is named.
  struct Case {
    uint32_t code;
    bool named;
    int32_t reset;
  } cases[] = {{kStoreNone, false, 0},    {kStorePsDT, false, 0},      {kStoreOutlook, true, 0},
               {kStoreOutlook, false, 1}, {kStoreSchedPlus, false, 1}, {kStorePsEd, true, 1}};
  for (const Case& c : cases) {
    CPsCtrl x(1, c.code);
    if (c.named) x.GetDataStore(0)->m_name = "Calendar";
    EXPECT_EQ(x.ResetIfUnconfigured(), c.reset) << c.code;
    EXPECT_EQ(x.m_storeCode, c.reset ? kStoreNotConfigured : c.code);
    // A name survives only when one was given and no reset took place; the kStorePsEd row shows a
    // reset wiping a name that was there.
    EXPECT_EQ(x.IsStoreNameEmpty(0), c.reset || !c.named);
  }
}

TEST_F(ControlFileTest, NamedRowsReachTheirFields) {
  ASSERT_EQ(CreateNewUser(), kOk);
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), kOk);
  CPsCtrl& date = *user.GetCtrl(1);
  // The four bias rows get different values, two of them negative, so a swapped pair or a lost
  // sign shows up after the round trip.
  const std::pair<const char*, int32_t> words[] = {
      {"TZBiasToPilot", -60}, {"TZBiasToPilotDST", -120}, {"TZBiasToPIM", 60}, {"TZBiasToPIMDST", 120},
      {"TZVariable", 0},      {"PubConfRes", 3},          {"HistLevel", 7},    {"TraceLevel", 2},
      {"Trap", 19},           {"DataStoreKIND", 1}};
  for (const auto& [name, value] : words) EXPECT_TRUE(SetCtrlWord(date, name, value)) << name;
  EXPECT_TRUE(SetCtrlText(date, "QMRCondTitle", "Calendar of Jo"));
  // A row answers only to the setter of its own kind. The title is read back further down, which
  // also shows that this refused call left the text alone.
  EXPECT_FALSE(SetCtrlWord(date, "QMRCondTitle", 1));
  EXPECT_FALSE(SetCtrlWord(date, "NoSuchRow", 1));
  ASSERT_EQ(user.SaveFile(kPath), kOk);

  CPsUserCtrl again;
  ASSERT_EQ(again.LoadForCurrentUser(), kOk);
  const CPsCtrl& reread = *again.GetCtrl(1);
  EXPECT_EQ(reread.m_tzBiasToPilot, -60);
  EXPECT_EQ(reread.m_tzBiasToPIMDST, 120);
  EXPECT_EQ(reread.m_tzVariable, 0);
  EXPECT_EQ(reread.m_diagnostic, 19);
  EXPECT_EQ(reread.m_condTitle, "Calendar of Jo");
  for (const auto& [name, value] : words) {
    int32_t got = 0;
    EXPECT_TRUE(GetCtrlWord(reread, name, &got));
    EXPECT_EQ(got, value) << name;
  }
}

// The path is built, and its folders made, before LoadOrCreate decides whether there is anything
// worth writing. Folders without a file are therefore a normal state, and the status is still kOk.
TEST_F(ControlFileTest, UnconfiguredNewUserMakesFoldersButNoFile) {
  CPsUserCtrl user;
  user.m_userName = "Jo Ann";
  user.m_userFolder = "JoAnn";
  EXPECT_EQ(user.LoadOrCreate(), kOk);
  EXPECT_TRUE(Exists("C:\\Palm\\JoAnn\\Quillmere\\MapFiles"));
  EXPECT_FALSE(Exists(kPath));
}

TEST_F(ControlFileTest, MissingRegistryValuesAndLongPathsGive632) {
  // An empty value counts the same as a missing one.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "");
  CPsUserCtrl user;
  EXPECT_EQ(user.LoadForCurrentUser(), kInvalidRegistryEntry);

  // Root "C:\Palm" + "\" + folder + "\Quillmere\MapFiles\QMR_Control.Ctl" (35 more characters).
  const std::string fits(260 - 7 - 1 - 35, 'f');
  user.m_userFolder = fits;
  EXPECT_EQ(user.MakeControlPath(false), kOk);
  EXPECT_EQ(user.m_controlPath.size(), 260u);
  user.m_userFolder = fits + "f";
  EXPECT_EQ(user.MakeControlPath(false), kInvalidRegistryEntry);
}

TEST_F(ControlFileTest, ShorterLayoutLoadsButACutValueIsReportedAndNotOverwritten) {
  ASSERT_EQ(CreateNewUser(), kOk);
  const std::vector<uint8_t> full = ReadBytes(kPath);
  // Ends after the user control's own fields: an earlier layout; the controls keep defaults.
  const size_t userFields = 4 + 4 + 7 + 6 + 1 + 48 + 16 + 4;
  WriteBytes(kPath, std::vector<uint8_t>(full.begin(), full.begin() + long(userFields)));
  CPsUserCtrl shorter;
  EXPECT_EQ(shorter.LoadForCurrentUser(), kOk);
  EXPECT_EQ(shorter.m_userName, "Jo Ann");
  EXPECT_EQ(shorter.GetCtrl(2)->m_storeCode, kStoreNotConfigured);

  // Cut in the middle of a value: damage. LoadOrCreate reports it and leaves the file alone.
  const std::vector<uint8_t> cut(full.begin(), full.begin() + long(userFields) + 2);
  WriteBytes(kPath, cut);
  CPsUserCtrl damaged;
  EXPECT_EQ(damaged.LoadForCurrentUser(), kEndOfFile);
  CPsUserCtrl writer;
  writer.m_userName = "Jo Ann";
  writer.m_userFolder = "JoAnn";
  // Configured on purpose: an unconfigured writer would have no reason to write, and the test
  // could not show that the load error is what protects the file.
  writer.GetCtrl(1)->m_storeCode = kStoreOutlook;
  EXPECT_EQ(writer.LoadOrCreate(), kEndOfFile);
  EXPECT_EQ(ReadBytes(kPath), cut);
}

// Another writer may store a short text's length in a longer form (0xFF then a 16-bit length, or
// 0xFF 0xFFFF then a 32-bit one): a file of the shorter layout that does so still loads whole.
TEST_F(ControlFileTest, LongerLengthFormsOfShortTextsLoadWhole) {
  ASSERT_EQ(CreateNewUser(), kOk);
  std::vector<uint8_t> bytes = ReadBytes(kPath);
  const size_t userFields = 4 + 4 + 7 + 6 + 1 + 48 + 16 + 4;
  bytes.resize(userFields);  // an earlier layout: only the user control's own fields
  // The name's length byte follows two 4-byte values, hence offset 8; the folder's follows 7 bytes
  // later at 15. These checks stop the test if the layout moves, before the edits below hit the
  // wrong bytes.
  ASSERT_EQ(bytes[8], 6);    // "Jo Ann", then "JoAnn" at 15
  ASSERT_EQ(bytes[15], 5);
  // The later text is edited first, because inserting at 8 would shift offset 15. Here one length
  // byte becomes seven: 0xFF, 0xFFFF, then 5 as a little-endian 32-bit number.
  bytes.erase(bytes.begin() + 15);
  bytes.insert(bytes.begin() + 15, {0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00});
  bytes.erase(bytes.begin() + 8);
  // The 16-bit form: 0xFF, then 6 with its low byte first.
  bytes.insert(bytes.begin() + 8, {0xFF, 0x06, 0x00});
  WriteBytes(kPath, bytes);
  CPsUserCtrl loaded;
  ASSERT_EQ(loaded.LoadForCurrentUser(), kOk);
  EXPECT_EQ(loaded.m_userName, "Jo Ann");
  EXPECT_EQ(loaded.m_userFolder, "JoAnn");
  EXPECT_EQ(loaded.m_controlPath, kPath);
}

TEST_F(ControlFileTest, HugeStoreCountIsRefusedWithoutAllocating) {
  ASSERT_EQ(CreateNewUser(), kOk);
  std::vector<uint8_t> bytes = ReadBytes(kPath);
  // Row 23 of the first control: after the user fields and rows 1-22 of the Address Book control.
  const size_t userFields = 4 + 4 + 7 + 6 + 1 + 48 + 16 + 4;
  // Adds up to 84, which puts the store count at offset 90 + 84 = 174. The fifteen 4-byte rows
  // come first; the single bytes are the lengths of empty texts, among them the conduit key, which
  // is empty because this test registers no conduit.
  const size_t rows1to22 = 15 * 4 + 1 + 1 + 4 + 7 + 6 + 4 + 1;
  // A million stores cannot fit in a file this small. The count has to be checked before stores
  // are made for it, and the load ends with kNotRecognized instead of running to the end of the
  // file.
  StoreLE32(bytes.data() + userFields + rows1to22, 1000000);
  WriteBytes(kPath, bytes);
  CPsUserCtrl user;
  EXPECT_EQ(user.LoadForCurrentUser(), kNotRecognized);
}

// Loading must not ask for write access, or a read-only file could not be read at all.
TEST_F(ControlFileTest, ReadOnlyFileLoadsAndIsNotHalfOverwritten) {
  ASSERT_EQ(CreateNewUser(), kOk);
  ASSERT_TRUE(SetFileAttributes(kPath, FILE_ATTRIBUTE_READONLY));
  CPsUserCtrl user;
  EXPECT_EQ(user.LoadForCurrentUser(), kOk);
  EXPECT_EQ(user.LoadFile("C:\\Palm\\nothing.ctl"), kFileNotFound);

  // A save that cannot replace the file leaves the old one whole.
  const std::vector<uint8_t> before = ReadBytes(kPath);
  // The change makes the new content differ from the old, so an overwrite, whole or partial, would
  // show in the byte comparison.
  user.GetCtrl(1)->m_storeCode = kStoreSchedPlus;
  EXPECT_EQ(user.SaveFile(kPath), kPermissionDenied);
  EXPECT_EQ(ReadBytes(kPath), before);
}

TEST_F(ControlFileTest, LoadTakesRootAndProgramFolderFromTheRegistry) {
  ASSERT_EQ(CreateNewUser(), kOk);
  RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path", "D:\\Hot\\");
  CPsUserCtrl user;
  // Loaded by explicit path, because LoadForCurrentUser would now look below D:\Hot, where there
  // is no file. The root saved in the file gives way to the registry's value, whose closing
  // backslash is kept in the field but not doubled in the folder names.
  ASSERT_EQ(user.LoadFile(kPath), kOk);
  const CPsCtrl& addr = *user.GetCtrl(2);
  EXPECT_EQ(addr.m_hotSyncUserRoot, "D:\\Hot\\");
  EXPECT_EQ(addr.m_programFolder, "C:\\Program Files\\Quillmere");
  EXPECT_EQ(addr.GetUserDataFolder(), "D:\\Hot\\JoAnn\\Quillmere");
}

TEST_F(ControlFileTest, DataFileNamesAndFolders) {
  CPsCtrl ctrl(2, kStoreSchedPlus);
  ctrl.m_userFolder = "JoAnn";
  const std::string folder = "C:\\Palm\\JoAnn\\Quillmere\\AddrBook\\";
  EXPECT_EQ(ctrl.GetCurrentFilePath(), folder + "Ps_Halbrook_Addr_Current.PSA");
  EXPECT_EQ(ctrl.GetSyncFilePath(), folder + "Ps_Halbrook_Addr_SYNC.PSA");
  EXPECT_EQ(ctrl.GetKeysFilePath(), folder + "Ps_Halbrook_Addr_Keys.PKA");
  // Reference file 0 carries no number in its name; from the next line, 3 is appended as it is.
  EXPECT_EQ(ctrl.GetCurrRefFilePath(0), folder + "Ps_Halbrook_Addr_CurrRef.dat");
  EXPECT_EQ(ctrl.GetArchRefFilePath(3), folder + "Ps_Halbrook_Addr_ArchRef3.dat");
  EXPECT_EQ(ctrl.GetPilotArchiveFilePath(), folder + "Ps_Pilot_Addr_Archive.dat");
  EXPECT_EQ(ctrl.GetMapFilePath(), "C:\\Palm\\JoAnn\\Quillmere\\MapFiles\\Ps_Halbrook_Addr_MAP.ADR");
  // The map file name follows the handheld code too: with kStorePest it changes although the
  // desktop store code stays the same.
  ctrl.m_handheldCode = kStorePest;
  EXPECT_EQ(ctrl.GetMapFilePath(), "C:\\Palm\\JoAnn\\Quillmere\\MapFiles\\Ps_Pest_Addr_MAP.ADR");

  // The first three rows pair a conduit type with its folder, tag and extension. The last has an
  // unknown type and an unknown store code, which give fixed error names, not an empty path or a
  // failure.
  const struct {
    int32_t type;
    uint32_t store;
    const char* current;
  } cases[] = {{1, kStoreOutlook, "DateBook\\Ps_Outlook_Date_Current.PSD"},
               {4, kStoreNotConfigured, "ToDoList\\Ps_Pest_ToDo_Current.PSK"},
               {8, kStorePsDT, "Notes\\Ps_Pest_Note_Current.PSN"},
               {3, FourCC("Xyz "), "ERRORDIR\\Ps_ERRPIM_ERRTYPE_Current.ERR"}};
  for (const auto& c : cases) {
    CPsCtrl other(c.type, c.store);
    other.m_userFolder = "JoAnn";
    EXPECT_EQ(other.GetCurrentFilePath(), std::string("C:\\Palm\\JoAnn\\Quillmere\\") + c.current);
  }
  // A root ending in a backslash gets no second one; the resolve list lies with the Address Book.
  CPsCtrl memo(8, kStoreOutlook);
  memo.m_hotSyncUserRoot = "C:\\Palm\\";
  memo.m_userFolder = "JoAnn";
  EXPECT_EQ(memo.GetUserDataFolder(), "C:\\Palm\\JoAnn\\Quillmere");
  EXPECT_EQ(memo.GetEmailResolveFilePath(), "C:\\Palm\\JoAnn\\Quillmere\\AddrBook\\QMR_Email.dat");
  // Room for 11 characters and the terminator: the path is cut after "C:\Palm\JoA" and still ends
  // properly.
  char small[12];
  memo.CopyMapFilePath(small, sizeof small);
  EXPECT_STREQ(small, "C:\\Palm\\JoA");
}

// The entry is recognised by the conduit id in its "Morlith" value, not by its number. Only 3 and
// 7 exist here, so a search that stopped at the first unused number would find neither.
TEST_F(ControlFileTest, ConduitKeyIsFoundByItsMarker) {
  const std::string app = std::string(kUSRoboticsRoot) + "\\Application";
  RegWriteDword(HKEY_CURRENT_USER, app + "3", "Morlith", kConduitIdAddr);
  RegWriteDword(HKEY_CURRENT_USER, app + "7", "Morlith", kConduitIdDate);
  // A stored 0 must be taken as the creator. It differs from having no entry, where the creator
  // falls back to the conduit id, as the To Do control shows below.
  RegWriteDword(HKEY_CURRENT_USER, app + "7", "Creator", 0);
  RegWriteString(HKEY_CURRENT_USER, app + "7", "Conduit", "C:\\Program Files\\Quillmere\\Calmoth.DLL");
  CPsUserCtrl user;
  EXPECT_EQ(user.GetCtrl(2)->m_conduitKey, app + "3");
  const CPsCtrl& date = *user.GetCtrl(1);
  EXPECT_EQ(date.m_conduitKey, app + "7");
  EXPECT_EQ(date.m_creator, 0u);
  EXPECT_EQ(date.m_conduitPath, "C:\\Program Files\\Quillmere\\Calmoth.DLL");
  EXPECT_TRUE(user.GetCtrl(4)->m_conduitKey.empty());
  EXPECT_EQ(user.GetCtrl(4)->m_creator, kConduitIdToDo);
}

TEST_F(ControlFileTest, EachControlObjectSeesTheRegistryAnotherProcessLeft) {
  ASSERT_EQ(CreateNewUser(), kOk);
  const std::string app = std::string(kUSRoboticsRoot) + "\\Application";
  RegWriteDword(HKEY_CURRENT_USER, app + "2", "Morlith", kConduitIdAddr);
  RegWriteString(HKEY_CURRENT_USER, app + "2", "Conduit", "C:\\Old.dll");
  {
    // This first object makes the process read the old values. If any were remembered from here,
    // the second object would show them after the child's changes.
    CPsUserCtrl user;
    EXPECT_EQ(user.GetCtrl(2)->m_conduitPath, "C:\\Old.dll");
    ASSERT_EQ(user.LoadForCurrentUser(), kOk);
    EXPECT_EQ(user.GetCtrl(2)->m_hotSyncUserRoot, "C:\\Palm");
  }
  // Another process moves the entry, the user root and the program folder.
  const pid_t child = fork();
  if (child == 0) {
    // The old entry stays but its marker no longer matches, so the search has to move on to number
    // 5.
    RegWriteDword(HKEY_CURRENT_USER, app + "2", "Morlith", 0);
    RegWriteDword(HKEY_CURRENT_USER, app + "5", "Morlith", kConduitIdAddr);
    RegWriteString(HKEY_CURRENT_USER, app + "5", "Conduit", "C:\\New.dll");
    RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path", "D:\\Hot");
    // SetUp put the program folder under HKEY_CURRENT_USER and that value is still there. The
    // result expected below therefore also shows that the HKEY_LOCAL_MACHINE value takes
    // precedence.
    RegWriteString(HKEY_LOCAL_MACHINE, kProductKey, "Path", "D:\\Program");
    // Leaves at once, without running the exit handlers and the rest of the test run that the
    // child inherited from the parent.
    _exit(0);
  }
  int status = 1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  CPsUserCtrl user;
  // The load fails, yet the fields below are current: the controls take their registry values
  // without needing a file, and m_controlPath is built before the file is looked for.
  EXPECT_EQ(user.LoadForCurrentUser(), kFileNotFound);  // the control file is under the old root
  const CPsCtrl& addr = *user.GetCtrl(2);
  EXPECT_EQ(addr.m_conduitKey, app + "5");
  EXPECT_EQ(addr.m_conduitPath, "C:\\New.dll");
  EXPECT_EQ(addr.m_hotSyncUserRoot, "D:\\Hot");
  EXPECT_EQ(addr.m_programFolder, "D:\\Program");
  EXPECT_EQ(user.m_controlPath, "D:\\Hot\\JoAnn\\Quillmere\\MapFiles\\QMR_Control.Ctl");
}

TEST_F(ControlFileTest, StoreSettingsDecideWhetherAConduitRuns) {
  CPsCtrl ctrl(2, kStoreOutlook);
  // No folder has been chosen for this store yet. The refusal also leaves its reason in
  // m_lastError.
  EXPECT_FALSE(ctrl.CheckStoreSettings());
  EXPECT_EQ(ctrl.m_lastError, kOutlookProfileError);
  ctrl.m_storesCode = kStoreOutlook;
  ctrl.GetDataStore(0)->m_name = "Contacts";
  ctrl.GetDataStore(0)->m_ref = "00AB,00CD";
  EXPECT_TRUE(ctrl.CheckStoreSettings());
  ctrl.m_syncMethod = kSyncOff;
  EXPECT_FALSE(ctrl.CheckStoreSettings());
  EXPECT_FALSE(CPsCtrl(8, kStoreSchedPlus).CheckStoreSettings());
  // The several-stores code is ignored, so the earlier code must not move to m_prevStoreCode
  // either; only the real change after it does that.
  ctrl.SetStoreCode(kStoreCustom);
  EXPECT_EQ(ctrl.m_storeCode, kStoreOutlook);
  ctrl.SetStoreCode(kStoreSchedPlus);
  EXPECT_EQ(ctrl.m_prevStoreCode, kStoreOutlook);
  EXPECT_FALSE(CPsCtrl(2, kStoreNone).CheckStoreSettings());

  // The current store falls back to store 0 when the chosen one is off.
  ctrl.m_currentStore = 1;
  EXPECT_EQ(ctrl.GetCurrentStoreIndex(), 0);
  EXPECT_EQ(ctrl.GetDataStore(2), nullptr);
  std::string name;
  EXPECT_EQ(ctrl.GetStoreName(1, &name), 0);
  // The override makes store 1 count as enabled without touching its own setting, which had just
  // caused the fallback to store 0.
  ctrl.m_allStores = 1;
  EXPECT_TRUE(ctrl.IsDataStoreEnabled(1));
}

// A control without a user name adopts the first one it sees and sets m_userChanged. After that
// another name is refused while synchronizing, but a one-way method accepts it and replaces the
// stored name.
TEST_F(ControlFileTest, HandheldUserChangeIsRefusedOnlyWhileSynchronizing) {
  CPsCtrl ctrl(2, kStoreOutlook);
  EXPECT_TRUE(ctrl.CheckHandheldUser("Jo"));
  EXPECT_EQ(ctrl.m_userChanged, 1);
  EXPECT_TRUE(ctrl.CheckHandheldUser("Jo"));
  EXPECT_FALSE(ctrl.CheckHandheldUser("Max"));
  ctrl.m_syncMethod = kSyncDesktopToHandheld;
  EXPECT_TRUE(ctrl.CheckHandheldUser("Max"));
  EXPECT_EQ(ctrl.m_userName, "Max");
}

TEST_F(ControlFileTest, SyncPreferencesByMethodAndOnceFlag) {
  const struct {
    uint32_t store;
    // With the once flag the method applies to the next HotSync only: method 3 gives permanent 0
    // and temporary 2, where without the flag method 2 gives 1 and 1. The store can overrule the
    // method: an unconfigured control gives 3 and 3, and kStorePsDT gives 0 and 0 even with method
    // 2.
    int32_t method, once, permanent, temporary;
  } cases[] = {{kStoreOutlook, 1, 0, 0, 0},       {kStoreOutlook, 4, 0, 0, 0},
               {kStoreOutlook, 2, 0, 1, 1},       {kStoreOutlook, 3, 1, 0, 2},
               {kStoreSchedPlus, 5, 0, 3, 3},     {kStoreSchedPlus, 5, 1, 0, 0},
               {kStoreNotConfigured, 1, 0, 3, 3}, {kStorePsDT, 2, 0, 0, 0}};
  for (const auto& c : cases) {
    CPsCtrl ctrl(1, c.store);
    ctrl.m_syncMethod = c.method;
    ctrl.m_syncOnce = c.once;
    // Starting at -1, which is no valid preference, exposes an output that was never written.
    int32_t permanent = -1, temporary = -1;
    ctrl.GetSyncPreferences(&permanent, &temporary);
    EXPECT_EQ(permanent, c.permanent) << c.method << " once " << c.once;
    EXPECT_EQ(temporary, c.temporary) << c.method << " once " << c.once;
  }
  int32_t permanent = -1, temporary = -1;
  GetSyncPreferences(nullptr, &permanent, &temporary);
  EXPECT_EQ(permanent, 3);
}

TEST_F(ControlFileTest, FullSyncWhenFilesAreMissingOrTheMapIsNewer) {
  CPsCtrl ctrl(2, kStoreOutlook);
  ctrl.m_userFolder = "JoAnn";
  EXPECT_TRUE(ctrl.NeedsFullSync());
  // Cleared so that the later calls are decided by the files alone.
  ctrl.m_longUnload = 0;
  for (const std::string& path :
       {ctrl.GetArchiveFilePath(), ctrl.GetKeysFilePath(), ctrl.GetArchRefFilePath(0), ctrl.GetMapFilePath()})
    PutFile(path, "x");
  CFileStatus archive, map;
  ASSERT_TRUE(CFile::GetStatus(ctrl.GetArchiveFilePath().c_str(), archive));
  ASSERT_TRUE(CFile::GetStatus(ctrl.GetMapFilePath().c_str(), map));
  // The files were written one after another, so their times could differ by chance. Setting them
  // equal fixes the boundary: the same time does not count as newer, 10 more does.
  map.m_mtime = archive.m_mtime;
  CFile::SetStatus(ctrl.GetMapFilePath().c_str(), map);
  EXPECT_FALSE(ctrl.NeedsFullSync());
  map.m_mtime = archive.m_mtime + 10;
  CFile::SetStatus(ctrl.GetMapFilePath().c_str(), map);
  EXPECT_TRUE(ctrl.NeedsFullSync());

  // The map file is kept, so after this call the archive is missing while the map still exists.
  ctrl.DeleteDataFiles();
  EXPECT_FALSE(Exists(ctrl.GetArchiveFilePath()));
  EXPECT_TRUE(Exists(ctrl.GetMapFilePath()));
}

TEST_F(ControlFileTest, UnboundUserLibraryRefusesEveryCall) {
  CPsUserDataLib library;
  // The value must still be 5 after the refused call: on -1 the output is left untouched.
  int32_t value = 5;
  EXPECT_FALSE(library.BindUserDataLibrary(""));
  EXPECT_FALSE(library.BindUserDataLibrary("C:\\Palm\\"));
  EXPECT_EQ(library.GetUserPermSyncPreferences(1, kConduitIdAddr, &value), -1);
  EXPECT_EQ(library.SetUserTempSyncPreferences(1, kConduitIdAddr, 0), -1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(library.GetUserCount(), -1);
}

// Needs no fixture, as both functions are plain lookups. The two cause numberings are separate: 3
// means -43 for a file but -39 for an archive. Causes outside the known ones, such as 99 and 9,
// fall back to -36, and 0 stays 0.
TEST(ControlStatusMaps, FileAndArchiveCauses) {
  const std::pair<int, Status> file[] = {{0, 0},    {2, -43},  {3, -43},  {7, -43}, {4, -42},
                                         {5, -54},  {11, -54}, {6, -208}, {8, -34}, {13, -34},
                                         {12, -45}, {14, -39}, {1, -36},  {99, -36}};
  for (const auto& [cause, status] : file) EXPECT_EQ(FileExceptionToStatus(cause), status) << cause;
  const std::pair<int, Status> archive[] = {{0, 0},   {1, -50}, {6, -50},  {7, -50}, {2, -54},
                                            {4, -54}, {3, -39}, {5, -208}, {9, -36}};
  for (const auto& [cause, status] : archive) EXPECT_EQ(ArchiveExceptionToStatus(cause), status) << cause;
}

}  // namespace
}  // namespace qm
