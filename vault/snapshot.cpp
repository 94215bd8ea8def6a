/*
 * Builds one JSON answer from a project folder: the notes of its rooms, the journal, the layout
 * and the journal lines that gave nothing. vault_read gathers the notes room by room, then passes
 * each journal line to read_values, which cuts it into values with value_end. A missing or
 * unreadable source leaves its part of the answer empty instead of failing the call.
 */
#include "vault/snapshot.h"

#include <filesystem>
#include <set>

#include "app/disk.h"
#include "records/note.h"
#include "vault/memory.h"
#include "vault/notes.h"
#include "vault/project.h"
#include "vault/rooms.h"
#include "vault/stamp.h"
#include "vault/text.h"

namespace tarn::snapshot {

namespace fs = std::filesystem;

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_delim(char c) {
  return is_ws(c) || c == '[' || c == '{' || c == '"' || c == ',' || c == ':' || c == ']' ||
         c == '}';
}

// Where the value that starts at i ends: a scalar runs to the next
// delimiter, so "1a" is one bad token rather than 1 and then "a".
size_t value_end(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '"') {
    for (size_t k = i + 1; k < s.size(); ++k) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string.
      if (s[k] == '\\') ++k;
      else if (s[k] == '"') return k + 1;
    }
    return s.size();
  }
  if (c == '{' || c == '[') {
    int depth = 0;
    bool in_str = false;
    for (size_t k = i; k < s.size(); ++k) {
      char d = s[k];
      // Brackets inside a string do not count: in {"s":"}"} the first } is text and the second one
      // ends the value.
      if (in_str) {
        if (d == '\\') ++k;
        else if (d == '"') in_str = false;
      } else if (d == '"') {
        in_str = true;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return k + 1;
      }
    }
    return s.size();
  }
  size_t k = i + 1;
  while (k < s.size() && !is_delim(s[k])) ++k;
  return std::max(k, i + 1);
}

}  // namespace

std::vector<Json> read_values(std::string_view line, std::string& why) {
  std::vector<Json> out;
  why.clear();
  size_t i = 0;
  for (;;) {
    while (i < line.size() && is_ws(line[i])) ++i;
    if (i >= line.size()) break;
    size_t end = value_end(line, i);
    // Values read before an error are kept: {"a":1}word gives the object, then word fails to
    // parse, fills why and ends the line.
    try {
      out.push_back(Json::parse(line.substr(i, end - i)));
    } catch (const Json::exception& e) {
      why = e.what();
      break;
    }
    i = end;
  }
  return out;
}

Json vault_read(const std::string& dir, int64_t now_ns) {
  Json notes = Json::array(), journal = Json::array(), layout = Json::object(),
       broken = Json::array();
  std::string read_at = stamp::local_rfc3339(now_ns);
  // Moves the gathered parts out, so it may run only once per read; both returns finish with it.
  auto answer = [&] {
    Json s = Json::object();
    s["notes"] = std::move(notes);
    s["journal"] = std::move(journal);
    s["layout"] = std::move(layout);
    s["broken"] = std::move(broken);
    s["read_at"] = read_at;
    return s;
  };
  std::error_code ec;
  if (dir.empty() || !fs::exists(dir, ec)) return answer();

  std::vector<note::Note> found;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code e2;
    // is_directory follows links, so a link to a folder counts as a room; names with a leading
    // dot, such as .git, do not.
    if (name.empty() || name[0] == '.' || !fs::is_directory(it->path(), e2)) continue;
    std::string room = text::lossy_utf8(name);
    fs::path room_dir = it->path();
    for (auto& n : memory::read_memory_notes(room_dir, room, rooms::used_read(room_dir), now_ns))
      found.push_back(std::move(n));
    fs::directory_iterator d(notes::digests_dir(room_dir), e2);
    for (; !e2 && d != end; d.increment(e2)) {
      if (d->path().extension() != ".md") continue;
      auto n = notes::read_front_matter(d->path());
      if (n.ok()) found.push_back(std::move(*n));
    }
  }
  // The first note with an id wins. Within a room the memory notes are gathered before the
  // digests, so they take precedence.
  std::set<std::string> seen;
  for (const auto& n : found)
    if (seen.insert(n.front.id).second) notes.push_back(note::note_to_json(n));

  auto body = disk::read_file(fs::path(dir) / "journal.jsonl");
  if (body.ok() && json::is_utf8(*body)) {
    size_t number = 0;
    for (auto line : disk::split_lines(*body)) {
      // Counted before blank lines are skipped, so the number reported in broken is the line's
      // place in the file.
      ++number;
      std::string_view trimmed = text::trim(line);
      if (trimmed.empty()) continue;
      std::string why;
      auto values = read_values(trimmed, why);
      for (auto& v : values) journal.push_back(json::sorted(v));
      // Only a line without a single value is listed; one that fails after a good value adds that
      // value and no entry here.
      if (values.empty()) {
        Json b = Json::object();
        b["file"] = "journal.jsonl:" + std::to_string(number);
        b["why"] = why;
        broken.push_back(std::move(b));
      }
    }
  }

  auto lay = disk::read_file(rooms::layout_path(dir));
  // is_layout has to pass before the loop takes two numbers from each entry; otherwise layout
  // stays an empty object.
  Json v;
  if (lay.ok() && json::parse(*lay, v) && project::is_layout(v))
    for (auto p = v.begin(); p != v.end(); ++p)
      layout[p.key()] = Json::array({(*p)[0].get<double>(), (*p)[1].get<double>()});
  return answer();
}

void register_commands(dispatch::Table& t) {
  t.blocking("vault_read", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    return vault_read(dir, stamp::now_ns());
  });
}

}  // namespace tarn::snapshot
