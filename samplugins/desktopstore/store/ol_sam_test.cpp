// The module object: contact unloads (full and fast) and updates over one, two and three folders,
// the shared root and its clients, the exports with and without the object, the exception net and
// the tickles of a key-archive save.
#include "samplugins/desktopstore/store/ol_sam.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "foundation/control_file.h"
#include "foundation/crash_report.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"
#include "samplugins/desktopstore/store/conduit_link.h"
#include "samplugins/desktopstore/store/exception_net.h"
#include "samplugins/desktopstore/store/key_archive.h"
#include "samplugins/desktopstore/store/store_fixture.h"
#include "samplugins/folder_list.h"

// Declared here by hand so that the tests can call the exports directly, past the fixture's own
// COLSam. The address of GETRECORDSAM also serves to find the module handle through which the
// other exports are looked up by name.
QM_EXPORT qm::Status GETRECORDSAM(qm::samINSTDef* inst, qm::getRecordDef* request);
QM_EXPORT qm::Status OPENFILESAM(qm::samINSTDef* inst, qm::fileObject* file, void* handle);

namespace qm::testing {
namespace {

constexpr ULONG kGivenName = StoreContacts::kGivenName;
constexpr ULONG kSurname = StoreContacts::kSurname;

// What the translation manager received for one record: "kind first last" plus the folder.
struct Got {
  std::string uniqueId;
  int16_t status = 0;
  std::string first, last, folder;
};
// Global because the record callback is a plain function without a context argument; SetUp and
// Unload empty it. The last element is the record being received.
std::vector<Got> g_got;
// Called once for each field of a record. It writes into the last element of g_got, so whoever
// asks for a record must first append an empty one, as Unload does; otherwise the fields overwrite
// those of the record before.
Status Receive(faeFieldValue* v) {
  // Covers a getRecordSAM call made outside Unload, when no element has been appended yet.
  if (g_got.empty()) g_got.emplace_back();
  Got& g = g_got.back();
  const std::string bytes(static_cast<const char*>(v->data), v->length);
  // The id is kept with its full length because entry ids and folder tags are binary and may hold
  // zero bytes. The record's status travels on this same field.
  if (v->fieldId == 2) {
    g.uniqueId = bytes;
    g.status = v->recordStatus;
  }
  // Going through c_str() cuts the text at its first zero byte, so a terminator counted in the
  // length does not end up in the string and spoil comparisons.
  if (v->fieldId == 1103) g.first = bytes.c_str();
  if (v->fieldId == 1102) g.last = bytes.c_str();
  if (v->fieldId == 122) g.folder = bytes.c_str();
  return 0;
}

// The record the translation manager hands to a put, by field number * 100 + sub-index.
std::map<int32_t, std::string> g_put;
// Source hands out pointers to these elements, so they must not move. SetUp reserves 1000, and
// nothing is removed during a test: more than 1000 fields over all the puts of one test would
// reallocate the vector and leave the earlier pointers dangling.
std::vector<faeFieldValue> g_putValues;
std::vector<std::string> g_newIds;
// Looks a field up under number * 100 + sub: key 102 is field 1, sub-index 2, and key 5800 is
// field 58, sub-index 0. A field the test did not give is answered with 502, which the put has to
// take as absent.
Status Source(faeFieldValue** out, int16_t number, int16_t sub, int16_t) {
  auto it = g_put.find(number * 100 + sub);
  if (it == g_put.end()) return 502;
  g_putValues.push_back({});
  faeFieldValue& v = g_putValues.back();
  v.fieldNumber = number;
  // Field 58 carries an entry id, so it goes out as type 15 with its exact byte count. Other
  // fields are type 1 text whose length includes the terminating zero: "Dee" has length 4.
  v.dataType = number == 58 ? 15 : 1;
  v.length = uint32_t(it->second.size() + (number == 58 ? 0 : 1));
  // Points into the string held by g_put, so it stays good until the next Put replaces that map.
  v.data = it->second.c_str();
  *out = &v;
  return 0;
}
// Keeps each id a put reports, byte for byte, so that a test can count them and look at the folder
// tag in front.
Status NewId(faeFieldValue* v) {
  g_newIds.emplace_back(static_cast<const char*>(v->data), v->length);
  return 0;
}

// Drives a COLSam of its own over a real store. The object is not published in g_lpoOLSam, which
// is why the exports in this program still behave as if there were no object. Position 0 of
// folders is the store's contacts folder; folders made by NewFolder follow in order.
class SamTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    WriteSoundMailEnvironment();
    StartClientHere();
    mail_ = std::make_unique<StoreContacts>();
    info = mail_->info;
    store = mail_->store;
    folders.push_back(mail_->contacts);
    g_got.clear();
    g_put.clear();
    g_putValues.clear();
    g_newIds.clear();
    g_putValues.reserve(1000);
    sam = std::make_unique<COLSam>();
    ASSERT_EQ(sam->InitInstance(), 0);
  }
  // The object is shut down before the base fixture takes its environment away. In the test that
  // shuts down by itself this is a second UninitInstance, so that call has to stand being
  // repeated.
  void TearDown() override {
    if (sam) {
      sam->UninitInstance();
      sam.reset();
    }
    StoreTest::TearDown();
  }

  std::string FolderId(int64_t folder) const { return mail_->FolderId(folder); }
  // Appends the new folder to folders, so the first call gives index 1 and the second index 2.
  // Save, Names and the expected folder tags all use these indexes.
  int64_t NewFolder(const std::string& name) {
    int64_t id = 0;
    EXPECT_EQ(store->CreateFolder(store->MetaInt("ipm_subtree"), name, "IPF.Contact", &id), S_OK);
    folders.push_back(id);
    return id;
  }
  // With id 0 a new contact is made and its id returned; with an id from an earlier call that
  // contact is rewritten. The last argument is an index into folders, not a store id.
  int64_t Save(int64_t id, const std::string& first, const std::string& last, size_t folder = 0) {
    return mail_->Save(folders[folder], id, first, last);
  }
  std::string EntryId(int64_t id) const { return mail_->EntryId(id); }
  // "first last" of every contact in a folder.
  std::set<std::string> Names(size_t folder = 0) {
    // A contact without a surname comes out with a trailing space, such as "Dee ". Being a set,
    // the result shows two contacts of the same name as one.
    std::set<std::string> out;
    for (auto& row : store->Children(folders[folder], mail::kMessage)) {
      auto props = store->LoadProps(row.id);
      out.insert(props[PROP_ID(kGivenName)].s + " " + props[PROP_ID(kSurname)].s);
    }
    return out;
  }

  // One translation as the manager runs it: connect, initialize, open, the records, close.
  void Open(int16_t mode, std::vector<std::string> folderIds = {}) {
    // The strings must be in their final place before their pointers are taken. They are members
    // because the file object refers to them by raw pointer after Open has returned.
    ids = std::move(folderIds);
    pointers.clear();
    for (auto& s : ids) pointers.push_back(s.c_str());
    list.count = uint32_t(pointers.size());
    list.folders = pointers.data();
    file = fileObject{};
    file.samKind = FourCC("Ren ");
    file.dataType = 2;
    path = FolderId(folders[0]);
    file.path = path.data();
    file.folderList = ids.empty() ? nullptr : &list;
    ASSERT_EQ(sam->connectSAM(&inst), 0) << Log();
    ASSERT_EQ(sam->initializeSAM(&inst, &file, mode, 1), 0);
    ASSERT_EQ(sam->openFileSAM(&inst, &file, nullptr), 0) << Log();
  }
  // Asks for the first record, then for the next until the answer is 501 with no id received. The
  // result is a copy, so later callbacks do not change it.
  std::vector<Got> Unload() {
    g_got.clear();
    getRecordDef request;
    request.callback = Receive;
    for (int16_t ask = kRequestFirst;; ask = kRequestNext) {
      request.request = ask;
      // An empty element is appended before the request, so that the callback's fields land in a
      // fresh record.
      g_got.emplace_back();
      const Status status = sam->getRecordSAM(&inst, &request);
      if (status == 501 && g_got.back().uniqueId.empty()) break;
      EXPECT_EQ(status, 0);
    }
    // The element appended for the request that found no more records is taken off again.
    g_got.pop_back();
    return g_got;
  }
  // Action 1 adds, 2 changes and 3 deletes; a change or a delete names its contact in field 58.
  // The fields must be in g_put before the call, as Source reads them while putRecordSAM runs.
  Status Put(int16_t action, std::map<int32_t, std::string> fields) {
    g_put = std::move(fields);
    _putRecordDef request;
    request.source = Source;
    request.newId = NewId;
    request.action = action;
    return sam->putRecordSAM(&inst, &request);
  }
  // The close's status is kept while terminate and disconnect run regardless, so a close that
  // fails with 722 still ends the connection.
  Status Close() {
    const Status status = sam->closeFileSAM(&inst, &file, nullptr);
    sam->terminateSAM(&inst);
    sam->disconnectSAM(&inst);
    return status;
  }
  // The control is loaded again on every call, so it shows what is on disk at that moment. Use the
  // result at once and do not hold it over another call.
  CPsCtrl* Ctrl() {
    static CPsUserCtrl control;
    EXPECT_EQ(control.LoadForCurrentUser(), 0);
    return control.GetCtrl(2);
  }

  std::unique_ptr<StoreContacts> mail_;
  mail::StoreInfo info;
  std::shared_ptr<mail::CStore> store;
  std::vector<int64_t> folders;
  std::unique_ptr<COLSam> sam;
  samINSTDef inst;
  fileObject file;
  // This string, ids, pointers and list back the raw pointers inside file, so they must outlive
  // the open and be set again whenever they change.
  std::string path;
  std::vector<std::string> ids;
  std::vector<const char*> pointers;
  FolderListDef list;
};

TEST_F(SamTest, UnloadUpdateAndFastUnloadOfContacts) {
  const int64_t ann = Save(0, "Ann", "Smith");
  const int64_t bob = Save(0, "Bob", "Jones");
  const int64_t cy = Save(0, "Cy", "Brown");

  Open(kModeUnload);
  std::vector<Got> got = Unload();
  ASSERT_EQ(got.size(), 3u);
  std::set<std::string> names;
  for (const Got& g : got) {
    names.insert(g.first + " " + g.last);
    EXPECT_EQ(g.folder, FolderId(folders[0]));
    EXPECT_EQ(g.uniqueId.size(), mail::kEntryIdSize);  // the first folder's ids go out untagged
  }
  EXPECT_EQ(names, Names());
  ASSERT_EQ(Close(), 0);
  COLKeyArchive curr;
  // Read from disk into a fresh archive, which proves that the close wrote the records and not
  // merely that the object held them.
  ASSERT_EQ(curr.LoadFrom(Ctrl()->GetCurrRefFilePath(0)), S_OK);
  EXPECT_EQ(curr.Records().size(), 3u);
  EXPECT_EQ(curr.FolderID(), FolderId(folders[0]));
  EXPECT_EQ(curr.DataType(), 2u);
  EXPECT_NE(Log().find("\nAPI: COLSam::openFileSAM() - Time: 000:"), std::string::npos);

  // One add, one change, one delete from the handheld.
  Open(kModeUpdate);
  EXPECT_EQ(Put(1, {{102, "Dee"}, {104, "New"}}), 0);
  ASSERT_EQ(g_newIds.size(), 1u);
  EXPECT_EQ(Put(2, {{5800, EntryId(ann)}, {102, "Ann"}, {104, "Smyth"}}), 0);
  EXPECT_EQ(Put(3, {{5800, EntryId(bob)}}), 0);
  ASSERT_EQ(Close(), 0);
  EXPECT_EQ(Names(), (std::set<std::string>{"Ann Smyth", "Cy Brown", "Dee New"}));
  COLKeyArchive arch;
  ASSERT_EQ(arch.LoadFrom(Ctrl()->GetArchRefFilePath(0)), S_OK);
  // Three contacts, plus one added, less one deleted, makes three again; the changed one keeps its
  // record.
  EXPECT_EQ(arch.Records().size(), 3u);
  // Records are keyed by the hex text of the entry id. The id reported by the put fits without any
  // stripping, because the first folder's ids carry no tag.
  EXPECT_EQ(arch.Records().count(mail::HexText(g_newIds[0])), 1u);

  // Changes made in the mail client: exactly those go out, with their kinds.
  Save(0, "Eve", "Added");
  Save(ann, "Ann", "Changed");
  ASSERT_EQ(store->Delete(cy), S_OK);
  Open(kModeFastUnload);
  got = Unload();
  // Keyed by status: 1 added, 2 changed, 3 deleted. Together with the count of three this shows
  // exactly one of each, and that the contact added by the update (Dee) is not sent back.
  std::map<int16_t, std::string> kinds;
  for (const Got& g : got) kinds[g.status] = g.first + " " + g.last;
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(kinds[1], "Eve Added");
  EXPECT_EQ(kinds[2], "Ann Changed");
  EXPECT_EQ(kinds.count(3), 1u);
  ASSERT_EQ(Close(), 0);

  // An update without any puts still moves the point of comparison: the fast unload after it finds
  // nothing, so the three changes are not sent twice.
  Open(kModeUpdate);
  ASSERT_EQ(Close(), 0);
  Open(kModeFastUnload);
  EXPECT_TRUE(Unload().empty());
  ASSERT_EQ(Close(), 0);
}

TEST_F(SamTest, SeveralFoldersUnloadInTurnAndUpdatesFollowTheParentFolder) {
  NewFolder("Empty");
  NewFolder("Third");
  Save(0, "Ann", "One");
  Save(0, "Bob", "One");
  Save(0, "Cy", "Three", 2);
  // The middle folder is empty and its id has blanks around it. The unload must accept the id and
  // step over the folder without ending early: 2 + 0 + 1 records.
  Open(kModeUnload, {FolderId(folders[0]), " " + FolderId(folders[1]) + " ", FolderId(folders[2])});
  std::vector<Got> got = Unload();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].folder, FolderId(folders[2]));
  // Ids from later folders start with '#' and a byte holding the folder's index, here 2, which
  // tells the folders' records apart.
  EXPECT_EQ(uint8_t(got[2].uniqueId[0]), '#');
  EXPECT_EQ(got[2].uniqueId[1], 2);
  // Asking once more after the end must give 501 again, not start over at the first folder.
  getRecordDef again;
  again.callback = Receive;
  again.request = kRequestNext;
  EXPECT_EQ(sam->getRecordSAM(&inst, &again), 501);
  ASSERT_EQ(Close(), 0);

  Open(kModeUpdate, {FolderId(folders[0]), FolderId(folders[1]), FolderId(folders[2])});
  EXPECT_EQ(Put(1, {{102, "Dee"}, {7200, FolderId(folders[2])}}), 0);
  ASSERT_EQ(g_newIds.size(), 1u);
  EXPECT_EQ(g_newIds[0].substr(0, 2), std::string("#\x02"));  // tagged with its folder
  // A parent folder that names no folder keeps the current one.
  EXPECT_EQ(Put(1, {{102, "Eve"}, {7200, "nowhere"}}), 0);
  // The order of the three puts matters. Dee moves the current folder to index 2, Eve's unknown
  // parent leaves it there, and Fay without a parent goes back to index 0.
  EXPECT_EQ(Put(1, {{102, "Fay"}}), 0);  // no parent folder: the first folder
  ASSERT_EQ(Close(), 0);
  EXPECT_EQ(Names(2), (std::set<std::string>{"Cy Three", "Dee ", "Eve "}));
  EXPECT_EQ(Names(0).count("Fay "), 1u);
}

TEST_F(SamTest, AFailedSaveStillReleasesEveryFolderAndAnswers722) {
  NewFolder("Second");
  Save(0, "Ann", "One");
  Open(kModeUnload, {FolderId(folders[0]), FolderId(folders[1])});
  // The first folder's CurrRef file is held so that it cannot be replaced.
  HANDLE held = CreateFile(Ctrl()->GetCurrRefFilePath(0).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
  // Opened with share mode 0, the file cannot be opened by others until the handle is closed, so
  // the first folder's save has to fail. It is taken after Open so that the open itself is not
  // disturbed.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // One failed save decides the answer, yet the loop over the folders must go on: the second
  // folder's archive is loaded below to show it was still written.
  EXPECT_EQ(Close(), 722);
  CloseHandle(held);
  COLKeyArchive second;
  EXPECT_EQ(second.LoadFrom(Ctrl()->GetCurrRefFilePath(1)), S_OK);
  const std::string log = Log();
  size_t deleted = 0;
  // Stepping one past the start of each match keeps the search from finding the same place again.
  // Two matches are expected, one for each folder.
  for (size_t at = 0; (at = log.find("m_lpoFolder in COLSam::closeFileSAM", at)) != std::string::npos; ++at)
    ++deleted;
  EXPECT_EQ(deleted, 2u);
  EXPECT_NE(log.find("m_lpoFields in COLSam::closeFileSAM"), std::string::npos);
}

TEST_F(SamTest, ShutDownReleasesTheFoldersOfATranslationThatNeverClosed) {
  NewFolder("Second");
  Open(kModeUnload, {FolderId(folders[0]), FolderId(folders[1])});
  sam->UninitInstance();  // the leak check at exit sees any folder left behind
  EXPECT_EQ(sam->States().Count(), 0u);
}

TEST_F(SamTest, AForeignArchiveFailsTheFastUnloadAndAMissingFolderGives353) {
  Save(0, "Ann", "One");
  // Put in place before the open, because the fast unload loads the archive there and must fail
  // with 717 rather than treat unreadable contents as an empty archive. The calls are spelled out
  // since Open would assert success.
  ASSERT_TRUE(ReplaceFileAtomically(Ctrl()->GetArchRefFilePath(0), "aklo\x02"));
  file = fileObject{};
  file.dataType = 2;
  path = FolderId(folders[0]);
  file.path = path.data();
  ASSERT_EQ(sam->connectSAM(&inst), 0);
  ASSERT_EQ(sam->initializeSAM(&inst, &file, kModeFastUnload, 1), 0);
  EXPECT_EQ(sam->openFileSAM(&inst, &file, nullptr), 717);
  // A failed open clears the access mode, and a record request after it answers 501 instead of
  // working on a half-opened folder.
  EXPECT_EQ(sam->AccessMode(), 0);
  getRecordDef request;
  request.callback = Receive;
  request.request = kRequestFirst;
  EXPECT_EQ(sam->getRecordSAM(&inst, &request), 501);

  path = "00,11";
  // Assigning to path may move its buffer, so the pointer in file has to be taken again.
  file.path = path.data();
  ASSERT_EQ(sam->initializeSAM(&inst, &file, kModeUnload, 1), 0);
  EXPECT_EQ(sam->openFileSAM(&inst, &file, nullptr), 353);
  EXPECT_EQ(sam->initializeSAM(&inst, nullptr, kModeUnload, 1), -1);
  EXPECT_EQ(sam->recognizeFileSAM(&inst, nullptr), 405);
  EXPECT_EQ(sam->putRecordSAM(&inst, nullptr), -1);
  Close();
}

TEST_F(SamTest, TheSharedRootCountsItsClientsAndOutlivesTheTranslation) {
  tagSyncTypeArray types{20, 2, 1, 4, 8};
  IOLRoot* root = nullptr;
  int32_t all = -1;
  // Without a place for the root the call fails and leaves the flag untouched, so the -1 set above
  // is still there.
  EXPECT_EQ(sam->getRoot(nullptr, &all, &types, 2), -1);
  EXPECT_EQ(all, -1);
  std::vector<int32_t> received;
  for (int32_t type : {2, 1, 4, 8}) {
    ASSERT_EQ(sam->getRoot(&root, &all, &types, type), 0) << Log();
    received.push_back(all);
  }
  // The flag turns to 1 only with the call that completes the listed types 2, 1, 4 and 8, hence
  // three zeros first. The four calls together count as one client.
  EXPECT_EQ(received, (std::vector<int32_t>{0, 0, 0, 1}));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(sam->ClientCount(), 1);

  // A translation on the same root: connect and disconnect leave it to its clients.
  ASSERT_EQ(sam->connectSAM(&inst), 0);
  ASSERT_EQ(sam->disconnectSAM(&inst), 0);
  EXPECT_TRUE(sam->HasRoot());
  BSTR folderPath = nullptr, id = nullptr;
  EXPECT_EQ(root->GetDefaultFolder(kOlFolderContacts, &folderPath, &id), 1);  // still usable
  SysFreeString(folderPath);
  SysFreeString(id);
  // The one client lets go, so this release removes the root; the translation's disconnect above
  // had to leave it alone.
  EXPECT_EQ(sam->releaseRoot(0), 1);
  EXPECT_FALSE(sam->HasRoot());
}

TEST_F(SamTest, LocateOnlyHoldsForOneConnectionAndMapInfoLeavesTheRecordAlone) {
  sam->sendMessageSAM(&inst, 0, kLocateOnlyMessage, 6, 0, 9);
  // The message sets the option before the connection is made, and the disconnect clears it. If it
  // lingered, the next connection would get a root not fully started and the open further down
  // would fail.
  EXPECT_EQ(sam->LocateOnly(), 1u);
  sam->connectSAM(&inst);
  sam->disconnectSAM(&inst);
  EXPECT_EQ(sam->LocateOnly(), 0u);
  ASSERT_EQ(sam->connectSAM(&inst), 0);
  file = fileObject{};
  file.dataType = 2;
  path = FolderId(folders[0]);
  file.path = path.data();
  ASSERT_EQ(sam->initializeSAM(&inst, &file, kModeUnload, 1), 0);
  ASSERT_EQ(sam->openFileSAM(&inst, &file, nullptr), 0);  // a full start-up opens folders
  sam->closeFileSAM(&inst, &file, nullptr);

  mapInfoDef mapInfo;
  // Filled with a pattern so that any byte putMapInfoSAM wrote would show up in the comparison.
  std::memset(&mapInfo, 0x5A, sizeof mapInfo);
  const mapInfoDef before = mapInfo;
  EXPECT_EQ(sam->putMapInfoSAM(&inst, nullptr, &mapInfo), 0);
  EXPECT_EQ(std::memcmp(&mapInfo, &before, sizeof mapInfo), 0);
  ASSERT_EQ(sam->openFileForMapSAM(&inst, &file), 0);
  // The callback must turn into a plain function pointer, so the lambda can capture nothing and
  // counts in a static. It is set to 0 separately because a static keeps its value when the test
  // is repeated in one process.
  static int fields;
  fields = 0;
  auto count = [](faeFieldDef*) -> Status {
    ++fields;
    return 0;
  };
  EXPECT_EQ(sam->getMapInfoSAM(&inst, count, &mapInfo), 0);
  size_t contactFields = 0;  // every row of the contact catalogue goes out
  ASSERT_NE(COLFields::Table(2, &contactFields), nullptr);
  EXPECT_EQ(fields, int(contactFields));
  EXPECT_EQ(mapInfo.Word(6), 255);
  getRecordDef request;
  request.request = kRequestFirst;
  // After an open for the field map alone there are no records to fetch, so even a first request
  // answers 501.
  EXPECT_EQ(sam->getRecordSAM(&inst, &request), 501);
  Close();
}

TEST_F(SamTest, CorrectionsTickleTheAddressBookConduitOnly) {
  // Just past 200 contacts, so that the tickles at the 1st, 100th and 200th record are all reached
  // and no further one is due.
  for (int i = 0; i < 201; ++i) Save(0, "N" + std::to_string(i), "L");
  std::filesystem::copy_file(BuiltFile("ComparerFakeConduit.dll"), Host("C:\\Quillmere\\Pellory.dll"));
  HMODULE conduit = LoadLibrary("C:\\Quillmere\\Pellory.dll");
  ASSERT_NE(conduit, nullptr);
  // Switched on for the open alone and back off before the close, so the archive save meets ids
  // that need correcting.
  mail::SetSetting(mail::kShortTermRowsSetting, "1");
  Open(kModeUnload);
  mail::SetSetting(mail::kShortTermRowsSetting, "0");
  ASSERT_EQ(Close(), 0);
  auto count = reinterpret_cast<int (*)()>(GetProcAddress(conduit, "FakeConduitMessageCount"));
  auto message = reinterpret_cast<const char* (*)(int)>(GetProcAddress(conduit, "FakeConduitMessage"));
  std::vector<std::string> sent;
  // The messages are copied into strings, as the pointers come from a library that is freed below.
  for (int i = 0; i < count(); ++i) sent.push_back(message(i));
  EXPECT_EQ(sent, std::vector<std::string>(3, "4 0 OutlookSAM"));  // the 1st, 100th and 200th
  FreeLibrary(conduit);

  // Loaded by the configuration program, nothing is sent.
  SetMainModuleFileName("C:\\Quillmere\\Brenlow.exe");
  // Passes when the binding fails and also when it succeeds with messages turned off; either way
  // nothing may be sent.
  EXPECT_FALSE(BindConduitMessage(2, kStoreModuleName) && StoreModule().conduit.MessagesOn());
  EXPECT_EQ(TickleLoadingConduit(1), 0);
  SetMainModuleFileName("");
}

TEST_F(SamTest, ConnectAndOpenReadTheMachineConduitAndMapSettings) {
  // SetUp has already run InitInstance, so this setting and those below reach the object because
  // connect and open read them afresh. Written after Open they would come too late.
  RegWriteDword(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\TimeZoneInformation",
                "DisableAutoDaylightTimeSet", 1);
  // The conduit registered as the configuration program registers it, with names not checked.
  const std::string conduitKey = "Software\\U.S. Robotics\\Pilot Desktop\\Application7";
  RegWriteDword(HKEY_CURRENT_USER, conduitKey, "DisableCheckNames", 1);
  {
    CPsUserCtrl control;
    ASSERT_EQ(control.LoadForCurrentUser(), 0);
    control.GetCtrl(2)->m_conduitKey = conduitKey;
    ASSERT_EQ(control.SaveFile(control.m_controlPath), 0);
    // A field map whose option word lacks bit 24.
    CPsMapFile map;
    map.InitHeader();
    map.InitOptions(FourCC("Ren "));
    // The value 5 has bit 24 clear. After the open the word reads 0x01000006: bit 24 is set and
    // the low part is 6, so the stored 5 does not survive.
    map.SetOptionWord(59, 5);
    ASSERT_EQ(map.WriteMapFile(control.GetCtrl(2)->GetMapFilePath()), 0);
  }
  Open(kModeUnload);
  // With automatic daylight saving off, the captured zone has equal biases, so times in summer are
  // not shifted.
  EXPECT_EQ(sam->CapturedZone().DaylightBias, sam->CapturedZone().StandardBias);
  EXPECT_TRUE(sam->m_disableCheckNames);
  ASSERT_NE(sam->m_CFieldMap, nullptr);
  EXPECT_EQ(sam->m_CFieldMap->OptionWord(59), 0x01000006u);
  EXPECT_EQ(sam->LoadFieldLabel(201), "Outlook Reserved");
  Close();
}

TEST_F(SamTest, TheResolveOptionFollowsTheDetectionSettingAndDecidesTheEmailMethod) {
  ASSERT_EQ(sam->connectSAM(&inst), 0);
  const std::string key = std::string(kProductKey) + "\\" + Ctrl()->m_userName;
  // Detection 2 (installed): resolve later; 1: resolve now; 0: as the client's patch level says.
  for (auto [word, later] : {std::pair{0x200u, 1u}, std::pair{0x100u, 0u}, std::pair{0x000u, 1u}}) {
    SCOPED_TRACE(word);
    RegWriteDword(HKEY_CURRENT_USER, key, "EmailResolve", word);
    // Reads the setting again on the same connection, so each pass of the loop sees its own word
    // without connecting anew. The raw word is kept alongside the decision drawn from it.
    sam->ReadResolveOption();
    EXPECT_EQ(sam->AddressResolve(), later);
    EXPECT_EQ(sam->GetEmailRegistryValue(), word);
    EXPECT_EQ(sam->IsMapiEmailMethod(), later == 1);
  }
  sam->disconnectSAM(&inst);
}

TEST_F(SamTest, EveryEntryAnswersItsFixedStatusWithoutTheObject) {
  // The exports go through this global, not through the fixture's sam, so each must fall back to
  // its fixed status.
  ASSERT_EQ(g_lpoOLSam, nullptr);
  getRecordDef request;
  EXPECT_EQ(GETRECORDSAM(&inst, &request), 720);
  EXPECT_EQ(OPENFILESAM(&inst, &file, nullptr), 717);
  IOLRoot* root = nullptr;
  int32_t all = 0;
  // The exports are linked into the test program, so the module that holds GETRECORDSAM is the one
  // to search for the other names.
  HMODULE self = ModuleFromAddress(reinterpret_cast<const void*>(&GETRECORDSAM));
  auto get = [&](const char* name) { return GetProcAddress(self, name); };
  const struct {
    const char* upper;
    const char* second;
    int expected;
  } entries[] = {{"GETFORMATSSAM", "_getFormatListSAM@12", 711},
                 {"CONNECTSAM", "_connectSAM@4", 715},
                 {"DISCONNECTSAM", "_disconnectSAM@4", 723},
                 {"OPENFILEMAPSAM", "_openFileForMapSAM@8", 717},
                 {"RECOGNIZESAM", "_recognizeFileSAM@8", 726},
                 {"TERMINATESAM", "_terminateSAM@4", 724},
                 {"ABORTSAM", "_abortSAM@4", 725}};
  for (const auto& e : entries) {
    SCOPED_TRACE(e.upper);
    ASSERT_NE(get(e.upper), nullptr);
    EXPECT_EQ(get(e.upper), get(e.second));
    // Every one of these takes the instance record first; the others are not looked at.
    auto entry = reinterpret_cast<Status (*)(samINSTDef*, void*)>(get(e.upper));
    EXPECT_EQ(entry(&inst, nullptr), e.expected);
  }
  auto olGetRoot = reinterpret_cast<OlGetRootFn>(get("OLGetRoot"));
  auto olRelease = reinterpret_cast<OlReleaseRootFn>(get("OLReleaseRoot"));
  ASSERT_EQ(olGetRoot, reinterpret_cast<OlGetRootFn>(get(kOlGetRootName)));
  EXPECT_EQ(olGetRoot(&root, &all, nullptr, 2), -1);
  EXPECT_EQ(olRelease(0), 0);
  EXPECT_EQ(get("newUniqueIDSAM"), nullptr);
}

TEST_F(SamTest, TheLoadedModuleExportsBothNamesAndStartsItsObject) {
  std::filesystem::copy_file(BuiltFile("Vantry.SAM"), Host("C:\\Quillmere\\Vantry.SAM"));
  HMODULE module = LoadLibrary("C:\\Quillmere\\Vantry.SAM");
  ASSERT_NE(module, nullptr);
  for (auto [upper, second, ordinal] :
       {std::tuple{"OLGETROOT", "OLGetRoot", 19}, std::tuple{"GETRECORDSAM", "_getRecordSAM@8", 11},
        std::tuple{"SENDMSGSAM", "_sendMessageSAM@24", 17}}) {
    // Both names and the ordinal must lead to the same address, since callers may bind by any of
    // them. An ordinal is passed to GetProcAddress as a small number in place of the name pointer.
    EXPECT_EQ(GetProcAddress(module, upper), GetProcAddress(module, second)) << upper;
    EXPECT_EQ(GetProcAddress(module, upper),
              GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(ordinal))));
  }
  EXPECT_EQ(GetProcAddress(module, "newUniqueIDSAM"), nullptr);
  auto recognize =
      reinterpret_cast<Status (*)(samINSTDef*, recognizeFileDef*)>(GetProcAddress(module, "RECOGNIZESAM"));
  // The loaded module has its own globals. A status of 405 comes from the object itself; without
  // one this entry would answer 726.
  EXPECT_EQ(recognize(&inst, nullptr), 405);  // the module made its object at load
  auto olGetRoot = reinterpret_cast<OlGetRootFn>(GetProcAddress(module, "OLGETROOT"));
  int32_t all = 0;
  EXPECT_EQ(olGetRoot(nullptr, &all, nullptr, 2), -1);
  FreeLibrary(module);
}

// Needs just the environment and the log, as the net is called directly and no COLSam takes part.
class SamExceptionNetTest : public StoreTest {};

TEST_F(SamExceptionNetTest, EachKindIsLoggedAndEndsTheOperationWithItsFailure) {
  // The library's exceptions derive from CException, so the net must try the specific kinds first.
  // A not-supported exception has no heading of its own and falls through to the general one; a
  // thrown int reaches the last.
  const struct {
    const char* header;
    std::function<void()> raise;
  } kinds[] = {
      {"Caught CMemoryException in ", [] { AfxThrowMemoryException(); }},
      {"Caught CFileException in ", [] { AfxThrowFileException(2, 3, "x.dat"); }},
      {"Caught CResourceException in ", [] { AfxThrowResourceException(); }},
      {"Caught COleException in ", [] { AfxThrowOleException(E_FAIL); }},
      {"Caught COleDispatchException in ", [] { AfxThrowOleDispatchException(1, "no"); }},
      {"Caught CArchiveException in ", [] { AfxThrowArchiveException(3); }},
      {"Caught CUserException in ", [] { AfxThrowUserException(); }},
      {"Caught CDBException in ", [] { throw new CDBException; }},
      {"Caught CDaoException in ", [] { throw new CDaoException; }},
      {"Caught CException in ", [] { AfxThrowNotSupportedException(); }},
      {"Caught unknown exception in ", [] { throw 7; }},
  };
  const struct {
    const char* operation;
    Status failure;
  } entries[] = {{"getRecordSAM", 720},    {"getMapInfoSAM", 718}, {"putMapInfoSAM", 719},
                 {"closeFileSAM", 722},    {"terminateSAM", 724},  {"abortSAM", 725},
                 {"disconnectSAM", 723},   {"connectSAM", -1},     {"openFileSAM", 717},
                 {"recognizeFileSAM", 405}};
  for (const auto& e : entries) {
    // Each pairing of operation and kind leaves its own text in the log, so a match cannot come
    // from an earlier pairing.
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(e.operation) + " " + k.header);
      EXPECT_EQ(SamExceptionNet(e.operation, e.failure,
                                [&]() -> Status {
                                  k.raise();
                                  return 0;
                                }),
                e.failure);
      // The log is a text file: its line ends are CR LF.
      EXPECT_NE(Log().find(std::string(k.header) + "\r\nCOLSam::" + e.operation + "()"), std::string::npos);
    }
  }
  // The structured exception leaves the module, logged.
  CSEException* relayed = nullptr;
  // This kind is logged and then thrown on instead of becoming a status. It travels as a pointer,
  // so whoever catches it last has to delete it.
  try {
    SamExceptionNet("getRecordSAM", 720, []() -> Status {
      throw new CSEException(0xC0000005, CrashRegisters{}, 0, {}, {}, 0, false);
    });
  } catch (CSEException* e) {
    relayed = e;
  }
  ASSERT_NE(relayed, nullptr);
  delete relayed;
  EXPECT_NE(Log().find("Relaying CSEException in \r\nCOLSam::getRecordSAM()"), std::string::npos);
  EXPECT_NE(Log().find("m_exception_code = 0xC0000005"), std::string::npos);
}

}  // namespace
}  // namespace qm::testing
