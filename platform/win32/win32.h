// The Win32 surface of the simulated machine: include this one header.
// Functions carry the Win32 names and the ANSI signatures (no A/W suffix), 32-bit widths.
#pragma once

#include "platform/win32/win_clock.h"
#include "platform/win32/win_dialog.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_memory.h"
#include "platform/win32/win_modules.h"
#include "platform/win32/win_msgbox.h"
#include "platform/win32/win_process.h"
#include "platform/win32/win_registry.h"
#include "platform/win32/win_system.h"
#include "platform/win32/win_types.h"
#include "platform/win32/win_window.h"
