// The texts only the Memo Pad uses (the engine's shared texts are in engine_strings.cpp).
#include "conduit/memo_pad/memo_strings.h"

#include "platform/win32/win32.h"

QM_STRING_TABLE({601, "QMR Memo Pad"}, {602, "Morlith Memo Pad conduit:"},
                {1041, "Morlith unexpected error = %ld < 0x%08x > occurred during %s."})

namespace qm::memo {

void LinkMemoStrings() {}

}  // namespace qm::memo
