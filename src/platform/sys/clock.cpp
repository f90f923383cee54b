/*
 * Converts a time_t to local calendar parts with the reentrant localtime_r.
 */
#include "platform/sys/clock.h"

namespace vt::sys {

std::tm LocalCalendarTime(std::time_t moment) {
  std::tm parts{};
  localtime_r(&moment, &parts);
  return parts;
}

}  // namespace vt::sys
