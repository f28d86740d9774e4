// COLTree fills a caller's tree control with every folder of the session in one pass (one root
// node per store, its folders below) and tears such a tree down again. Each folder node carries
// its store-and-folder ID text, owned by the tree until the teardown.
#pragma once

#include "platform/classlib/dialogs.h"
#include "platform/mailclient/mapi.h"

namespace qm {

class COLTree : public CObject {
 public:
  bool Init(IMAPISession* session);
  int BuildTreeCtrl(CTreeCtrl* tree);
  int DestroyTreeCtrl(CTreeCtrl* tree);
  static bool LongTermIDFromFolder(IMAPIFolder* folder, SBinary** entryId);

 private:
  void BuildRootLevel(const SPropValue* row, IMsgStore* store, IMAPIFolder* top, const SBinary* storeId,
                      uint32_t flags);
  void BuildChild(HTREEITEM parent, IMAPIFolder* folder, const SBinary* storeId);
  void DestroyChildren(HTREEITEM first);

  IMAPISession* m_session = nullptr;
  CTreeCtrl* m_tree = nullptr;
  int m_depth = 0;
};

}  // namespace qm
