// The engine's shared string table lives in engine_strings.cpp; a module that compiles the engine
// in gets it with the exports (the course calls this so the table is linked).
#pragma once

#include <string>

#include "platform/win32/win32.h"

namespace qm {

void LinkEngineStrings();
// A text of the string table of the module the engine is compiled into ("" when it has none).
std::string EngineText(UINT id);
// The dialog templates 111 and 204 (engine_dialogs.cpp).
void LinkEngineDialogs();

}  // namespace qm
