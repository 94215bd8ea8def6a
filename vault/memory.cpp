/*
 * Reads, edits and deletes the markdown files in a room's memory/ folder, with side records in
 * .tarn/: born.json for when lines appeared, ghosts.json for pending deletions and forgotten.md
 * for dropped sections. An edit reads the file, rebuilds its text line by line and hands the whole
 * of it to write_memory_file. Deletion takes two steps: memory_ghost records a time, and a later
 * memory_sweep removes files whose mark has aged a day. read_memory_notes joins files and records
 * into notes, and writes born.json as it goes. register_commands exposes the edits and supplies
 * the current time, which the time-dependent functions take as an argument.
 */
#include "vault/memory.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "app/disk.h"
#include "app/json.h"
#include "vault/append.h"
#include "vault/rooms.h"
#include "vault/stamp.h"
#include "vault/text.h"

namespace tarn::memory {

namespace {

constexpr int64_t kSecond = 1'000'000'000;
// Seven days here and one day below, in different units because line ages are compared in seconds
// and mark ages in milliseconds.
constexpr int64_t kBornFresh = 604'800;  // seconds a line counts as new
constexpr int64_t kGhostAge = 86'400'000;  // ms a ghost mark waits for the sweep

// A line's key: without its line end, trimmed.
std::string_view key_of(std::string_view line) {
  // The line feed has to go first: in "\r\n" the carriage return becomes the last character only
  // after that.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return text::trim(line);
}
// Expects a trimmed key. "### A" fails on its third character, so deeper headings stay part of the
// section around them.
bool is_heading(std::string_view key) { return key.size() >= 3 && key.substr(0, 3) == "## "; }

// The lines of s, each with its line end.
std::vector<std::string_view> lines_with_ends(std::string_view s) {
  // The views point into s, so its buffer must outlive them. Joined in order they give s back
  // exactly: "a\nb" yields "a\n" and "b", and empty text yields no lines.
  std::vector<std::string_view> out;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    size_t n = nl == std::string_view::npos ? s.size() : nl + 1;
    out.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

// The last-write time, or nothing when the file's times cannot be read.
std::optional<int64_t> mtime_ns(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec;
}

std::vector<std::string> links_of(std::string_view body, const std::string& room) {
  std::vector<std::string> targets;
  size_t at = 0;
  for (;;) {
    size_t open = body.find("[[", at);
    if (open == std::string_view::npos) break;
    size_t close = body.find("]]", open + 2);
    // An unclosed "[[" ends the scan, keeping the links found before it.
    if (close == std::string_view::npos) break;
    std::string_view inner = body.substr(open + 2, close - open - 2);
    // Cuts the alias or anchor, so "[[rules|the rules]]" and "[[rules#Money]]" both become "rules"
    // and the duplicate check below keeps one.
    inner = text::trim(inner.substr(0, inner.find_first_of("|#")));
    if (!inner.empty() && std::find(targets.begin(), targets.end(), inner) == targets.end())
      targets.emplace_back(inner);
    at = close + 2;
  }
  // Targets that could not name a memory file are dropped, such as "Rules" with its capital. The
  // room prefix gives the rest the same form as the note ids built in read_memory_notes.
  std::vector<std::string> out;
  for (const auto& t : targets)
    if (valid_memory_name(t)) out.push_back(room + "/" + t);
  return out;
}

using Born = std::map<std::string, std::map<std::string, std::string>>;

// Nothing means no usable record, which the caller treats differently from an empty one. A single
// value of the wrong type rejects the whole record.
std::optional<Born> read_born(const fs::path& p) {
  auto body = disk::read_file(p);
  Json v;
  if (!body.ok() || !json::parse(*body, v) || !v.is_object()) return std::nullopt;
  Born out;
  for (auto f = v.begin(); f != v.end(); ++f) {
    if (!f->is_object()) return std::nullopt;
    // Creates the entry even for a file without lines, so the result compares equal to a freshly
    // built record.
    auto& lines = out[f.key()];
    for (auto l = f->begin(); l != f->end(); ++l) {
      if (!l->is_string()) return std::nullopt;
      lines[l.key()] = l->get<std::string>();
    }
  }
  return out;
}

fs::path ghosts_path(const fs::path& room_dir) { return room_dir / ".tarn" / "ghosts.json"; }

std::string no_file(const std::string& name) { return "there is no «" + name + "» file"; }

}  // namespace

bool valid_memory_name(std::string_view name) {
  if (name == "Home") return true;
  // Every other spelling of Home would be a second home file beside it.
  if (name == "home") return false;
  if (name.empty() || name.size() > 48) return false;
  // Dots and slashes do not pass, so a valid name stays a single path component when it is joined
  // to the folder.
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!word(name[0])) return false;
  for (char c : name)
    if (!word(c) && c != '-') return false;
  return true;
}

bool valid_room_path(std::string_view room) {
  // The NUL check stands apart because a string literal given to find_first_of ends at its first
  // NUL and cannot list one.
  return !room.empty() && room.find_first_of("/\\.") == std::string_view::npos &&
         room.find('\0') == std::string_view::npos;
}

std::string memory_title(std::string_view name) {
  static const std::map<std::string_view, std::string_view> known = {
      {"Home", "Home"},           {"rules", "Rules"},           {"facts", "Facts"},
      {"entities", "Who and what"}, {"decisions", "Decisions"}, {"functions", "Functions"},
      {"documents", "Documents"}, {"references", "References"}};
  if (auto it = known.find(name); it != known.end()) return std::string(it->second);
  std::string out(name);
  std::replace(out.begin(), out.end(), '-', ' ');
  // 32 is the distance between ASCII cases, so "q3-notes" becomes "Q3 notes", while a leading
  // digit stays as it is.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

Result<fs::path> memory_file_path(const std::string& dir, const std::string& room,
                                  const std::string& name) {
  if (dir.empty()) return fail("no memory folder is chosen");
  if (!valid_room_path(room) || !valid_memory_name(name))
    return fail("that memory file name is not allowed");
  return fs::path(dir) / room / "memory" / (name + ".md");
}

Status write_memory_file(const std::string& dir, const std::string& room, const std::string& name,
                         std::string_view text) {
  TARN_TRY(fs::path p, memory_file_path(dir, room, name));
  auto made = disk::make_dirs(p.parent_path());
  if (!made.ok()) return fail("cannot create the memory folder: " + made.error());
  // Picks the message: with a folder standing at the target path the text cannot take its final
  // name, and the error says "cannot finish writing".
  bool at_rename = false;
  auto wrote = disk::write_atomic(p, text, nullptr, &at_rename);
  if (!wrote.ok())
    return fail((at_rename ? "cannot finish writing the memory file: " : "cannot write the memory file: ") +
                wrote.error());
  return {};
}

bool memory_in_files(const fs::path& room_dir) {
  // The error_code overload turns a failed lookup into false instead of an exception.
  std::error_code ec;
  return fs::is_regular_file(room_dir / "memory" / "Home.md", ec);
}

Marks read_ghosts(const fs::path& room_dir) { return rooms::times_read(ghosts_path(room_dir)); }

Status write_ghosts(const fs::path& room_dir, const Marks& marks) {
  return rooms::times_write(ghosts_path(room_dir), marks);
}

// Works in passes: collect the names, read the bodies, rebuild the line times, then build the
// notes. The line times must be complete before the last pass, which reads them from born.
std::vector<note::Note> read_memory_notes(const fs::path& room_dir, const std::string& room,
                                          const std::map<std::string, std::string>& used,
                                          int64_t now_ns) {
  std::vector<note::Note> notes;
  fs::path folder = room_dir / "memory";
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A folder that cannot be opened gives no notes and leaves born.json untouched.
  if (ec) return notes;
  Marks ghosts = read_ghosts(room_dir);

  std::vector<std::string> names;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    std::string file = it->path().filename().string();
    // The length check comes before the subtraction, which would wrap around on a shorter name. A
    // file called just ".md" passes here and is refused below for its empty name.
    if (!json::is_utf8(file) || file.size() < 3 || file.substr(file.size() - 3) != ".md") continue;
    std::string name = file.substr(0, file.size() - 3);
    if (valid_memory_name(name)) names.push_back(name);
  }
  // Directory order is unspecified, so sorting fixes the order of the notes. By byte value, names
  // starting with a digit come first, then Home, then the other names.
  std::sort(names.begin(), names.end());

  struct File {
    std::string name, body;
    std::optional<int64_t> mtime;
  };
  std::vector<File> files;
  for (const auto& name : names) {
    fs::path p = folder / (name + ".md");
    auto body = disk::read_file(p);
    if (!body.ok() || !json::is_utf8(*body)) continue;
    files.push_back({name, std::move(*body), mtime_ns(p)});
  }

  std::string now = stamp::local_rfc3339(now_ns);
  fs::path born_path = room_dir / ".tarn" / "born.json";
  std::optional<Born> old = read_born(born_path);
  // Rebuilt from the files just read, so deleted lines and files drop out of the record.
  Born born;
  for (const auto& f : files) {
    std::string file_time = f.mtime ? stamp::local_rfc3339(*f.mtime) : now;
    // Without a usable record each line gets an empty time, meaning not new; otherwise a first
    // read would mark everything. With one, an unknown line takes the file's write time, or the
    // present if that cannot be read.
    std::string fallback = old ? file_time : std::string();
    const std::map<std::string, std::string>* was = nullptr;
    if (old)
      if (auto e = old->find(f.name); e != old->end()) was = &e->second;
    auto& entry = born[f.name];
    for (auto line : lines_with_ends(f.body)) {
      std::string key(key_of(line));
      // Blank lines are not tracked. Equal lines in one file share a key, so moving or
      // re-indenting a line keeps its time.
      if (key.empty()) continue;
      std::string t = fallback;
      if (was)
        if (auto e = was->find(key); e != was->end()) t = e->second;
      // The division drops fractions: an age of 604,799.9 seconds is still new, 604,800 is not.
      // The cleared time is stored and found again by the lookup above, so later edits to the file
      // do not make the line new again.
      if (auto ns = stamp::parse_rfc3339(t); ns && (now_ns - *ns) / kSecond >= kBornFresh) t.clear();
      entry[key] = t;
    }
  }
  // An unchanged record is not rewritten. A missing one is written even when there are no files,
  // so the next read has something to compare with.
  if (!old || *old != born) {
    // Best effort: the notes are answered whether or not the record lands.
    if (disk::make_dirs(born_path.parent_path()).ok()) {
      Json v = Json::object();
      for (const auto& [file, lines] : born) {
        Json l = Json::object();
        for (const auto& [k, t] : lines) l[k] = t;
        v[file] = std::move(l);
      }
      (void)disk::write_atomic(born_path, json::compact(v));
    }
  }

  for (const auto& f : files) {
    note::Note n;
    n.front.id = room + "/" + f.name;
    n.front.room = room;
    n.front.kind = "doc";
    n.front.title = f.name;
    for (auto line : lines_with_ends(f.body)) {
      std::string_view key = key_of(line);
      // The key is trimmed, so a lone "#" is passed over and the search goes on. "## Money" does
      // not match either, and without any match the file name remains the title.
      if (key.size() >= 2 && key.substr(0, 2) == "# ") {
        n.front.title = std::string(text::trim(key.substr(2)));
        break;
      }
    }
    // Both times come from the last write. Without one, created is an empty string and updated
    // stays unset.
    n.front.created = f.mtime ? stamp::local_rfc3339(*f.mtime) : std::string();
    if (f.mtime) n.front.updated = stamp::local_rfc3339(*f.mtime);
    if (f.name == "Home") n.front.pin = true;
    n.front.links = links_of(f.body, room);
    // Carries the time the mark was set, not the time the file will go.
    if (auto g = ghosts.find(f.name); g != ghosts.end()) n.front.drop_at = g->second;
    n.body = f.body;
    if (auto u = used.find(n.front.id); u != used.end()) n.used = u->second;
    std::map<std::string, std::string> fresh;
    for (const auto& [k, t] : born[f.name])
      if (!t.empty()) fresh[k] = t;
    if (!fresh.empty()) n.born = std::move(fresh);
    notes.push_back(std::move(n));
  }
  return notes;
}

Status memory_append(const std::string& dir, const std::string& room, const std::string& name,
                     const std::string& title, const std::string& body, const std::string& foot) {
  TARN_TRY(fs::path p, memory_file_path(dir, room, name));
  std::string t(text::trim(title));
  if (t.empty()) return fail("a section needs a title");
  std::string old;
  auto read = disk::read_file(p);
  if (read.ok()) {
    // Writing the new section alone over text we cannot read would lose it.
    if (!json::is_utf8(*read))
      return fail("the «" + name + "» file is not UTF-8 text — it is left as it is");
    old = std::move(*read);
  } else {
    std::error_code ec;
    // Only a file known to be absent may start from empty text. If its existence cannot be
    // determined, the append is refused as well.
    if (fs::exists(p, ec) || ec) return fail("cannot read the «" + name + "» file: " + read.error());
  }
  // Blank text is replaced by a title line, "# Rules\n" for rules. That also guarantees old is not
  // empty when back() is called next.
  if (text::trim(old).empty()) old = "# " + memory_title(name) + "\n";
  if (old.back() != '\n') old += '\n';

  std::string section = "## " + t + "\n\n" + std::string(text::trim(body)) + "\n";
  std::string_view f = text::trim(foot);
  if (!f.empty()) section += "\n_" + std::string(f) + "_\n";

  std::string heading = "## " + t;
  std::string out;
  bool replaced = false, skipping = false;
  for (auto line : lines_with_ends(old)) {
    std::string_view key = key_of(line);
    if (skipping) {
      // Drops the old section up to the next heading, including blank lines before it. That
      // heading falls through to the code below and is copied, even if it has the same title,
      // because replaced is already set.
      if (!is_heading(key)) continue;
      skipping = false;
    }
    if (!replaced && key == heading) {
      out += section;
      replaced = skipping = true;
      continue;
    }
    out += line;
  }
  // old ends in a line feed here, so the extra one leaves a blank line before the new section.
  if (!replaced) out = old + "\n" + section;
  return write_memory_file(dir, room, name, out);
}

// Sorts each line into one of two buffers: rest is what the file keeps, first_body is what goes to
// forgotten.md. Lines of later sections with the same title go into neither.
Status memory_section_drop(const std::string& dir, const std::string& room,
                           const std::string& name, const std::string& title, int64_t now_ns) {
  TARN_TRY(fs::path p, memory_file_path(dir, room, name));
  auto read = disk::read_file(p);
  if (!read.ok() || !json::is_utf8(*read)) return fail(no_file(name));
  std::string t(text::trim(title));
  std::string heading = "## " + t;
  std::string rest, first_body;
  bool in_match = false, matched = false, first = false;
  for (auto line : lines_with_ends(*read)) {
    std::string_view key = key_of(line);
    if (is_heading(key)) {
      // Any level-two heading closes the current match. A repeated title opens a new one, but
      // first stays false because matched is already set.
      first = in_match = false;
      if (key == heading) {
        in_match = true;
        first = !matched;
        matched = true;
        continue;
      }
    }
    if (in_match) {
      if (first) first_body += line;
      continue;
    }
    rest += line;
  }
  // No such section counts as success and touches no file.
  if (!matched) return {};

  fs::path state = fs::path(dir) / room / ".tarn";
  TARN_CHECK(disk::make_dirs(state));
  std::string entry = "\n## " + t + " — from " + name + ".md, forgotten " +
                      stamp::local_minute(now_ns) + "\n\n" +
                      std::string(text::trim(first_body)) + "\n";
  // Kept whole before the section leaves its file.
  TARN_CHECK(append::whole(state / "forgotten.md", entry));
  return write_memory_file(dir, room, name, rest);
}

Status memory_ghost(const std::string& dir, const std::string& room, const std::string& name,
                    bool on, int64_t now_ns) {
  TARN_TRY(fs::path p, memory_file_path(dir, room, name));
  std::error_code ec;
  // A missing file is refused for unmarking too.
  if (!fs::is_regular_file(p, ec)) return fail(no_file(name));
  fs::path room_dir = fs::path(dir) / room;
  Marks marks = read_ghosts(room_dir);
  // emplace leaves an existing mark alone, so marking again does not restart the day's wait.
  if (on) marks.emplace(name, stamp::local_rfc3339(now_ns));
  else marks.erase(name);
  return write_ghosts(room_dir, marks);
}

Result<std::vector<std::string>> memory_sweep(const std::string& dir, const std::string& room,
                                              int64_t now_ns) {
  if (dir.empty() || !valid_room_path(room)) return fail("bad room");
  fs::path room_dir = fs::path(dir) / room;
  Marks marks = read_ghosts(room_dir);
  std::vector<std::string> gone;
  // Both times are floored to milliseconds before the comparison, so an age of exactly 86,400,000
  // ms is due and 86,399,999 ms is not.
  int64_t now_ms = stamp::floor_ms(now_ns);
  for (auto it = marks.begin(); it != marks.end();) {
    auto at = stamp::parse_rfc3339(it->second);
    // A mark whose time cannot be parsed is discarded; its file stays and its name is not
    // answered.
    if (!at) {
      it = marks.erase(it);
      continue;
    }
    if (now_ms - stamp::floor_ms(*at) < kGhostAge) {
      ++it;
      continue;
    }
    // The name comes from ghosts.json, where anything may stand. Unchecked, "../x" would reach
    // outside the memory folder.
    if (valid_memory_name(it->first)) {
      std::error_code ec;
      fs::remove(room_dir / "memory" / (it->first + ".md"), ec);
    }
    gone.push_back(it->first);
    it = marks.erase(it);
  }
  // Saved once, after the loop. If this fails the old marks remain, and a later sweep goes through
  // them again.
  TARN_CHECK(write_ghosts(room_dir, marks));
  return gone;
}

// Handlers read their arguments by name before acting and answer null on success, except
// memory_sweep, which answers the swept names.
void register_commands(dispatch::Table& t) {
  t.blocking("memory_write", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    TARN_TRY(auto text, c.args.get<std::string>("text"));
    TARN_CHECK(write_memory_file(dir, room, name, text));
    return Json(nullptr);
  });
  t.blocking("memory_append", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    TARN_TRY(auto title, c.args.get<std::string>("title"));
    TARN_TRY(auto body, c.args.get<std::string>("body"));
    TARN_TRY(auto foot, c.args.get<std::string>("foot"));
    TARN_CHECK(memory_append(dir, room, name, title, body, foot));
    return Json(nullptr);
  });
  t.blocking("memory_section_drop", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    TARN_TRY(auto title, c.args.get<std::string>("title"));
    TARN_CHECK(memory_section_drop(dir, room, name, title, stamp::now_ns()));
    return Json(nullptr);
  });
  t.blocking("memory_ghost", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    TARN_TRY(auto on, c.args.get<bool>("on"));
    TARN_CHECK(memory_ghost(dir, room, name, on, stamp::now_ns()));
    return Json(nullptr);
  });
  t.blocking("memory_sweep", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto gone, memory_sweep(dir, room, stamp::now_ns()));
    return Json(gone);
  });
}

}  // namespace tarn::memory
