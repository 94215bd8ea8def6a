/*
 * Reads and changes the task and rule lists that departments keep as JSON arrays on disk. A whole
 * list can be replaced with tasks_write or nodes_write, while tasks_apply changes single tasks
 * through apply_task_ops, which reads the list, edits it in memory and writes it back. Both ways
 * of writing tasks hold tasks_lock, so a replacement cannot fall between the read and the write of
 * an edit. tasks_all collects the task lists found one and two folder levels down.
 */
#include "vault/tasks.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/disk.h"
#include "records/codec.h"
#include "vault/rooms.h"

namespace tarn::tasks {

namespace {

// The tasks lock: serialises every write of any tasks.json with every task
// operation's read-change-write, across all departments.
std::mutex tasks_lock;

// Parses a whole text as a JSON array, or says why it is not one; through
// the record reader, so a file nested too deeply is refused too.
Result<Json> parse_array(const std::string& text) {
  TARN_TRY(auto items, codec::from_text<std::vector<Json>>(text));
  Json v = Json::array();
  for (auto& item : items) v.push_back(std::move(item));
  return v;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}
// Accepts 1 to max bytes of ASCII letters, digits, '-', '.' and '_'. Task ids may have 80 and
// field names 40.
bool is_name(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (!name_char(c)) return false;
  return true;
}

Status check_room(const std::string& room) {
  if (!rooms::is_component(room)) return fail(std::string(rooms::kBadRoom));
  return {};
}

}  // namespace

// An empty dir answers with an empty list before the room is even checked. A file that cannot be
// read also counts as empty, but one that opens and holds no valid array is an error that names
// what was being read.
Result<Json> list_read(const std::string& dir, const std::string& room, const fs::path& file,
                       std::string_view what) {
  if (dir.empty()) return Json::array();
  TARN_CHECK(check_room(room));
  auto body = disk::read_file(file);
  if (!body.ok()) return Json::array();
  auto list = parse_array(*body);
  if (!list.ok())
    return fail("the department " + std::string(what) + " cannot be read: " + list.error());
  return std::move(*list);
}

// Replaces the whole list, so tasks missing from the argument are gone from the file afterwards.
// The text is made before the lock is taken, which keeps the locked part to the writing itself.
Status tasks_write(const std::string& dir, const std::string& room, const Json& tasks) {
  if (dir.empty()) return fail("no memory folder is chosen");
  TARN_CHECK(check_room(room));
  auto made = disk::make_dirs(rooms::room_state_dir(dir, room));
  if (!made.ok()) return fail("cannot create the department folder: " + made.error());
  std::string text = json::pretty(json::sorted(tasks));
  std::lock_guard hold(tasks_lock);
  // Up to five attempts, with waits of 40, 80, 160 and 320 ms between them, and only for errors
  // that mean the file is busy. The lock is held through the waits, so other task writes can be
  // delayed by 600 ms or more.
  int delay_ms = 40;
  for (int attempt = 1;; ++attempt) {
    int err = 0;
    auto wrote = disk::write_atomic(rooms::tasks_path(dir, room), text, &err);
    if (wrote.ok()) return {};
    if (!disk::is_busy_error(err) || attempt == 5) return fail("cannot write the tasks: " + wrote.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    delay_ms *= 2;
  }
}

// Takes no lock, as tasks_lock covers only tasks.json, and tries the write once.
Status nodes_write(const std::string& dir, const std::string& room, const Json& nodes) {
  if (dir.empty()) return fail("no memory folder is chosen");
  TARN_CHECK(check_room(room));
  auto made = disk::make_dirs(rooms::room_state_dir(dir, room));
  if (!made.ok()) return fail("cannot create the department folder: " + made.error());
  auto wrote = disk::write_atomic(rooms::rules_path(dir, room), json::pretty(json::sorted(nodes)));
  if (!wrote.ok()) return fail("cannot write the rules: " + wrote.error());
  return {};
}

// Applies one operation to one task: drop removes it, set and unset change its fields, and set on
// an unknown id can create it. The edits are made on a copy in memory, so a refusal on the way
// leaves the file as it was.
Status apply_task_ops(const fs::path& room_dir, const Json& op) {
  const Json* id = op.is_object() && op.contains("id") ? &op["id"] : nullptr;
  if (!id || !id->is_string() || !is_name(id->get<std::string>(), 80))
    return fail("the task is not named");
  const std::string key = id->get<std::string>();
  fs::path file = room_dir / ".tarn" / "tasks.json";

  // Held from the read to the write; otherwise a change saved in between would be overwritten.
  std::lock_guard hold(tasks_lock);
  Json list = Json::array();
  auto body = disk::read_file(file);
  if (body.ok()) {
    // Writing a list back over a file we could not read would lose it.
    auto parsed = parse_array(*body);
    if (!parsed.ok()) return fail("the department tasks cannot be read: " + parsed.error());
    list = std::move(*parsed);
  } else {
    std::error_code ec;
    // Only a file that is known not to exist starts an empty list. If it exists, or if that cannot
    // be told, the operation stops.
    if (fs::exists(file, ec) || ec) return fail("the department tasks cannot be read: " + body.error());
  }

  // Stays at end when no task has the id. With duplicate ids the first one is taken and the others
  // are left alone.
  auto found = list.end();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->is_object() && it->contains("id") && (*it)["id"] == key) {
      found = it;
      break;
    }

  const Json* drop = op.contains("drop") ? &op["drop"] : nullptr;
  // Dropping a task that is not there succeeds, so the same drop can be sent twice.
  if (drop && drop->is_boolean() && drop->get<bool>()) {
    if (found != list.end()) list.erase(found);
  } else {
    Json set = op.contains("set") && op["set"].is_object() ? op["set"] : Json::object();
    for (auto it = set.begin(); it != set.end(); ++it)
      if (!is_name(it.key(), 40)) return fail("a task field is not named");
    // The id is left out of both set and unset, so a task keeps the name it is found by. unset
    // runs after set, so a field named in both ends up removed.
    if (found != list.end()) {
      for (auto it = set.begin(); it != set.end(); ++it)
        if (it.key() != "id") (*found)[it.key()] = it.value();
      if (op.contains("unset") && op["unset"].is_array())
        for (const auto& name : op["unset"])
          if (name.is_string() && name != "id") found->erase(name.get<std::string>());
    } else if (set.contains("text") && set["text"].is_string() && set.contains("to") &&
               set["to"].is_string()) {
      // A new task needs text and to as strings. Its id comes from the operation, and an id inside
      // set is ignored.
      Json task = Json::object();
      task["id"] = key;
      for (auto it = set.begin(); it != set.end(); ++it)
        if (it.key() != "id") task[it.key()] = it.value();
      list.push_back(std::move(task));
    } else {
      // tasks_apply recognises this failure by the word gone, so the message has to keep it.
      return fail("the task is gone — it was removed at home");
    }
  }

  auto made = disk::make_dirs(file.parent_path());
  if (!made.ok()) return fail("cannot create the department folder: " + made.error());
  auto wrote = disk::write_atomic(file, json::pretty(json::sorted(list)));
  if (!wrote.ok()) return fail("cannot write the tasks: " + wrote.error());
  return {};
}

// Runs the operations in order, each with its own read and write of the file. When one fails,
// those before it stay saved and those after it are not tried.
Status tasks_apply(const std::string& dir, const std::string& room, const Json& ops) {
  if (dir.empty()) return fail("no memory folder is chosen");
  // With neither dots nor slashes allowed, room can only name an entry directly under dir.
  bool allowed = !room.empty();
  for (char c : room)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      allowed = false;
  if (!allowed) return fail("that department name is not allowed");
  for (const auto& op : ops) {
    auto done = apply_task_ops(fs::path(dir) / room, op);
    // An operation on a task that no longer exists is passed over, so the rest of the batch still
    // runs.
    if (!done.ok() && done.error().find("gone") == std::string::npos) return done;
  }
  return {};
}

std::vector<std::pair<std::string, fs::path>> subfolders(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code e2;
    if (!fs::is_directory(it->path(), e2)) continue;
    // A name that is not UTF-8 is given as empty text, because it goes into JSON; the path keeps
    // the real bytes, so the folder can still be opened.
    out.emplace_back(json::is_utf8(name) ? name : std::string(), it->path());
  }
  return out;
}

// Gives nothing for a file that is missing, is not an array or holds an empty one, so tasks_all
// has no entry for that folder.
std::optional<Json> tasks_file_read(const fs::path& p) {
  auto body = disk::read_file(p);
  if (!body.ok()) return std::nullopt;
  auto list = parse_array(*body);
  if (!list.ok() || list->empty()) return std::nullopt;
  return std::move(*list);
}

// A list in dir/x is reported with an empty project and room x, and one in dir/x/y with project x
// and room y. The entries come in the order the file system lists the folders.
Json tasks_all(const std::string& dir) {
  Json out = Json::array();
  if (dir.empty()) return out;
  auto add = [&](const std::string& project, const std::string& room, Json tasks) {
    Json item = Json::object();
    item["project"] = project;
    item["room"] = room;
    item["tasks"] = std::move(tasks);
    out.push_back(std::move(item));
  };
  for (const auto& [x, xp] : subfolders(dir)) {
    if (auto t = tasks_file_read(xp / ".tarn" / "tasks.json")) add("", x, std::move(*t));
    for (const auto& [y, yp] : subfolders(xp))
      if (auto t = tasks_file_read(yp / ".tarn" / "tasks.json")) add(x, y, std::move(*t));
  }
  return out;
}

namespace {
// Refuses a value that is not an array before any file is touched, with an error that names the
// argument.
Result<Json> array_arg(const dispatch::Args& a, std::string_view key) {
  TARN_TRY(Json v, a.get<Json>(key));
  if (!v.is_array()) return a.invalid(key, dispatch::type_mismatch(v, "a sequence"));
  return v;
}
}  // namespace

// The read commands answer with the list itself and the writing ones with null. A missing or
// mistyped argument ends a command before its work begins.
void register_commands(dispatch::Table& t) {
  t.blocking("tasks_read", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    return list_read(dir, room, rooms::tasks_path(dir, room), "tasks");
  });
  t.blocking("nodes_read", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    return list_read(dir, room, rooms::rules_path(dir, room), "rules");
  });
  t.blocking("tasks_write", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto list, array_arg(c.args, "tasks"));
    TARN_CHECK(tasks_write(dir, room, list));
    return Json(nullptr);
  });
  t.blocking("nodes_write", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto list, array_arg(c.args, "nodes"));
    TARN_CHECK(nodes_write(dir, room, list));
    return Json(nullptr);
  });
  t.blocking("tasks_apply", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto ops, array_arg(c.args, "ops"));
    TARN_CHECK(tasks_apply(dir, room, ops));
    return Json(nullptr);
  });
  t.blocking("tasks_all", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    return tasks_all(dir);
  });
}

}  // namespace tarn::tasks
