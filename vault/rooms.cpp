/*
 * Lays out a department's folder on disk and keeps its Department.md, its time records and its
 * page skill. The three commands at the end read their arguments and hand over to room_setup,
 * room_rename and room_about. Each of those checks the room key with is_component before it builds
 * a path from it, because the path helpers join whatever they are given. room_setup finishes by
 * calling install_page_skill, which also works alone on an existing folder. Writes go through
 * disk::write_atomic, after the target's folder is there.
 */
#include "vault/rooms.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "app/disk.h"
#include "app/json.h"
#include "vault/text.h"

namespace tarn::embedded {
// Declared without a bound, so sizeof cannot give the length here; each array needs its separate
// size constant.
extern const char skill_md[];
extern const std::size_t skill_md_size;
extern const char wiki_html[];
extern const std::size_t wiki_html_size;
}  // namespace tarn::embedded

namespace tarn::rooms {

namespace {

// {name} and {about} are the two places room_setup fills in, each spelled exactly as in its
// replace_all calls.
constexpr std::string_view kTemplate =
    "# {name}\n"
    "\n"
    "{about}\n"
    "\n"
    "## How I work\n"
    "\n"
    "- I answer briefly: the conversation panel is narrow.\n"
    "- The conclusion first, the explanation after.\n"
    "- If I do not know, I say so and ask. I do not guess.\n"
    "- I am a butler, not a form: the tedious part is mine. I look things up,\n"
    "  pick the keys, write the wiring. From the owner I ask his TASTE — what he\n"
    "  wants — and never «paste this here» or «go and fill that in».\n"
    "\n"
    "## The owner rules\n"
    "\n"
    "<!-- Corrections land here. The owner said \"not like that\" — a line appears\n"
    "     here, and next time I will not get it wrong. Editable by hand. -->\n"
    "\n"
    "## What to remember always\n"
    "\n"
    "<!-- Short memory: what must never be forgotten.\n"
    "     Everything else lives as notes in notes/ and is pulled in when needed. -->\n";

// Moves past each inserted text before searching on, so a replacement that itself contains `from`
// is not expanded again and the loop ends. `from` must not be empty, since an empty text matches
// at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

// A failed read and a file that is not valid UTF-8 both give nullopt. For such a file room_rename
// changes nothing and room_about answers with an empty text.
std::optional<std::string> read_text(const fs::path& p) {
  auto r = disk::read_file(p);
  if (!r.ok() || !json::is_utf8(*r)) return std::nullopt;
  return std::move(*r);
}

}  // namespace

bool is_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; taken as a C string, the set would end before
  // it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

fs::path room_md_path(const fs::path& dir, std::string_view room) {
  return dir / room / "Department.md";
}
fs::path room_state_dir(const fs::path& dir, std::string_view room) { return dir / room / ".tarn"; }
fs::path rules_path(const fs::path& dir, std::string_view room) {
  return room_state_dir(dir, room) / "nodes.json";
}
fs::path tasks_path(const fs::path& dir, std::string_view room) {
  return room_state_dir(dir, room) / "tasks.json";
}
fs::path layout_path(const fs::path& dir) { return dir / ".tarn" / "layout.json"; }
fs::path used_path(const fs::path& room_dir) { return room_dir / ".tarn" / "used.json"; }

std::map<std::string, std::string> times_read(const fs::path& file) {
  std::map<std::string, std::string> out;
  auto body = disk::read_file(file);
  Json v;
  if (!body.ok() || !json::parse(*body, v) || !v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // One value that is not a text discards the whole record, including the entries already
    // copied.
    if (!it->is_string()) return {};
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

Status times_write(const fs::path& file, const std::map<std::string, std::string>& times) {
  TARN_CHECK(disk::make_dirs(file.parent_path()));
  Json v = Json::object();
  for (const auto& [k, t] : times) v[k] = t;
  return disk::write_atomic(file, json::compact(v));
}

std::map<std::string, std::string> used_read(const fs::path& room_dir) {
  return times_read(used_path(room_dir));
}

// Views straight into the embedded arrays, which last as long as the program, so callers may keep
// them.
std::string_view skill_md() { return {embedded::skill_md, embedded::skill_md_size}; }
std::string_view wiki_html() { return {embedded::wiki_html, embedded::wiki_html_size}; }

Status room_setup(const std::string& dir, const std::string& room, const std::string& name,
                  const std::string& about) {
  // Has to come before is_component, which refuses an empty name; here an empty room is a success
  // with nothing done.
  if (dir.empty() || room.empty()) return {};
  if (!is_component(room)) return fail(std::string(kBadRoom));
  fs::path home = fs::path(dir) / room;
  // Runs on every call, so a folder deleted since the last setup comes back. It also creates the
  // department folder itself, which the steps below write into.
  for (const char* sub : {"notes", "pages", "work", ".tarn"}) {
    auto made = disk::make_dirs(home / sub);
    if (!made.ok()) return fail("cannot create the department folder: " + made.error());
  }
  fs::path md = home / "Department.md";
  fs::path old = home / "Отдел.md";
  // With an error code, exists reports a failure as false instead of throwing.
  std::error_code ec;
  // No-replace, so a Department.md made meanwhile is never overwritten.
  if (fs::exists(old, ec))
    (void)::renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, md.c_str(), RENAME_NOREPLACE);
  // Asked after the rename, so a file just taken over from the older name counts as present and
  // the template is not written over it.
  if (!fs::exists(md, ec)) {
    std::string text(kTemplate);
    // The name goes in first, so a "{name}" inside the description stays as typed, while "{about}"
    // inside the name is filled in by the next call. An empty name falls back to the folder key.
    replace_all(text, "{name}", name.empty() ? room : name);
    replace_all(text, "{about}", about);
    auto wrote = disk::write_atomic(md, text);
    if (!wrote.ok()) return fail("cannot create Department.md: " + wrote.error());
  }
  return install_page_skill(home);
}

Status room_rename(const std::string& dir, const std::string& room, const std::string& name) {
  std::string_view wanted = text::trim(name);
  if (dir.empty() || room.empty() || wanted.empty()) return {};
  if (!is_component(room)) return fail(std::string(kBadRoom));
  fs::path md = room_md_path(dir, room);
  auto old = read_text(md);
  if (!old) return {};
  auto lines = disk::split_lines(*old);
  std::string heading = "# " + std::string(wanted);
  std::string out;
  size_t from = 0;
  // A first line without the space, such as "#Old", is not a heading: it stays, and the new
  // heading goes above it.
  if (!lines.empty() && lines[0].size() >= 2 && lines[0].substr(0, 2) == "# ") from = 1;
  out += heading + "\n";
  // Every line gets a line end, so "#Old\nbody" becomes "# New\n#Old\nbody\n" even though the last
  // line had none.
  for (size_t i = from; i < lines.size(); ++i) (out += lines[i]) += '\n';
  // Through a temporary file: a crash mid-write must not cut the owner's text.
  auto wrote = disk::write_atomic(md, out);
  if (!wrote.ok()) return fail("cannot update Department.md: " + wrote.error());
  return {};
}

Result<std::string> room_about(const std::string& dir, const std::string& room) {
  // Unlike setup and rename, an empty room is an error here.
  if (!is_component(room)) return fail(std::string(kBadRoom));
  auto body = read_text(room_md_path(dir, room));
  if (!body) return std::string();
  // Counts characters, not bytes: 4,000 characters that alternate between one and two bytes make
  // 6,000 bytes.
  return std::string(text::first_chars(*body, 4000));
}

Status install_page_skill(const fs::path& room_dir) {
  fs::path skill = room_dir / ".claude" / "skills" / "tarn-page";
  struct File {
    const char* rel;
    std::string_view bytes;
  };
  for (const File& f : {File{"SKILL.md", skill_md()}, File{"examples/wiki.html", wiki_html()}}) {
    fs::path p = skill / f.rel;
    auto have = disk::read_file(p);
    // Equal bytes are left untouched, so a repeated setup does not replace the file. A failed read
    // counts as different and leads to a write.
    if (have.ok() && *have == f.bytes) continue;
    // Made per file, because examples/wiki.html needs one folder more than SKILL.md.
    auto made = disk::make_dirs(p.parent_path());
    if (!made.ok()) return fail("cannot create the skills folder: " + made.error());
    auto wrote = disk::write_atomic(p, f.bytes);
    if (!wrote.ok())
      return fail(std::string("cannot write the tarn-page skill (") + f.rel + "): " + wrote.error());
  }
  return {};
}

// Each handler reads its arguments before it acts, so a missing one ends the call before the disk
// is touched. Setup and rename answer null on success.
void register_commands(dispatch::Table& t) {
  t.blocking("room_setup", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    TARN_TRY(auto about, c.args.get<std::string>("about"));
    TARN_CHECK(room_setup(dir, room, name, about));
    return Json(nullptr);
  });
  t.blocking("room_rename", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    TARN_CHECK(room_rename(dir, room, name));
    return Json(nullptr);
  });
  t.blocking("room_about", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto about, room_about(dir, room));
    return Json(about);
  });
}

}  // namespace tarn::rooms
