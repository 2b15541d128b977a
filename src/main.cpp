/*
 * Hands the process arguments to CommandLine::main and returns its exit code.
 */
#include "app/CommandLine.h"

int main(int argc, char** argv) { return CommandLine::main(argc, argv); }
