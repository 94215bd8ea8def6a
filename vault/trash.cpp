/*
 * Moves projects, departments and pages into <vault>/.tarn/trash and brings them back or deletes
 * them later. Each removal gets a slot, a folder named by stamp, kind and name, with a card
 * <slot>.json beside it that records where the content came from. The content is moved first and
 * the card written after; a slot without a card still lists from its name but cannot be restored.
 * Restoring and dropping likewise handle the folder first and the card last, while the sweep goes
 * by the stamp in the names.
 */
#include "vault/trash.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>

#include "app/clock.h"
#include "app/disk.h"
#include "app/paths.h"
#include "platform/files.h"
#include "records/codec.h"

namespace tarn::trash {

namespace {

constexpr std::string_view kBadSlot = "that trash entry name is not allowed";

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The suffix is appended to the whole name, since a slot name may hold dots that replace_extension
// would cut at. The card lies beside the slot, so that a folder moved back as a whole takes no
// card with it.
fs::path card_of(const fs::path& slot) {
  return slot.parent_path() / (slot.filename().native() + ".json");
}

// A decimal i64 with an optional sign, nothing else.
std::optional<int64_t> read_i64(std::string_view s) {
  // from_chars takes a "-" but no "+".
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // Otherwise "+-5" would pass as -5.
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Stopping short of the end refuses "12x"; an empty text or a number beyond int64 sets ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Cuts a path into comparable names: "a/b/", "a/./b" and "a/b" give the same list. ".." is kept as
// it stands, so a path that may hold one has to be normalised first.
std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const auto& s = c.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

// The entries of a folder in listing order; none when it cannot be listed.
std::vector<fs::directory_entry> entries(const fs::path& dir) {
  // Collected in full before the caller acts, because page_trash, trash_restore and trash_sweep
  // move or delete entries of the very folder listed.
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

// Claims a candidate by moving src onto it.
Claim move_onto(const fs::path& src) {
  // true means the name is ours and src already lies there, false that it is taken and the next
  // should be tried; another error ends the search. src is copied into the closure, so the Claim
  // can outlive the argument.
  return [src](const fs::path& candidate) -> Result<bool> {
    int e = 0;
    auto st = trash_move(src, candidate, &e);
    if (st) return true;
    if (e == EEXIST) return false;
    return std::move(st).take_error();
  };
}

}  // namespace

// With no dot or slash allowed, a name cannot climb out of the folder it is joined to.
bool valid_folder_name(std::string_view s) {
  if (s.empty() || s.size() > 48) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Wider than a folder name, but still a single path component. The 120 bytes fit the longest page
// slot: 13 digits of stamp, "-page-", 48, "-" and 48 make 116, which leaves room for a suffix such
// as "-2".
bool valid_trash_slot(std::string_view s) {
  // NUL would cut the name short on its way to the system.
  return !s.empty() && s.size() <= 120 && s.find_first_of(std::string_view("/\\\0", 3)) == s.npos &&
         s.find("..") == s.npos && s[0] != '.';
}

std::string shown_name(const fs::path& p) {
  std::string n = p.filename().string();
  return n.empty() || !json::is_utf8(n) ? "?" : n;
}

bool same_path(const fs::path& a, const fs::path& b) { return parts(a) == parts(b); }

// True only for paths strictly below folder. The first test folds "." and ".." by text alone; the
// second resolves links in the part of the path that exists. Both must agree: with /v/link
// pointing to /tmp, /v/link/a passes the first and fails the second.
bool is_inside(const fs::path& folder, const fs::path& p) {
  // The system stops reading a path at NUL; the check must see what it sees.
  if (folder.native().find('\0') != std::string::npos || p.native().find('\0') != std::string::npos)
    return false;
  auto under = [](const fs::path& f, const fs::path& q) {
    auto a = parts(f), b = parts(q);
    // Whole components are compared, so /v/ab is not taken to lie under /v/a.
    return b.size() > a.size() && std::equal(a.begin(), a.end(), b.begin());
  };
  std::error_code ec1, ec2;
  if (!under(fs::absolute(folder, ec1).lexically_normal(), fs::absolute(p, ec2).lexically_normal()) || ec1 || ec2)
    return false;
  // A link on the way may lead out of the folder.
  auto real_folder = fs::weakly_canonical(folder, ec1), real_p = fs::weakly_canonical(p, ec2);
  return !ec1 && !ec2 && under(real_folder, real_p);
}

fs::path trash_dir(const fs::path& vault) { return vault / ".tarn" / "trash"; }

Result<fs::path> trash_slot_new(const fs::path& vault, std::string_view name, int64_t stamp) {
  return trash_slot_new(vault, name, stamp, [](const fs::path& candidate) -> Result<bool> {
    // mkdir tests and creates in one step, so two callers cannot both get the same name.
    if (::mkdir(candidate.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    return fail("cannot prepare the trash: " + disk::reason(errno));
  });
}

// Tries 1700-room-sales, then 1700-room-sales-2, -3 and so on until claim reports success. The
// claim has to take the name in the act; a mere check beforehand would leave a gap for another
// process.
Result<fs::path> trash_slot_new(const fs::path& vault, std::string_view name, int64_t stamp,
                                const Claim& claim) {
  fs::path dir = trash_dir(vault);
  if (auto st = disk::make_dirs(dir); !st) return fail("cannot create the trash folder: " + st.error());
  const std::string first = std::to_string(stamp) + "-" + std::string(name);
  for (uint64_t k = 1;; ++k) {
    // Were a name reused while its card is still there, the new slot would overwrite that card, or
    // be read with it until its own is written.
    std::string candidate = k == 1 ? first : first + "-" + std::to_string(k);
    // A card left without its folder still holds the name.
    if (paths::path_exists(dir / (candidate + ".json"))) continue;
    TARN_TRY(bool ours, claim(dir / candidate));
    if (ours) return dir / candidate;
  }
}

// On a failed move err receives the system's error number, by which move_onto tells a taken name
// from a real failure. When the parent folder cannot be made err is left untouched, which is why
// move_onto starts it at 0.
Status trash_move(const fs::path& from, const fs::path& to, int* err) {
  if (auto st = disk::make_dirs(to.parent_path()); !st) return fail("cannot prepare the trash: " + st.error());
  if (auto st = files::move_new(from, to, err); !st)
    return fail("cannot move «" + shown_name(from) + "» to the trash: " + st.error());
  return {};
}

Status trash_card_write(const fs::path& slot, std::string_view kind, std::string_view label,
                        int64_t at, const fs::path& from, std::string_view meta) {
  std::string name = slot.filename().string();
  // JSON text must be UTF-8, hence the blank for any other name; trash_item_read puts the folder's
  // own name in this field anyway. The values are given by position and must follow the
  // declaration order of forms::Item.
  forms::Item item{json::is_utf8(name) ? name : "", std::string(kind), std::string(label), at,
                   paths::utf8(from), std::string(meta)};
  if (auto st = disk::write_atomic(card_of(slot), json::pretty(codec::to_json(item))); !st)
    return fail("cannot write the trash card: " + st.error());
  return {};
}

// Takes the stamp from the name, then prefers the card and falls back on the name. Nothing comes
// back when the name is not UTF-8 or does not begin with a number, so foreign folders in the trash
// are not listed.
std::optional<forms::Item> trash_item_read(const fs::path& slot) {
  std::string name = slot.filename().string();
  if (!json::is_utf8(name)) return std::nullopt;
  // Without a hyphen d1 is npos and substr takes the whole name, so a bare "1700" is a valid slot.
  size_t d1 = name.find('-');
  auto stamp = read_i64(std::string_view(name).substr(0, d1));
  if (!stamp) return std::nullopt;
  if (auto text = disk::read_file(card_of(slot))) {
    if (auto card = codec::from_text<forms::Item>(*text)) {
      forms::Item item = std::move(*card);
      // The folder's name wins over what the card says, as restore and drop look the slot up by
      // it.
      item.slot = name;
      if (item.at == 0) item.at = *stamp;
      return item;
    }
  }
  // No card to go by: what the name says.
  forms::Item item;
  item.slot = name;
  item.at = *stamp;
  // For "1700-page-sales-intro" d1 is 4 and d2 is 9, giving kind "page" and label "sales-intro".
  // "1700-room" has no second hyphen and gets no label. from stays empty, which makes
  // trash_restore refuse the entry.
  if (d1 != std::string::npos) {
    size_t d2 = name.find('-', d1 + 1);
    item.kind = name.substr(d1 + 1, d2 == std::string::npos ? std::string::npos : d2 - d1 - 1);
    if (d2 != std::string::npos) item.label = name.substr(d2 + 1);
  }
  return item;
}

// Finds what belongs to page id, each with its path relative to the department. page_trash
// rebuilds that path inside the slot, and trash_restore reads the same two subfolders back.
std::vector<std::pair<fs::path, std::string>> page_files(const fs::path& room_dir, std::string_view id) {
  std::vector<std::pair<fs::path, std::string>> out;
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (const auto& e : entries(room_dir / "pages")) {
    std::string name = e.path().filename().string();
    if (!json::is_utf8(name)) continue;
    // The text before the first dot must equal id, so for "intro" both intro.md and intro.de.md
    // match, and so does a folder called intro.
    bool ours = std::string_view(name).substr(0, name.find('.')) == id;
    // Picture names are id, "-", ten hex digits, "." and an extension: abc-0123456789.png has the
    // hyphen at 3 and the dot at 3 + 11 = 14. The 13 is hyphen, digits, dot and at least one more
    // character; testing the length first keeps the indexes in range.
    if (!ours && name.size() >= id.size() + 13 && name.compare(0, id.size(), id) == 0 &&
        name[id.size()] == '-' && name[id.size() + 11] == '.' &&
        std::all_of(name.begin() + long(id.size()) + 1, name.begin() + long(id.size()) + 11, is_hex)) {
      // A picture lifted out of the page: a file, never a folder.
      std::error_code ec;
      ours = !e.is_directory(ec);
    }
    if (ours) out.emplace_back(e.path(), "pages/" + name);
  }
  // The dot belongs to the prefix so that "intro" does not take intro2.json.
  const std::string prefix = std::string(id) + ".";
  for (const auto& e : entries(room_dir / ".tarn" / "pages")) {
    std::string name = e.path().filename().string();
    std::error_code ec;
    if (!json::is_utf8(name) || name.compare(0, prefix.size(), prefix) != 0 || e.is_directory(ec)) continue;
    out.emplace_back(e.path(), ".tarn/pages/" + name);
  }
  return out;
}

Result<std::string> project_trash(const std::string& vault, const std::string& project,
                                  const std::string& label, const std::string& meta, int64_t stamp) {
  if (vault.empty() || !valid_folder_name(project)) return fail("that project name is not allowed");
  fs::path src = fs::path(vault) / project;
  // A folder that is already gone counts as success, with an empty slot path.
  if (!is_dir(src)) return std::string();
  // The move is the claim: the project folder itself becomes the slot, so no slot folder has to be
  // made first.
  TARN_TRY(fs::path slot, trash_slot_new(vault, "project-" + project, stamp, move_onto(src)));
  // Written only after the move, so that no card is left for a folder that stayed. Should the
  // writing fail, the folder already lies in the slot and lists by its name.
  TARN_CHECK(trash_card_write(slot, "project", label.empty() ? project : label, stamp, src, meta));
  return paths::utf8(slot);
}

Result<std::string> room_trash(const std::string& vault, const std::string& dir,
                               const std::string& room, const std::string& label,
                               const std::string& meta, int64_t stamp) {
  if (vault.empty() || dir.empty() || !valid_folder_name(room))
    return fail("that department name is not allowed");
  fs::path src = fs::path(dir) / room;
  if (!is_dir(src)) return std::string();
  // As the system resolves them, so that "proj/.." cannot name the vault.
  auto normal = [](const fs::path& p) {
    std::error_code ec;
    return fs::absolute(p, ec).lexically_normal();
  };
  const fs::path at = normal(src), top = normal(vault);
  // Two folders are refused: the vault itself, as with dir "/" and room "v" for a vault at /v, and
  // chief directly below it. /v/proj/chief is an ordinary department and may go.
  if (same_path(at, top) || (same_path(at.parent_path(), top) && at.filename() == "chief"))
    return fail("the chief's folder is not removable");
  TARN_TRY(fs::path slot, trash_slot_new(vault, "room-" + room, stamp, move_onto(src)));
  TARN_CHECK(trash_card_write(slot, "room", label.empty() ? room : label, stamp, src, meta));
  return paths::utf8(slot);
}

Result<Json> page_trash(const std::string& vault, const std::string& dir, const std::string& room,
                        const std::string& id, const std::string& label, const std::string& meta,
                        int64_t stamp) {
  if (vault.empty() || dir.empty() || !valid_folder_name(room) || !valid_folder_name(id))
    return fail("that page or department name is not allowed");
  fs::path room_dir = fs::path(dir) / room;
  auto files = page_files(room_dir, id);
  if (files.empty()) return Json{{"slot", ""}, {"gone", Json::array()}};
  // A page may be several files, so an empty slot is made first and then filled, unlike the other
  // two kinds.
  TARN_TRY(fs::path slot, trash_slot_new(vault, "page-" + room + "-" + id, stamp));
  Json gone = Json::array();
  for (const auto& [path, rel] : files) {
    if (auto st = trash_move(path, slot / rel); !st) {
      // Nothing moved yet: the claimed slot holds only folders of ours and
      // goes again, so that no empty slot lists.
      if (gone.empty()) (void)files::remove_tree(slot);
      return std::move(st).take_error();
    }
    // Noted only once moved, so an empty gone means the slot holds no content and may be deleted.
    // After a later failure the slot stays, with what was moved in it.
    gone.push_back(rel);
  }
  // The origin is the department folder, not a file: restoring adds pages or .tarn/pages to it.
  TARN_CHECK(trash_card_write(slot, "page", label.empty() ? id : label, stamp, room_dir, meta));
  // Only the slot's name is given here, where project_trash and room_trash give its full path.
  return Json{{"slot", slot.filename().string()}, {"gone", std::move(gone)}};
}

std::vector<forms::Item> trash_list(const std::string& vault) {
  std::vector<forms::Item> out;
  if (vault.empty()) return out;
  for (const auto& e : entries(trash_dir(vault))) {
    std::error_code ec;
    // Cards are files and drop out here.
    if (!e.is_directory(ec)) continue;
    if (auto item = trash_item_read(e.path())) out.push_back(std::move(*item));
  }
  // Newest first; equal times fall back on the slot name, which is unique in the folder, so the
  // result does not depend on the listing order.
  std::sort(out.begin(), out.end(), [](const forms::Item& a, const forms::Item& b) {
    return a.at != b.at ? a.at > b.at : a.slot < b.slot;
  });
  return out;
}

// Refuses before anything moves when the slot is gone or unreadable, has no origin, or came from
// outside the vault. The returned item hands label and meta back to the caller.
Result<forms::Item> trash_restore(const std::string& vault, const std::string& slot_name) {
  if (vault.empty() || !valid_trash_slot(slot_name)) return fail(std::string(kBadSlot));
  fs::path slot = trash_dir(vault) / slot_name;
  if (!is_dir(slot)) return fail("there is no such entry in the trash any more");
  auto found = trash_item_read(slot);
  if (!found) return fail("cannot read the trash entry");
  forms::Item item = std::move(*found);
  if (item.from.empty())
    return fail("this was removed before Tarn kept track of where things lived — open the trash "
                "folder and move it back by hand");
  // The card is only a file in the vault, which may be synced from elsewhere:
  // it never sends anything out of the vault.
  if (!is_inside(vault, item.from))
    return fail("this entry came from outside the vault — restore by hand from the trash folder");
  const fs::path from(item.from);
  if (item.kind == "project" || item.kind == "room") {
    // Gives the clear message for the usual case; move_new below still refuses a folder that
    // appears in between.
    if (paths::path_exists(from))
      return fail("a folder already lives at «" + item.from + "» again — restore by hand from the trash folder");
    if (auto st = disk::make_dirs(from.parent_path()); !st) return fail("cannot prepare the folder: " + st.error());
    if (auto st = files::move_new(slot, from); !st) return fail("cannot bring the folder back: " + st.error());
  } else if (item.kind == "page") {
    // The moves are gathered and every target looked at before the first file goes, so a clash
    // found here leaves the slot and the department as they were.
    std::vector<std::pair<fs::path, fs::path>> moves;
    for (const char* sub : {"pages", ".tarn/pages"})
      for (const auto& e : entries(slot / sub)) moves.emplace_back(e.path(), from / sub / e.path().filename());
    for (const auto& [src, target] : moves)
      if (paths::path_exists(target))
        return fail("«" + paths::utf8(src.filename()) +
                    "» already exists in the department again — restore by hand from the trash folder");
    // If one fails midway, the remaining files stay in the slot with the card, and another restore
    // picks up just those.
    for (const auto& [src, target] : moves) {
      if (auto st = disk::make_dirs(target.parent_path()); !st) return fail("cannot prepare the folder: " + st.error());
      // Never over a file that appeared since the look above.
      if (auto st = files::move_new(src, target); !st)
        return fail("cannot bring «" + shown_name(src) + "» back: " + st.error());
    }
    (void)files::remove_tree(slot);
  } else {
    return fail("unknown trash entry kind «" + item.kind + "»");
  }
  std::error_code ec;
  // The card goes last and only after success, since it alone knows the origin. A failure here is
  // ignored; the sweep also takes cards without a folder.
  fs::remove(card_of(slot), ec);
  return item;
}

// The folder goes before its card, so a failed deletion keeps the card for what is left. A missing
// folder is no error, which lets a leftover card be removed.
Status trash_drop(const std::string& vault, const std::string& slot_name) {
  if (vault.empty() || !valid_trash_slot(slot_name)) return fail(std::string(kBadSlot));
  fs::path slot = trash_dir(vault) / slot_name;
  if (is_dir(slot))
    if (auto st = files::remove_tree(slot); !st) return fail("cannot delete the trash entry: " + st.error());
  std::error_code ec;
  fs::remove(card_of(slot), ec);
  return {};
}

// Deletes slots and cards independently, each by the stamp in its own name, so listing order does
// not matter and the time inside the card is not consulted. Were kKeepMs 300 and now 1000, stamp
// 700 would go and 701 stay.
int64_t trash_sweep(const std::string& vault, int64_t now) {
  if (vault.empty()) return 0;
  int64_t count = 0;
  for (const auto& e : entries(trash_dir(vault))) {
    std::string name = e.path().filename().string();
    if (!json::is_utf8(name)) continue;
    // A card goes with its slot, also the card of a slot named by its stamp alone.
    std::string_view base = name;
    if (base.ends_with(".json")) base.remove_suffix(5);
    auto stamp = read_i64(base.substr(0, base.find('-')));
    // Written as stamp <= now - keep so that no difference can overflow.
    if (!stamp || *stamp > now - kKeepMs) continue;
    // What cannot be deleted is passed over and met again at the next sweep. Cards go uncounted,
    // so that a slot and its card add one, not two.
    if (!files::remove_tree(e.path())) continue;
    if (!name.ends_with(".json")) ++count;
  }
  return count;
}

// Each command unpacks its arguments by name and hands them on. The clock is read here and not in
// the functions, which take the time as a parameter and so can be run with a fixed stamp.
void register_commands(dispatch::Table& t) {
  t.blocking("project_trash", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    TARN_TRY(auto project, c.args.get<std::string>("project"));
    TARN_TRY(auto label, c.args.get<std::string>("label"));
    TARN_TRY(auto meta, c.args.get<std::string>("meta"));
    TARN_TRY(auto slot, project_trash(vault, project, label, meta, clock::now_ms()));
    return Json(slot);
  });
  t.blocking("room_trash", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto label, c.args.get<std::string>("label"));
    TARN_TRY(auto meta, c.args.get<std::string>("meta"));
    TARN_TRY(auto slot, room_trash(vault, dir, room, label, meta, clock::now_ms()));
    return Json(slot);
  });
  t.blocking("page_trash", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto id, c.args.get<std::string>("id"));
    TARN_TRY(auto label, c.args.get<std::string>("label"));
    TARN_TRY(auto meta, c.args.get<std::string>("meta"));
    return page_trash(vault, dir, room, id, label, meta, clock::now_ms());
  });
  t.blocking("trash_list", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    Json out = Json::array();
    for (const auto& item : trash_list(vault)) out.push_back(codec::to_json(item));
    return out;
  });
  t.blocking("trash_restore", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    TARN_TRY(auto slot, c.args.get<std::string>("slot"));
    TARN_TRY(auto item, trash_restore(vault, slot));
    return codec::to_json(item);
  });
  t.blocking("trash_drop", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    TARN_TRY(auto slot, c.args.get<std::string>("slot"));
    TARN_CHECK(trash_drop(vault, slot));
    return Json(nullptr);
  });
  t.blocking("trash_sweep", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    return Json(trash_sweep(vault, clock::now_ms()));
  });
}

}  // namespace tarn::trash
