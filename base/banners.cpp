/*
 * Each function sends one text to the console; the usage and banner texts are printf formats given
 * the version.
 */
#include "base/banners.h"

#include "base/settings.h"
#include "base/texts.h"
#include "platform/console_io.h"

namespace kels {

void printUsage() {
  consolePrintf(texts::usage.c_str(), texts::version.data());
  exitCode = 1;
}

void printBanner() { consolePrintf(texts::banner.c_str(), texts::version.data()); }

void printFarewell() { consoleWrite(texts::farewell); }

}  // namespace kels
