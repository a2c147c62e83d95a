// A user's own settings: fileStem + ".cfg", in the configuration file's
// syntax, overriding the editor, signature, quoting and two switches.
#pragma once

#include <string_view>

#include "base/settings.h"

namespace kels {

// Reads fileStem + ".cfg" (when it exists) into s; nothing is printed.
void applyPersonalSettings(std::string_view fileStem, Settings& s);
// The same into the process-wide settings().
void applyPersonalSettings(std::string_view fileStem);

}  // namespace kels
