// The To Do List's string table (todo_strings.cpp); the module links it.
#pragma once

namespace qm::todo {

void LinkToDoStrings();

}  // namespace qm::todo
