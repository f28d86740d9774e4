// The note, task and appointment converters' tests: a started root with the mail client running
// here, one default folder bound as the module object's current folder, the field catalogue of its
// item type, the machine's zone captured, and a key archive that records what it was told.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/crt/test_zones.h"
#include "samplugins/desktopstore/items/item_fixture.h"
#include "samplugins/desktopstore/items/record_double.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {

// The module object's item half with the field map's option word set by the test.
class OptionSam : public COLSamItems {
 public:
  uint32_t MapOptionWord() const override { return option; }
  uint32_t option = 0x01000005;
};

class ConverterTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    WriteSoundMailEnvironment();
  }
  void TearDown() override {
    sam.FinishAppointmentSeries();
    sam.ResetSeries();
    if (folder) {
      folder->UninitInstance();
      delete folder;
      folder = nullptr;
    }
    StoreTest::TearDown();
  }

  // Binds the default folder |number| (9 calendar, 12 notes, 13 tasks) in |zone|.
  void Use(int number, uint32_t itemType,
           const TIME_ZONE_INFORMATION& zone = testzones::Record(0, "UTC", {}, "", {})) {
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
    COLRoot* root = StartedRoot();
    BSTR path = nullptr, id = nullptr;
    ASSERT_EQ(root->GetDefaultFolder(number, &path, &id), 1);
    const std::string text(reinterpret_cast<const char*>(id), SysStringByteLen(id));
    SysFreeString(path);
    SysFreeString(id);
    ASSERT_EQ(root->GetFolderFromID(text.c_str(), &folder), 0);
    sam.m_hInstance = QM_THIS_MODULE();
    sam.m_itemType = itemType;
    sam.m_lpoFields = std::make_unique<COLFields>();
    sam.m_lpoFields->InitInstance(itemType, sam.m_hInstance);
    sam.m_folder = folder;
    sam.m_keyArchive = &keys;
    TIME_ZONE_INFORMATION machine{};
    GetTimeZoneInformation(&machine);
    sam.CaptureZone(machine, false);
  }

  // A fresh record for the next put or get.
  RecordDouble& NewRecord(int16_t action = 1) {
    record = std::make_unique<RecordDouble>();
    record->put.action = action;
    record->Attach(&sam);
    return *record;
  }
  void OfferDate(int16_t field, int y, int m, int d) {
    const uint16_t date[3] = {uint16_t(y), uint16_t(m), uint16_t(d)};
    record->Offer(field, 0, kSamDate,
                  std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(date),
                                       reinterpret_cast<const uint8_t*>(date) + 6));
  }
  void OfferTime(int16_t field, int h, int m) {
    const uint16_t time[3] = {uint16_t(h), uint16_t(m), 0};
    record->Offer(field, 0, kSamTime,
                  std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(time),
                                       reinterpret_cast<const uint8_t*>(time) + 6));
  }
  void OfferId(int16_t field, const std::string& id) {
    record->Offer(field, 0, kSamUniqueId, std::vector<uint8_t>(id.begin(), id.end()));
  }
  // The entry id the last put handed back as new.
  std::string NewId() const {
    EXPECT_EQ(record->newIds.size(), 1u);
    return record->newIds.empty() ? ""
                                  : std::string(record->newIds[0].data.begin(), record->newIds[0].data.end());
  }
  // Gets the item |id| into a fresh record (change status 2).
  RecordDouble& Get(const std::string& id, int16_t (COLSamItems::*get)(getRecordDef*, const SBinary*)) {
    NewRecord();
    sam.m_changeStatus = 2;
    SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(id.data()))};
    EXPECT_EQ((sam.*get)(&record->get, &bin), 0);
    return *record;
  }
  std::string TextOf(int16_t field) const {
    auto sent = record->SentFor(field);
    return sent.empty() ? "<none>" : sent.back()->Text();
  }
  template <typename T>
  T WordOf(int16_t field) const {
    auto sent = record->SentFor(field);
    T value{};
    if (!sent.empty() && sent.back()->data.size() >= sizeof value)
      std::memcpy(&value, sent.back()->data.data(), sizeof value);
    return value;
  }
  // "y-m-d" of a date field sent, "h:m" of a time field.
  std::string DateOf(int16_t field) const {
    auto sent = record->SentFor(field);
    if (sent.empty() || sent.back()->data.size() < 6) return "<none>";
    uint16_t w[3];
    std::memcpy(w, sent.back()->data.data(), 6);
    return std::to_string(w[0]) + "-" + std::to_string(w[1]) + "-" + std::to_string(w[2]);
  }
  std::string TimeOf(int16_t field) const {
    auto sent = record->SentFor(field);
    if (sent.empty() || sent.back()->data.size() < 6) return "<none>";
    uint16_t w[3];
    std::memcpy(w, sent.back()->data.data(), 6);
    return std::to_string(w[0]) + ":" + std::to_string(w[1]);
  }

  // The entry ids (as bytes) the key archive was told of, by kind ("update", "remove", "sent").
  std::vector<std::string> Archived(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& call : keys.calls)
      if (call.kind == kind) out.push_back(call.entryId);
    return out;
  }
  static std::string Hex(const std::string& bytes) {
    std::string hex;
    SBinary bin{ULONG(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    EntryIDToHex(&hex, &bin);
    return hex;
  }

  OptionSam sam;
  COLFolder* folder = nullptr;
  KeyArchiveRecorder keys;
  std::unique_ptr<RecordDouble> record;
};

}  // namespace qm::testing
