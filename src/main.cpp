// The program's entry: everything happens in host_run, which ends the process itself.

#include "host/host_run.hpp"

#ifdef CORVANE_AUTOMATION
#include "shell/shell.hpp"

int host_main(int argc, char** argv) {
  corvane::shell::use_test_arguments(argc, argv);
  corvane::host_run();
}
#else
int host_main(int /*argc*/, char** /*argv*/) { corvane::host_run(); }
#endif

int main(int argc, char** argv) { return host_main(argc, argv); }
