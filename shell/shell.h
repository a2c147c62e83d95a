// The program's entry: settings, the store and the user file, the command
// line and its dispatch.
#pragma once

namespace kels {

// Runs one command line and returns the exit status (exitCode).
int runKels(int argc, char** argv);

}  // namespace kels
