// Memory handles of the simulated machine: movable blocks behind handles (GlobalAlloc and
// friends) that any module of the process may lock, resize and free.
#pragma once

#include <cstddef>

#include "platform/win32/win_types.h"

using HLOCAL = void*;
using SIZE_T = size_t;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
constexpr UINT LMEM_FIXED = GMEM_FIXED;
constexpr UINT LMEM_MOVEABLE = GMEM_MOVEABLE;
constexpr UINT LMEM_ZEROINIT = GMEM_ZEROINIT;
constexpr UINT LHND = GHND;
constexpr UINT LPTR = GPTR;

// A fixed block's handle is its address; a movable block's handle is not, and its bytes are
// reached through GlobalLock. Blocks larger than 0x7FFFFFFF bytes fail (ERROR_NOT_ENOUGH_MEMORY),
// as on a 32-bit machine. Bad handles give ERROR_INVALID_HANDLE.
QM_PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Resizes; the bytes may move (also for an unlocked movable block). GMEM_ZEROINIT clears growth.
// A locked movable block only moves when flags carry GMEM_MOVEABLE. NULL on failure, the old
// block untouched.
QM_PLATFORM_API HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
QM_PLATFORM_API LPVOID GlobalLock(HGLOBAL memory);
// TRUE while still locked; FALSE with last error 0 when the count reaches zero.
QM_PLATFORM_API BOOL GlobalUnlock(HGLOBAL memory);
QM_PLATFORM_API SIZE_T GlobalSize(HGLOBAL memory);
// NULL on success, the handle on failure.
QM_PLATFORM_API HGLOBAL GlobalFree(HGLOBAL memory);
// The handle of a block from the address GlobalLock gave (or a fixed block's address).
QM_PLATFORM_API HGLOBAL GlobalHandle(LPCVOID address);
// Lock count of a movable block (0 for fixed).
QM_PLATFORM_API UINT GlobalFlags(HGLOBAL memory);

QM_PLATFORM_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
QM_PLATFORM_API HLOCAL LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags);
QM_PLATFORM_API LPVOID LocalLock(HLOCAL memory);
QM_PLATFORM_API BOOL LocalUnlock(HLOCAL memory);
QM_PLATFORM_API SIZE_T LocalSize(HLOCAL memory);
QM_PLATFORM_API HLOCAL LocalFree(HLOCAL memory);
