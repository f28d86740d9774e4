// Damaged files of the user's own folder, run by HotSync.exe on a demo machine: the conduit whose
// file is damaged names that file in the HotSync log, the other conduits carry their records, and
// once the log has named it the damage stops no later HotSync.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/control_file.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/mail_store.h"
#include "platform/testing/pseudo_terminal.h"

namespace qm::testing {
namespace {

// The files and folders of a conduit, as Windows paths.
struct Paths {
  std::string map, archive, keys, conduitFolder;
};

class DamagedFilesTest : public DemoMachineTest {
 public:
  std::string FileTextPublic(const std::string& path) const { return FileText(path); }
  void PutFilePublic(const std::string& path, const std::string& bytes) const { PutFile(path, bytes); }
  std::string HostPublic(const std::string& path) const { return Host(path); }

 protected:
  static std::string HandheldFile(const char* database) {
    return handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), database);
  }
  // A record added on the handheld as the user adds one.
  static void AddHandheld(const char* database, const std::vector<uint8_t>& data) {
    handheld::HandheldDatabase db;
    ASSERT_EQ(handheld::LoadHandheldDatabase(HandheldFile(database), &db), handheld::PdbStatus::kOk);
    handheld::HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = handheld::kAttrDirty;
    rec.data = data;
    db.records.push_back(rec);
    ASSERT_EQ(handheld::SaveHandheldDatabase(HandheldFile(database), db), handheld::PdbStatus::kOk);
  }
  static void AddContact(const std::string& last) {
    handheld::AddressRecord a;
    a.fields[handheld::kAddrName] = last;
    a.fields[handheld::kAddrFirstName] = "Pat";
    AddHandheld("AddressDB", handheld::PackAddress(a));
  }
  static void AddMemo(const std::string& text) { AddHandheld("MemoDB", handheld::PackMemo(text)); }
  static Paths PathsOf(int32_t type) {
    CPsUserCtrl user;
    EXPECT_EQ(user.LoadForCurrentUser(), 0);
    const CPsCtrl* ctrl = user.GetCtrl(type);
    EXPECT_NE(ctrl, nullptr);
    if (!ctrl) return {};
    return {ctrl->GetMapFilePath(), ctrl->GetArchiveFilePath(), ctrl->GetKeysFilePath(),
            ctrl->GetConduitFolder()};
  }
};

// The lines the HotSync log holds, in this order, after the last "HotSync started".
void ExpectLogLines(const std::string& log, const std::vector<std::string>& lines) {
  size_t at = log.rfind("HotSync started");
  ASSERT_NE(at, std::string::npos) << log;
  for (const std::string& line : lines) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" in the HotSync log:\n" << log.substr(at);
    if (found != std::string::npos) at = found + line.size();
  }
}

std::string Garbage(size_t size) { return std::string(size, '\x55'); }
// The first bytes of a file, then bytes no reader takes.
std::string CutAndSpoil(const std::string& bytes, size_t keep) {
  return bytes.substr(0, std::min(keep, bytes.size())) + std::string(40, '\x7F');
}

struct DamageCase {
  const char* name;
  // Damages a file or folder of the Address Book conduit.
  std::function<void(DamagedFilesTest&, const Paths&)> damage;
  std::vector<std::string> log;  // the Address Book's lines in the HotSync log, in order
  // The HotSync stops at the missing archive until the user chooses Re-Synchronize Once, as the
  // log says; otherwise it carries the records in the same HotSync.
  bool needsResync;
};
void PrintTo(const DamageCase& k, std::ostream* os) { *os << k.name; }

class DamagedFileCaseTest : public DamagedFilesTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileCaseTest, IsNamedAndStopsNoLaterHotSync) {
  const DamageCase& k = GetParam();
  ASSERT_EQ(HotSync(), 0) << summary_;
  const Paths address = PathsOf(2);
  k.damage(*this, address);
  AddContact("Damaged");
  AddMemo("Carried");
  HotSync();
  ExpectLogLines(Log(), k.log);
  // The other conduits run as ever.
  for (const char* other : {"QMR Date Book", "QMR To Do List", "QMR Memo Pad"})
    EXPECT_NE(ConduitOutcome(other).find("OK (0)"), std::string::npos) << summary_;
  EXPECT_TRUE(DefaultNoteBodies().count("Carried")) << summary_;
  if (k.needsResync) {
    EXPECT_TRUE(ConduitOutcome("QMR Address Book").ends_with(": failed (253: Missing Archive File)"))
        << summary_;
    // The user does what the log says.
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    user.GetCtrl(2)->m_syncMethod = kSyncResyncOnce;
    user.GetCtrl(2)->m_syncOnce = 1;
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
    HotSync();
  }
  EXPECT_NE(ConduitOutcome("QMR Address Book").find("OK (0)"), std::string::npos) << summary_;
  EXPECT_TRUE(Contacts().count("Pat Damaged")) << summary_;
  EXPECT_TRUE(HandheldNames().count("Ann Lee")) << summary_;
  // And the HotSyncs after it run as ever.
  AddContact("Later");
  EXPECT_EQ(HotSync(), 0) << summary_;
  EXPECT_TRUE(Contacts().count("Pat Later")) << summary_;
}

const std::vector<std::string> kMapLines = {
    "Morlith Address Book conduit:",
    "This file of the Address Book conduit is damaged and could not be read (",
    "\\MapFiles\\Ps_Outlook_Addr_MAP.",
    "It was renamed to Ps_Outlook_Addr_MAP.",
    ".damaged and is no longer used.",
    "The HotSync makes a new one with the standard settings; check the Address Book settings in "
    "Quillmere\xAE.",
    "QMR Address Book - OK"};
std::vector<std::string> ArchiveLines(const std::string& file) {
  return {"Morlith Address Book conduit:",
          "This file of the Address Book conduit is damaged and could not be read (",
          "\\AddrBook\\" + file,
          "It was renamed to " + file + ".damaged and is no longer used.",
          "The archive or keys file of the Address Book conduit is missing.",
          "The HotSync cannot tell what changed.  This can be caused by",
          "a damaged Outlook data file,",
          "Run Quillmere\xAE and choose Re-Synchronize Once",
          "QMR Address Book - failed"};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFileCaseTest,
    ::testing::Values(
        DamageCase{"MapFileSpoiledAfterItsHeader",
                   [](DamagedFilesTest& f, const Paths& c) {
                     f.PutFilePublic(c.map, CutAndSpoil(f.FileTextPublic(c.map), 64));
                   },
                   kMapLines, false},
        DamageCase{"MapFileCutShort",
                   [](DamagedFilesTest& f, const Paths& c) {
                     f.PutFilePublic(c.map, f.FileTextPublic(c.map).substr(0, 40));
                   },
                   kMapLines, false},
        DamageCase{"MapFileEmpty", [](DamagedFilesTest& f, const Paths& c) { f.PutFilePublic(c.map, ""); },
                   kMapLines, false},
        DamageCase{"ArchiveFileGarbage",
                   [](DamagedFilesTest& f, const Paths& c) { f.PutFilePublic(c.archive, Garbage(300)); },
                   ArchiveLines("Ps_Outlook_Addr_Archive.PSA"), true},
        DamageCase{"ArchiveFileCutShort",
                   [](DamagedFilesTest& f, const Paths& c) {
                     f.PutFilePublic(c.archive, f.FileTextPublic(c.archive).substr(0, 50));
                   },
                   ArchiveLines("Ps_Outlook_Addr_Archive.PSA"), true},
        DamageCase{"KeysFileGarbage",
                   [](DamagedFilesTest& f, const Paths& c) { f.PutFilePublic(c.keys, Garbage(300)); },
                   ArchiveLines("Ps_Outlook_Addr_Keys.PKA"), true},
        DamageCase{"KeysFileSpoiled",
                   [](DamagedFilesTest& f, const Paths& c) {
                     f.PutFilePublic(c.keys, CutAndSpoil(f.FileTextPublic(c.keys), 90));
                   },
                   ArchiveLines("Ps_Outlook_Addr_Keys.PKA"), true},
        DamageCase{"ConduitFolderReplacedByAFile",
                   [](DamagedFilesTest& f, const Paths& c) {
                     std::filesystem::remove_all(f.HostPublic(c.conduitFolder));
                     f.PutFilePublic(c.conduitFolder, "x");
                   },
                   {"Morlith Address Book conduit:",
                    "A file stands where the Address Book conduit keeps its folder:", "\\AddrBook",
                    "It was renamed to AddrBook.damaged and is no longer used.",
                    "The folder was made anew and the Address Book conduit re-synchronizes.",
                    "QMR Address Book - OK"},
                   false}),
    [](const auto& test) { return std::string(test.param.name); });

// A handheld that cannot store a database it is sent (here its journal cannot be made): the log
// names the database and what to do, the console says what the log says, and once the handheld
// takes it again the next HotSync carries what waited.
TEST_F(DamagedFilesTest, AHandheldThatCannotStoreADatabaseIsNamed) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string journal = HandheldFile("MemoDB") + ".journal";
  ASSERT_TRUE(std::filesystem::create_directory(journal));
  AddMemo("Waited");

  EXPECT_NE(HotSync(), 0);
  const std::string log = Log();
  const std::string last = log.substr(log.rfind("HotSync started"));
  EXPECT_NE(last.find("Morlith Memo Pad conduit:\r\n"), std::string::npos) << last;
  EXPECT_NE(last.find("The handheld could not store this database. (16396)\r\n   MemoDB\r\n"
                      "Check the handheld's free memory.\r\nThe HotSync of this conduit stopped.\r\n"),
            std::string::npos)
      << last;
  EXPECT_EQ(ConduitOutcome("QMR Memo Pad"),
            "fast sync: failed (16396: The handheld could not store this database.)")
      << summary_;

  std::filesystem::remove(journal);
  EXPECT_EQ(HotSync(), 0) << summary_;
  EXPECT_TRUE(DefaultNoteBodies().count("Waited"));
}

// A file of its folder the conduit cannot write (a folder stands in its way): the log names the
// conduit's folder after the lines that explain the status, and once the way is free the next
// HotSync carries what waited.
TEST_F(DamagedFilesTest, AFileTheConduitCannotWriteIsNamedByItsFolder) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const Paths notes = PathsOf(8);
  const std::string sync = HostPublic(notes.conduitFolder + "\\Ps_Outlook_Note_SYNC.PSN");
  std::filesystem::remove(sync);
  ASSERT_TRUE(std::filesystem::create_directory(sync));
  AddMemo("Blocked");

  EXPECT_NE(HotSync(), 0);
  ExpectLogLines(Log(), {"Morlith Memo Pad conduit:",
                         "Access to a file was denied. (-54)\r\n   " + notes.conduitFolder +
                             "\r\nMake sure it and its files can be written, then run the HotSync again.\r\n",
                         "QMR Memo Pad - failed"});

  std::filesystem::remove(sync);
  EXPECT_EQ(HotSync(), 0) << summary_;
  EXPECT_TRUE(DefaultNoteBodies().count("Blocked"));
}

// The conduit's trace names the desktop folder it synchronises by its path, as text.
TEST_F(DamagedFilesTest, TheTraceNamesTheFolderPath) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string trace = FileTextPublic(PathsOf(2).conduitFolder + "\\Trace_Pellory.TXT");
  const size_t at = trace.find("Folder path: ");
  ASSERT_NE(at, std::string::npos) << trace;
  const std::string path = trace.substr(at + 13, trace.find('\n', at) - at - 13);
  EXPECT_NE(path.find("Contacts"), std::string::npos) << path;
  EXPECT_EQ(path.find('?'), std::string::npos) << path;
}

// The first HotSync starts the mail client and waits for it: the progress window says so.
TEST_F(DamagedFilesTest, AtATerminalTheProgressSaysTheMailClientIsStarting) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  const std::string program = HostPublic("C:\\Palm\\HotSync.exe");
  const pid_t child = terminal.Run(program, {"/S"}, false);
  ASSERT_GE(child, 0);
  EXPECT_TRUE(terminal.WaitFor("Starting Outlook; this takes a moment")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitFor("HotSync complete")) << terminal.Screen();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qm::testing
