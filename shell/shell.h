// The program's entry: settings, the store and the user file, the command
// line and its dispatch to exactly one command.
#pragma once

#include <string>
#include <vector>

namespace kels {

// The command line decoded into one command letter and one argument.
struct CommandLine {
  int count = 1;                   // the argument count, the program path included
  char letter = 'v';               // a blank when the line has no valid command
  std::string argument;            // user ID, date or log name; empty when none
  std::vector<std::string> words;  // every argument after the program path
};

// Decodes argv: no argument reads messages; a one-character argument is the
// command letter, a longer one a user ID; with two arguments the first
// character of the first is the letter; more than two are only for `l`
// and `s`.
// Arguments are taken whole, whatever their length: each command applies
// the limits of its own fields.
CommandLine decodeCommandLine(int argc, const char* const* argv);

// Runs one command line and returns the exit status (exitCode).
int runKels(int argc, char** argv);

}  // namespace kels
