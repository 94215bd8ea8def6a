// The command dispatcher: the front end reaches the back end only through
// named commands. The dispatcher knows names only; each subsystem registers
// its own commands in a Table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "app/result.h"
#include "app/runtime.h"

namespace tarn::app {
class Handle;
}

namespace tarn::dispatch {

// Where a command's answer goes: used exactly once, from any thread.
using Reply = std::function<void(Result<Json>)>;

// A command's JSON arguments, read by key with the dispatcher's exact errors.
class Args {
 public:
  Args(std::string command, Json object);

  const std::string& command() const { return command_; }
  const Json& raw() const { return obj_; }
  bool has(std::string_view key) const;

  // A required argument; a missing key or a value of the wrong shape answers
  // "invalid args `key` for command `cmd`: reason".
  template <class T>
  Result<T> get(std::string_view key) const;
  // An optional argument: absent or null gives nullopt.
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const;

  // The error for a key whose value is there but unfit, with our own reason.
  Error invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  Json obj_;
};

// What a command body receives besides its arguments; the shell fills it in.
struct Call {
  app::Handle* app = nullptr;
  std::string window;  // label of the calling window
  Args args;
};

// Runs on the GUI thread and must stay small.
using SyncBody = std::function<Result<Json>(const Call&)>;
// Runs on the blocking pool: files, child processes, blocking HTTP.
using BlockingBody = std::function<Result<Json>(const Call&)>;
// Runs as a task on the worker pool; awaits its blocking parts.
using TaskBody = std::function<runtime::Task<Result<Json>>(Call)>;

enum class Kind { sync, async };

// The commands that run in place on the GUI thread; every other one is a task.
const std::vector<std::string_view>& sync_names();

class Table {
 public:
  // REQUIRES: name is one of sync_names() and not yet registered.
  void sync(std::string name, SyncBody body);
  // REQUIRES: name is not one of sync_names() and not yet registered.
  void blocking(std::string name, BlockingBody body);
  void task(std::string name, TaskBody body);

  std::optional<Kind> kind(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  friend class Dispatcher;
  struct Entry {
    Kind kind;
    SyncBody sync;
    TaskBody task;
  };
  void add(std::string name, Entry e);
  std::map<std::string, Entry, std::less<>> entries_;
};

class Dispatcher {
 public:
  Dispatcher(Table table, app::Handle& app);

  // Hands one call to its command. False when the name is not in the table:
  // the reply is then untouched and the caller answers not_found().
  bool dispatch(std::string_view name, Json args, std::string window, Reply reply);

  // Dispatches, answering "Command {} not found" itself for an unknown name.
  void call(std::string_view name, Json args, std::string window, Reply reply);

  const Table& table() const { return table_; }

 private:
  Table table_;
  app::Handle& app_;
};

std::string not_found(std::string_view name);

// Registers the dispatcher's own commands: quota_note and voice_cancel.
// (Not register_commands: every module has one, and ADL would find this one too.)
void register_builtin(Table& t);

// The front end's last usage snapshot, exactly as it sent it.
std::optional<std::string> usage_snapshot();
// Set by voice_cancel; the speech downloads clear and read it.
bool voice_cancel_flag();
void set_voice_cancel_flag(bool on);

// ---- argument conversion ----------------------------------------------------

// Why a value does not fit the asked type, in the words the front end reads,
// e.g. "invalid type: integer `5`, expected a string".
std::string type_mismatch(const Json& v, std::string_view expected);

template <class T>
struct ArgType;

template <>
struct ArgType<std::string> {
  static bool fits(const Json& v) { return v.is_string(); }
  static std::string take(const Json& v) { return v.get<std::string>(); }
  static constexpr std::string_view expected = "a string";
};
template <>
struct ArgType<bool> {
  static bool fits(const Json& v) { return v.is_boolean(); }
  static bool take(const Json& v) { return v.get<bool>(); }
  static constexpr std::string_view expected = "a boolean";
};
template <>
struct ArgType<int64_t> {
  static bool fits(const Json& v) {
    return v.is_number_integer() &&
           (v.is_number_unsigned() ? v.get<uint64_t>() <= uint64_t(INT64_MAX) : true);
  }
  static int64_t take(const Json& v) { return v.get<int64_t>(); }
  static constexpr std::string_view expected = "i64";
};
template <>
struct ArgType<uint32_t> {
  static bool fits(const Json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= UINT32_MAX;
    return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= UINT32_MAX;
  }
  static uint32_t take(const Json& v) { return static_cast<uint32_t>(v.get<uint64_t>()); }
  static constexpr std::string_view expected = "u32";
};
template <>
struct ArgType<uint64_t> {
  static bool fits(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
  }
  static uint64_t take(const Json& v) { return v.get<uint64_t>(); }
  static constexpr std::string_view expected = "u64";
};
template <>
struct ArgType<double> {
  static bool fits(const Json& v) { return v.is_number(); }
  static double take(const Json& v) { return v.get<double>(); }
  static constexpr std::string_view expected = "f64";
};
template <>
struct ArgType<Json> {
  static bool fits(const Json&) { return true; }
  static Json take(const Json& v) { return v; }
  static constexpr std::string_view expected = "any value";
};
template <>
struct ArgType<std::vector<std::string>> {
  static bool fits(const Json& v) {
    if (!v.is_array()) return false;
    for (const auto& e : v)
      if (!e.is_string()) return false;
    return true;
  }
  static std::vector<std::string> take(const Json& v) { return v.get<std::vector<std::string>>(); }
  static constexpr std::string_view expected = "a sequence of strings";
};

template <class T>
Result<T> Args::get(std::string_view key) const {
  auto it = obj_.find(key);
  if (it == obj_.end())
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  // Only Json takes null as a value: a required argument may not be null.
  if (!ArgType<T>::fits(*it) || (it->is_null() && !std::is_same_v<T, Json>))
    return invalid(key, type_mismatch(*it, ArgType<T>::expected));
  return ArgType<T>::take(*it);
}

template <class T>
Result<std::optional<T>> Args::opt(std::string_view key) const {
  auto it = obj_.find(key);
  if (it == obj_.end() || it->is_null()) return std::optional<T>{};
  if (!ArgType<T>::fits(*it)) return invalid(key, type_mismatch(*it, ArgType<T>::expected));
  return std::optional<T>{ArgType<T>::take(*it)};
}

}  // namespace tarn::dispatch
