// One running copy of a dialog program: the lookup of a copy that runs already (its main
// window's class, then its title) and the registration of the class that main window carries.
// The configuration program, the error report viewer and the resolver share it, each with its own
// class and title; what a program does once it knows is its own business.
#pragma once

#include "platform/win32/win32.h"

namespace qm {

// True when no other copy runs: no top-level window of `className` and none titled exactly
// `title`. When one exists and `activate` is set, its window is restored when minimised and its
// last active pop-up is brought to the foreground.
bool FindRunningInstance(const char* className, const char* title, bool activate);

// Registers `className` for the program's main dialog: vertical and horizontal redraw, double
// clicks, global class, the default dialog procedure, the program's icon 128, the arrow cursor,
// the window background brush, no menu. True when this call registered it.
bool RegisterMainWindowClass(const char* className, HINSTANCE instance);

}  // namespace qm
