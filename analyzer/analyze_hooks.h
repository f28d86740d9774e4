// Test hooks of the analysis: failing entry appends, and a checker put into a section's slot
// in place of the one the section table makes (the failing checkers of the fatal-report tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace qm {

class IQMRChecker;

namespace testing_hooks {

// The next `count` entries are added, the ones after fail as if memory ran out; -1 turns it off.
void FailReplyAddsAfter(int32_t count);

// Makes the checker of a section (1..11) for every analysis object built afterwards; an empty
// function puts the section table's own back.
using CheckerFactory = std::function<std::unique_ptr<IQMRChecker>(int32_t section)>;
void SetCheckerFactory(int32_t section, CheckerFactory factory);

}  // namespace testing_hooks
}  // namespace qm
