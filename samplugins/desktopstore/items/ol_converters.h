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
    e->Delete();
    return 0;
  }
  return 1;
}

// A text property without its trailing line ends.
std::string TrimmedText(const char* text);

}  // namespace qm
