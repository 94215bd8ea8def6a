/*
 * Looks up a command by name, runs its body and sends the result, or the text of an exception, to
 * the caller's Reply. Synchronous bodies run inside dispatch() on the calling thread; the others
 * become a run_task coroutine on the app's runtime, and blocking bodies go on from there to
 * offload(). Registration enforces which names belong to which group and aborts on a mistake. The
 * table has to be complete before it moves into the Dispatcher, because running tasks point into
 * its entries.
 */
#include "app/dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <mutex>

#include "app/app.h"

namespace tarn::dispatch {

namespace {

// Guards snapshot_text.
std::mutex snapshot_lock;
// Empty until the first quota_note is accepted.
std::optional<std::string> snapshot_text;

std::atomic<bool> voice_cancel{false};

constexpr size_t kSnapshotMax = 32768;

// Turns an exception from a synchronous body into an error result, so it doesn't unwind through
// dispatch() into the calling thread.
Result<Json> guarded(const std::string& name, const std::function<Result<Json>()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarn: command %s failed: %s\n", name.c_str(), e.what());
    return fail("command " + name + " failed: " + e.what());
  } catch (...) {
    std::fprintf(stderr, "tarn: command %s failed\n", name.c_str());
    return fail("command " + name + " failed");
  }
}

}  // namespace

Args::Args(std::string command, Json object) : command_(std::move(command)), obj_(std::move(object)) {
  // Arguments such as null become an empty object, so the lookups work and a required key is
  // reported as missing.
  if (!obj_.is_object()) obj_ = Json::object();
}

// True also for a key whose value is null, which opt() treats as absent.
bool Args::has(std::string_view key) const { return obj_.find(key) != obj_.end(); }

Error Args::invalid(std::string_view key, std::string_view reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
              std::string(reason));
}

std::string type_mismatch(const Json& v, std::string_view expected) {
  std::string got;
  switch (v.type()) {
    case Json::value_t::null: got = "null"; break;
    case Json::value_t::boolean: got = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer: got = "integer `" + std::to_string(v.get<int64_t>()) + "`"; break;
    // Unsigned values need their own branch: read as int64_t, a number above INT64_MAX would come
    // out negative.
    case Json::value_t::number_unsigned: got = "integer `" + std::to_string(v.get<uint64_t>()) + "`"; break;
    case Json::value_t::number_float: got = "floating point `" + v.dump() + "`"; break;
    // dump() supplies the quotes and escapes, as in: string "yes".
    case Json::value_t::string: got = "string " + v.dump(); break;
    case Json::value_t::array: got = "sequence"; break;
    case Json::value_t::object: got = "map"; break;
    default: got = "value"; break;
  }
  return "invalid type: " + got + ", expected " + std::string(expected);
}

const std::vector<std::string_view>& sync_names() {
  static const std::vector<std::string_view> names = {
      "window_show", "tray_mode",  "quit_now",      "quit_ack",     "quota_note",
      "voice_cancel", "task_id",   "guard_state",   "page_tint",    "page_versions",
      "page_past",   "model_cancel", "models_known", "login_stamp", "tg_stop"};
  return names;
}

namespace {
bool is_sync_name(std::string_view n) {
  const auto& s = sync_names();
  return std::find(s.begin(), s.end(), n) != s.end();
}
}  // namespace

// A table that breaks these rules is a programming error, caught at start.
void must(bool ok, const std::string& name, const char* why) {
  if (ok) return;
  std::fprintf(stderr, "tarn: command %s %s\n", name.c_str(), why);
  std::abort();
}

void Table::add(std::string name, Entry e) {
  must(!entries_.count(name), name, "is registered twice");
  // emplace would silently keep the old entry for a duplicate name, hence the check before it.
  entries_.emplace(std::move(name), std::move(e));
}

void Table::sync(std::string name, SyncBody body) {
  must(is_sync_name(name), name, "is not one of the synchronous commands");
  add(std::move(name), Entry{Kind::sync, std::move(body), {}});
}

namespace {
runtime::Task<Result<Json>> run_blocking(std::shared_ptr<BlockingBody> body, Call call) {
  auto& rt = call.app->runtime();
  Call held = std::move(call);  // see offload() on g++ 12 and coroutines
  // The lambda owns the Call and a share of the body, so both live as long as the work on the pool
  // does.
  auto fn = [body, c = std::move(held)]() { return (*body)(c); };
  auto work = rt.offload(std::move(fn));
  Result<Json> r = co_await std::move(work);
  co_return r;
}

// A coroutine outlives the dispatch() call that made it, so cmd, call and reply are taken by
// value. body is a plain pointer into a Table entry: map nodes don't move, but the Dispatcher must
// outlive its tasks.
runtime::Task<void> run_task(const TaskBody* body, std::string cmd, Call call, Reply reply) {
  // Each path below replaces this value before the reply sees it.
  Result<Json> r = fail("");
  try {
    Call held = std::move(call);
    auto work = (*body)(std::move(held));
    r = co_await std::move(work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarn: command %s failed: %s\n", cmd.c_str(), e.what());
    r = fail("command " + cmd + " failed: " + e.what());
  } catch (...) {
    r = fail("command " + cmd + " failed");
  }
  // Outside the try block, so an exception thrown by the reply itself can't lead to a second
  // answer.
  reply(std::move(r));
}
}  // namespace

void Table::blocking(std::string name, BlockingBody body) {
  must(!is_sync_name(name), name, "must be synchronous");
  // Calls of one command share this single body and may overlap, so whatever it captures must cope
  // with parallel use.
  auto shared = std::make_shared<BlockingBody>(std::move(body));
  TaskBody task = [shared](Call call) { return run_blocking(shared, std::move(call)); };
  add(std::move(name), Entry{Kind::async, {}, std::move(task)});
}

void Table::task(std::string name, TaskBody body) {
  must(!is_sync_name(name), name, "must be synchronous");
  add(std::move(name), Entry{Kind::async, {}, std::move(body)});
}

std::optional<Kind> Table::kind(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.kind;
}

std::vector<std::string> Table::names() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : entries_) out.push_back(k);
  return out;
}

Dispatcher::Dispatcher(Table table, app::Handle& app) : table_(std::move(table)), app_(app) {}

std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool Dispatcher::dispatch(std::string_view name, Json args, std::string window, Reply reply) {
  auto it = table_.entries_.find(name);
  // Checked before the arguments or the reply are moved anywhere, which lets the caller still
  // answer.
  if (it == table_.entries_.end()) return false;
  const std::string cmd(name);
  Call call{&app_, std::move(window), Args(cmd, std::move(args))};
  if (it->second.kind == Kind::sync) {
    const auto& body = it->second.sync;
    // The reply runs on the calling thread before dispatch() returns. guarded() covers the body
    // only, not the reply.
    reply(guarded(cmd, [&] { return body(call); }));
    return true;
  }
  app_.runtime().spawn(run_task(&it->second.task, cmd, std::move(call), std::move(reply)));
  return true;
}

void Dispatcher::call(std::string_view name, Json args, std::string window, Reply reply) {
  // dispatch() leaves the reply untouched when it answers false.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // dispatch() takes its reply by value, so passing the original would give it up even for an
  // unknown name. The shared pointer keeps it reachable for the not-found answer.
  if (!dispatch(name, std::move(args), std::move(window), [shared](Result<Json> r) { (*shared)(std::move(r)); }))
    (*shared)(fail(not_found(name)));
}

// ---- quota_note, voice_cancel ------------------------------------------------

std::optional<std::string> usage_snapshot() {
  std::lock_guard g(snapshot_lock);
  return snapshot_text;
}

bool voice_cancel_flag() { return voice_cancel.load(); }
void set_voice_cancel_flag(bool on) { voice_cancel.store(on); }

void register_builtin(Table& t) {
  t.sync("quota_note", [](const Call& c) -> Result<Json> {
    TARN_TRY(auto text, c.args.get<std::string>("json"));
    // The limit counts bytes and includes 32768 itself. Checking it first avoids parsing oversized
    // text.
    if (text.size() > kSnapshotMax) return fail("the usage snapshot is too big");
    Json parsed;
    if (!json::parse(text, parsed) || !parsed.is_object())
      return fail("the usage snapshot is not a JSON object");
    // Taken only after all the checks, so a refused snapshot leaves the previous one in place and
    // parsing never holds the lock. parsed served for validation alone; the text is stored as it
    // came.
    std::lock_guard g(snapshot_lock);
    snapshot_text = std::move(text);
    return Json(nullptr);
  });
  t.sync("voice_cancel", [](const Call&) -> Result<Json> {
    voice_cancel.store(true);
    return Json(nullptr);
  });
}

}  // namespace tarn::dispatch
