/*
 * Moves department folders between the vault root and a project, and copies one department's notes
 * into another's under rewritten names and headers. The two movers check every name as a single
 * path component, skip a missing source or a taken target, and leave the last word to
 * files::move_new, whose EEXIST counts as a taken target and not as a failure. engineer_retire
 * first lists the source notes, then passes each body through chief_header and writes the result;
 * its sources stay in place. The command handlers only unpack arguments and wrap the answers as
 * JSON.
 */
#include "vault/moves.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/disk.h"
#include "app/json.h"
#include "app/names.h"
#include "app/paths.h"
#include "platform/files.h"
#include "vault/memory.h"
#include "vault/rooms.h"
#include "vault/text.h"

namespace tarn::moves {

namespace fs = std::filesystem;

namespace {

// The text without its leading Unicode white space.
std::string_view trim_start(std::string_view s) {
  // The trimmed view must point into s: its start, taken as an offset, keeps the tail of s with
  // its trailing white space. "  --- " gives offset 2 and so "--- ". All-white text has no such
  // start and answers the empty view.
  std::string_view t = text::trim(s);
  return t.empty() ? t : s.substr(static_cast<size_t>(t.data() - s.data()));
}

bool is_folder(const fs::path& p) {
  // The error_code form makes a missing or unreadable path a plain false where the other form
  // would throw.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

Result<bool> vault_lift(const std::string& dir, const std::string& project, const std::string& room) {
  if (dir.empty() || project.empty() || room.empty())
    return fail("what to raise and from where was not said");
  // Each is one folder name: a path in it would move something else.
  if (!rooms::is_component(project) || !rooms::is_component(room))
    return fail(std::string(rooms::kBadRoom));
  fs::path from = fs::path(dir) / project / room, to = fs::path(dir) / room;
  // An early answer for the common cases. The target may still appear before the move, so the
  // EEXIST test below is needed as well.
  if (!is_folder(from) || paths::path_exists(to)) return false;
  int err = 0;
  auto moved = files::move_new(from, to, &err);
  if (moved.ok()) return true;
  if (err == EEXIST) return false;  // taken meanwhile
  return fail("cannot raise «" + room + "»: " + moved.error());
}

Result<std::vector<std::string>> vault_migrate(const std::string& dir, const std::string& project,
                                               const std::vector<std::string>& names) {
  if (dir.empty() || project.empty()) return fail("what to move and where was not said");
  // All names are checked before the first move, so {"a", "../b"} is refused with "a" still in its
  // place.
  if (!rooms::is_component(project) ||
      !std::all_of(names.begin(), names.end(), [](const std::string& n) { return rooms::is_component(n); }))
    return fail(std::string(rooms::kBadRoom));
  fs::path root(dir), into = fs::path(dir) / project;
  std::vector<std::string> moved;
  for (const auto& name : names) {
    fs::path from = root / name, to = into / name;
    // A name given twice is moved once: the second time its source is gone, so it is skipped and
    // answered only once.
    if (!paths::path_exists(from) || paths::path_exists(to)) continue;
    // Made only when a name is really about to move, so a call with nothing to do leaves no empty
    // project folder.
    auto made = disk::make_dirs(into);
    if (!made.ok()) return fail("cannot create the project folder: " + made.error());
    int err = 0;
    auto done = files::move_new(from, to, &err);
    if (!done.ok()) {
      if (err == EEXIST) continue;  // taken meanwhile: the source stays
      // Names already moved stay in the project; there is no way back from here, and the error
      // takes the place of their list.
      return fail("cannot move «" + name + "»: " + done.error());
    }
    moved.push_back(name);
  }
  return moved;
}

std::string chief_header(std::string_view note, std::string_view id) {
  std::string out;
  bool header = true;
  bool first = true;
  for (std::string_view line : disk::split_lines(note)) {
    std::string_view bare = trim_start(line);
    // The first line is exempt because it is normally the opening "---". The tail of the line is
    // kept in bare, so "--- " does not close the header.
    if (header && !first && bare == "---") header = false;
    // The whole line is replaced, so its indent and old value go. After the header has closed,
    // lines such as "id: stays" pass through as body text.
    if (header && bare.starts_with("id:")) out += "id: " + std::string(id);
    else if (header && bare.starts_with("room:")) out += "room: chief";
    else out += line;
    out += '\n';
    first = false;
  }
  return out;
}

Result<int64_t> engineer_retire(const std::string& dir) {
  if (text::trim(dir).empty()) return fail("where the memory lives was not said");
  fs::path from = fs::path(dir) / "engineer" / "notes";
  fs::path chief = fs::path(dir) / "chief";
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(from, ec), end;
  // A vault with no engineer notes is the normal case of nothing to do, so a folder that cannot be
  // opened answers 0.
  if (ec) return 0;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code e2;
    if (json::is_utf8(name) && name.ends_with(".md") && it->is_regular_file(e2)) names.push_back(name);
  }
  // Must come before make_dirs, or a chief that keeps its memory in files would gain a notes
  // folder.
  if (memory::memory_in_files(chief)) return 0;
  fs::path into = chief / "notes";
  auto made = disk::make_dirs(into);
  if (!made.ok()) return fail("cannot open the chief's notes: " + made.error());
  // Directory order is unspecified, and two names can lead to one id. Sorted, "chief-plan.md"
  // comes before "engineer-plan.md", so it takes chief-plan and the second is skipped as already
  // there.
  std::sort(names.begin(), names.end());

  int64_t written = 0;
  for (const auto& name : names) {
    std::string_view stem = name;
    while (stem.ends_with(".md")) stem.remove_suffix(3);
    // The 9 is the length of "engineer-": "engineer-plan" becomes "chief-plan", while "budget"
    // keeps its name.
    std::string id = stem.starts_with("engineer-") ? "chief-" + std::string(stem.substr(9)) : std::string(stem);
    // Drops ids that cannot name a note, such as "Budget", or the "chief-" left over from
    // "engineer-.md".
    if (!names::is_valid_slug(id)) continue;
    fs::path target = into / (id + ".md");
    if (paths::path_exists(target)) continue;  // never over a note already there
    auto body = disk::read_file(from / name);
    if (!body.ok() || !json::is_utf8(*body)) continue;
    // A note that cannot be read or written is passed over without stopping the others; only
    // successful writes are counted. The header gets the same id as the file name.
    if (disk::write_atomic(target, chief_header(*body, id)).ok()) ++written;
  }
  return written;
}

void register_commands(dispatch::Table& t) {
  t.blocking("vault_lift", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto project, c.args.get<std::string>("project"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(bool moved, vault_lift(dir, project, room));
    return Json(moved);
  });
  t.blocking("vault_migrate", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto project, c.args.get<std::string>("project"));
    // The argument is called "rooms", but vault_migrate takes any single path component, so plain
    // files at the root can be moved too.
    TARN_TRY(auto rooms, c.args.get<std::vector<std::string>>("rooms"));
    TARN_TRY(auto moved, vault_migrate(dir, project, rooms));
    return Json(moved);
  });
  t.blocking("engineer_retire", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto count, engineer_retire(dir));
    return Json(count);
  });
}

}  // namespace tarn::moves
