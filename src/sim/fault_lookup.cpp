/*
 * Scans the rules in list order, so an earlier rule hides a later duplicate.
 */
#include "sim/fault_lookup.h"

namespace torvisim {

Fault FaultFor(const std::vector<FaultRule>& rules, unsigned page, unsigned attempt) {
  for (const FaultRule& rule : rules) {
    if (rule.page == page && rule.attempt == attempt) return rule.fault;
  }
  return Fault::None;
}

}  // namespace torvisim
