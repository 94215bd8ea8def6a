/*
 * Reads, writes and removes digest files, and records when a note was last used. A digest is a
 * YAML header between two "---" lines followed by a trimmed body, and read_front_matter takes
 * apart what note_write puts together. Writing and removing share digests_dir for the path and let
 * only single path components into it. The use record is a separate file for each room, rewritten
 * in full on each use.
 */
#include "vault/notes.h"

#include "app/disk.h"
#include "app/names.h"
#include "records/arg.h"
#include "vault/memory.h"
#include "vault/rooms.h"
#include "vault/stamp.h"
#include "vault/text.h"

namespace tarn::notes {

namespace {

// Given both when the opening line is not exact and when no closing line follows.
constexpr std::string_view kNoHeader = "no YAML header between the --- lines";
constexpr std::string_view kBadId = "that note id is not allowed";

// A room and id that stay one folder and one file name inside digests/.
Status check_names(const std::string& room, const std::string& id) {
  if (!rooms::is_component(room)) return fail(std::string(rooms::kBadRoom));
  if (!rooms::is_component(id)) return fail(std::string(kBadId));
  return {};
}

}  // namespace

fs::path digests_dir(const fs::path& room_dir) { return room_dir / ".tarn" / "digests"; }

Result<note::Note> read_front_matter(const fs::path& p) {
  auto read = disk::read_file(p);
  if (!read.ok()) return fail(read.error());
  if (!json::is_utf8(*read)) return fail("stream did not contain valid UTF-8");
  std::string_view s = *read;
  size_t skip = 0;
  // The opening must be exactly "---" and a line end; a space after the dashes or a leading blank
  // line means no header. skip is the length of that line, 4 bytes or 5 with CR LF.
  if (s.size() > 3 && s.substr(0, 4) == "---\n") skip = 4;
  else if (s.size() > 3 && s.substr(0, 5) == "---\r\n") skip = 5;
  else return fail(std::string(kNoHeader));
  std::string_view rest = s.substr(skip);
  size_t at = 0;
  // Offsets into rest: close is where the YAML ends, after is where the body starts. For "id:
  // a\n---\nbody" they become 6 and 10.
  std::optional<size_t> close, after;
  while (at < rest.size()) {
    size_t nl = rest.find('\n', at);
    // The last line may have no line feed. A closing "---" at the very end then sets after to
    // rest.size(), and the body is empty.
    size_t end = nl == std::string_view::npos ? rest.size() : nl + 1;
    std::string_view line = rest.substr(at, end - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Compared without its line end only, so an indented "---" or one with a space after it stays
    // part of the YAML.
    if (line == "---") {
      close = at;
      after = end;
      break;
    }
    at = end;
  }
  if (!close) return fail(std::string(kNoHeader));
  TARN_TRY(note::Front front, note::front_from_yaml(rest.substr(0, *close)));
  note::Note n;
  n.front = std::move(front);
  n.body = std::string(text::trim(rest.substr(*after)));
  return n;
}

Result<std::string> note_write(const std::string& dir, const note::Note& n) {
  if (dir.empty()) return fail("no memory folder is chosen");
  // Trimming serves this test alone; the id and room are used below as given, spaces included.
  if (text::trim(n.front.id).empty() || text::trim(n.front.room).empty())
    return fail("a note must have an id and a room");
  if (n.front.source.empty()) return fail("a note must have a source");
  std::string_view body = text::trim(n.body);
  // Serialised before any folder is made, so a header that cannot be written leaves the disk
  // unchanged.
  auto yaml = note::front_to_yaml(n.front);
  if (!yaml.ok()) return fail("does not serialise: " + yaml.error());
  // The YAML text must end in its own line feed, as the closing "---" is joined straight to it. An
  // empty body leaves the file ending in "---\n\n\n".
  std::string file = "---\n" + *yaml + "---\n\n" + std::string(body) + "\n";
  // The match is exact: "Digest" is refused like any other kind.
  if (n.front.kind != "digest")
    return fail("this department keeps its memory in files — append to a topic file");
  // Must come before the path is built, because a room or id of ".." would lead out of the digests
  // folder.
  TARN_CHECK(check_names(n.front.room, n.front.id));
  fs::path folder = digests_dir(fs::path(dir) / n.front.room);
  auto made = disk::make_dirs(folder);
  if (!made.ok()) return fail("cannot create the digests folder: " + made.error());
  fs::path p = folder / (n.front.id + ".md");
  // Through a temporary file: a crash must not leave a digest cut short.
  auto wrote = disk::write_atomic(p, file);
  if (!wrote.ok()) return fail("cannot write the digest: " + wrote.error());
  return p.string();
}

Status note_drop(const std::string& dir, const std::string& room, const std::string& id) {
  if (dir.empty()) return fail("no memory folder is chosen");
  if (text::trim(id).empty() || text::trim(room).empty())
    return fail("nothing to remove: what and from where was not said");
  if (!rooms::is_component(room)) return fail(std::string(rooms::kBadRoom));
  fs::path p = digests_dir(fs::path(dir) / room) / (id + ".md");
  // With the error code, a missing file or a failed lookup reads as no regular file and gets the
  // same hint as a folder.
  std::error_code ec;
  // An id that is no plain file name names no digest (a memory note's id
  // "room/name" among them), and must reach no file outside digests/.
  if (!rooms::is_component(id) || !fs::is_regular_file(p, ec))
    return fail("this department keeps its memory in files — remove a file as a ghost");
  // remove answers false without an error when the file has gone since the test above, so both the
  // answer and the code are looked at.
  if (!fs::remove(p, ec) || ec) return fail("cannot remove the digest: " + disk::reason(ec));
  return {};
}

Status note_used(const std::string& dir, const std::string& room, const std::string& id,
                 int64_t now_ns) {
  size_t slash = id.find('/');
  // Two forms are accepted: a slug such as "w-1", or a memory note's id, where the part after the
  // first slash must be a valid name. "sales/facts" passes by "facts"; "sales/../x" fails on
  // "../x".
  bool ok_id = names::is_valid_slug(id) ||
               (slash != std::string::npos && memory::valid_memory_name(id.substr(slash + 1)));
  if (!ok_id) return fail("bad note id");
  if (!memory::valid_room_path(room)) return fail("bad room");
  // Else the record would land relative to the process's working folder.
  if (dir.empty()) return fail("no memory folder is chosen");
  fs::path room_dir = fs::path(dir) / room;
  auto used = rooms::used_read(room_dir);
  // One time is kept for each id, so a later use replaces the earlier one. The other entries are
  // written back as they were read.
  used[id] = stamp::local_rfc3339(now_ns);
  return rooms::times_write(rooms::used_path(room_dir), used);
}

void register_commands(dispatch::Table& t) {
  t.blocking("note_write", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto n, arg::get<note::Note>(c.args, "note"));
    TARN_TRY(auto path, note_write(dir, n));
    return Json(path);
  });
  t.blocking("note_drop", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto id, c.args.get<std::string>("id"));
    TARN_CHECK(note_drop(dir, room, id));
    return Json(nullptr);
  });
  t.blocking("note_used", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto id, c.args.get<std::string>("id"));
    // The clock is read here and passed in, which lets note_used be called with a fixed time.
    TARN_CHECK(note_used(dir, room, id, stamp::now_ns()));
    return Json(nullptr);
  });
}

}  // namespace tarn::notes
