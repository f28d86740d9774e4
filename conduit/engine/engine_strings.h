// The engine's shared string table lives in engine_strings.cpp; a module that compiles the engine
// in gets it with the exports (the course calls this so the table is linked).
#pragma once

namespace qm {

void LinkEngineStrings();
// The dialog templates 111 and 204 (engine_dialogs.cpp).
void LinkEngineDialogs();

}  // namespace qm
