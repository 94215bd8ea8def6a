/*
 * Finds the names of sibling files that a page loads. page_refs picks a scanner by extension:
 * board and gallery files are parsed as JSON and each path is cut to its last component, while
 * html and md text yields byte ranges and link targets that ref_name filters. The text scanners
 * copy nothing, so the text read from disk must outlive their results. Tags, attributes and
 * extensions are lowered as ASCII, file names with text::lower.
 */
#include "pages/refs.h"

#include <optional>

#include "app/disk.h"
#include "app/json.h"
#include "vault/text.h"

namespace tarn::refs {

namespace {

bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// The last component of a path as any device may have written it, "/" and
// "\" both separating: nothing for "..", a bare drive or no component.
std::optional<std::string_view> last_component(std::string_view s) {
  size_t end = s.size();
  for (;;) {
    while (end > 0 && (s[end - 1] == '/' || s[end - 1] == '\\')) --end;
    if (end == 0) return std::nullopt;
    // The character before end is not a separator here, so the piece holds at least one character.
    size_t start = s.find_last_of("/\\", end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view piece = s.substr(start, end - start);
    // A "." stands for the folder before it, so the search moves left: in "a/." end goes from 3 to
    // 2, the separator is stripped and "a" is returned.
    if (piece == ".") {
      end = start;
      continue;
    }
    if (piece == "..") return std::nullopt;
    // Only the first component can carry a drive: "C:cat.jpg" gives "cat.jpg" and "C:\" gives
    // nothing.
    if (start == 0 && piece.size() >= 2 && is_alpha(piece[0]) && piece[1] == ':') {
      piece.remove_prefix(2);  // a drive prefix such as "C:"
      if (piece.empty()) return std::nullopt;
    }
    return piece;
  }
}

// A raw reference as a file name of the same folder, or nothing.
std::optional<std::string> ref_name(std::string_view raw) {
  std::string_view s = text::trim(raw);
  if (s.empty()) return std::nullopt;
  if (s.substr(0, 2) == "./") {
    s.remove_prefix(2);
    if (s.empty()) return std::nullopt;
  }
  // Just one leading "./" is forgiven. A separator, scheme colon, query or fragment left after it
  // rejects the reference, so "logo.png?v=2" is not read as "logo.png".
  if (s.find_first_of("/\\:#?") != std::string_view::npos) return std::nullopt;
  return text::lower(s);
}

// The targets of Markdown picture links: "![…](target …)".
std::vector<std::string_view> md_pictures(std::string_view t) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t bang = t.find("![", pos);
    if (bang == std::string_view::npos) break;
    size_t open = t.find("](", bang + 2);
    if (open == std::string_view::npos) break;
    size_t close = t.find(')', open + 2);
    if (close == std::string_view::npos) break;
    auto words = text::split_whitespace(t.substr(open + 2, close - open - 2));
    if (!words.empty()) out.push_back(words.front());  // a title after the address is dropped
    pos = close + 1;
  }
  return out;
}

// Appends in item order, then in the order of members. A missing list or a value of the wrong type
// is passed over, so a malformed document adds nothing and reports no error.
void json_pictures(std::string_view t, std::string_view list, std::initializer_list<const char*> members,
                   std::vector<std::string>& out) {
  Json doc;
  if (!json::parse(t, doc) || !doc.is_object()) return;
  auto it = doc.find(std::string(list));
  if (it == doc.end() || !it->is_array()) return;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    for (const char* m : members) {
      auto f = item.find(m);
      if (f == item.end() || !f->is_string()) continue;
      // The name is a view into the string held by doc, hence get_ref: a temporary copy would be
      // gone before text::lower reads it.
      if (auto name = last_component(f->get_ref<const std::string&>())) out.push_back(text::lower(*name));
    }
  }
}

}  // namespace

std::string ref_form(std::string_view name) { return text::lower(name); }

std::string lower_ext(const fs::path& p) {
  std::string name = p.filename().string();
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension. ".." needs its own test because its last
  // dot is at index 1.
  if (name == ".." || dot == std::string::npos || dot == 0) return "html";
  std::string ext = name.substr(dot + 1);
  if (!json::is_utf8(ext)) return "html";
  return lower_ascii(ext);
}

// i looks for the next tag while k runs ahead through its attributes. Every path through the loops
// must move one of them forward, or the scan would not end.
std::vector<std::pair<size_t, size_t>> html_refs(std::string_view t) {
  std::vector<std::pair<size_t, size_t>> out;
  const size_t n = t.size();
  size_t i = 0;
  while (i < n) {
    if (t[i] != '<') {
      ++i;
      continue;
    }
    if (t.substr(i, 4) == "<!--") {
      size_t end = t.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    size_t k = i + 1;
    while (k < n && (is_alnum(t[k]) || t[k] == '-')) ++k;
    // Closing tags, "<!doctype", "<1" and "< img" fail here. Only the "<" is skipped, so a real
    // tag right behind it is still found.
    if (k == i + 1 || !is_alpha(t[i + 1])) {
      ++i;
      continue;
    }
    std::string tag = lower_ascii(t.substr(i + 1, k - i - 1));
    while (k < n) {
      while (k < n && (is_ws(t[k]) || t[k] == '/')) ++k;
      if (k >= n) break;
      if (t[k] == '>') {
        ++k;
        break;
      }
      size_t a = k;
      while (k < n && !is_ws(t[k]) && t[k] != '=' && t[k] != '>' && t[k] != '/') ++k;
      // The name loop stops on "=" without moving, so k has to be advanced by hand.
      if (k == a) {  // a stray "="
        ++k;
        continue;
      }
      std::string attr = lower_ascii(t.substr(a, k - a));
      while (k < n && is_ws(t[k])) ++k;
      if (k >= n || t[k] != '=') continue;
      ++k;
      while (k < n && is_ws(t[k])) ++k;
      size_t vs = k, ve;
      // A ">" inside quotes does not end the tag. An unclosed quote takes the rest of the text as
      // its value.
      if (k < n && (t[k] == '"' || t[k] == '\'')) {
        vs = k + 1;
        ve = t.find(t[k], vs);
        if (ve == std::string_view::npos) ve = n;
        k = ve < n ? ve + 1 : n;
      } else {
        while (k < n && !is_ws(t[k]) && t[k] != '>') ++k;
        ve = k;
      }
      if (attr == "srcset") {
        // Each piece's address; its width or density is dropped.
        size_t p = vs;
        while (p <= ve) {
          size_t comma = t.find(',', p);
          // The comma search runs over the whole text, so a comma beyond the value is cut back to
          // ve. In "a.png 1x, b.png 2x" the first piece ends at 8 and its address is [0, 5).
          size_t pe = (comma == std::string_view::npos || comma > ve) ? ve : comma;
          size_t s = p;
          while (s < pe && is_ws(t[s])) ++s;
          size_t e = s;
          while (e < pe && !is_ws(t[e])) ++e;
          if (e > s) out.emplace_back(s, e);
          p = pe + 1;
        }
      } else if (attr == "src" || (attr == "href" && tag == "link") || (attr == "data" && tag == "object")) {
        out.emplace_back(vs, ve);
      }
    }
    i = k;
  }
  return out;
}

std::vector<std::string> page_refs(const fs::path& file) {
  std::vector<std::string> out;
  std::string kind = lower_ext(file);
  if (kind != "html" && kind != "md" && kind != "board" && kind != "gallery") return out;
  auto bytes = disk::read_file(file);
  // One invalid byte gives up the whole file, since lower-casing names needs UTF-8.
  if (!bytes || !json::is_utf8(*bytes)) return out;
  const std::string& t = *bytes;
  if (kind == "board") {
    json_pictures(t, "items", {"src", "orig"}, out);
    return out;
  }
  if (kind == "gallery") {
    json_pictures(t, "entries", {"image"}, out);
    return out;
  }
  std::vector<std::string_view> raw;
  // For md this pass comes before the picture links, so HTML loads are listed first wherever they
  // stand in the text.
  for (auto [s, e] : html_refs(t)) raw.push_back(std::string_view(t).substr(s, e - s));
  if (kind == "md")
    for (auto target : md_pictures(t)) raw.push_back(target);
  for (auto r : raw)
    if (auto name = ref_name(r)) out.push_back(std::move(*name));
  return out;
}

}  // namespace tarn::refs
