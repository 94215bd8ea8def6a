#include "vault/office.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "app/json.h"
#include "vault/text.h"

namespace tarn::office {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// An unsigned 32-bit number in the given base, one leading '+' allowed.
std::optional<uint32_t> parse_u32(std::string_view s, int base) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The character a reference's name stands for, if it is one we decode.
std::optional<uint32_t> reference(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name.empty() || name[0] != '#') return std::nullopt;
  name.remove_prefix(1);
  bool hex = !name.empty() && name[0] == 'x';
  if (hex) name.remove_prefix(1);
  auto cp = parse_u32(name, hex ? 16 : 10);
  if (!cp || (*cp >= 0xD800 && *cp <= 0xDFFF) || *cp > 0x10FFFF) return std::nullopt;
  return cp;
}

void append_run(std::string& out, std::string_view run) {
  size_t i = 0;
  while (i < run.size()) {
    size_t amp = run.find('&', i);
    if (amp == std::string_view::npos) break;
    size_t semi = run.find(';', amp + 1);
    if (semi == std::string_view::npos) break;
    out.append(run.substr(i, amp - i));
    if (auto cp = reference(run.substr(amp + 1, semi - amp - 1))) text::append_utf8(out, *cp);
    else out.append(run.substr(amp, semi - amp + 1));
    i = semi + 1;
  }
  out.append(run.substr(i));
}

// Runs of three or more line feeds become two.
std::string cut_line_feeds(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t feeds = 0;
  for (char c : s) {
    feeds = c == '\n' ? feeds + 1 : 0;
    if (feeds <= 2) out += c;
  }
  return out;
}

// The ZIP reader over the caller's bytes.
struct Archive {
  zip_t* z = nullptr;
  ~Archive() {
    if (z) zip_discard(z);
  }
};

bool open_archive(Archive& a, std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    return false;
  }
  a.z = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!a.z) zip_source_free(src);
  return a.z != nullptr;
}

struct Entry {
  zip_file_t* f = nullptr;
  ~Entry() {
    if (f) zip_fclose(f);
  }
};

// Opens an entry that is stored or deflated and not encrypted.
bool open_entry(Archive& a, zip_uint64_t index, Entry& e) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(a.z, index, 0, &st) != 0) return false;
  if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
      (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
    return false;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
  e.f = zip_fopen_index(a.z, index, 0);
  return e.f != nullptr;
}

// Reads an opened entry to its end, which is where the reader checks the
// CRC-32; more than `cap` bytes is a failure, whatever the header declared.
std::optional<std::string> read_entry(Entry& e, size_t cap) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t n = zip_fread(e.f, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + size_t(n) > cap) return std::nullopt;
    out.append(buf, size_t(n));
  }
}

// A slide's place: the number in its entry name, unnumbered ones last.
uint32_t slide_number(std::string_view name) {
  constexpr std::string_view head = "ppt/slides/slide", tail = ".xml";
  while (name.starts_with(head)) name.remove_prefix(head.size());
  while (name.ends_with(tail)) name.remove_suffix(tail.size());
  return parse_u32(name, 10).value_or(UINT32_MAX);
}

struct Part {
  uint32_t number;
  zip_uint64_t index;
};

// Whether an entry opens; a slide that does not is left out of the list.
// It is closed again at once, so that a list of many entries holds no
// decompressor for each.
bool opens(Archive& a, zip_uint64_t index) {
  Entry e;
  return open_entry(a, index, e);
}

}  // namespace

std::string scan_part(std::string_view xml) {
  std::string out;
  bool keep = false, in_cell = false;
  size_t pos = 0;
  for (;;) {
    size_t lt = xml.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (keep && lt > pos) append_run(out, xml.substr(pos, lt - pos));
    size_t gt = xml.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    std::string_view tag = xml.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;

    bool end = !tag.empty() && tag[0] == '/';
    // Only trailing white space matters here; leading white space never
    // ends in '/' by itself.
    std::string_view trimmed = text::trim(tag);
    bool self_closing = !trimmed.empty() && trimmed.back() == '/';
    std::string_view name = tag.substr(std::min(tag.find_first_not_of('/'), tag.size()));
    name = name.substr(0, std::min(name.find('/'), name.size()));
    // The name ends at the first white space, so it is empty when it starts there.
    auto pieces = text::split_whitespace(name);
    name = pieces.empty() || pieces[0].data() != name.data() ? std::string_view() : pieces[0];

    if (name == "w:t" || name == "a:t") {
      keep = !end && !self_closing;
    } else if (name == "w:p" || name == "a:p") {
      if (end) out += in_cell ? ' ' : '\n';
    } else if (name == "w:tc") {
      if (end) {
        out += '\t';
        in_cell = false;
      } else {
        in_cell = true;
      }
    } else if (name == "w:tr") {
      if (end) out += '\n';
    } else if (name == "w:br" || name == "w:cr" || name == "a:br") {
      if (!end) out += '\n';
    } else if (name == "w:tab") {
      if (!end) out += '\t';
    }
  }
  return cut_line_feeds(out);
}

std::optional<std::string> office_text(std::string_view name, std::string_view bytes) {
  if (name.size() < 5) return std::nullopt;
  const std::string lowered = lower_ascii(name);
  const bool document = lowered.ends_with(".docx");
  if (!document && !lowered.ends_with(".pptx")) return std::nullopt;

  Archive archive;
  if (!open_archive(archive, bytes)) return std::nullopt;

  std::vector<Part> parts;
  if (document) {
    zip_int64_t i = zip_name_locate(archive.z, "word/document.xml", ZIP_FL_ENC_RAW);
    if (i < 0) return std::nullopt;
    parts.push_back({0, zip_uint64_t(i)});
  } else {
    zip_int64_t n = zip_get_num_entries(archive.z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* raw = zip_get_name(archive.z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
      if (!raw) continue;
      std::string_view entry = raw;
      if (!entry.starts_with("ppt/slides/slide") || !entry.ends_with(".xml")) continue;
      if (opens(archive, zip_uint64_t(i))) parts.push_back({slide_number(entry), zip_uint64_t(i)});
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.number < b.number; });
  }
  if (parts.empty()) return std::nullopt;

  std::string result;
  size_t budget = kTotalCap;
  for (size_t k = 1; k <= parts.size(); ++k) {
    Entry e;
    if (!open_entry(archive, parts[k - 1].index, e)) return std::nullopt;
    auto xml = read_entry(e, std::min(kPartCap, budget));
    if (!xml || !json::is_utf8(*xml)) return std::nullopt;
    budget -= xml->size();
    if (k >= 2) result += "\n\n\u2014 slide " + std::to_string(k) + " \u2014\n\n";
    else if (parts.size() > 1) result += "\u2014 slide 1 \u2014\n\n";
    result += scan_part(*xml);
  }
  std::string_view trimmed = text::trim(result);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace tarn::office
