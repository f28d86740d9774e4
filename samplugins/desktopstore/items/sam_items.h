// The module object's item half: the members of the module object that the item converters read
// and set (module instance, field catalogue, item type, reserved label, the time-zone record and
// connect time, the put and get contexts, the DisableCheckNames flag) and the operations on them
// that every item type shares. The store side's module object derives from it, so there is one
// context object; the item issues that follow add their converters here.
//
// The key archive is reached only through IItemKeyArchive, which the store side's archive
// implements; tests hand in a recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "foundation/repeat_block.h"
#include "foundation/resolve_email.h"
#include "platform/classlib/object.h"
#include "platform/classlib/ole_date_time.h"
#include "platform/crt/win_timezone.h"
#include "platform/crt/zone_rules.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/items/ol_fields.h"

namespace qm {

class COLFolder;
class COLRecurPattern;
class RecurrencePattern;
struct COLApptSeries;

// Catalogue keys the shared operations name (the last rows of every item type's catalogue).
constexpr uint16_t kParentFolderKey = 415;
constexpr uint16_t kFolderTypeKey = 416;
constexpr uint16_t kPermissionsKey = 441;

// What the converters keep up to date in the current key archive while they write to the store.
class IItemKeyArchive {
 public:
  virtual ~IItemKeyArchive() = default;
  // Files a fresh record for the item (adding or replacing); the MAPI result or E_FAIL.
  virtual HRESULT UpdateRecord(IMAPIFolder* folder, const SBinary* entryId) = 0;
  // Marks the item's record deleted; E_FAIL when there is none.
  virtual HRESULT RemoveRecord(const SBinary* entryId) = 0;
  // Gives the record filed under |recordKey| the item's entry id; E_FAIL when there is none.
  virtual HRESULT MarkRecordSent(const SBinary* recordKey, const SBinary* entryId) = 0;
};

class COLContact;

// What the contact put takes from the store side's settings: the user's resolve options and the
// connection (resolve later, an old client), the field map's option words (9, 10, 11, 13, 14) and
// the resolve list's file.
struct ContactOptions {
  bool resolveLater = false;
  bool oldClient = false;       // version word below 0x80005: e-mail slots through MAPI
  uint32_t mailingOption9 = 0;  // with option 10 set and this clear: the mailing address by category
  uint32_t mailingOption10 = 0;
  uint32_t emailMode = 0;  // 1: a text may carry its address type before ":"
  uint32_t journalNew = 0;
  uint32_t fileAsOrder = 1;
  std::string resolveListPath;
};

// How a new contact is filed: the file-as kind (0 none) and its text, chosen by the field map's
// file-as order from which of last name, first name and company are there.
struct FileAsChoice {
  int32_t kind = 0;
  std::string text;
};
FileAsChoice ChooseFileAs(uint32_t order, const std::string& last, const std::string& first,
                          const std::string& company);
// "United States of America" in any letter case becomes "USA"; the put spells "USA" out again.
void ShortenCountryName(std::string* text);

class COLSamItems : public CObject {
 public:
  COLSamItems();
  ~COLSamItems() override;

  // Time shift with the zone record captured at connect. UtcToLocal takes off the bias in force at
  // the universal instant, LocalToUtc adds the bias in force at the wall-clock time (a time in the
  // hour skipped by the change to daylight time counts as standard time). Each change date is a
  // moment on its own wall clock: the daylight start on the standard clock, the standard start on
  // the daylight clock. A value that is not valid, or whose result leaves the value's range, comes
  // back unchanged and the result is false.
  bool UtcToLocal(COleDateTime* value) const;
  bool LocalToUtc(COleDateTime* value) const;
  // The daylight and standard start dates of |year| by the zone's rules; false when the zone has
  // no daylight time.
  bool GetZoneChangeDates(int year, SYSTEMTIME* daylightStart, SYSTEMTIME* standardStart) const;

  // The zone record as the store side captures it at connect: the machine's record with
  // "DisableAutoDaylightTimeSet" applied (the daylight bias made the standard bias).
  void CaptureZone(const TIME_ZONE_INFORMATION& record, bool disableAutoDaylight);
  const TIME_ZONE_INFORMATION& Zone() const { return m_zone; }

  // The record as the zone rules use it, made once per capture.
  const tz::Zone& Rules() const { return m_rules; }

  // --- Typed exchange. A key is a catalogue key; a key missing from the catalogue, or whose data
  // type differs from the operation's, makes the operation a no-op that gives 0.

  // Send (item to record) through the get request's field callback; the callback's status, 0 when
  // nothing was sent.
  Status SendString(const char* text, uint16_t key);
  Status SendBinary(const void* data, uint32_t length, uint16_t key);
  Status SendLong(int32_t value, uint16_t key);
  Status Send8Byte(uint32_t low, uint32_t high, uint16_t key);
  Status SendShort(int16_t value, uint16_t key);
  Status SendByte(uint8_t value, uint16_t key);
  Status SendDate(const COleDateTime& value, uint16_t key);
  Status SendTime(const COleDateTime& value, uint16_t key);
  Status SendStatus(const void* eightBytes, uint16_t key);
  // The bytes as they are, with the current record's change status in the value's +12 word.
  Status SendUniqueIdRaw(const SBinary& id, uint16_t key);
  // The entry id, tagged with "#" and the folder index when the current index is 1 to 100.
  Status SendUniqueId(const SBinary& entryId, uint16_t key);

  // Read (record to item) through the put request's field source: 1 and the value, else 0 with the
  // output cleared. A value is trusted only within its length; a null data pointer is no value.
  int32_t GetStringField(uint16_t key, std::string* out);
  int32_t GetBinaryField(uint16_t key, const uint8_t** data, uint32_t* length);
  int32_t GetLongField(uint16_t key, int32_t* out);
  int32_t GetShortField(uint16_t key, int16_t* out);
  int32_t Get8ByteField(uint16_t key, uint32_t* low, uint32_t* high);
  int32_t GetByteField(uint16_t key, uint8_t* out);
  // Date into the value keeping its time of day, time keeping its date; 0 for no date.
  int32_t GetDateField(uint16_t key, COleDateTime* value);
  int32_t GetTimeField(uint16_t key, COleDateTime* value);
  // 1 when the date was found; the time is optional.
  int32_t GetDateTimeFields(uint16_t dateKey, uint16_t timeKey, COleDateTime* value);
  // 1 when the received value's +14 word is non-zero.
  int32_t FieldFlag(uint16_t key);
  // The entry id of a unique id (a folder tag stripped, its index given); 0 for none.
  int32_t GetUniqueIdField(uint16_t key, SBinary* entryId, int32_t* folderIndex = nullptr);
  // The text of the parent-folder field (415).
  int32_t GetParentFolderField(std::string* out);
  // The folder fields of an item: the parent folder's id text (415, when it has one), its item
  // type (416) and the permissions (441: 271 for an item in conflict, else 15).
  void SendFolderFields(bool inConflict);
  // Hands the new item's entry id (tagged as above) to the put request's new-id callback.
  Status PutNewUniqueId(const SBinary& entryId, uint16_t key);

  // The label of a string id of the module's table (at most 255 characters); empty when missing.
  std::string LoadFieldLabel(uint32_t id) const;
  std::string GenderLabel(int32_t code) const;
  int32_t GenderCode(const std::string& label) const;
  std::string TaskStatusLabel(int32_t code) const;
  int32_t TaskStatusCode(const std::string& label) const;
  std::string BusyStatusLabel(int32_t code) const;
  // Priority on the message scale (-1, 0, 1) and the importance scale (0, 1, 2).
  std::string PriorityLabel(int32_t code) const;
  int32_t PriorityCode(const std::string& label) const;
  int32_t ImportanceCode(const std::string& label) const;

  // The current folder's index (0 for the first); the store side keeps it with its folder states.
  virtual int32_t CurrentFolderIndex() const { return m_folderIndex; }
  virtual COLFolder* CurrentFolder() const { return m_folder; }
  // A new item whose save failed and that could not be taken out again either (a full disk): the
  // store side notes it and takes it out when it next opens the folder.
  virtual void KeepUnmadeItem(const SBinary& /*entryId*/) {}

  // --- Converters, one pair per item type. Contacts move their names, unique id, stamp and parent
  // folder; the other types have nothing yet (no records out, every write refused).
  int16_t GetAppointmentRecord(getRecordDef* request, const SBinary* entryId);
  int16_t GetContactRecord(getRecordDef* request, const SBinary* entryId);
  int16_t GetTaskRecord(getRecordDef* request, const SBinary* entryId);
  int16_t GetNoteRecord(getRecordDef* request, const SBinary* entryId);
  int16_t PutAppointmentRecord(_putRecordDef* request);
  int16_t PutContactRecord(_putRecordDef* request);
  int16_t PutTaskRecord(_putRecordDef* request);
  int16_t PutNoteRecord(_putRecordDef* request);
  // Finishes an appointment series still open at close; false when the store refused a save of a
  // series being written (its last one, or one made along the run).
  bool FinishAppointmentSeries();
  // True while the records of an appointment series are still being put or got.
  bool AppointmentSeriesPending() const;

  // The contact converters' halves: every field of an opened contact sent, every field of the
  // record written and the contact saved (0; -1 for no item or a save the store refused).
  int16_t SendContactFields(COLContact* contact);
  int16_t WriteContactFields(COLContact* contact, bool isNew);
  // Writes the resolve list when it was loaded and holds entries, then empties it. The store
  // side calls it when the file closes, also after a failed save.
  void FlushResolveEmailList();
  // The store side's settings for the contact put; tests set m_contactOptions.
  virtual ContactOptions GetContactOptions() const { return m_contactOptions; }
  // The mail client's version word (0x90000 for the 2000 release, which forces saves of property
  // lists when asked); the store side answers from its root, tests set m_clientVersion.
  virtual uint32_t ClientVersion() const { return m_clientVersion; }

  // Back to the state of a freshly loaded module (tests).
  void ResetItemHalf();

  // --- Repeating events: the repeat block (data type 10) and the exception block (11).
  Status SendRepeat(const COLRecurPattern& pattern, uint16_t key);
  Status SendException(const ExceptionBlock& block, uint16_t key);
  int32_t GetRepeatField(uint16_t key, RepeatBlock* out);
  int32_t GetExceptionField(uint16_t key, ExceptionBlock* out);
  // Sets the mail client's automation pattern from a repeat block; 0 for no pattern object.
  static int RepeatBlockToPattern(RecurrencePattern* pattern, const RepeatBlock& block);
  // Word 59 of the field map's options (bit 1: brackets in subjects, 2: location line, 4:
  // organizer line); the store side answers from its map.
  virtual uint32_t MapOptionWord() const { return 0x01000005; }

  // Drops an open series without finishing it (a fresh module, tests).
  void ResetSeries();
  // The appointment series open between the records of one run, and the task put's switch: the
  // key archive is updated after a task put only while it is on.
  std::unique_ptr<COLApptSeries> m_series;
  bool m_updateArchive = true;

  HINSTANCE m_hInstance = nullptr;
  std::unique_ptr<COLFields> m_lpoFields;
  uint32_t m_itemType = 0;
  std::string m_reservedLabel;  // string 201, loaded at connect
  COleDateTime m_connectTime;
  FieldSourceCallback m_putContext = nullptr;  // the field source of the current put request
  NewIdCallback m_newIdCallback = nullptr;     // its callback for new entry ids
  FieldValueCallback m_getContext = nullptr;   // the field callback of the current get request
  int16_t m_changeStatus = 1;                  // the current record's change status (3 deleted)
  bool m_disableCheckNames = false;
  IItemKeyArchive* m_keyArchive = nullptr;  // the current folder's archive, not owned
  CResolveEmailFile m_resolveList;          // contacts waiting for the resolver program
  bool m_resolvePending = false;            // the list was loaded in this file
  int32_t m_lastEmailSlot = 0;              // set by an e-mail writer that wrote through MAPI
  ContactOptions m_contactOptions;
  uint32_t m_clientVersion = 0;
  int32_t m_folderIndex = 0;      // the current folder's index, 0 for the first
  COLFolder* m_folder = nullptr;  // the current folder, not owned

 private:
  Status Send(uint16_t key, int16_t type, const void* data, uint32_t length, int16_t word12 = 1);
  // The received value of a field of |type|, or null.
  const faeFieldValue* Receive(uint16_t key, int16_t type, uint32_t minLength);
  std::string LabelOf(const std::pair<int32_t, uint32_t>* table, size_t count, int32_t code,
                      uint32_t otherId) const;
  void WriteEmailSlot(COLContact* contact, int slot, bool isNew, const ContactOptions& options);
  void SendEmailSlot(COLContact* contact, int slot, bool full);
  void AddToResolveList(const SBinary& entryId, const std::string& names, const ContactOptions& options);

  TIME_ZONE_INFORMATION m_zone{};
  tz::Zone m_rules;
};

}  // namespace qm
