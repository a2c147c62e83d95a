// The local clock, formatted with the English day and month names.
#pragma once

#include <ctime>
#include <string>

namespace kels {

// "%s %s %02d %02d:%02d:%02d %4d": "Mon Jan 09 14:05:33 1995".
std::string formatClock(const std::tm& t);
// The local time now, formatted.
std::string clockText();

}  // namespace kels
