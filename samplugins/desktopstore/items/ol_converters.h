// What the note, task and appointment converters share: the last-modification stamp send, the
// automation call that turns a dispatch error into a skipped value, and the item's closing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/exceptions.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/items/sam_items.h"

namespace qm {

// A converter's answer when the item it names cannot be had.
constexpr int16_t kItemNotFound = 501;

// The key archive's stamp of the current record, sent only when its upper half is set.
void SendLastModStatus(COLSamItems& sam, uint16_t key);

// Runs one automation call; 1 when it raised no dispatch error (the error is deleted), else 0.
template <class F>
int TryAutomation(F&& call) {
  try {
    call();
  } catch (COleDispatchException* e) {
    // Kept for the converter, should this call be the item's save.
    LastItemSaveFault() = ItemSaveFault{HRESULT(e->m_scError), e->m_strDescription};
    e->Delete();
    return 0;
  }
  return 1;
}

// The shared start of the note and task puts. A delete request (action 3) is carried out here: the
// item is deleted through the folder and, only when it is gone, its archive record removed; the
// put then ends with 0 and *item stays null. Otherwise the item the record's unique id names is
// opened, or a new one made and its id handed back. *status is what the put answers when *item
// is null. |name| is "Note" or "Task", as the trace lines name the converter. *made tells whether
// the item was made for this record.
void BeginItemPut(COLSamItems& sam, _putRecordDef* request, uint32_t itemType, uint16_t idKey,
                  const char* name, int16_t noItemStatus, COLItem** item, int16_t* status,
                  bool* made = nullptr);
// The end of a put whose item the store would not save. The put answers -1: the translation stops
// and the HotSync is marked incomplete, so that the next one compares everything and finds the
// record again, where a success would have let both sides take a record that never reached the
// store for written. A new item made for the record is taken out of the folder again rather than
// left behind empty. |name| names the converter in the trace ("Contact", "Note", "Task").
int16_t ItemSaveFailed(COLSamItems& sam, const SBinary* entryId, bool made, const char* name);
// The shared start of a get: a deleted record sends its unique id alone; an item the archive names
// that no longer opens is skipped (progress 100). Null, with *status the get's answer, when no
// item is to be sent; else the item opened for reading with its folder fields and unique id sent.
COLItem* BeginItemGet(COLSamItems& sam, getRecordDef* request, const SBinary* entryId, uint16_t idKey,
                      int16_t* status);

// A text property without its trailing line ends.
std::string TrimmedText(const char* text);

}  // namespace qm
