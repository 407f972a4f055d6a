// A day of the line from its records: per station the outcomes and the
// yield, the outcomes per local hour, the failures by code with their
// latest reasons, and the boards not finished yet.
#ifndef TORVI_LINE_DAY_SUMMARY_H
#define TORVI_LINE_DAY_SUMMARY_H

#include "line/LineStore.h"
#include "line/LocalDay.h"
#include "line/RunRecords.h"

// How many of a code's latest reasons the summary shows.
constexpr size_t LATEST_REASONS = 3;

// `table` holds the day's records, in the order they started.
Json DaySummary(const CLocalDay& day, const CRunTable& table);

#endif
