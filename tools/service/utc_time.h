// The time now in UTC, as the records, the SBI answers and the log write it.
#pragma once

#include <string>

namespace livescan::service {

struct UtcTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

UtcTime NowUtc();
// "2026-11-01T10:01:57.086Z"
std::string IsoText(const UtcTime& time);

}  // namespace livescan::service
