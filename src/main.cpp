/*
 * Passes the process arguments to orv::main and returns its result.
 */
#include "entry.h"

int main(int argc, char** argv) { return orv::main(argc, argv); }
