/*
 * Checks by timing and thread ids that waiting tasks hold no worker, that offloaded work runs on
 * the other pool, and that timers can be cancelled. The coroutines are free functions that take
 * their state as reference parameters, so whatever they refer to must outlive them. Most tests use
 * a single worker, so that a blocked one would show up as a delay.
 */
#include "app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace tarn::runtime {
namespace {

using namespace std::chrono_literals;

// Counts only after the wait, so done tells how many sleeps have finished.
Task<void> sleeper(Runtime& rt, std::atomic<int>& done) {
  co_await rt.sleep(500ms);
  ++done;
}

// A waiting task holds no thread: one worker serves many sleepers at once.
TEST(Runtime, SleepingTasksShareOneWorker) {
  Runtime rt(1, 1);
  std::atomic<int> done{0};
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) rt.spawn(sleeper(rt, done));
  while (done < 5 && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), 5);
  // One after another they would take 2.5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

Task<void> offloader(Runtime& rt, std::promise<std::pair<std::thread::id, std::thread::id>>& out) {
  auto work = rt.offload([] { return std::this_thread::get_id(); });
  // The lambda reports the thread it ran on; the id read after this line is that of the thread the
  // task resumed on.
  std::thread::id blocking_id = co_await std::move(work);
  out.set_value({blocking_id, std::this_thread::get_id()});
}

// Blocking work leaves the worker free: it runs on the blocking pool and the
// task resumes on a worker.
TEST(Runtime, OffloadRunsOnTheBlockingPool) {
  Runtime rt(1, 1);
  std::promise<std::thread::id> worker_id;
  // With only one worker, any job posted to it reveals the id to compare with.
  asio::post(rt.workers(), [&] { worker_id.set_value(std::this_thread::get_id()); });
  auto worker = worker_id.get_future().get();

  std::promise<std::pair<std::thread::id, std::thread::id>> ids;
  rt.spawn(offloader(rt, ids));
  auto [blocking, resumed] = ids.get_future().get();
  EXPECT_NE(blocking, worker);
  EXPECT_EQ(resumed, worker);
}

Task<void> blocked_then_counted(Runtime& rt, std::atomic<int>& n) {
  // Holds a blocking thread for a full second, then adds its result from a worker.
  auto work = rt.offload([] {
    std::this_thread::sleep_for(1000ms);
    return 1;
  });
  n += co_await std::move(work);
}

TEST(Runtime, AWorkerStaysFreeWhileBlockingWorkRuns) {
  Runtime rt(1, 4);
  std::atomic<int> n{0};
  // Four jobs fill the four blocking threads. If they ran on the sole worker instead, the job
  // posted below would wait a second or more and miss the 700 ms limit.
  for (int i = 0; i < 4; ++i) rt.spawn(blocked_then_counted(rt, n));
  std::promise<void> reached;
  auto start = std::chrono::steady_clock::now();
  asio::post(rt.workers(), [&] { reached.set_value(); });
  reached.get_future().wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
  // Waits for all four tasks, which makes the count final and ends every use of n before it is
  // destroyed.
  rt.stop();
  EXPECT_EQ(n.load(), 4);
}

TEST(Runtime, TimersFireAndCancel) {
  Runtime rt(2, 1);
  std::promise<void> fired;
  std::atomic<bool> cancelled_ran{false};
  auto t1 = rt.after(20ms, [&] { fired.set_value(); });
  auto t2 = rt.after(50ms, [&] { cancelled_ran = true; });
  // Drops the only handle long before the 50 ms are up.
  t2.reset();
  EXPECT_EQ(fired.get_future().wait_for(2s), std::future_status::ready);
  // Goes well past the 50 ms mark, so a timer that had survived the reset would have fired by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(cancelled_ran.load());
}

}  // namespace
}  // namespace tarn::runtime
