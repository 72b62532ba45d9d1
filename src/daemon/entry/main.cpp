#include "daemon/program.h"

int main(int argc, char* argv[]) { return daemonize::run_program(argc, argv); }
