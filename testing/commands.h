// Runs commands through a real dispatcher on the headless shell, for tests.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/dispatch.h"
#include "platform/headless.h"

namespace tarn::fixture {

class Commands {
 public:
  // The table holds what the test registered; register_states() is done.
  explicit Commands(dispatch::Table table) : handle_(shell_, rt_) {
    app::register_states(handle_);
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(std::move(table), handle_);
    handle_.set_dispatcher(dispatcher_.get());
  }

  // "ok:<compact json>" or "error:<text>"; "timeout" after 20 seconds.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto f = done->get_future();
    dispatcher_->call(name, std::move(args), "main", [done](Result<Json> r) {
      done->set_value(r.ok() ? "ok:" + json::compact(*r) : "error:" + r.error());
    });
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "timeout";
    return f.get();
  }

  headless::HeadlessShell& shell() { return shell_; }
  app::Handle& handle() { return handle_; }
  runtime::Runtime& runtime() { return rt_; }
  dispatch::Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  headless::HeadlessShell shell_;
  runtime::Runtime rt_{2, 8};
  app::Handle handle_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

}  // namespace tarn::fixture
