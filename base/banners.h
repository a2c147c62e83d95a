// The program's three fixed console texts: the usage text, the start banner
// and the farewell line.
#pragma once

namespace kels {

// Prints the usage text and sets exitCode to 1.
void printUsage();
// Prints the start banner (shown before the login prompt).
void printBanner();
// Prints an empty line and "See you next...".
void printFarewell();

}  // namespace kels
