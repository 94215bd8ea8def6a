/*
 * Holds the field tables through which the codec reads and writes these types as JSON, with a few
 * writers and text helpers beside them. The codec calls record_of or union_of with a null pointer
 * whose type alone picks the overload. Each table is a local static, built on the first call and
 * shared by reference afterwards. Field order is both the key order of the written text and, for
 * types that allow it, the item order of the array form, so renaming or moving a field changes
 * what is read and written. The helpers at the end use no table.
 */
#include "records/forms.h"

namespace tarn::forms {

using codec::field;
using codec::record;

const codec::Record<Run>& record_of(const Run*) {
  static const auto r = record<Run>(
      "Run", {field("pid", &Run::pid), field("ver", &Run::ver), field("start", &Run::start),
              field("alive", &Run::alive), field("shown", &Run::shown), field("ever", &Run::ever)});
  return r;
}

const codec::Record<ExitNote>& record_of(const ExitNote*) {
  static const auto r =
      record<ExitNote>("ExitNote", {field("pid", &ExitNote::pid), field("code", &ExitNote::code)});
  return r;
}

// The two commit fields keep their keys, as null, when they hold no value, so a reader of the text
// finds them either way. Only `revived` may be missing from an array, which works because it
// stands last.
const codec::Record<Death>& record_of(const Death*) {
  static const auto r = record<Death>(
      "Death", {field("pid", &Death::pid), field("code", &Death::code), field("at", &Death::at),
                field("suspects", &Death::suspects),
                field("commit_free_mb", &Death::commit_free_mb, codec::write_null),
                field("commit_limit_mb", &Death::commit_limit_mb, codec::write_null),
                field("revived", &Death::revived, codec::defaulted)});
  return r;
}

const codec::Record<Spent>& record_of(const Spent*) {
  static const auto r = record<Spent>(
      "Spent", {field("at", &Spent::at), field("room", &Spent::room), field("model", &Spent::model),
                field("tokens", &Spent::tokens), field("cached", &Spent::cached),
                field("cost", &Spent::cost), field("ms", &Spent::ms)});
  return r;
}

// The two flags on `from` belong together: an empty value is left out when written, so reading has
// to accept the missing key.
const codec::Record<Thought>& record_of(const Thought*) {
  static const auto r = record<Thought>(
      "Thought", {field("at", &Thought::at), field("text", &Thought::text),
                  field("from", &Thought::from, codec::defaulted | codec::omit_empty)});
  return r;
}

const codec::Record<Item>& record_of(const Item*) {
  static const auto r = record<Item>(
      "Item", {field("slot", &Item::slot), field("kind", &Item::kind), field("label", &Item::label),
               field("at", &Item::at), field("from", &Item::from), field("meta", &Item::meta)});
  return r;
}

// No field is defaulted, so the array form needs all 14 items, even for optional members, where
// null holds the place. An array that ends after 13 good items fails with "invalid length 13,
// expected struct CalItem with 14 elements".
const codec::Record<CalItem>& record_of(const CalItem*) {
  static const auto r = record<CalItem>(
      "CalItem",
      {field("at", &CalItem::at), field("allday", &CalItem::allday),
       field("title", &CalItem::title), field("cal", &CalItem::cal), field("end", &CalItem::end),
       field("done", &CalItem::done), field("id", &CalItem::id), field("src", &CalItem::src),
       field("key", &CalItem::key), field("category", &CalItem::category),
       field("color", &CalItem::color), field("link", &CalItem::link),
       field("note", &CalItem::note), field("atts", &CalItem::atts)});
  return r;
}

// This and the next three writers add to the end of `out` and keep what it holds. They put no
// separator between records, so a caller building a list adds its own brackets and commas.
void spent_to_json(std::string& out, const Spent& s) { codec::append(out, s); }
void thought_to_json(std::string& out, const Thought& t) { codec::append(out, t); }
void trash_item_to_json(std::string& out, const Item& i) { codec::append(out, i); }
void cal_item_to_json(std::string& out, const CalItem& c) { codec::append(out, c); }

// Despite the name the items are signed, and negative ones are written with their sign: {1, -2}
// gives `[1,-2]`, and an empty list gives `[]`.
std::string json_u64_array(const std::vector<int64_t>& v) { return codec::to_text(v); }

const codec::Record<Quote>& record_of(const Quote*) {
  static const auto r =
      record<Quote>("Quote", {field("at", &Quote::at), field("src", &Quote::src)});
  return r;
}

const codec::Record<Fx>& record_of(const Fx*) {
  static const auto r = record<Fx>(
      "Fx", {field("rates", &Fx::rates), field("at", &Fx::at), field("src", &Fx::src),
             field("stale", &Fx::stale), field("quotes", &Fx::quotes)});
  return r;
}

std::string fx_to_json(const Fx& fx) { return codec::to_text(fx); }

const codec::Record<Fmt>& record_of(const Fmt*) {
  static const auto r = record<Fmt>(
      "Fmt", {field("since", &Fmt::since, codec::write_null),
              field("tried", &Fmt::tried, codec::write_null),
              field("got", &Fmt::got, codec::defaulted)});
  return r;
}

// `defaulted` covers a missing key only: the reader then leaves the member as a fresh Formats has
// it. A null that is given still goes to the member's own codec, which may refuse it.
const codec::Record<Formats>& record_of(const Formats*) {
  static const auto r = record<Formats>(
      "Formats", {field("gif", &Formats::gif, codec::defaulted),
                  field("svg", &Formats::svg, codec::defaulted),
                  field("codex", &Formats::codex, codec::defaulted),
                  field("probed", &Formats::probed, codec::write_null)});
  return r;
}

std::string formats_to_pretty(const Formats& f) { return json::pretty(codec::to_json(f)); }

// Serves the alternatives of Auth only, since the prefix is fixed; failure texts then say "struct
// variant Auth::Header". The false turns off the array form, because a tagged value needs an
// object to carry its tag.
template <class T>
static codec::Record<T> variant(std::string name, std::vector<codec::FieldDef<T>> fields) {
  auto r = record<T>("Auth::" + std::move(name), std::move(fields), false);
  r.variant = true;
  return r;
}

const codec::Record<Auth::Header>& record_of(const Auth::Header*) {
  static const auto r = variant<Auth::Header>(
      "Header", {field("name", &Auth::Header::name),
                 field("prefix", &Auth::Header::prefix, codec::defaulted)});
  return r;
}

const codec::Record<Auth::Query>& record_of(const Auth::Query*) {
  static const auto r = variant<Auth::Query>("Query", {field("name", &Auth::Query::name)});
  return r;
}

// With no fields the written form is just `{"kind":"none"}`. When read, every key is unknown to
// this table and passed over, the tag among them.
const codec::Record<Auth::None>& record_of(const Auth::None*) {
  static const auto r = variant<Auth::None>("None", {});
  return r;
}

// The tags must stand in the order of the variant's alternatives, as the writer looks up a tag by
// the variant's index and the reader turns a tag's position into the alternative: "query" is
// position 1, so alternative 1. No alternative may have a field called `kind`, since its value
// would overwrite the tag in the same object.
const codec::Union& union_of(const Auth*) {
  static const codec::Union u{"Auth", "kind", {"header", "query", "none"}};
  return u;
}

// `secret` may be missing when read, but without omit_empty an empty one is still written.
const codec::Record<Service>& record_of(const Service*) {
  static const auto r = record<Service>(
      "Service", {field("key", &Service::key), field("base", &Service::base),
                  field("auth", &Service::auth),
                  field("secret", &Service::secret, codec::defaulted)});
  return r;
}

const codec::Record<Look>& record_of(const Look*) {
  static const auto r = record<Look>(
      "Look", {field("mode", &Look::mode), field("name", &Look::name), field("color", &Look::color)});
  return r;
}

const codec::Record<Over>& record_of(const Over*) {
  static const auto r = record<Over>(
      "Over", {field("label", &Over::label), field("lx", &Over::lx), field("ly", &Over::ly)});
  return r;
}

// Sets the key in either case, with null for no value, and replaces an earlier `over`. `obj` has
// to be an object or null, as nlohmann's operator[] throws for a text key on other kinds.
void write_over(Json& obj, const std::optional<Over>& over) {
  obj["over"] = over ? codec::to_json(*over) : Json();
}

const codec::Record<Attachment>& record_of(const Attachment*) {
  static const auto r = record<Attachment>(
      "Attachment", {field("id", &Attachment::id), field("filename", &Attachment::filename),
                     field("mime", &Attachment::mime), field("size", &Attachment::size)});
  return r;
}

const codec::Record<Letter>& record_of(const Letter*) {
  static const auto r = record<Letter>(
      "Letter",
      {field("uid", &Letter::uid), field("gid", &Letter::gid), field("from", &Letter::from),
       field("subject", &Letter::subject), field("date", &Letter::date),
       field("seen", &Letter::seen), field("snippet", &Letter::snippet),
       field("category", &Letter::category), field("html", &Letter::html),
       field("important", &Letter::important), field("atts", &Letter::atts)});
  return r;
}

const codec::Record<CloudModel>& record_of(const CloudModel*) {
  static const auto r = record<CloudModel>(
      "CloudModel", {field("id", &CloudModel::id), field("name", &CloudModel::name),
                     field("at", &CloudModel::at)});
  return r;
}

void write_vram_gb(Json& obj, uint32_t gb) { obj["vram_gb"] = gb; }

// Returns a copy and leaves `v` unchanged. A value that is no object, a missing key and a member
// that is not a string all give the empty string, so callers can't tell these from a text that is
// empty.
std::string json_take_string(const Json& v, std::string_view key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The code points with Unicode's White_Space property. Zero-width space (U+200B) and the byte
// order mark (U+FEFF) do not have it, so a text holding one is not blank.
static bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Decodes UTF-8 one code point at a time and stops at the first that is not white space. An empty
// text is blank; a byte that can't start a sequence makes the text not blank.
bool is_blank(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Where char is signed, a byte such as 0xC2 would be negative and pass the `< 0x80` test as
    // ASCII without this cast.
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else return false;
    // A sequence cut off by the end of the text counts as not blank, and the loop below can't read
    // past the end.
    if (i + len > s.size()) return false;
    // Each further byte adds six bits. For E3 80 80, cp starts as 0x3, becomes 0xC0, then 0x3000,
    // the ideographic space.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

// Gives the zero-based position of an exact, case-sensitive match, or nullopt for a name not in
// the list.
static std::optional<size_t> place(std::string_view name,
                                   std::initializer_list<std::string_view> members) {
  size_t i = 0;
  for (auto m : members) {
    if (m == name) return i;
    ++i;
  }
  return std::nullopt;
}

// Callers of these three get bare positions, so the order of each list is part of its meaning:
// "has" is 1 here and for URLs, "gb" is 2 for disks. Moving a name would silently change which
// member a number stands for.
std::optional<size_t> until_file_member(std::string_view n) { return place(n, {"path", "has"}); }
std::optional<size_t> until_url_member(std::string_view n) { return place(n, {"url", "has"}); }
std::optional<size_t> until_disk_member(std::string_view n) {
  return place(n, {"drive", "below", "gb"});
}

}  // namespace tarn::forms
