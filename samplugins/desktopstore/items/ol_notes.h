// A note of the mail client as the note converters see it: its property list (body, colour,
// categories, record key, creator) and its automation item for the values the client interprets.
#pragma once

#include <cstdint>
#include <string>

#include "samplugins/desktopstore/items/ol_items.h"

namespace qm {

class COLNote : public COLItem {
 public:
  ~COLNote() override { Release(); }
  int32_t InitInstance(CMAPIPropList* list, const SBinary* entryId, _DNoteItem* autoItem);
  // Frees the values, releases the automation item and the entry id.
  void Release();
  int Load(int mode) { return LoadProperties(mode); }
  int LoadEntryID() { return LoadEntryIDFromProps(); }
  _DNoteItem* AutoItem() const { return m_autoItem; }

  int GetBody(std::string* out);
  int GetColor(int32_t* out);
  int GetCategories(char** list, uint32_t* length);
  int GetRecordKey(const SBinary** out);
  int GetCreatorID(const SBinary** out);
  // Through automation: 0 when the call raises a dispatch error or no automation item is held.
  int SetBody(const char* text);
  int SetColor(int32_t color);
  int SetCategories(const void* list, uint32_t length);
  // The automation save, then the values set through the list; 1 when both were stored.
  int Save();

 private:
  _DNoteItem* m_autoItem = nullptr;
};

}  // namespace qm
