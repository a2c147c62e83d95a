// The running program itself, as the host knows it.
#pragma once

#include <string>

namespace kels {

// The host path of the running program's file (/proc/self/exe); empty when
// the host cannot tell.
std::string ownProgramPath();

}  // namespace kels
