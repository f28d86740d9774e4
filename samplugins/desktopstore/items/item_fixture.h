// The item tests' machine: the mail client's default profile and session (the mail client's own
// test steps), a folder object bound to one of its default folders the way the root binds one
// (MAPI folder, name space, deleted-items folder), the module object's item half pointed at it with
// the catalogue of the folder's type, a translation-manager record double and a key-archive
// recorder. No root and no SAM export takes part.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_test_util.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/items/record_double.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"

namespace qm::testing {

// Every key-archive call, in order: "update", "remove" or "sent", and the entry id in hex.
class KeyArchiveRecorder : public IItemKeyArchive {
 public:
  struct Call {
    std::string kind;
    std::string entryId;
  };
  HRESULT UpdateRecord(IMAPIFolder*, const SBinary* entryId) override { return Note("update", entryId); }
  HRESULT RemoveRecord(const SBinary* entryId) override { return Note("remove", entryId); }
  HRESULT MarkRecordSent(const SBinary*, const SBinary* entryId) override { return Note("sent", entryId); }
  std::vector<Call> calls;

 private:
  HRESULT Note(const char* kind, const SBinary* entryId) {
    std::string hex;
    if (entryId) EntryIDToHex(&hex, entryId);
    calls.push_back({kind, hex});
    return S_OK;
  }
};

class ItemTest : public mail::testing::MailTest {
 protected:
  // Binds the folder object to default folder |number| and the item half to it.
  void Bind(int number) {
    const std::string folderId = Text(DefaultFolder(number).Get(), "EntryID");
    ComPtr<IDispatch> nsDispatch = ns_;
    nameSpace_ = std::make_unique<NameSpace>(nsDispatch.Detach());
    trash_ = MapiFolder(mail::kFolderDeletedItems);
    storeId_ = mail::MakeEntryId(store_.uid, 0, 0);
    SBinary store{ULONG(storeId_.size()), reinterpret_cast<BYTE*>(storeId_.data())};
    ASSERT_EQ(folder.InitInstance(folderId.c_str(), MapiFolder(number).Detach(), nameSpace_.get(),
                                  trash_.Get(), &store, 0),
              0);
    sam.m_hInstance = QM_THIS_MODULE();
    sam.m_lpoFields = std::make_unique<COLFields>();
    sam.m_lpoFields->InitInstance(folder.ItemType(), sam.m_hInstance);
    sam.m_itemType = folder.ItemType();
    sam.m_reservedLabel = sam.LoadFieldLabel(201);
    sam.m_folder = &folder;
    sam.m_keyArchive = &keys;
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    sam.CaptureZone(zone, false);
    record.Attach(&sam);
  }
  void TearDown() override {
    folder.UninitInstance();
    nameSpace_.reset();
    trash_.Reset();
    MailTest::TearDown();
  }

  // Values offered by catalogue key.
  faeFieldDef Def(uint16_t key) {
    faeFieldDef def{};
    EXPECT_TRUE(sam.m_lpoFields->Lookup(key, &def)) << key;
    return def;
  }
  void OfferText(uint16_t key, const std::string& text, int16_t flag = 0) {
    const faeFieldDef def = Def(key);
    record.Offer(def.fieldNumber, def.subIndex, kSamText,
                 std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1), flag);
  }
  void OfferBytes(uint16_t key, int16_t type, std::vector<uint8_t> bytes) {
    const faeFieldDef def = Def(key);
    record.Offer(def.fieldNumber, def.subIndex, type, std::move(bytes));
  }
  void OfferDate(uint16_t key, uint16_t y, uint16_t m, uint16_t d) {
    const uint16_t date[3] = {y, m, d};
    OfferBytes(key, kSamDate,
               std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(date),
                                    reinterpret_cast<const uint8_t*>(date) + 6));
  }
  void OfferId(uint16_t key, const std::string& entryId) {
    OfferBytes(key, kSamUniqueId, std::vector<uint8_t>(entryId.begin(), entryId.end()));
  }
  // The values sent for a catalogue key.
  std::vector<const RecordDouble::Sent*> SentFor(uint16_t key) {
    const faeFieldDef def = Def(key);
    return record.SentFor(def.fieldNumber, def.subIndex);
  }
  // The one value sent for |key| as bytes; "<none>" when none was sent, "<n>" for n values.
  std::string SentBytes(uint16_t key) {
    auto sent = SentFor(key);
    if (sent.size() != 1) return sent.empty() ? "<none>" : "<" + std::to_string(sent.size()) + ">";
    return std::string(sent[0]->data.begin(), sent[0]->data.end());
  }
  std::string SentText(uint16_t key) {
    std::string bytes = SentBytes(key);
    return bytes.empty() || bytes[0] == '<' ? bytes : std::string(bytes.c_str());
  }

  COLSamItems sam;
  COLFolder folder;
  RecordDouble record;
  KeyArchiveRecorder keys;

 private:
  std::unique_ptr<NameSpace> nameSpace_;
  ComPtr<IMAPIFolder> trash_;
  std::string storeId_;
};

}  // namespace qm::testing
