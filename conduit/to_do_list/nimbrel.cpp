// "Nimbrel.dll", the To Do List conduit: the engine's entry points over the To Do profile, with the
// To Do converter, fields and texts.
#include "conduit/engine/conduit_entry.h"
#include "conduit/to_do_list/todo_monitor.h"
#include "platform/handheld/category_mgr.h"
#include "platform/handheld/todo_table.h"

QM_CONDUIT_EXPORTS(::qm::todo::ToDoProfile())

// The engine's category dump is one of the module's exports.
[[gnu::used]] static LONG (CCategoryMgr::*const kRunCategories)() = &CCategoryMgr::RunCategories;

// A diagnostic member the table library declares for the conduit to define: it does nothing here.
LONG CToDoTable::RunToDos() { return 0; }
