// Notes: the note item. Its converters are in sam_notes.cpp.
#include "samplugins/desktopstore/items/ol_notes.h"

#include <string>

#include "samplugins/desktopstore/items/ol_converters.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {
namespace {

// Property indexes of the note table.
constexpr int kNoteBody = 1, kNoteColor = 2, kNoteKeywords = 5, kNoteRecordKey = 7, kNoteCreator = 9;

}  // namespace

// ---- the note item ----

int32_t COLNote::InitInstance(CMAPIPropList* list, const SBinary* entryId, _DNoteItem* autoItem) {
  // The note takes ownership of the automation item, which Release() deletes. It is stored before
  // InitFrom() runs, so it is freed with the note even when the initialisation fails.
  m_autoItem = autoItem;
  return InitFrom(list, entryId, "COLNote::InitInstance() failed\n");
}

void COLNote::Release() {
  m_propList.UninitInstance();
  delete m_autoItem;
  // The destructor calls Release() too; with the pointer reset, a call after an explicit Release()
  // deletes null, which does nothing.
  m_autoItem = nullptr;
  FreeEntryID();
}

int COLNote::GetBody(std::string* out) {
  const char* text = nullptr;
  // On 0 the caller's string keeps its former contents, since it is assigned only after both steps
  // succeed.
  if (!Load(0) || !m_propList.GetString(kNoteBody, &text)) return 0;
  *out = TrimmedText(text);
  return 1;
}

int COLNote::GetColor(int32_t* out) { return Load(0) && m_propList.GetLong(kNoteColor, out); }

int COLNote::GetCategories(char** list, uint32_t* length) {
  return Load(0) && m_propList.GetStringList(kNoteKeywords, list, length);
}

int COLNote::GetRecordKey(const SBinary** out) {
  return Load(0) && m_propList.GetBinary(kNoteRecordKey, out);
}

int COLNote::GetCreatorID(const SBinary** out) { return Load(0) && m_propList.GetBinary(kNoteCreator, out); }

int COLNote::SetBody(const char* text) {
  if (!m_autoItem) return 0;
  return TryAutomation([&] { m_autoItem->SetBody(text); });
}

int COLNote::SetColor(int32_t color) {
  if (!m_autoItem) return 0;
  return TryAutomation([&] { m_autoItem->SetColor(color); });
}

// Unlike the body and colour, the categories go through the property list, so this works without
// an automation item. Save() stores them in its second part, and returns 0 at once when no
// automation item is held.
int COLNote::SetCategories(const void* list, uint32_t length) {
  return Load(1) && m_propList.SetStringList(kNoteKeywords, static_cast<const char*>(list), length);
}

int COLNote::Save() {
  // A refused automation save leaves the item as it was (see COLContact::Save).
  if (!m_autoItem) return 0;
  return SaveInTwoParts([&] { return TryAutomation([&] { m_autoItem->Save(); }) != 0; }, true);
}

}  // namespace qm
