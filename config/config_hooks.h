// Test hooks of the configuration program's run.
#pragma once

#include <functional>

namespace qm::config {

// Called inside the run once the product folder is known (a test's fault goes here); empty: none.
void SetRunSetupProbe(std::function<void()> probe);

}  // namespace qm::config
