#include "shell/shell.h"

namespace kels {

int runKels(int, char**) { return 1; }

}  // namespace kels
