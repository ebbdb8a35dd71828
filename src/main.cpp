// The program's entry: everything happens in host_run, which ends the process itself.

#include "host_run.hpp"

int host_main(int /*argc*/, char** /*argv*/) { corvane::host_run(); }

int main(int argc, char** argv) { return host_main(argc, argv); }
