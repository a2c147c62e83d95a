/*
 * Hands the command line to runKels and returns its status.
 */
#include "shell/shell.h"

int main(int argc, char** argv) { return kels::runKels(argc, argv); }
