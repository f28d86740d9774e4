// Members of the table library's To Do table that the To Do List conduit defines.
#include "platform/handheld/todo_table.h"

// A diagnostic entry point the table library declares: it does nothing in this build.
LONG CToDoTable::RunToDos() { return 0; }
