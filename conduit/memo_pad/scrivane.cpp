// "Scrivane.dll", the Memo Pad conduit: the engine's entry points over the Memo profile, with the
// Memo converter, records and texts. No time-zone guard (memos carry no dates), no second store,
// no resolver.
#include "conduit/engine/conduit_entry.h"
#include "conduit/memo_pad/memo_monitor.h"
#include "platform/handheld/category_mgr.h"

QM_CONDUIT_EXPORTS(::qm::memo::MemoProfile())

// The engine's category dump is one of the module's exports.
[[gnu::used]] static LONG (CCategoryMgr::*const kRunCategories)() = &CCategoryMgr::RunCategories;
