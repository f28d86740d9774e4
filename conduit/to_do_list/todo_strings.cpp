// The texts only the To Do List uses (the engine's shared texts are in engine_strings.cpp).
#include "conduit/to_do_list/todo_strings.h"

#include "platform/win32/win32.h"

QM_STRING_TABLE({601, "QMR To Do List"}, {602, "Morlith To Do List conduit:"},
                {1041, "Morlith unexpected error = %ld < 0x%08x > occurred during %s."},
                {3161, "Task due date outside of handheld range changed to No Due Date"}, {3305, ", Due: "},
                {3306, "No Due Date"}, {3307, ", Priority: "},
                {3356, "   - Palm Desktop does not support To Do items before 1970. The"},
                {3357, "     following To Do item was moved to 1970:"})

namespace qm::todo {

void LinkToDoStrings() {}

}  // namespace qm::todo
