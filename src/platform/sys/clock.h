// The user's local time, for the clock on the display panel and file times.
#pragma once

#include <ctime>

namespace vt::sys {

// The calendar time of `moment` in the user's time zone; safe from any thread.
std::tm LocalCalendarTime(std::time_t moment);

}  // namespace vt::sys
