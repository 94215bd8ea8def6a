#include "records/yaml.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <vector>

namespace tarn::yaml {

using K = codec::Token::Kind;

namespace {

// Aliases can make a small text expand without bound; past this many events
// the document is refused.
constexpr size_t max_events = 200000;

// The text a plain null was written with. yaml-cpp hands every null form as
// the same node, so the written word is taken from the source at its mark.
std::string null_text(std::string_view src, const YAML::Mark& mark, const YAML::Mark* key) {
  if (mark.pos < 0 || size_t(mark.pos) >= src.size()) return "";
  // An empty value's mark points at whatever follows it: the next key of the
  // mapping, which stands on a later line no further right than this key.
  if (key && mark.line != key->line && mark.column <= key->column) return "";
  std::string_view at = src.substr(size_t(mark.pos));
  for (std::string_view w : {"~", "null", "Null", "NULL"}) {
    if (at.substr(0, w.size()) != w) continue;
    if (at.size() == w.size()) return std::string(w);
    char next = at[w.size()];
    if (next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == ',' ||
        next == '}' || next == ']' || next == '#')
      return std::string(w);
  }
  return "";
}

struct Walker {
  std::string_view src;
  codec::Tokens out;

  Status add(codec::Token t) {
    if (out.items.size() >= max_events) return fail("the YAML document is too large");
    out.items.push_back(std::move(t));
    return {};
  }

  Status walk(const YAML::Node& n, int depth, const YAML::Mark* key) {
    if (depth > codec::max_depth) return fail("the YAML document is nested too deeply");
    switch (n.Type()) {
      case YAML::NodeType::Map: {
        TARN_CHECK(add({K::begin_object}));
        for (auto it = n.begin(); it != n.end(); ++it) {
          std::string k = it->first.IsScalar() ? it->first.Scalar() : std::string();
          TARN_CHECK(add({K::key, false, 0, 0, 0, std::move(k)}));
          YAML::Mark km = it->first.Mark();
          TARN_CHECK(walk(it->second, depth + 1, &km));
        }
        return add({K::end_object});
      }
      case YAML::NodeType::Sequence: {
        TARN_CHECK(add({K::begin_array}));
        for (auto it = n.begin(); it != n.end(); ++it) TARN_CHECK(walk(*it, depth + 1, nullptr));
        return add({K::end_array});
      }
      case YAML::NodeType::Scalar:
        // "?" is the tag yaml-cpp gives a plain scalar; quoted and block
        // scalars carry "!", explicitly tagged ones their tag.
        return add({K::scalar, n.Tag() == "?", 0, 0, 0, n.Scalar()});
      default:
        return add({K::scalar, true, 0, 0, 0, null_text(src, n.Mark(), key)});
    }
  }
};

}  // namespace

Result<codec::Tokens> tokenize(std::string_view text) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (docs.empty()) return fail("the YAML text holds no document");
  if (docs.size() > 1) return fail("the YAML text holds more than one document");
  Walker w{text, {}};
  w.out.yaml = true;
  try {
    TARN_CHECK(w.walk(docs[0], 0, nullptr));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return std::move(w.out);
}

// ---- writing -----------------------------------------------------------------

namespace {

// Decodes one UTF-8 character at s[i]; advances i.
uint32_t next_char(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Characters YAML allows in its flow scalars and literal blocks as they are.
bool printable(uint32_t c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || c >= 0x10000;
}

// Texts that a YAML reader (1.1 or 1.2) would take as another type when
// written plain. Anything that begins like a number, a date or a special
// float is counted in: quoting it is always safe.
bool reads_as_other_type(std::string_view s) {
  static const char* const words[] = {
      "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
      "y",   "Y",    "yes",  "Yes",  "YES",  "n",    "N",    "no",    "No",    "NO",
      "on",  "On",   "ON",   "off",  "Off",  "OFF",  "<<",   "="};
  for (const char* w : words)
    if (s == w) return true;
  char c = s.empty() ? 0 : s[0];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool plain_allowed(std::string_view s) {
  if (s.empty() || reads_as_other_type(s)) return false;
  if (std::string_view(" \t").find(s.front()) != std::string_view::npos) return false;
  if (std::string_view(" \t").find(s.back()) != std::string_view::npos) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos)
    return false;
  if (s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(":\t") != std::string_view::npos ||
      s.find(" #") != std::string_view::npos || s.find("\t#") != std::string_view::npos)
    return false;
  size_t i = 0;
  while (i < s.size())
    if (uint32_t c = next_char(s, i); !printable(c) || c == 0x85) return false;
  return true;
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    uint32_t c = next_char(s, i);
    char buf[12];
    switch (c) {
      case 0x00: out += "\\0"; continue;
      case 0x07: out += "\\a"; continue;
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0B: out += "\\v"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (c == 0x85 || c == 0x2028 || c == 0x2029 || !printable(c)) {
      if (c <= 0xFF) std::snprintf(buf, sizeof buf, "\\x%02X", unsigned(c));
      else if (c <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(c));
      else std::snprintf(buf, sizeof buf, "\\U%08X", unsigned(c));
      out += buf;
    } else {
      out.append(s, start, i - start);
    }
  }
  return out + "\"";
}

// "|" with its indicators, then the lines at `indent`; empty when a literal
// block cannot carry the text.
std::string literal(std::string_view s, int indent) {
  size_t i = 0;
  while (i < s.size())
    if (uint32_t c = next_char(s, i); c != '\n' && (!printable(c) || c == 0x85)) return "";
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  std::string_view body = s.substr(0, s.size() - (trailing ? 1 : 0));
  std::vector<std::string_view> lines;
  for (size_t from = 0;;) {
    size_t nl = body.find('\n', from);
    lines.push_back(body.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  std::string head = "|";
  // Without an indentation indicator the first non-empty line sets it.
  for (auto l : lines) {
    if (l.empty()) continue;
    if (l[0] == ' ') head += "2";
    break;
  }
  head += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
  std::string out = head + "\n";
  std::string pad(size_t(indent), ' ');
  for (auto l : lines) {
    if (!l.empty()) out += pad;
    out += l;
    out += '\n';
  }
  return out;
}

// Whether yaml-cpp reads `rendered` back as exactly `text` (and plain when
// it was meant to be): the writer never trusts its own rules alone.
bool reads_back(std::string_view rendered, std::string_view text, bool plain) {
  try {
    YAML::Node n = YAML::Load("k: " + std::string(rendered));
    YAML::Node v = n["k"];
    return v.IsScalar() && v.Scalar() == text && (v.Tag() == "?") == plain;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string scalar(std::string_view text, int indent) {
  if (text.find('\n') != std::string_view::npos) {
    std::string lit = literal(text, indent);
    // The check reads the block at indent 2, the same shape one level up.
    if (!lit.empty() && reads_back(literal(text, 2), text, false)) return lit;
    return double_quoted(text) + "\n";
  }
  if (plain_allowed(text) && reads_back(std::string(text) + "\n", text, true))
    return std::string(text) + "\n";
  size_t i = 0;
  bool quotable = true;
  while (i < text.size())
    if (uint32_t c = next_char(text, i); !printable(c) || c == 0x85) quotable = false;
  if (quotable) return single_quoted(text) + "\n";
  return double_quoted(text) + "\n";
}

void write_text(std::string& out, int col, std::string_view key, std::string_view value,
                std::string_view lead) {
  out += lead.empty() ? std::string(size_t(col), ' ') : std::string(lead);
  out += key;
  out += ": ";
  out += scalar(value, col + 2);
}

void write_raw(std::string& out, int col, std::string_view key, std::string_view raw,
               std::string_view lead) {
  out += lead.empty() ? std::string(size_t(col), ' ') : std::string(lead);
  out += key;
  out += ": ";
  out += raw;
  out += '\n';
}

void write_item(std::string& out, int col, std::string_view value) {
  out += std::string(size_t(col), ' ');
  out += "- ";
  out += scalar(value, col + 2);
}

}  // namespace tarn::yaml
