/*
 * Passes the command line to pelora_lib::run and returns 0 afterwards.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { pelora_lib::run(argc, argv); }
