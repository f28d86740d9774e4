// The field-level record comparison after a HotSync: the record file written from the local table
// (the new file) against the record file of the desktop unload (the current file). It marks in the
// current file what the handheld added, changed and deleted, so that the update pass changes only
// that in the desktop store. A failure leaves the marks made so far; the caller then does not save.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_map>

#include "conduit/engine/categories.h"
#include "conduit/engine/profile.h"
#include "foundation/record_model.h"

namespace qm {

constexpr uint32_t kVisited = 99;

// What the handheld holds of a desktop record: the record as the table's copy of it writes back,
// by the input file's record.
using HeldCopies = std::unordered_map<const CPsRecord*, const CPsRecord*>;
constexpr uint32_t kMaxFieldCopy = 6000;

struct CompareInputs {
  CPsFile* newFile = nullptr;
  CPsFile* current = nullptr;
  // What the handheld was given of each current record (null: nothing known); see
  // CRecordCompare::CompareRecordFields.
  const HeldCopies* held = nullptr;
  const CConduitProfile* profile = nullptr;
  int32_t syncMethod = 0;
  int32_t categoryOption = 1;    // field-map options word 0
  int32_t privateOption = 0;     // options word 2
  int32_t privateWasOption = 0;  // options word 5 (the previous HotSync's)
  int32_t oneTimeFlags = 0;      // the control's; bit 3 lets method 3 touch public records
  int32_t publicDeletes = 0;     // bit 0: public-folder records may be deleted
  uint32_t storeCode = 0;
  int32_t folderType = 0;  // the data store's folder type and name for new records
  std::string folderName;
  const CCatEntryList* categories = nullptr;
};

// This HotSync's inputs from the session: the profile, the control, the field map's options and
// data store 0's folder.
CompareInputs SessionCompareInputs(CPsFile* newFile, CPsFile* current, const CCatEntryList* categories);

// `to` takes `from`'s fields of these ids in place of its own; one `from` lacks is left as it is.
void TakeRecordFields(const CPsRecord& from, CPsRecord& to, std::initializer_list<int16_t> ids);

class CRecordCompare {
 public:
  explicit CRecordCompare(const CompareInputs& in) : in_(in) {}
  Status RunTableCompare(int16_t keyField, bool handheldWins);
  Status ExamineNewTable(int16_t keyField, bool handheldWins);
  Status FindDeletedRecords(int16_t keyField);
  // The number of fields of the current record changed to the new record's values. A field the
  // handheld holds only in part (its held copy differs from the current value) is compared on the
  // part the handheld holds: when the new value is that part, the handheld left the field alone
  // and the desktop's whole value stays; otherwise the handheld's value replaces it and the
  // HotSync log names the record.
  int32_t CompareRecordFields(CPsRecord& n, CPsRecord& d, Status* status);
  Status CopyHandheldKey(CPsRecord& n, CPsRecord& d);
  void SetNewRecordFolder(CPsRecord& record);
  // The keyless current record whose held copy (what the handheld was given of it) matches the
  // new record `n`, and is not paired yet; null when none. A new desktop record the handheld holds
  // only in part pairs with its merged copy so.
  CPsRecord* FindByHeldCopy(CPsRecord& n, const int16_t* ignore, int16_t privateFlag);
  // A record kept twice for a change on both sides whose desktop item holds a value longer than
  // the record file does: the desktop's version keeps that item (and the whole value) and the
  // handheld's version becomes the new item.
  void KeepDesktopItemForDesktopVersion();
  const CompareInputs& Inputs() const { return in_; }
  // What a conduit's hooks keep for the length of this compare (the Date Book's index of its
  // series); empty at the start.
  std::shared_ptr<void>& HookState() { return hookState_; }

 private:
  const char* Source() const;
  CompareInputs in_;
  std::shared_ptr<void> hookState_;
  std::unique_ptr<CPsFile> heldKeyless_;  // the held copies of keyless current records
  std::unordered_map<const CPsRecord*, CPsRecord*> deskOfCopy_;
};

}  // namespace qm
