// Test hooks of the record-file I/O layer (fault injection); nothing else calls them.
#pragma once

#include <cstdint>

namespace qm::testing_hooks {

// The next writes fail like a full disk once `bytes` more bytes have been written; -1 switches the
// failure off.
void FailPsWritesAfter(int64_t bytes);

}  // namespace qm::testing_hooks
