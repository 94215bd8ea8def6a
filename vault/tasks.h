// Department task boards (tasks.json) and rules (nodes.json), kept as the
// front end gives them, and the task operations that change one task by id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/result.h"

namespace tarn::tasks {

namespace fs = std::filesystem;

// tasks.json or nodes.json as a JSON array; [] when dir is empty or the file
// is missing or unreadable; an error naming `what` ("tasks", "rules") when
// it is not an array.
Result<Json> list_read(const std::string& dir, const std::string& room, const fs::path& file,
                       std::string_view what);

// Writes the list (object keys in ascending byte order) under the tasks lock,
// retrying a busy file after 40, 80, 160 and 320 ms.
Status tasks_write(const std::string& dir, const std::string& room, const Json& tasks);
// Writes the rules once, without the lock.
Status nodes_write(const std::string& dir, const std::string& room, const Json& nodes);

// Applies one task operation {id, drop, set, unset} to <room_dir>/.tarn/tasks.json
// under the tasks lock. A file that exists but does not read as an array is
// refused, never overwritten.
Status apply_task_ops(const fs::path& room_dir, const Json& op);
// Applies each operation in order; one whose task is gone is passed over.
Status tasks_apply(const std::string& dir, const std::string& room, const Json& ops);

// The folder's subfolders (links followed) whose names do not begin with ".",
// in listing order; a name that is not UTF-8 is given as "".
std::vector<std::pair<std::string, fs::path>> subfolders(const fs::path& dir);
// The tasks of a tasks.json, or nothing when missing, unreadable, not an
// array or empty.
std::optional<Json> tasks_file_read(const fs::path& p);
// Every department's tasks under dir, at both levels: [{project, room, tasks}].
Json tasks_all(const std::string& dir);

void register_commands(dispatch::Table& t);

}  // namespace tarn::tasks
