// Test module with an export table (ordinals, a decorated name), a string table, a version block
// and state of its own.
#include "platform/win32/win32.h"

namespace {
int g_counter = 0;
int32_t Sum(int32_t a, int32_t b, int32_t c) { return a + b + c; }
}  // namespace

QM_EXPORT int TestModIncrement() { return ++g_counter; }
QM_EXPORT HMODULE TestModSelf() { return QM_THIS_MODULE(); }

QM_EXPORT_TABLE({"TestModIncrement", 1, QM_PROC(TestModIncrement)}, {"_TestSum@12", 3, QM_PROC(Sum)})
QM_STRING_TABLE({601, "Module A"}, {602, "Quillmere\xAE "})
QM_VERSION_BLOCK("2.507", "2,5,0,172", "Test Maker", "Test module A", "TestModA", "None", "TestModA.dll",
                 "Quillmere")
