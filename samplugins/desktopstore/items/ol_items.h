// The item side as the store side uses it: the per-folder MAPI property list, the item base and
// the four item classes, and the address resolver over a contacts folder. The bodies here are
// minimal; the item-side issues replace them in place.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/classlib/object.h"
#include "platform/classlib/ole_date_time.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/store/disp_mgr.h"

namespace qm {

// Why the last item save of this thread failed: the store's answer and the mail client's words
// for it (they name the store file when its disk is full). Cleared as a save begins; a converter
// whose save failed reads it to tell the translation why.
struct ItemSaveFault {
  HRESULT hr = S_OK;
  std::string text;
};
ItemSaveFault& LastItemSaveFault();

// One property of an item type's table, named by its index in the table.
struct MAPIPropEntry {
  std::string name;  // a property named by string ("Keywords"), else empty
  uint16_t lid = 0;  // a property named by number, else 0
  ULONG tag = 0;     // the full tag of a fixed property; the type of a named one until resolved
  SPropValue* value = nullptr;
  int resolved = 0;
  int present = 0;
  // Set by a setter since the values were read or prepared: only these go back to the message, so
  // that saving a list that was read never writes back values it cut or that went stale.
  int changed = 0;
};

// The MAPI property list of one item type: resolved once per folder (the master list), copied into
// every item, then read with one GetProps or prepared for writing, set entry by entry and saved
// with one SetProps. Read and written values live in one MAPI allocation, freed at once.
class CMAPIPropList : public CObject {
 public:
  ~CMAPIPropList() override;

  // Builds the type's table for the folder, resolving its named properties with one
  // GetIDsFromNames (MAPI_CREATE) on the folder; 0 for another type or a failed resolution.
  int InitInstance(IMAPIFolder* folder, uint32_t itemType);
  // Frees the values and releases the message when the list opened it.
  void UninitInstance();
  void CopyFrom(const CMAPIPropList& master);
  void ClearValues();
  void FreeValues();

  // Opens the message (best access) and reads every entry; 1 or 0.
  int OpenAndRead(const SBinary* entryId);
  // Opens the message by entry id for writing, unless one is open; 1 or 0.
  int OpenMessage(const SBinary* entryId);
  // Takes a message opened elsewhere (an embedded message); released at the end when |owned|.
  void AttachMessage(IMessage* message, bool owned);
  // Reads every entry from |message| with one GetProps (a too-large text or binary through a
  // stream); texts longer than 6000 characters keep their first 6001.
  void LoadProps(IMessage* message);
  // A fresh value slot for every entry, none present; 1 or 0.
  int PrepareWrite();

  // Getters: 1 with the value, 0 (output cleared) when the index is not in the table, the entry
  // is not present or its type differs.
  int GetString(int index, const char** out) const;
  int GetLong(int index, int32_t* out) const;
  int GetBool(int index, int16_t* out) const;
  int GetBinary(int index, const SBinary** out) const;
  int GetTime(int index, COleDateTime* out) const;
  int GetDouble(int index, uint32_t* low, uint32_t* high) const;
  int GetShort(int index, int16_t* out) const;
  // Every string with its NUL and one more NUL, in a buffer of the list's allocation, and its
  // length in bytes; a present list without strings gives 1 and no buffer.
  int GetStringList(int index, char** buffer, uint32_t* length);

  // Setters: 1 when stored (texts and binaries copied into the list's allocation) and marked, 0
  // when the index is not in the table, the entry has no value slot or its type differs.
  int SetString(int index, const char* text);
  int SetLong(int index, int32_t value);
  int SetBool(int index, int16_t value);
  int SetBinary(int index, const void* data, uint32_t length);
  int SetTime(int index, const COleDateTime& value);
  int SetDouble(int index, uint32_t low, uint32_t high);
  int SetShort(int index, int16_t value);
  // A NUL-separated list closed by an empty string, read no further than |length| bytes.
  int SetStringList(int index, const char* list, uint32_t length);

  // Writes the entries set since the load with one SetProps (nothing when none is set).
  HRESULT WriteProps(IMessage* message);
  HRESULT WriteAndCommit();
  // Opens the message when none is open, writes the set entries and saves (KEEP_OPEN_READWRITE,
  // with FORCE_SAVE when |force| is set and the client's version word is 0x90000); a failed save
  // is retried once on the message opened afresh. The result of the last save.
  HRESULT SaveItem(const SBinary* entryId, int force, uint32_t clientVersion = 0);
  HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table);

  ULONG TagAt(int index) const;
  int Count() const { return int(m_entries.size()); }
  IMessage* Message() const { return m_message; }
  const MAPIPropEntry* Entry(int index) const;

  // The table's entries in table order, each at the position of its index: every item copies the
  // master's and walks it several times, so one block rather than a tree of nodes.
  std::vector<std::pair<int, MAPIPropEntry>> m_entries;
  IMAPIFolder* m_folder = nullptr;
  IMessage* m_message = nullptr;
  SPropValue* m_allocation = nullptr;
  uint32_t m_itemType = 0;
  bool m_ownsMessage = false;

 private:
  // The entry of |index| when its value slot may take a value of |type|.
  MAPIPropEntry* Writable(int index, ULONG type);
  const MAPIPropEntry* Readable(int index, ULONG type) const;
  // The value of a readable entry of |type| through |take|; the output cleared first.
  template <typename T, typename Take>
  int ReadAs(int index, ULONG type, T* out, Take take) const;
  void ReadPropValues(ULONG count, const ULONG* tags, SPropValue** values, ULONG* got);
  void ReleaseMessage();
};

// What every item has: its entry id, its property list, its message status and the cursor over
// the message's attachments (appointments keep their changed occurrences there). The automation
// item is each wrapper's own.
class COLItem : public CObject {
 public:
  COLItem() = default;
  ~COLItem() override;
  COLItem(const COLItem&) = delete;
  COLItem& operator=(const COLItem&) = delete;

  // Clears entry id, loaded flag and attachment table.
  void InitInstance();
  int GetEntryID(SBinary** out) const;
  const SBinary* EntryID() const { return m_entryId; }
  // The message status of the item's message in |folder|; E_FAIL without an entry ID or folder.
  HRESULT HRPutMsgStatus(IMAPIFolder* folder);
  uint32_t MessageStatus() const { return m_msgStatus; }
  bool InConflict() const { return (m_msgStatus & MSGSTATUS_IN_CONFLICT) != 0; }
  CMAPIPropList& PropList() { return m_propList; }

  // Mode 0 reads every property of the message; mode 1 prepares values for writing. Done once per
  // object: a later call of either mode keeps what is there. The loaded flag.
  int LoadProperties(int mode);
  int Loaded() const { return m_loaded; }
  // Writes the values set through the list to the message and saves it.
  HRESULT SaveProperties(int force, uint32_t clientVersion = 0);
  // Saves the item in its two parts: |saveAutomation| (true when the automation item saved), then
  // the values set through the list (the message saved even with none set when |listAlways|). When
  // the list's values cannot be saved, the item is put back as it was before the automation save.
  // 1 when every part was saved.
  int SaveInTwoParts(const std::function<bool()>& saveAutomation, bool listAlways, int force = 0,
                     uint32_t clientVersion = 0);

  // The attachment table sorted by exception start time, rows counted and the cursor at 0.
  HRESULT OpenAttachmentTable();
  // The next attachment (the caller releases it), or null at the end or when there are none.
  IAttach* NextAttachment();
  void ReleaseAttachmentTable();
  uint32_t AttachmentCount() const { return m_attachCount; }
  IMAPITable* AttachmentTable() const { return m_attachTable; }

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
// A contact: read through its property list (the contact table), written mostly through its
// automation item; Check Names drives the contact's inspector.
class COLContact : public COLItem {
 public:
  using TextSetter = void (_DContactItem::*)(const char*);

  ~COLContact() override { Release(); }
  int32_t InitInstance(CMAPIPropList* list, const SBinary* entryId, _DContactItem* autoItem);
  int LoadEntryID() { return LoadEntryIDFromProps(); }
  // Frees the list's values and the entry id, releases the automation item; 0.
  int Release();
  // The automation Save, then the values set through the list; 1 when both were stored.
  int Save();
  // Runs the mail client's Check Names on the contact. S_OK, also when the inspector offers no
  // Check Names command (traced); the error when the command or the inspector's closing save failed.
  HRESULT CheckNames();
  _DContactItem* AutoItem() const { return m_autoItem; }

  // Automation writes: 1 when the member took the value, 0 for a null text, no automation item or
  // a dispatch exception (the member keeps its value).
  int SetText(TextSetter setter, const char* value);
  int SetJournal(BOOL value);
  int SetSensitivity(int32_t value);
  int SetSelectedMailingAddress(int32_t value);
  int SetBirthday(DATE value);
  int SetAnniversary(DATE value);
  // The automation SelectedMailingAddress; 0 when it cannot be read.
  int32_t GetSelectedMailingAddressItem();
  // The automation FileAs; empty when it cannot be read.
  std::string GetFileAsItem();

  // Reads through the list, loaded for reading first.
  int GetText(int index, const char** out);
  int GetLongValue(int index, int32_t* out);
  int GetShortValue(int index, int16_t* out);
  int GetBinaryValue(int index, const SBinary** out);
  int GetTimeValue(int index, COleDateTime* out);
  int GetListValue(int index, char** buffer, uint32_t* length);
  // Writes through the list, prepared for writing first (kept when it was read).
  int SetMapiText(int index, const char* value);
  int SetMapiLong(int index, int32_t value);
  int SetMapiShort(int index, int16_t value);
  int SetMapiBinary(int index, const void* data, uint32_t length);
  int SetMapiList(int index, const char* list, uint32_t length);

 private:
  template <typename Call>
  int Guarded(Call call);

  _DContactItem* m_autoItem = nullptr;
};

class CAddressResolver {
 public:
  // Check Names on one contact of the collection (result as COLContact::CheckNames); E_FAIL for a
  // null item.
  HRESULT HRResolveItem(_DContactItem* item);
  // Walks the items by index (Count read again after each) and resolves each; the last failure,
  // else the last item's result; E_FAIL for an empty collection.
  HRESULT ResolveFolderItems(Items* items);
};

// The Check Names steps through the inspector and its command bars; |who| names the caller in
// the traces ("COLContact::CheckNames" or "CAddressResolver::HRResolveItem"). A step that yields
// nothing ends the run with S_OK; a failure of the command itself or of the closing save gives its
// error.
HRESULT RunCheckNames(_DContactItem* item, const char* who);

}  // namespace qm
