/*
 * Moves a room from its old folder of single notes to memory files, one per topic. Listing only
 * reads: it returns the notes in order of creation and whether the room already has memory files.
 * Migrating copies digests to their own folder, gathers the other notes into topic files when
 * asked to and when there are none yet, and as its last step moves the whole notes folder under
 * .tarn. Until that move the notes stay where they were, so a step that fails earlier takes
 * nothing away from them.
 */
#include "vault/legacy.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/disk.h"
#include "app/paths.h"
#include "platform/files.h"
#include "vault/memory.h"
#include "vault/notes.h"
#include "vault/rooms.h"
#include "vault/stamp.h"
#include "vault/text.h"

namespace tarn::legacy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBadRoom = "bad room";

Result<fs::path> room_dir(const std::string& dir, const std::string& room) {
  // The name is checked before it is joined to `dir`, so both public calls refuse a bad room
  // before they touch the disk.
  if (dir.empty() || !memory::valid_room_path(room)) return fail(std::string(kBadRoom));
  return fs::path(dir) / room;
}

// The notes of <room_dir>/notes, sorted by `created`; ties keep the order of
// their file names. Unreadable notes are passed over.
std::vector<note::Note> read_notes(const fs::path& room_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(room_dir / "notes", ec), end;
  // A folder that is missing or cannot be opened sets `ec` at once and gives no notes; an error
  // midway ends the walk with the names found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    size_t dot = name.rfind('.');
    // A file called just ".md" has its dot at 0 and is left out.
    if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "md") names.push_back(name);
  }
  // Directory order is unspecified. Sorting by name first is what gives the stable sort below its
  // order for ties.
  std::sort(names.begin(), names.end());
  std::vector<note::Note> out;
  for (const auto& name : names) {
    auto n = notes::read_front_matter(room_dir / "notes" / name);
    if (n.ok()) out.push_back(std::move(*n));
  }
  std::stable_sort(out.begin(), out.end(), [](const note::Note& a, const note::Note& b) {
    return a.front.created < b.front.created;
  });
  return out;
}

// The presence of drop_at decides; its value is not looked at.
bool is_ghost(const note::Note& n) { return n.front.drop_at.has_value(); }

// The date part of `created`: its first 10 bytes when they end a character.
std::string date_of(const std::string& created) {
  if (created.size() < 10) return "";
  // A byte of the form 10xxxxxx continues a character, so cutting before it would leave broken
  // UTF-8. "2024-03-07T14:05" has 'T' there and gives "2024-03-07".
  if (created.size() > 10 && (static_cast<unsigned char>(created[10]) & 0xC0) == 0x80) return "";
  return created.substr(0, 10);
}

std::string who_of(const note::Front& f) {
  if (f.source.empty()) return "";
  // The first source alone is named. The owner is tested before the model, so a model on an
  // owner's note is not shown.
  const auto& s = f.source.front();
  if (s.via == "owner") return "the owner";
  if (s.model && !s.model->empty()) return s.via + ", " + *s.model;
  return s.via;
}

// read_file names the path in its error; these answers carry the reason alone.
std::string reason_only(const fs::path& p, const std::string& err) {
  std::string prefix = p.string() + ": ";
  return err.starts_with(prefix) ? err.substr(prefix.size()) : err;
}

Status keep_digest(const fs::path& room_dir, const std::string& id) {
  const std::string kCannot = "cannot keep a digest: ";
  // The id comes from the note's own text: it must stay one file name.
  if (!rooms::is_component(id)) return fail(kCannot + "that note id is not allowed");
  fs::path target = notes::digests_dir(room_dir) / (id + ".md");
  // A digest that is already there is left as it is, so a migration run again after a failure
  // passes over those it has copied.
  if (paths::path_exists(target)) return {};
  fs::path source = room_dir / "notes" / (id + ".md");
  auto bytes = disk::read_file(source);
  if (!bytes.ok()) return fail(kCannot + reason_only(source, bytes.error()));
  auto wrote = disk::write_atomic(target, *bytes);
  if (!wrote.ok()) return fail(kCannot + wrote.error());
  return {};
}

}  // namespace

// Local time, for example "20240307-140509".
std::string archive_stamp(int64_t unix_ns) { return stamp::local_format(unix_ns, "%Y%m%d-%H%M%S"); }

std::string topic_of(const note::Front& f) {
  // A pin outranks the kind: a pinned rule goes to Home, not to rules. Kinds missing from the
  // table go to documents.
  if (f.pin == true) return "Home";
  static const std::map<std::string_view, std::string_view> by_kind = {
      {"ref", "references"}, {"rule", "rules"},       {"fact", "facts"},
      {"func", "functions"}, {"entity", "entities"}, {"decision", "decisions"}};
  auto it = by_kind.find(f.kind);
  return std::string(it == by_kind.end() ? "documents" : it->second);
}

std::string section_of(const note::Note& n) {
  const auto& f = n.front;
  // Starts with a line feed, so a blank line parts the section from the title or section above it.
  // The last line reads like "_rule · 2024-03-07 · the owner · was notes/a1.md_" and keeps the way
  // back to the archived note.
  return "\n## " + std::string(text::trim(f.title)) + "\n\n" + std::string(text::trim(n.body)) +
         "\n\n_" + f.kind + " · " + date_of(f.created) + " · " + who_of(f) + " · was notes/" + f.id +
         ".md_\n";
}

Result<Listing> memory_legacy(const std::string& dir, const std::string& room) {
  TARN_TRY(fs::path rd, room_dir(dir, room));
  return Listing{memory::memory_in_files(rd), read_notes(rd)};
}

Json listing_json(const Listing& l) {
  Json notes = Json::array();
  for (const auto& n : l.notes) {
    const auto& f = n.front;
    // Points into `l`. A note without a source gets "" for both via and model, so each entry has
    // the same keys.
    const note::Source* first = f.source.empty() ? nullptr : &f.source.front();
    notes.push_back({{"id", f.id},
                     {"kind", f.kind},
                     {"title", std::string(text::trim(f.title))},
                     {"body", std::string(text::trim(n.body))},
                     {"pin", f.pin == true},
                     {"created", f.created},
                     {"via", first ? first->via : ""},
                     {"model", first && first->model ? *first->model : ""},
                     {"ghost", is_ghost(n)}});
  }
  return Json{{"home", l.home}, {"notes", std::move(notes)}};
}

Result<Migrated> memory_migrate(const std::string& dir, const std::string& room, bool write_files,
                                int64_t now_ns) {
  TARN_TRY(fs::path rd, room_dir(dir, room));
  Migrated m;
  std::error_code ec;
  // Also the case after a finished migration: the folder has moved away, and a second call returns
  // zero counts and no files.
  if (!fs::is_directory(rd / "notes", ec)) return m;
  // Settled before anything is written, since the topic files written below would change the
  // answer. A room that has memory files keeps them unchanged.
  bool writing = write_files && !memory::memory_in_files(rd);
  auto all = read_notes(rd);

  // Digests are kept whether or not topic files are written. A failure here returns before the
  // notes folder is touched.
  for (const auto& n : all) {
    if (n.front.kind != "digest") continue;
    TARN_CHECK(disk::make_dirs(notes::digests_dir(rd)));
    TARN_CHECK(keep_digest(rd, n.front.id));
    ++m.digests;
  }

  if (writing) {
    std::map<std::string, std::string> topics;  // byte order puts Home first
    for (const auto& n : all) {
      // Tested before the ghost check, so a digest that has drop_at counts as a digest and not as
      // a ghost.
      if (n.front.kind == "digest") continue;
      if (is_ghost(n)) {
        // Ghosts go into no topic file; they stay in the folder that is archived. They are counted
        // only when files are written.
        ++m.ghosts;
        continue;
      }
      std::string topic = topic_of(n.front);
      auto [it, fresh] = topics.try_emplace(topic);
      // The title is written once, when the topic is first met. Later notes are appended, so
      // sections follow the order of creation.
      if (fresh) it->second = "# " + memory::memory_title(topic) + "\n";
      it->second += section_of(n);
      ++m.notes;
    }
    // Home is written even when no note is pinned, with its title alone.
    topics.try_emplace("Home", "# " + memory::memory_title("Home") + "\n");
    for (const auto& [topic, body] : topics) {
      // Bodies are complete before the first write. An error here returns with the notes folder
      // still in place.
      TARN_CHECK(memory::write_memory_file(dir, room, topic, body));
      m.files.push_back("memory/" + topic + ".md");
    }
  }

  fs::path state = rd / ".tarn";
  TARN_CHECK(disk::make_dirs(state));
  fs::path archive = state / kArchivePrefix;
  // Anything of that name, a dangling link too, takes the name.
  if (fs::exists(fs::symlink_status(archive, ec)))
    archive = state / (std::string(kArchivePrefix) + "-" + archive_stamp(now_ns));
  // Last on purpose: keep_digest reads its sources from notes, so moving the folder earlier would
  // leave it nothing to copy.
  auto moved = files::move_new(rd / "notes", archive);
  if (!moved.ok()) return fail("cannot archive the notes folder: " + moved.error());
  return m;
}

void register_commands(dispatch::Table& t) {
  t.blocking("memory_legacy", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto listing, memory_legacy(dir, room));
    return listing_json(listing);
  });
  t.blocking("memory_migrate", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto write_files, c.args.get<bool>("writeFiles"));
    // The time is taken here and passed in; it matters only for the archive's name when the plain
    // one is taken.
    TARN_TRY(auto m, memory_migrate(dir, room, write_files, stamp::now_ns()));
    return Json{{"files", m.files}, {"notes", m.notes}, {"digests", m.digests}, {"ghosts", m.ghosts}};
  });
}

}  // namespace tarn::legacy
