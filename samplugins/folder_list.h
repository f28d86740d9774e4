// The folder list a 'Ren ' side of a translation carries (fileObject::folderList): the desktop
// folders the conduit's driver wants unloaded or updated, by their store references. The driver
// fills it, the translation manager passes it on unchanged and the desktop store module reads it.
#pragma once

#include <cstdint>

namespace qm {

struct FolderListDef {
  uint32_t count = 0;
  const char* const* folders = nullptr;  // count texts, each NUL-terminated
};

}  // namespace qm
