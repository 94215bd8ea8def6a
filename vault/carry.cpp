/*
 * Carries a page from one department to another in fixed stages: check the names, gather the
 * page's own files, find the neighbours and ledger tables they mention, write a plan, copy, then
 * carry the rows. Collisions are looked for while nothing has been written, so such a refusal
 * leaves the target as it was. The plan is the shared record: the copy walks it, the undo removes
 * the finished part of it, and the answer lists it. Ledger rows come last, once all files are in
 * place.
 */
#include "vault/carry.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "app/disk.h"
#include "app/names.h"
#include "app/paths.h"
#include "ledger/ledger.h"
#include "pages/refs.h"
#include "platform/files.h"
#include "vault/text.h"
#include "vault/trash.h"

namespace tarn::carry {

namespace {

// Links are never content of a page: they are neither read nor copied.
bool is_file(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a regular file is not a file here. A
  // failed lookup also answers false.
  return fs::is_regular_file(fs::symlink_status(p, ec));
}
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

void add_new(std::vector<std::string>& list, std::string name) {
  // The linear search keeps names in the order they were first found, which a set would lose.
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

struct Step {
  fs::path from, to;
  std::string rel;
};

}  // namespace

bool valid_table_name(std::string_view s) {
  if (s.empty() || s.size() > 40 || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::vector<std::string> page_tables(const fs::path& file) {
  std::vector<std::string> out;
  const std::string ext = text::lower_extension(file.filename().string());
  static const std::set<std::string> scripts = {"js", "ts", "mjs", "tsx", "jsx", "html"};
  // Other kinds of file are turned away before anything is read from disk.
  if (!scripts.contains(ext) && ext != "table") return out;
  auto text = disk::read_file(file);
  if (!text || !json::is_utf8(*text)) return out;
  const std::string& t = *text;
  if (ext == "table") {
    Json doc;
    if (!json::parse(t, doc) || !doc.is_object()) return out;
    auto it = doc.find("table");
    if (it != doc.end() && it->is_string() && valid_table_name(it->get_ref<const std::string&>()))
      out.push_back(it->get<std::string>());
    return out;
  }
  // The outer loop runs over the calls, not the text, so names come out grouped by call:
  // "tarn.add('b') tarn.rows('a')" gives a, then b.
  for (std::string_view call : {"tarn.rows(", "tarn.add(", "tarn.edit(", "tarn.drop("}) {
    for (size_t at = t.find(call); at != std::string::npos; at = t.find(call, at + call.size())) {
      size_t q = at + call.size();
      // The quote must follow the parenthesis directly; a space or a variable there makes the call
      // pass unnoticed.
      if (q >= t.size() || (t[q] != '"' && t[q] != '\'' && t[q] != '`')) continue;
      size_t end = t.find(t[q], q + 1);
      if (end == std::string::npos) continue;
      // For tarn.rows("x_1") at position 0, q is 10 and end is 14, so three characters are taken
      // from 11.
      std::string name = t.substr(q + 1, end - q - 1);
      if (valid_table_name(name)) add_new(out, std::move(name));
    }
  }
  return out;
}

Status copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto st = fs::symlink_status(from, ec);
  if (ec) return fail(disk::reason(ec));
  // A link counts as success, so a folder holding one still copies the rest of its content.
  if (fs::is_symlink(st)) return {};
  if (!fs::is_directory(st)) {
    TARN_CHECK(disk::make_dirs(to.parent_path()));
    return files::copy_content(from, to);
  }
  TARN_CHECK(disk::make_dirs(to));
  // The listing is finished before the first child is copied, so copying cannot disturb the
  // iteration.
  std::vector<fs::path> children;
  fs::directory_iterator it(from, ec);
  if (ec) return fail(disk::reason(ec));
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  for (const auto& child : children) TARN_CHECK(copy_tree(child, to / child.filename()));
  return {};
}

Result<Json> page_carry(const std::string& from_dir, const std::string& from_room,
                        const std::string& id, const std::string& to_dir,
                        const std::string& to_room) {
  if (from_dir.empty() || to_dir.empty()) return fail("no memory folder is chosen");
  // These names become parts of paths below, so they are checked before any path is built from
  // them.
  if (!names::is_valid_slug(from_room) || !names::is_valid_slug(to_room) || !names::is_valid_slug(id))
    return fail("that page or department name is not allowed");
  const fs::path src = fs::path(from_dir) / from_room, dst = fs::path(to_dir) / to_room;
  if (trash::same_path(src, dst)) return fail("the page is already in this department");

  const auto items = trash::page_files(src, id);
  // A history file or a folder alone does not make a page: at least one regular file under pages/
  // must belong to it.
  auto own_page = [](const auto& item) { return item.second.starts_with("pages/") && is_file(item.first); };
  if (std::none_of(items.begin(), items.end(), own_page))
    return fail("there is no «" + id + "» page in that department");
  for (const auto& [path, rel] : items)
    if (paths::path_exists(dst / rel))
      return fail("«" + id + "» is already a page there (" + rel + ") — rename one of them first");

  // The files beside the page, by name, and by the form references take.
  std::map<std::string, fs::path> beside;
  // A list, since names differing only in case, such as Logo.png and logo.png, share one form;
  // both are then carried.
  std::map<std::string, std::vector<std::string>> by_ref;
  {
    std::error_code ec;
    for (fs::directory_iterator it(src / "pages", ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_file(it->path())) continue;
      std::string name = paths::utf8(it->path().filename());
      // The name is copied here before the next line moves it away; the order of the two matters.
      by_ref[refs::ref_form(name)].push_back(name);
      beside.emplace(std::move(name), it->path());
    }
  }
  // Without this set a page that loads its own main.js would have that file planned twice.
  std::set<fs::path> own;
  for (const auto& item : items) own.insert(item.first);

  // References name files lower-cased; the folder may hold them in any case.
  std::set<std::string> referenced;
  std::vector<std::string> tables;
  for (const auto& item : items) {
    if (!own_page(item)) continue;
    for (const auto& ref : refs::page_refs(item.first)) {
      auto hit = by_ref.find(ref);
      if (hit == by_ref.end()) continue;
      for (const auto& name : hit->second)
        if (!own.contains(beside.at(name))) referenced.insert(name);
    }
    for (auto& table : page_tables(item.first)) add_new(tables, std::move(table));
  }
  // Neighbours are searched for tables but not for references of their own, so the carry goes one
  // level deep.
  for (const auto& name : referenced)
    for (auto& table : page_tables(beside.at(name))) add_new(tables, std::move(table));

  // Order matters to the answer: the page's items first, then its neighbours, and the saved state
  // last.
  std::vector<Step> plan;
  for (const auto& [path, rel] : items)
    if (!is_link(path)) plan.push_back({path, dst / rel, rel});
  std::vector<std::string> conflicts;
  for (const auto& name : referenced) {
    const fs::path& from = beside.at(name);
    fs::path target = dst / "pages" / name;
    if (!paths::path_exists(target)) {
      plan.push_back({from, target, "pages/" + name});
      continue;
    }
    auto a = disk::read_file(from), b = disk::read_file(target);
    // An equal file at the target is left out of the plan, so it is neither reported as copied nor
    // removed by an undo.
    bool same = a.ok() ? (b.ok() && *a == *b) : !b.ok();
    if (!same) conflicts.push_back(name);
  }
  if (!conflicts.empty()) {
    std::string list;
    for (const auto& name : conflicts) list += (list.empty() ? "" : ", ") + name;
    return fail("that department already has different files with these names: " + list +
                " — rename one of them first");
  }
  const std::string state_rel = ".tarn/state/" + id + ".json";
  // State already at the target wins silently, unlike a neighbour with different content, which
  // stops the carry.
  if (is_file(src / state_rel) && !paths::path_exists(dst / state_rel))
    plan.push_back({src / state_rel, dst / state_rel, state_rel});

  // The pointers stay valid because the plan no longer grows.
  std::vector<const Step*> done;
  for (const auto& step : plan) {
    if (auto st = copy_tree(step.from, step.to); !st) {
      // Planned targets were absent when checked, so the undo takes away finished copies and not
      // what the department already had. The failing step is not in the list.
      for (auto it = done.rbegin(); it != done.rend(); ++it) (void)files::remove_tree((*it)->to);
      return fail("cannot copy «" + trash::shown_name(step.from) + "»: " + st.error());
    }
    done.push_back(&step);
  }

  Json files = Json::array(), rows = Json::array(), kept = Json::array();
  for (const auto& step : plan) files.push_back(step.rel);
  for (const auto& table : tables) {
    // No count means the table was not carried and goes to "kept"; a count of 0 puts it in neither
    // list.
    TARN_TRY(auto carried, ledger::ledger_carry_table(from_dir, from_room, table, to_dir, to_room));
    if (!carried) kept.push_back(table);
    else if (*carried > 0) rows.push_back(Json::array({table, *carried}));
  }
  return Json{{"files", std::move(files)}, {"rows", std::move(rows)}, {"kept", std::move(kept)}};
}

void register_commands(dispatch::Table& t) {
  // The first argument that cannot be read ends the command before page_carry touches the disk.
  t.blocking("page_carry", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto from_dir, c.args.get<std::string>("fromDir"));
    TARN_TRY(auto from_room, c.args.get<std::string>("fromRoom"));
    TARN_TRY(auto id, c.args.get<std::string>("id"));
    TARN_TRY(auto to_dir, c.args.get<std::string>("toDir"));
    TARN_TRY(auto to_room, c.args.get<std::string>("toRoom"));
    return page_carry(from_dir, from_room, id, to_dir, to_room);
  });
}

}  // namespace tarn::carry
