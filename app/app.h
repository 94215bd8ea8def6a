// The application handle: commands and threads reach the shell, the runtime
// and the managed state objects through it.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "app/json.h"
#include "app/runtime.h"
#include "platform/shell.h"

namespace tarn::dispatch {
class Dispatcher;
}

namespace tarn::app {

class Handle {
 public:
  Handle(shell::Shell& shell, runtime::Runtime& rt) : shell_(shell), rt_(rt) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  shell::Shell& shell() { return shell_; }
  runtime::Runtime& runtime() { return rt_; }

  // Sends a `tarn://…` event to every window.
  void emit(std::string_view event, const Json& payload) { shell_.emit(event, payload); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) {
    shell_.emit_to(label, event, payload);
  }

  // Registers one managed state object, created empty. Registration happens
  // at start, before any command can run; the order is kept.
  template <class T>
  T& manage() {
    auto p = std::make_shared<T>();
    T& ref = *p;
    std::lock_guard g(states_lock_);
    states_.emplace_back(std::type_index(typeid(T)), std::move(p));
    return ref;
  }

  // The managed state of type T, or null when it was never registered.
  template <class T>
  T* state() {
    std::lock_guard g(states_lock_);
    for (auto& [type, p] : states_)
      if (type == std::type_index(typeid(T))) return static_cast<T*>(p.get());
    return nullptr;
  }

  // The registered state types, in registration order.
  std::vector<std::type_index> state_types() {
    std::lock_guard g(states_lock_);
    std::vector<std::type_index> out;
    for (auto& [type, _] : states_) out.push_back(type);
    return out;
  }

  void set_dispatcher(dispatch::Dispatcher* d) { dispatcher_ = d; }
  dispatch::Dispatcher* dispatcher() { return dispatcher_; }

 private:
  shell::Shell& shell_;
  runtime::Runtime& rt_;
  dispatch::Dispatcher* dispatcher_ = nullptr;

  // Guards states_ (written only at start).
  std::mutex states_lock_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
};

// Registers the fifteen managed state objects, each empty, in their order.
void register_states(Handle& app);

}  // namespace tarn::app
