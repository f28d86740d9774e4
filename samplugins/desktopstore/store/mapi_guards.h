// Small owners for MAPI objects that the store side's table walks use: a row set freed with
// FreeProws, an interface released, a MAPI buffer freed, and the opening of a folder by entry ID.
#pragma once

#include "platform/mailclient/mapi.h"

namespace qm {

struct RowsGuard {
  SRowSet* rows = nullptr;
  ~RowsGuard() {
    if (rows) FreeProws(rows);
  }
};

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

template <class T>
struct MapiBuffer {
  T* p = nullptr;
  ~MapiBuffer() {
    if (p) MAPIFreeBuffer(p);
  }
};

// Opens a folder by an entry ID through a store or a folder.
template <class Container>
HRESULT OpenFolder(Container* container, const SBinary& entryId, IMAPIFolder** folder,
                   ULONG flags = MAPI_MODIFY) {
  *folder = nullptr;
  ULONG type = 0;
  IUnknown* object = nullptr;
  HRESULT hr = container->OpenEntry(entryId.cb, entryId.lpb, nullptr, flags, &type, &object);
  if (FAILED(hr)) return hr;
  if (!object || type != MAPI_FOLDER) {
    if (object) object->Release();
    return MAPI_E_INVALID_ENTRYID;
  }
  *folder = static_cast<IMAPIFolder*>(object);
  return S_OK;
}

}  // namespace qm
