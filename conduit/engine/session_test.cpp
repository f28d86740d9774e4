// Session control on the user's real control file: the sync-method decision in its order, the
// restore after a session, a failed session's error code, the session file lookup and the
// compare step's missing library.
#include "conduit/engine/session.h"

#include <gtest/gtest.h>

#include "conduit/engine/testdata/engine_fixture.h"
#include "foundation/ps_path.h"

namespace qm::testing {
namespace {

class SessionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // OpenSession reads the type word through this pointer, so it has to be set before a test
    // calls Open.
    profile_.kind = &GetDataKind(DataKind::kAddressBook);
  }
  void TearDown() override {
    ReleaseUserControl();
    EngineTest::TearDown();
  }
  // The parent of this path ends in "Jo", which is where the expected current folder comes from.
  Status Open() { return OpenSession(profile_, nullptr, "C:\\Palm\\Jo\\AddrBook", "Jo"); }
  void Put(const std::string& path) { PutFile(path, "x"); }

  CConduitProfile profile_;
};

TEST_F(SessionTest, OpeningWritesTheCurrentUserAndMakesTheFolders) {
  ASSERT_EQ(Open(), kOk);
  std::string user, folder;
  ASSERT_TRUE(RegGetCurrentUser(&user));
  ASSERT_TRUE(RegGetCurrentFolder(&folder));
  EXPECT_EQ(user, "Jo");
  EXPECT_EQ(folder, "Jo");
  EXPECT_TRUE(Exists("C:\\Palm\\Jo\\Quillmere\\MapFiles"));
  // The second open finds a control for the type, but its desktop kind marks it as not configured,
  // which must give the same error as a missing one.
  ConfigureAddressBook([](CPsCtrl& c) { c.m_storeCode = kStoreNotConfigured; });
  EXPECT_EQ(Open(), kMissingControlFile);
}

// Each row gives the stored method and flags, the reset mark and which files exist, then the
// expected status, method and rate flags. In the second row the missing archive turns method 1
// into 4, which raises slow sync and returns 251; the first row stops early at 253, so its flags
// stay 0.
TEST_F(SessionTest, DecisionRulesInTheirOrder) {
  struct Case {
    const char* name;
    int32_t method, oneTime, reset;
    bool archive, keys, sync;
    Status status;
    int32_t methodAfter, slow, longUnload;
  } const cases[] = {
      {"archive present, keys missing, sync file present", 1, 0, 0, true, false, true, 253, 1, 0, 0},
      {"archive and sync file missing", 1, 0, 0, false, true, false, 251, 4, 1, 0},
      {"handheld reset under method 3", 3, 0, 1, true, true, false, 251, 4, 1, 0},
      {"one-time long unload and slow sync", 1, 0x3, 0, true, true, false, 0, 1, 1, 1},
      {"public folder conflict", 3, 0x8, 0, true, true, false, 252, 3, 1, 0},
      {"nothing to change", 1, 0, 0, true, true, false, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a fresh session, so flags raised by one row cannot reach the next.
    ResetSessionState();
    ConfigureAddressBook([&](CPsCtrl& ctrl) {
      ctrl.m_syncMethod = c.method;
      ctrl.m_oneTimeFlags = c.oneTime;
      // Files are created or deleted for each row, because those left by the row before would
      // change the decision.
      for (auto [present, path] :
           {std::pair{c.archive, ctrl.GetArchiveFilePath()}, std::pair{c.keys, ctrl.GetKeysFilePath()},
            std::pair{c.sync, ctrl.GetSyncFilePath()}})
        present ? Put(path) : void(DeleteFileIfExists(path));
    });
    ASSERT_EQ(Open(), kOk);
    // The reset mark is set on the open control, after loading and before the decision that reads
    // it.
    Session().ctrl->m_handheldReset = c.reset;
    EXPECT_EQ(DecideSyncMethod(), c.status);
    EXPECT_EQ(Session().ctrl->m_syncMethod, c.methodAfter);
    EXPECT_EQ(Session().ctrl->m_syncRateSlow, c.slow);
    EXPECT_EQ(Session().ctrl->m_longUnload, c.longUnload);
    ReleaseUserControl();
  }
}

TEST_F(SessionTest, RestoreAfterSuccessAndTheMarkOfAFailedSession) {
  ConfigureAddressBook([](CPsCtrl& c) {
    c.m_syncMethod = kSyncResyncOnce;
    c.m_oneTimeFlags = 0x2;
  });
  ASSERT_EQ(Open(), kOk);
  // Any status other than 0 counts as a failure. With no code recorded yet, the general one is
  // filled in.
  MarkSessionIncomplete(-1);
  EXPECT_EQ(Session().ctrl->m_lastError, kPilotGeneralError);
  Session().ctrl->SetErrorCode(253);
  MarkSessionIncomplete(-1);
  EXPECT_EQ(Session().ctrl->m_lastError, 253) << "another code stays";
  ReleaseUserControl();
  // The marks are in the file, so the next HotSync compares everything once.
  EXPECT_EQ(LoadUser()->GetCtrl(2)->m_lastError, 253);
  // The stored 0x2 joined with 0x3 gives 0x3, so the long unload is now requested as well.
  EXPECT_EQ(LoadUser()->GetCtrl(2)->m_oneTimeFlags, 0x3);

  ASSERT_EQ(Open(), kOk);
  // With 253 still recorded, the restore would keep both the re-synchronize method and the flags.
  // The change from 253 to 0 also makes it save without being forced.
  Session().ctrl->SetErrorCode(0);  // as a successful course does first
  RestoreSyncMethod(false);
  auto user = LoadUser();
  EXPECT_EQ(user->GetCtrl(2)->m_syncMethod, kSyncSynchronize);
  EXPECT_EQ(user->GetCtrl(2)->m_oneTimeFlags, 0);
}

TEST_F(SessionTest, SessionFilesByTypeAndTheComparerMissing) {
  ASSERT_EQ(Open(), kOk);
  char buffer[300];
  EXPECT_EQ(GetSessionFileName(kFileKeys, buffer, sizeof buffer), kOk);
  EXPECT_STREQ(buffer, "C:\\Palm\\Jo\\Quillmere\\AddrBook\\Ps_Outlook_Addr_Keys.PKA");
  // Ten bytes leave room for nine characters and the terminator, and the shortened path still
  // counts as success.
  EXPECT_EQ(GetSessionFileName(kFileConduitFolder, buffer, 10), kOk);
  EXPECT_STREQ(buffer, "C:\\Palm\\J") << "bounded by the buffer";
  // 7 is the gap in the file type numbers between 6 and 8, so it reaches the default case.
  EXPECT_EQ(GetSessionFileName(7, buffer, sizeof buffer), kUnknownFileType);
  EXPECT_STREQ(buffer, "ERROR");
  // With the library gone, loading fails and the status keeps its starting value.
  DeleteFile("C:\\Quill\\Tollick.dll");
  EXPECT_EQ(CompareUnloadedFiles(), kEntryPointNotFound);
}

}  // namespace
}  // namespace qm::testing
