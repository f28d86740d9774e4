// Per-folder states of one translation: each synchronised folder keeps its opened folder object,
// its two key archives and its own CurrRef and ArchRef files. Copies of a state share the folder
// and the archives; only the list's own copy owns them, and only the list releases them.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace qm {

class COLFolder;
class COLKeyArchive;

// Set on every folder after the first.
constexpr uint32_t kStateSeveralFolders = 1;

struct COLFolderState {
  int32_t index = -1;
  std::string folderId;
  uint32_t flags = 0;
  COLFolder* folder = nullptr;
  COLKeyArchive* currentKeys = nullptr;
  COLKeyArchive* archiveKeys = nullptr;
  std::string currRefPath;
  std::string archRefPath;

  // Index -1, no folder, two new empty archives (the caller's list takes them).
  void Reset();
  // Index -1 and both archives deleted: run on the list's copy only.
  void Release();
};

class COLFolderStateList {
 public:
  COLFolderStateList() = default;
  COLFolderStateList(const COLFolderStateList&) = delete;
  COLFolderStateList& operator=(const COLFolderStateList&) = delete;
  ~COLFolderStateList() { RemoveAll(); }

  void Reset();
  void Rewind();
  bool GetNext(COLFolderState* out);
  bool GetCurrent(COLFolderState* out) const;
  bool FindIndex(int32_t index, COLFolderState* out);
  bool FindFolderID(const std::string& folderId, COLFolderState* out);
  void Append(const COLFolderState& state) { m_states.push_back(state); }
  void UpdateCurrent(const COLFolderState& state);
  void RemoveAll();

  int32_t CurrentIndex() const { return m_currentIndex; }
  void SetCurrentIndex(int32_t index) { m_currentIndex = index; }
  size_t Count() const { return m_states.size(); }

 private:
  int32_t m_currentIndex = -1;
  std::list<COLFolderState> m_states;
  std::list<COLFolderState>::iterator m_position = m_states.end();
  std::list<COLFolderState>::iterator m_last = m_states.end();
};

}  // namespace qm
