/*
 * Walks the folder states by copy: GetNext remembers the element it handed out, so that GetCurrent
 * can read it again and UpdateCurrent can write the caller's changed copy back into the list.
 */
#include "samplugins/desktopstore/store/folder_state.h"

#include "samplugins/desktopstore/store/key_archive.h"

namespace qm {

void COLFolderState::Reset() {
  index = -1;
  folder = nullptr;
  currentKeys = new COLKeyArchive;
  archiveKeys = new COLKeyArchive;
}

void COLFolderState::Release() {
  index = -1;
  delete currentKeys;
  delete archiveKeys;
  currentKeys = archiveKeys = nullptr;
}

void COLFolderStateList::Reset() {
  m_currentIndex = -1;
  m_position = m_states.end();
  m_last = m_states.end();
}

void COLFolderStateList::Rewind() {
  Reset();
  m_position = m_states.begin();
}

bool COLFolderStateList::GetNext(COLFolderState* out) {
  if (m_position == m_states.end()) return false;
  *out = *m_position;
  m_last = m_position++;
  m_currentIndex = out->index;
  return true;
}

bool COLFolderStateList::GetCurrent(COLFolderState* out) const {
  if (m_last == m_states.end()) return false;
  *out = *m_last;
  return true;
}

// On a miss in a non-empty list, *out and the current state are those of the last folder walked,
// so check the result before calling UpdateCurrent.
bool COLFolderStateList::FindIndex(int32_t index, COLFolderState* out) {
  Rewind();
  while (GetNext(out))
    if (out->index == index) return true;
  return false;
}

bool COLFolderStateList::FindFolderID(const std::string& folderId, COLFolderState* out) {
  Rewind();
  while (GetNext(out))
    if (out->folderId == folderId) return true;
  return false;
}

void COLFolderStateList::UpdateCurrent(const COLFolderState& state) {
  if (m_last != m_states.end()) *m_last = state;
}

// A state has no destructor that frees its archives, so Release runs first; Reset then replaces
// the iterators that clear left dangling.
void COLFolderStateList::RemoveAll() {
  for (auto& state : m_states) state.Release();
  m_states.clear();
  Reset();
}

}  // namespace qm
