/*
 * Runs coroutine tasks and timers on one thread pool and keeps a second pool for work that blocks.
 * spawn and after both put their work on the worker pool and return at once. stop, which the
 * destructor also calls, waits for both pools.
 */
#include "app/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

namespace tarn::runtime {

namespace {
// hardware_concurrency may answer 0 when the count is unknown; the fallback then decides.
unsigned pick(unsigned asked, unsigned fallback) {
  if (asked) return asked;
  return std::max(fallback, std::thread::hardware_concurrency());
}
}  // namespace

// Blocking work waits on disks, children and networks rather than cores, so
// that pool is wider than the worker pool.
Runtime::Runtime(unsigned workers, unsigned blocking)
    : workers_(pick(workers, 4)), blocking_(blocking ? blocking : 64) {}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(workers(), std::move(task), [](std::exception_ptr e) {
    // A null pointer means the task ended normally.
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "tarn: a task failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "tarn: a task failed\n");
    }
  });
}

Task<void> Runtime::sleep(std::chrono::milliseconds d) {
  // The timer uses the awaiting task's own executor, so the task resumes there.
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

std::shared_ptr<asio::steady_timer> Runtime::after(std::chrono::milliseconds d,
                                                   std::function<void()> fn) {
  auto t = std::make_shared<asio::steady_timer>(workers(), d);
  t->async_wait([f = std::move(fn)](const std::error_code& ec) {
    // Cancelling or destroying the timer completes the wait with an error, so fn is skipped. An
    // expiry already queued can no longer be called back.
    if (!ec) f();
  });
  return t;
}

void Runtime::stop() {
  // Workers are joined first, while the blocking pool still runs, so tasks awaiting an offload can
  // get their result and finish.
  workers_.join();
  blocking_.join();
}

}  // namespace tarn::runtime
