// The item side as the store side uses it: the per-folder MAPI property list, the item base and
// the four item classes, the address resolver over a contacts folder and the automation date of a
// system time. The bodies here are minimal; the item-side issues replace them in place.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/classlib/object.h"
#include "platform/classlib/ole_date_time.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/store/disp_mgr.h"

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

}  // namespace qm
