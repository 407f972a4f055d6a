// Finds the fault rule that applies to one try of one page.
#pragma once

#include <vector>

#include "sim/options.h"

namespace torvisim {

// The first rule for (page, attempt), or Fault::None.
Fault FaultFor(const std::vector<FaultRule>& rules, unsigned page, unsigned attempt);

}  // namespace torvisim
