/*
 * Appends journal lines, writes layout files and gathers recent chat messages into one feed, and
 * registers a command for each of the three. The command handlers unpack their arguments and pass
 * them to the plain functions, which keep no state between calls. A layout has to pass is_layout
 * before layout_write indexes into its pairs. For the feed, projects_feed loads the end of each
 * log, feed_items filters and shortens the messages, and the results are merged by time.
 */
#include "vault/project.h"

#include <algorithm>
#include <filesystem>

#include "app/disk.h"
#include "vault/append.h"
#include "vault/chatlog.h"
#include "vault/rooms.h"
#include "vault/stamp.h"
#include "vault/text.h"

namespace tarn::project {

namespace fs = std::filesystem;

// An empty dir is an error here, while layout_write accepts it and does nothing.
Status journal_append(const std::string& dir, const Json& entry) {
  if (dir.empty()) return fail("no memory folder is chosen");
  auto made = disk::make_dirs(dir);
  if (!made.ok()) return fail("cannot create the memory folder: " + made.error());
  // Compact JSON escapes line feeds inside strings, so one entry stays on one line.
  std::string line = json::compact(json::sorted(entry)) + "\n";
  fs::path p = fs::path(dir) / "journal.jsonl";
  bool opened = false;
  // The flag starts false and tells a failure to open from a failure to write, which picks the
  // message.
  if (auto st = append::whole(p, line, &opened); !st)
    return fail((opened ? "cannot write to the journal: " : "cannot open the journal: ") + st.error());
  return {};
}

// An empty object passes, since there is no value to reject.
bool is_layout(const Json& v) {
  if (!v.is_object()) return false;
  for (const auto& pair : v)
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
      return false;
  return true;
}

Status layout_write(const std::string& dir, const Json& layout) {
  if (dir.empty()) return {};
  fs::path p = rooms::layout_path(dir);
  auto made = disk::make_dirs(p.parent_path());
  if (!made.ok()) return fail("cannot create .tarn: " + made.error());
  // Every number as a float, so a whole one is written with ".0".
  Json out = Json::object();
  // The unchecked [0] and [1] rely on is_layout having accepted the value.
  for (auto it = layout.begin(); it != layout.end(); ++it)
    out[it.key()] = Json::array({(*it)[0].get<double>(), (*it)[1].get<double>()});
  auto wrote = disk::write_atomic(p, json::pretty(out));
  if (!wrote.ok()) return fail("cannot write the layout: " + wrote.error());
  return {};
}

std::vector<Json> feed_items(const std::string& entry, const std::vector<msg::ChatMsg>& msgs,
                             int64_t since) {
  std::vector<Json> out;
  // For "p/sales" the room is "sales". Without a slash find gives npos, and adding 1 wraps to 0,
  // so the whole entry is the room.
  std::string_view room = std::string_view(entry).substr(entry.find('/') + 1);
  for (const auto& m : msgs) {
    if (m.kind) continue;
    if (m.who != "owner" && m.who != room) continue;
    auto ns = stamp::parse_rfc3339(m.at);
    if (!ns) continue;
    int64_t ms = stamp::floor_ms(*ns);
    if (ms < since) continue;
    std::string_view body = m.text;
    // The marker includes its line feed, so a message that begins with the word is not cut.
    size_t cut = body.find("\nAttached — ");
    if (cut != std::string_view::npos) body = body.substr(0, cut);
    std::string clean;
    for (auto piece : text::split_whitespace(body)) {
      if (!clean.empty()) clean += ' ';
      clean += piece;
    }
    // 300 characters become the first 240 and an ellipsis, 241 in all; exactly 240 stay as they
    // are.
    if (text::char_count(clean) > 240) clean = std::string(text::first_chars(clean, 240)) + "…";
    // Tested after the clean-up, so a message of only white space, or with nothing before its
    // attachment line, is dropped.
    if (clean.empty()) continue;
    Json item = Json::object();
    item["at"] = entry;
    item["ms"] = ms;
    item["owner"] = m.who == "owner";
    item["text"] = clean;
    out.push_back(std::move(item));
  }
  return out;
}

// Entries without a slash, refused project names and logs that cannot be read are skipped, so one
// bad entry does not cost the others their items.
Json projects_feed(const std::string& vault, const std::vector<std::string>& at, int64_t since) {
  std::vector<Json> all;
  for (const auto& entry : at) {
    size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;
    // Splits at the first slash: "/chief" gives an empty project and the room "chief".
    std::string proj = entry.substr(0, slash);
    // An empty project names a department in the vault itself; any other
    // project must stay one folder of the vault.
    if (!proj.empty() && !rooms::is_component(proj)) continue;
    fs::path dir = proj.empty() ? fs::path(vault) : fs::path(vault) / proj;
    auto msgs = chatlog::chat_log_tail(dir.string(), entry.substr(slash + 1), 400, 40);
    if (!msgs.ok()) continue;
    for (auto& item : feed_items(entry, *msgs, since)) all.push_back(std::move(item));
  }
  // Items of the same millisecond keep the order of `at`, and within one entry the order of its
  // messages.
  std::stable_sort(all.begin(), all.end(), [](const Json& a, const Json& b) {
    return a["ms"].get<int64_t>() < b["ms"].get<int64_t>();
  });
  Json out = Json::array();
  for (auto& item : all) out.push_back(std::move(item));
  return out;
}

void register_commands(dispatch::Table& t) {
  t.blocking("journal_append", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto entry, c.args.get<Json>("entry"));
    TARN_CHECK(journal_append(dir, entry));
    return Json(nullptr);
  });
  t.blocking("layout_write", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto layout, c.args.get<Json>("layout"));
    // The check belongs here because layout_write assumes the shape and does not test it.
    if (!is_layout(layout))
      return c.args.invalid("layout", dispatch::type_mismatch(layout, "a map of number pairs"));
    TARN_CHECK(layout_write(dir, layout));
    return Json(nullptr);
  });
  t.blocking("projects_feed", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    TARN_TRY(auto at, c.args.get<std::vector<std::string>>("at"));
    TARN_TRY(auto since, c.args.get<int64_t>("since"));
    return projects_feed(vault, at, since);
  });
}

}  // namespace tarn::project
