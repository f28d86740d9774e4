// Test module without export table or version block; its string table shares ids with module A.
#include "platform/win32/win32.h"

QM_EXPORT int TestModBValue() { return 7; }

QM_STRING_TABLE({601, "Module B"})
