// The report counters as "key=value" lines.
#pragma once

#include <string>

#include "sim/report.h"

namespace torvisim {

std::string ReportText(const Report& report);

}  // namespace torvisim
