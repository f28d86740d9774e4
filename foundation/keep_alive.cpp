// The keep-alive hook: one function pointer per deliverable, no-op by default.
#include "foundation/keep_alive.h"

#include <atomic>

namespace qm {
namespace {
std::atomic<HandheldCommCheck> g_check{nullptr};
}

void SetHandheldCommCheck(HandheldCommCheck check) { g_check.store(check); }

Status CheckHandheldComm(const char* source, int32_t line) {
  HandheldCommCheck check = g_check.load();
  return check ? check(source, line) : Status(0);
}

}  // namespace qm
