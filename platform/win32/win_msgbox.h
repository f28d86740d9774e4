// (being written)
#pragma once
#include "platform/win32/win_types.h"
