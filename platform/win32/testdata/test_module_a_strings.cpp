// A second string table in test module A, as a library compiled into a module brings its own.
#include "platform/win32/win32.h"

QM_STRING_TABLE({603, "Shared text"})
