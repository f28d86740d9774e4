// The item side as the store side uses it: the per-folder MAPI property list, the item base and
// the four item classes, the address resolver over a contacts folder and the automation date of a
// system time. The bodies here are minimal; the item-side issues replace them in place.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/resolve_email.h"
#include "platform/classlib/object.h"
#include "platform/classlib/ole_date_time.h"
#include "platform/crt/win_timezone.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/store/disp_mgr.h"
#include "samplugins/sam_records.h"

namespace qm {

// One property of an item type's table, named by its index in the table.
struct MAPIPropEntry {
  std::string name;  // a property named by string ("Keywords"), else empty
  uint16_t lid = 0;  // a property named by number, else 0
  ULONG tag = 0;     // the full tag of a fixed property; the type of a named one until resolved
  SPropValue* value = nullptr;
  int resolved = 0;
  int present = 0;
};

class CMAPIPropList : public CObject {
 public:
  // Builds the type's table for the folder, resolving its named properties with one
  // GetIDsFromNames (MAPI_CREATE) on the folder; 0 for another type or a failed resolution.
  int InitInstance(IMAPIFolder* folder, uint32_t itemType);
  void UninitInstance();
  void CopyFrom(const CMAPIPropList& master);
  // Opens the message (best access) and reads every entry; 1 or 0.
  int OpenAndRead(const SBinary* entryId);
  int GetString(int index, const char** out) const;
  int GetLong(int index, int32_t* out) const;
  int GetBinary(int index, const SBinary** out) const;
  ULONG TagAt(int index) const;
  int Count() const { return int(m_entries.size()); }

  std::map<int, MAPIPropEntry> m_entries;
  IMAPIFolder* m_folder = nullptr;
  IMessage* m_message = nullptr;
  SPropValue* m_allocation = nullptr;
  uint32_t m_itemType = 0;
  bool m_ownsMessage = false;
};

class COLItem : public CObject {
 public:
  ~COLItem() override;
  int GetEntryID(SBinary** out) const;
  const SBinary* EntryID() const { return m_entryId; }
  // The message status of the item's message in |folder|; E_FAIL without an entry ID or folder.
  HRESULT HRPutMsgStatus(IMAPIFolder* folder);
  uint32_t MessageStatus() const { return m_msgStatus; }
  CMAPIPropList& PropList() { return m_propList; }

 protected:
  // Keeps the list copy and the entry ID; a failure traces |failLine| and answers -1.
  int32_t InitFrom(CMAPIPropList* list, const SBinary* entryId, const char* failLine);
  // Replaces the entry ID by the message's own PR_ENTRYID.
  int LoadEntryIDFromProps();
  void FreeEntryID();

  SBinary* m_entryId = nullptr;
  uint16_t m_loaded = 0;
  CMAPIPropList m_propList;
  IMAPITable* m_attachTable = nullptr;
  uint32_t m_attachCursor = 0;
  uint32_t m_attachCount = 0;
  uint32_t m_msgStatus = 0;
};

// The automation item of each class is owned by the item and released by Release or deletion.
class COLNote : public COLItem {
 public:
  ~COLNote() override { Release(); }
  int32_t InitInstance(CMAPIPropList* list, const SBinary* entryId, _DNoteItem* autoItem);
  int LoadEntryID() { return LoadEntryIDFromProps(); }
  void Release();
  _DNoteItem* AutoItem() const { return m_autoItem; }

 private:
  _DNoteItem* m_autoItem = nullptr;
};

class COLContact : public COLItem {
 public:
  ~COLContact() override { Release(); }
  int32_t InitInstance(CMAPIPropList* list, const SBinary* entryId, _DContactItem* autoItem);
  int LoadEntryID() { return LoadEntryIDFromProps(); }
  void Release();
  // Opens the contact's inspector and runs the mail client's Check Names command.
  HRESULT CheckNames();
  _DContactItem* AutoItem() const { return m_autoItem; }

 private:
  _DContactItem* m_autoItem = nullptr;
};

class COLTask : public COLItem {
 public:
  ~COLTask() override { Release(); }
  int32_t InitInstance(CMAPIPropList* list, const SBinary* entryId, _DTaskItem* autoItem);
  int LoadEntryID() { return LoadEntryIDFromProps(); }
  void Release();
  _DTaskItem* AutoItem() const { return m_autoItem; }

 private:
  _DTaskItem* m_autoItem = nullptr;
};

class COLAppointment : public COLItem {
 public:
  ~COLAppointment() override { Release(); }
  int32_t InitInstance(CMAPIPropList* list, const SBinary* entryId, _DAppointmentItem* autoItem);
  int LoadEntryID() { return LoadEntryIDFromProps(); }
  void Release();
  // Deletes the appointment through automation; non-zero on success.
  int Delete();
  _DAppointmentItem* AutoItem() const { return m_autoItem; }

 private:
  _DAppointmentItem* m_autoItem = nullptr;
};

class CAddressResolver {
 public:
  // Walks the items by index (Count read again after each) and resolves each contact.
  HRESULT ResolveFolderItems(Items* items);
};

// Sets |date| to the system time; 1 when the date is valid, else 0.
int SystemTimeToOleDate(COleDateTime* date, const SYSTEMTIME& st);

// ---- the module object's item half (minimal until the item-side issues fill it) ----

class COLFolder;
class COLKeyArchive;
class COLRoot;
class CPsMapFile;

// The field catalogue of one item type, keyed by the string id of each field's label.
class COLFields : public CObject {
 public:
  int InitInstance(uint32_t itemType, HINSTANCE instance);
  int UninitInstance();
  int32_t GetFieldCount() const { return int32_t(m_fields.size()); }
  int GetStartPosition();
  int GetNextField(faeFieldDef* out);
  int Lookup(uint16_t key, faeFieldDef* out) const;
  // A value record with the definition's first six words and record status 1; 0 for an absent key.
  int MakeFieldValue(uint16_t key, faeFieldValue* out) const;

 private:
  uint32_t m_itemType = 0;
  HINSTANCE m_instance = nullptr;
  std::map<uint16_t, faeFieldDef> m_fields;
  std::map<uint16_t, faeFieldDef>::const_iterator m_cursor = m_fields.end();
};

// Keys of the fields every converter names.
constexpr uint16_t kFieldFirstName = 8;
constexpr uint16_t kFieldLastName = 10;
constexpr uint16_t kFieldContactUniqueId = 84;
constexpr uint16_t kFieldContactLastMod = 301;
constexpr uint16_t kFieldCreatorId = 414;
constexpr uint16_t kFieldParentFolder = 415;
constexpr uint16_t kFieldFolderType = 416;
constexpr uint16_t kFieldPermissions = 441;

// What the item converters read and set of the module object, and the converters themselves. The
// store half (COLSam) derives from it and keeps these members current.
class COLSamItems : public CObject {
 public:
  COLSamItems();
  ~COLSamItems() override;

  int16_t GetAppointmentRecord(getRecordDef* request, const SBinary* entryId);
  int16_t GetContactRecord(getRecordDef* request, const SBinary* entryId);
  int16_t GetTaskRecord(getRecordDef* request, const SBinary* entryId);
  int16_t GetNoteRecord(getRecordDef* request, const SBinary* entryId);
  int16_t PutAppointmentRecord(_putRecordDef* request);
  int16_t PutContactRecord(_putRecordDef* request);
  int16_t PutTaskRecord(_putRecordDef* request);
  int16_t PutNoteRecord(_putRecordDef* request);
  // Field 415 of the record being written; false when the record has none.
  bool GetParentFolderField(std::string* out);
  // A string of the module's table into a 255-character buffer; false for none.
  bool LoadFieldLabel(char* buffer, uint32_t id);
  void FlushResolveEmailList();
  int ClearRecurrencePattern();
  // Finishes an appointment series still open at close.
  void FinishAppointmentSeries();

  HINSTANCE m_hInstance = nullptr;
  COLFields* m_lpoFields = nullptr;
  // The current folder state (first folder index 0; flag bit 0 on every later folder).
  int32_t m_index = -1;
  std::string m_cstrFolderID;
  uint32_t m_flags = 0;
  COLFolder* m_lpoFolder = nullptr;
  COLKeyArchive* m_current_keys = nullptr;
  COLKeyArchive* m_archive_keys = nullptr;
  std::string m_currRefPath;
  std::string m_archRefPath;
  uint32_t m_itemType = 0;
  // The field callbacks of the record last handed to the get and the put.
  FieldValueCallback m_getContext = nullptr;
  FieldSourceCallback m_putContext = nullptr;
  // 1 new or plain, 2 changed, 3 deleted.
  int16_t m_recordKind = 0;
  uint32_t m_disableCheckNames = 0;
  TIME_ZONE_INFORMATION m_timeZone{};
  COLRoot* m_lpoOutlookRoot = nullptr;
  CPsMapFile* m_CFieldMap = nullptr;
  CResolveEmailFile m_resolveList;
  bool m_resolvePending = false;

 protected:
  // Sends one value of the catalogue's field |key| through the get callback.
  int16_t SendField(uint16_t key, int16_t dataType, const void* data, uint32_t length,
                    int16_t recordStatus = 1);
  // The entry id as it travels: tagged "#" and the folder index for folders after the first.
  std::string UniqueIdBytes(const SBinary* entryId) const;
  // A field of the record being written, by catalogue key; null when absent.
  faeFieldValue* AskField(uint16_t key);
};

}  // namespace qm
