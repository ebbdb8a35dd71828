// Answers to page calls given from worker threads: delivered once, on the main loop, and released
// there too, since the web view's objects they hold belong to the main thread.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_support.hpp"

namespace corvane::shell::gtk {
namespace {

// What the deliveries saw. `delivered` is read only once the worker has been joined.
struct Witness {
  std::thread::id main_thread = std::this_thread::get_id();
  std::vector<CommandReply> delivered;
  std::atomic<bool> delivered_off_main = false;
  std::atomic<bool> released = false;
  std::atomic<bool> released_off_main = false;
};

// Held by the delivery, as the web view's request is: notes the thread that lets it go.
struct Held {
  Witness* witness;
  ~Held() {
    witness->released_off_main = std::this_thread::get_id() != witness->main_thread;
    witness->released = true;
    g_main_context_wakeup(nullptr);
  }
};

ReplyFn witnessed_answer(Witness& witness) {
  auto held = std::make_shared<Held>(&witness);
  return answer_on_main_loop([held](const CommandReply& reply) {
    Witness& w = *held->witness;
    if (std::this_thread::get_id() != w.main_thread) w.delivered_off_main = true;
    w.delivered.push_back(reply);
  });
}

void run_main_loop_until(const std::atomic<bool>& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Queues a marker behind everything already queued and waits, off the main thread, until it ran.
void wait_for_main_loop_to_pass() {
  std::atomic<bool> passed = false;
  g_idle_add(
      [](gpointer flag) -> gboolean {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        return G_SOURCE_REMOVE;
      },
      &passed);
  while (!passed) std::this_thread::yield();
}

TEST(MainLoopAnswer, AWorkerAnswerIsDeliveredOnceAndReleasedOnTheMainLoop) {
  Witness witness;
  std::thread worker([reply = witnessed_answer(witness)]() mutable {
    reply(CommandReply::json(1));
    reply(CommandReply::json(2));
    wait_for_main_loop_to_pass();
    reply = nullptr;  // the last holder, off the main thread
  });
  run_main_loop_until(witness.released);
  worker.join();

  ASSERT_EQ(witness.delivered.size(), 1u);
  EXPECT_EQ(witness.delivered.front().value, 1);
  EXPECT_FALSE(witness.delivered_off_main);
  EXPECT_FALSE(witness.released_off_main);
}

TEST(MainLoopAnswer, ACallLeftUnansweredFails) {
  Witness witness;
  std::thread([reply = witnessed_answer(witness)] {}).join();
  run_main_loop_until(witness.released);

  ASSERT_EQ(witness.delivered.size(), 1u);
  EXPECT_EQ(witness.delivered.front().kind, CommandReply::Kind::Failure);
  EXPECT_FALSE(witness.delivered_off_main);
  EXPECT_FALSE(witness.released_off_main);
}

}  // namespace
}  // namespace corvane::shell::gtk
