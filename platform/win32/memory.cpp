// Memory handles: a process-wide table of blocks (handle -> bytes, size, lock count). Movable
// blocks really move on every resize, so a pointer kept across GlobalReAlloc shows up under the
// sanitizers instead of working by luck.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/win32/win32.h"

namespace {

// One allocation, owned by the table from GlobalAlloc until GlobalFree deletes it. A movable block
// hands out this struct's own address as its handle, so the handle stays the same while data is
// replaced.
struct Block {
  char* data = nullptr;
  SIZE_T size = 0;
  UINT locks = 0;
  bool movable = false;
};

// Largest size accepted: 0x7FFFFFFF passes the check, 0x80000000 is refused before anything is
// allocated.
constexpr SIZE_T kLargest = 0x7FFFFFFF;

struct Heap {
  std::mutex mutex;
  std::unordered_map<void*, Block*> byHandle;  // movable: the Block's address; fixed: data
  // Leads from the start of a block's bytes back to its handle, for GlobalHandle; an address
  // further inside the block is not a key.
  std::unordered_map<const void*, void*> handleOfData;
};

Heap& H() {
  static Heap* heap = new Heap;  // blocks may be freed by modules during process exit
  return *heap;
}

// A request for 0 bytes still allocates 1, so null means failure alone and an empty block has an
// address that can serve as a key.
char* NewBytes(SIZE_T bytes, bool zero) {
  void* p = zero ? calloc(bytes ? bytes : 1, 1) : malloc(bytes ? bytes : 1);
  return static_cast<char*>(p);
}

// Caller holds the mutex. Null is never stored as a key, so a null handle is simply not found.
Block* Find(HGLOBAL memory) {
  auto it = H().byHandle.find(memory);
  return it == H().byHandle.end() ? nullptr : it->second;
}

void* HandleOf(Block* block) { return block->movable ? static_cast<void*>(block) : block->data; }

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  char* data = bytes <= kLargest ? NewBytes(bytes, flags & GMEM_ZEROINIT) : nullptr;
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* block = new Block{data, bytes, 0, (flags & GMEM_MOVEABLE) != 0};
  std::lock_guard<std::mutex> lock(H().mutex);
  H().byHandle[HandleOf(block)] = block;
  H().handleOfData[data] = HandleOf(block);
  return HandleOf(block);
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  std::lock_guard<std::mutex> lock(H().mutex);
  Block* block = Find(memory);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A lock means someone may hold the data pointer, so a locked movable block moves only if the
  // caller passes GMEM_MOVEABLE.
  if (block->movable && block->locks > 0 && !(flags & GMEM_MOVEABLE)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The new bytes are allocated while the old ones still exist: a failure leaves the block
  // untouched, and success always gives a different address.
  char* data = bytes <= kLargest ? NewBytes(bytes, false) : nullptr;
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  memcpy(data, block->data, std::min(bytes, block->size));
  if (bytes > block->size && (flags & GMEM_ZEROINIT)) memset(data + block->size, 0, bytes - block->size);
  // Both old keys go before data changes, because a fixed block's handle is computed from data.
  H().handleOfData.erase(block->data);
  H().byHandle.erase(HandleOf(block));
  free(block->data);
  block->data = data;
  block->size = bytes;
  H().byHandle[HandleOf(block)] = block;
  H().handleOfData[data] = HandleOf(block);
  return HandleOf(block);
}

LPVOID GlobalLock(HGLOBAL memory) {
  std::lock_guard<std::mutex> lock(H().mutex);
  Block* block = Find(memory);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (block->movable) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  std::lock_guard<std::mutex> lock(H().mutex);
  Block* block = Find(memory);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // From 2 locks the count drops to 1 and the answer is TRUE; from 1 it drops to 0 and the answer
  // is FALSE with ERROR_SUCCESS, which tells it apart from a bad handle.
  if (block->locks > 0 && --block->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  std::lock_guard<std::mutex> lock(H().mutex);
  Block* block = Find(memory);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return block->size;
}

UINT GlobalFlags(HGLOBAL memory) {
  std::lock_guard<std::mutex> lock(H().mutex);
  Block* block = Find(memory);
  return block ? block->locks : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  Block* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(H().mutex);
    block = Find(memory);
    if (!block) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
    // Once both keys are gone no other call can find the block, so its memory is released after
    // the lock ends.
    H().byHandle.erase(memory);
    H().handleOfData.erase(block->data);
  }
  free(block->data);
  delete block;
  return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID address) {
  std::lock_guard<std::mutex> lock(H().mutex);
  auto it = H().handleOfData.find(address);
  if (it != H().handleOfData.end()) return it->second;
  // A movable block's handle passed in stays itself.
  if (Find(const_cast<void*>(address))) return const_cast<void*>(address);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags) { return GlobalReAlloc(memory, bytes, flags); }
LPVOID LocalLock(HLOCAL memory) { return GlobalLock(memory); }
BOOL LocalUnlock(HLOCAL memory) { return GlobalUnlock(memory); }
SIZE_T LocalSize(HLOCAL memory) { return GlobalSize(memory); }
HLOCAL LocalFree(HLOCAL memory) { return GlobalFree(memory); }
