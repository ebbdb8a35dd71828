// The ways start-up can fail, each with its text on standard error and exit code 101.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/app_context.hpp"

extern char** environ;

namespace corvane::config {
namespace {

using ::testing::ExitedWithCode;

// A stack of half the largest size_t cannot be allocated, so creating the thread fails and the
// process must exit with 101 and the text the regex matches.
TEST(StartupFailureDeathTest, ThreadThatCannotBeCreated) {
  EXPECT_EXIT(build_context_on_thread({}, build_app_context_thunk,
                                      std::numeric_limits<std::size_t>::max() / 2),
              ExitedWithCode(101), "^unable to create thread with 8MiB stack: .+\n$");
}

// Always throws, so the test can check that an exception raised on the build thread reaches
// standard error, followed by the fixed closing line.
BuiltConfig failing_build(EmbeddedIndex) { throw std::invalid_argument("invalid URL: x"); }

TEST(StartupFailureDeathTest, BuildThatFailsOnItsThread) {
  EXPECT_EXIT(build_context_on_thread({}, failing_build), ExitedWithCode(101),
              "invalid URL: x\nthe generated application context failed during its creation\n$");
}

// Runs in this process with the real builder and its default stack.
TEST(StartupFailure, ConfigurationBuildsOnItsThread) {
  const BuiltConfig built = build_context_on_thread({});
  EXPECT_EQ(built.config.identity.product_name, "Corvane Studio");
}

struct Outcome {
  int exit_code = -1;
  std::string stderr_text;
};

// Runs the program with the given environment and collects its standard error.
Outcome run_program(std::vector<std::string> environment) {
  // In the child, standard error becomes the pipe's write end, and the read end is closed so that
  // only the parent holds it.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> env;
  for (auto& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  char binary[] = CORVANE_STUDIO_BINARY;
  char* argv[] = {binary, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end before reading; if it stayed open, read would never see end of
  // file after the child exits.
  close(pipe_fds[1]);
  if (spawned != 0) throw std::runtime_error("spawn");
  Outcome outcome;
  std::array<char, 4096> buffer{};
  // Reads 4096-byte chunks until read returns 0 at end of file or -1 on error.
  for (ssize_t got; (got = read(pipe_fds[0], buffer.data(), buffer.size())) > 0;) {
    outcome.stderr_text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no test expects.
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(StartupFailure, NoDisplayEndsWith101AndTheRunningText) {
  // The environment holds only PATH and HOME, so no display variable is set.
  const Outcome outcome = run_program({"PATH=/usr/bin:/bin", "HOME=/nonexistent"});
  EXPECT_EQ(outcome.exit_code, 101);
  // rfind at position 0 checks that the text starts with the prefix, while the rest of the message
  // may vary.
  EXPECT_EQ(outcome.stderr_text.rfind("error while running Corvane Studio: ", 0), 0u)
      << outcome.stderr_text;
}

}  // namespace
}  // namespace corvane::config
