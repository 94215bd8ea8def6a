// Departments as folders: the paths inside a department and a project,
// Department.md, and the agent's page skill.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/result.h"

namespace tarn::rooms {

namespace fs = std::filesystem;

// A name from the front end that becomes one path component: not empty, not
// "." or "..", and without "/", "\" or NUL, so it can never leave its folder.
bool is_component(std::string_view name);
// The refusal for a department key that fails is_component.
inline constexpr std::string_view kBadRoom = "that department name is not allowed";

fs::path room_md_path(const fs::path& dir, std::string_view room);  // <dir>/<room>/Department.md
fs::path room_state_dir(const fs::path& dir, std::string_view room);  // <dir>/<room>/.tarn
fs::path rules_path(const fs::path& dir, std::string_view room);  // .tarn/nodes.json
fs::path tasks_path(const fs::path& dir, std::string_view room);  // .tarn/tasks.json
fs::path layout_path(const fs::path& dir);  // <dir>/.tarn/layout.json
fs::path used_path(const fs::path& room_dir);  // <room_dir>/.tarn/used.json

// A department's record of times (used.json, ghosts.json): a JSON object of
// texts as name -> time text; empty when missing, unreadable or not an
// object of texts. Never fails.
std::map<std::string, std::string> times_read(const fs::path& file);
// Writes the record as compact JSON, creating its folder.
Status times_write(const fs::path& file, const std::map<std::string, std::string>& times);
// times_read of used.json.
std::map<std::string, std::string> used_read(const fs::path& room_dir);

// The built-in page skill files, byte for byte.
std::string_view skill_md();
std::string_view wiki_html();

// Sets a department up: its folders, Department.md from the template (never
// over an existing one) and the page skill. Does nothing for an empty dir or
// room. Safe to repeat.
Status room_setup(const std::string& dir, const std::string& room, const std::string& name,
                  const std::string& about);
// Keeps the first line of Department.md as "# " + the trimmed name. Does
// nothing for a blank name or a missing file. Writes LF line ends.
Status room_rename(const std::string& dir, const std::string& room, const std::string& name);
// The first 4,000 characters of Department.md; "" when it cannot be read.
Result<std::string> room_about(const std::string& dir, const std::string& room);
// Writes the two skill files under <room_dir>/.claude/skills/tarn-page unless
// they already hold the built-in bytes; cheap when nothing changed.
Status install_page_skill(const fs::path& room_dir);

void register_commands(dispatch::Table& t);

}  // namespace tarn::rooms
