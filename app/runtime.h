// The asynchronous runtime: a worker pool for command tasks, a separate pool
// for blocking work, and timers. A task that must block (files, child
// processes, blocking HTTP) hands that part to the blocking pool with
// offload() and resumes on a worker, so workers never wait on I/O.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tarn::runtime {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // Zero picks a size from the machine's cores.
  explicit Runtime(unsigned workers = 0, unsigned blocking = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type workers() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking() { return blocking_.get_executor(); }

  // Starts a task on the worker pool; nothing waits for it. The task must
  // catch its own failures: an escaping exception is reported and dropped.
  // Pass the task of a coroutine function whose state lives in its
  // parameters: a coroutine lambda's captures die with the lambda.
  void spawn(Task<void> task);

  // Runs fn on the blocking pool and resumes the awaiting task on a worker.
  // Beware g++ 12 inside coroutines: a lambda init-capture of one of the
  // coroutine's own parameters, and a temporary of class type inside a
  // co_await expression, are both mis-copied. Move parameters into locals
  // before capturing them, and build what is awaited in its own statement:
  //   auto work = rt.offload(std::move(fn));
  //   auto r = co_await std::move(work);
  template <class F>
  Task<std::invoke_result_t<F>> offload(F fn) {
    using R = std::invoke_result_t<F>;
    auto held = std::make_shared<F>(std::move(fn));
    return offload_fn<R>(std::function<R()>([held]() { return (*held)(); }));
  }

  // Waits without holding a thread.
  Task<void> sleep(std::chrono::milliseconds d);

  // Runs fn on the worker pool after d; the returned handle cancels it when
  // destroyed or reset.
  [[nodiscard]] std::shared_ptr<asio::steady_timer> after(std::chrono::milliseconds d,
                                                         std::function<void()> fn);

  // Finishes queued work and joins every thread.
  void stop();

 private:
  template <class R>
  Task<R> offload_fn(std::function<R()> fn) {
    // co_spawn wants a default-constructible result; Result<T> is not.
    auto inner = call_wrapped<R>(std::move(fn));
    auto spawned = asio::co_spawn(blocking(), std::move(inner), asio::use_awaitable);
    std::optional<R> out = co_await std::move(spawned);
    co_return std::move(*out);
  }
  template <class R>
  static Task<std::optional<R>> call_wrapped(std::function<R()> fn) {
    co_return std::optional<R>(fn());
  }

  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace tarn::runtime
