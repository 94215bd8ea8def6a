// The one record codec of the program. Each record is declared once, as a
// table of its fields (record_of), and that table drives its writer, its
// strict reader and its array form:
//
//   struct Source { std::string msg, at, via; std::optional<std::string> model; };
//   const codec::Record<Source>& record_of(const Source*);   // in the header
//   const codec::Record<Source>& record_of(const Source*) {  // in the .cpp
//     static const auto r = codec::record<Source>("Source", {
//         codec::field("msg", &Source::msg), ...});
//     return r;
//   }
//   Json j = codec::to_json(src);            // declared key order, omissions
//   Result<Source> s = codec::from_text<Source>(line);
//
// Reading runs over the events of nlohmann's SAX parser (or of a value that
// is already parsed, or of a YAML document, see records/yaml.h), so a key
// given twice in a text is seen and refused. Failure texts are the ones the
// front end and the stored files already know: "missing field `x`",
// "duplicate field `x`", "invalid type: integer `5`, expected a string",
// "invalid value: integer `-1`, expected u64", "invalid length 2, expected
// struct Window with 3 elements", "unknown variant `x`, expected one of `a`,
// `b`".
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/json.h"
#include "app/result.h"

namespace tarn::codec {

// ---- events ------------------------------------------------------------------

// One event of a JSON text (or YAML document) as its parser reports it.
struct Token {
  enum class Kind : uint8_t {
    null, boolean, integer, unsigned_int, floating, string,
    scalar,  // a YAML scalar: untyped text; `plain` says it was written unquoted
    key, begin_object, end_object, begin_array, end_array,
  };
  Kind kind = Kind::null;
  bool flag = false;  // the boolean's value; for a YAML scalar, whether it was plain
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string text;  // string, key, or YAML scalar
};

// The events of exactly one value.
struct Tokens {
  std::vector<Token> items;
  bool yaml = false;  // from YAML: scalars are text, records are mappings only
};

// How deep values may nest before reading gives up.
inline constexpr int max_depth = 256;

// Parses one whole JSON text (white space around it allowed, nothing else).
Result<Tokens> tokenize(std::string_view json_text);
// The events of a value that is already parsed. A float that is not finite
// stands as null, as it would in the value's written text.
Result<Tokens> tokenize(const Json& v);

// A cursor over the events.
class Reader {
 public:
  explicit Reader(const Tokens& t) : t_(t) {}
  bool yaml() const { return t_.yaml; }
  const Token& peek() const { return t_.items[pos_]; }
  const Token& at(size_t i) const { return t_.items[i]; }
  void next() { ++pos_; }
  // Passes over one whole value, however deeply nested.
  void skip();
  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p; }

 private:
  const Tokens& t_;
  size_t pos_ = 0;
};

// ---- failure texts -----------------------------------------------------------

// What a token is, in the reader's words: "integer `5`", "string \"x\"", "map".
std::string unexpected(const Token& t);
Error invalid_type(const Token& t, std::string_view expected);
Error invalid_value(const Token& t, std::string_view expected);
Error invalid_length(size_t n, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_variant(std::string_view given, const std::vector<std::string_view>& tags);

// A plain YAML scalar that means null: empty, "~", "null", "Null", "NULL".
bool is_yaml_null(const Token& t);

// Applied to every text inside a record (hiding secrets, for one).
using TextFn = std::function<void(std::string&)>;

// ---- value codecs ------------------------------------------------------------

// Codec<T>: expected() names the type in failure texts; read() takes one value
// from the reader into out; write() gives its JSON; texts() visits its texts.
template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Status read(Reader& r, std::string& out);
  static Json write(const std::string& v) { return v; }
  static void texts(std::string& v, const TextFn& f) { f(v); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Status read(Reader& r, bool& out);
  static Json write(bool v) { return v; }
  static void texts(bool&, const TextFn&) {}
};

// Whole numbers: any integer in the type's range; a number with a fraction or
// an exponent is refused.
Status read_integer(Reader& r, bool is_signed, int64_t lo, uint64_t hi, std::string_view expected,
                    int64_t& neg, uint64_t& pos, bool& negative);

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string expected() {
    return std::string(std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
  }
  static Status read(Reader& r, I& out) {
    int64_t neg = 0;
    uint64_t pos = 0;
    bool negative = false;
    TARN_CHECK(read_integer(r, std::is_signed_v<I>, int64_t(std::numeric_limits<I>::min()),
                            uint64_t(std::numeric_limits<I>::max()), expected(), neg, pos,
                            negative));
    out = negative ? static_cast<I>(neg) : static_cast<I>(pos);
    return {};
  }
  static Json write(I v) { return v; }
  static void texts(I&, const TextFn&) {}
};

// Floats: any number; an integer is taken as the nearest float. Written in
// the shortest form that reads back, "0.0" for zero, null when not finite.
template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static Status read(Reader& r, double& out);
  static Json write(double v) { return v; }
  static void texts(double&, const TextFn&) {}
};

// Any JSON value, kept as given (a key given twice keeps its last value).
template <>
struct Codec<Json> {
  static std::string expected() { return "any value"; }
  static Status read(Reader& r, Json& out);
  static Json write(const Json& v) { return v; }
  static void texts(Json& v, const TextFn& f);
};

// Optional values: null (or a YAML null form) reads as absent.
template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Status read(Reader& r, std::optional<T>& out) {
    const Token& t = r.peek();
    if (t.kind == Token::Kind::null || is_yaml_null(t)) {
      r.next();
      out.reset();
      return {};
    }
    T v{};
    TARN_CHECK(Codec<T>::read(r, v));
    out = std::move(v);
    return {};
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(); }
  static void texts(std::optional<T>& v, const TextFn& f) {
    if (v) Codec<T>::texts(*v, f);
  }
};

// Lists: a JSON array (in YAML also an empty plain value: the empty list).
template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Status read(Reader& r, std::vector<T>& out) {
    const Token& t = r.peek();
    out.clear();
    if (t.kind == Token::Kind::scalar && t.flag && t.text.empty()) {
      r.next();
      return {};
    }
    if (t.kind != Token::Kind::begin_array) return invalid_type(t, expected());
    r.next();
    while (r.peek().kind != Token::Kind::end_array) {
      T v{};
      TARN_CHECK(Codec<T>::read(r, v));
      out.push_back(std::move(v));
    }
    r.next();
    return {};
  }
  static Json write(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(Codec<T>::write(x));
    return a;
  }
  static void texts(std::vector<T>& v, const TextFn& f) {
    for (auto& x : v) Codec<T>::texts(x, f);
  }
};

// Maps from text: written in ascending byte order of the keys; a key given
// twice keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static Status read(Reader& r, std::map<std::string, T>& out) {
    const Token& t = r.peek();
    out.clear();
    if (t.kind != Token::Kind::begin_object) return invalid_type(t, expected());
    r.next();
    while (r.peek().kind == Token::Kind::key) {
      std::string k = r.peek().text;
      r.next();
      T v{};
      TARN_CHECK(Codec<T>::read(r, v));
      out[std::move(k)] = std::move(v);
    }
    r.next();
    return {};
  }
  static Json write(const std::map<std::string, T>& v) {
    Json o = Json::object();
    for (const auto& [k, x] : v) o[k] = Codec<T>::write(x);
    return o;
  }
  static void texts(std::map<std::string, T>& v, const TextFn& f) {
    for (auto& [k, x] : v) Codec<T>::texts(x, f);
  }
};

// Pairs: an array of exactly two items.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::string expected() { return "a tuple of size 2"; }
  static Status read(Reader& r, std::pair<A, B>& out) {
    const Token& t = r.peek();
    if (t.kind != Token::Kind::begin_array) return invalid_type(t, expected());
    r.next();
    if (r.peek().kind == Token::Kind::end_array) return invalid_length(0, expected());
    TARN_CHECK(Codec<A>::read(r, out.first));
    if (r.peek().kind == Token::Kind::end_array) return invalid_length(1, expected());
    TARN_CHECK(Codec<B>::read(r, out.second));
    if (r.peek().kind != Token::Kind::end_array) {
      size_t n = 2;
      while (r.peek().kind != Token::Kind::end_array) r.skip(), ++n;
      return invalid_length(n, "fewer elements in array");
    }
    r.next();
    return {};
  }
  static Json write(const std::pair<A, B>& v) {
    return Json::array({Codec<A>::write(v.first), Codec<B>::write(v.second)});
  }
  static void texts(std::pair<A, B>& v, const TextFn& f) {
    Codec<A>::texts(v.first, f);
    Codec<B>::texts(v.second, f);
  }
};

// ---- records -----------------------------------------------------------------

// Field options. A field that is neither std::optional nor `defaulted` is
// required: reading fails when it is missing. A std::optional field reads a
// missing key or null as absent and is left out of the written form when
// absent; any other field refuses null. In the array form every item is
// required unless its field is `defaulted`.
enum Flags : unsigned {
  defaulted = 1,   // missing reads as the member's default value (also a
                   // missing trailing item of the array form)
  omit_empty = 2,  // written only when not empty (lists, texts)
  write_null = 4,  // std::optional written as null when absent (else left out)
  sort_keys = 8,   // free-form JSON written with object keys in byte order
};

template <class T>
struct FieldDef {
  std::string name;
  bool required = true;         // a missing key fails the reading
  bool item_required = true;    // in the array form, a missing item fails it
  std::function<Status(Reader&, T&)> read;
  std::function<void(Json&, const T&)> write;  // adds the member, or leaves it out
  std::function<void(T&, const TextFn&)> texts;
};

template <class T>
struct Record {
  std::string name;          // "Source"; for a variant "ChatEvent::Tool"
  bool variant = false;      // a variant of a tagged union
  bool array_form = true;    // also read from an array of the fields in order
  std::vector<FieldDef<T>> fields;

  std::string expected() const { return (variant ? "struct variant " : "struct ") + name; }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A field held by member m of T.
template <class T, class M>
FieldDef<T> field(std::string name, M T::*m, unsigned flags = 0) {
  FieldDef<T> f;
  f.name = name;
  f.required = !is_optional<M>::value && !(flags & defaulted);
  f.item_required = !(flags & defaulted);
  f.read = [m](Reader& r, T& v) { return Codec<M>::read(r, v.*m); };
  f.write = [m, name, flags](Json& obj, const T& v) {
    const M& x = v.*m;
    if constexpr (is_optional<M>::value) {
      if (!x) {
        if (flags & write_null) obj[name] = nullptr;
        return;
      }
    }
    if constexpr (requires { x.empty(); }) {
      if ((flags & omit_empty) && x.empty()) return;
    }
    obj[name] = (flags & sort_keys) ? json::sorted(Codec<M>::write(x)) : Codec<M>::write(x);
  };
  f.texts = [m](T& v, const TextFn& fn) { Codec<M>::texts(v.*m, fn); };
  return f;
}

template <class T>
Record<T> record(std::string name, std::vector<FieldDef<T>> fields, bool array_form = true) {
  Record<T> r;
  r.name = std::move(name);
  r.array_form = array_form;
  r.fields = std::move(fields);
  return r;
}

// The fields of record `from`, held by member m of T, as fields of T at its
// own top level (a record embedded flat).
template <class T, class U>
void embed(std::vector<FieldDef<T>>& into, U T::*m, const Record<U>& from) {
  for (const auto& uf : from.fields) {
    FieldDef<T> f;
    f.name = uf.name;
    f.required = uf.required;
    f.item_required = uf.item_required;
    f.read = [m, rd = uf.read](Reader& r, T& v) { return rd(r, v.*m); };
    f.write = [m, wr = uf.write](Json& obj, const T& v) { wr(obj, v.*m); };
    f.texts = [m, tx = uf.texts](T& v, const TextFn& fn) { tx(v.*m, fn); };
    into.push_back(std::move(f));
  }
}

// A record type: one that has a table found by record_of(const T*).
template <class T>
concept HasRecord = requires(const T* p) { record_of(p); };

template <class T>
Status read_record(Reader& r, const Record<T>& rec, T& out) {
  using K = Token::Kind;
  const Token& t = r.peek();
  if (t.kind == K::begin_object) {
    r.next();
    std::vector<bool> seen(rec.fields.size());
    while (r.peek().kind == K::key) {
      const std::string& k = r.peek().text;
      size_t i = 0;
      while (i < rec.fields.size() && rec.fields[i].name != k) ++i;
      r.next();
      if (i == rec.fields.size()) {
        r.skip();
        continue;
      }
      if (seen[i]) return duplicate_field(rec.fields[i].name);
      seen[i] = true;
      TARN_CHECK(rec.fields[i].read(r, out));
    }
    r.next();
    for (size_t i = 0; i < rec.fields.size(); ++i)
      if (!seen[i] && rec.fields[i].required) return missing_field(rec.fields[i].name);
    return {};
  }
  if (t.kind == K::begin_array && rec.array_form && !r.yaml()) {
    r.next();
    size_t n = 0;
    for (const auto& f : rec.fields) {
      if (r.peek().kind == K::end_array) {
        if (f.item_required)
          return invalid_length(n, rec.expected() + " with " + std::to_string(rec.fields.size()) +
                                       " elements");
        continue;
      }
      TARN_CHECK(f.read(r, out));
      ++n;
    }
    if (r.peek().kind != K::end_array) {
      while (r.peek().kind != K::end_array) r.skip(), ++n;
      return invalid_length(n, "fewer elements in array");
    }
    r.next();
    return {};
  }
  return invalid_type(t, rec.expected());
}

template <class T>
Json write_record(const Record<T>& rec, const T& v, Json obj = Json::object()) {
  for (const auto& f : rec.fields) f.write(obj, v);
  return obj;
}

template <HasRecord T>
struct Codec<T> {
  static const Record<T>& rec() { return record_of(static_cast<const T*>(nullptr)); }
  static std::string expected() { return rec().expected(); }
  static Status read(Reader& r, T& out) { return read_record(r, rec(), out); }
  static Json write(const T& v) { return write_record(rec(), v); }
  static void texts(T& v, const TextFn& f) {
    for (const auto& fd : rec().fields) fd.texts(v, f);
  }
};

// ---- tagged unions -----------------------------------------------------------

// A union U holds `std::variant<A...> v`; each alternative is a record (whose
// Record has variant set); union_of(const U*) names the union, its tag key and
// the tag of each alternative, in declaration order.
struct Union {
  std::string name;  // "Auth"
  std::string tag_key;  // "kind"
  std::vector<std::string_view> tags;
};

template <class U>
concept HasUnion = requires(const U* p, U u) {
  { union_of(p) } -> std::convertible_to<const Union&>;
  u.v.index();
};

template <HasUnion U>
struct Codec<U> {
  using V = decltype(U::v);
  static const Union& def() { return union_of(static_cast<const U*>(nullptr)); }
  static std::string expected() { return "internally tagged enum " + def().name; }

  static Status read(Reader& r, U& out) {
    using K = Token::Kind;
    const Union& d = def();
    const Token& t = r.peek();
    if (t.kind != K::begin_object) return invalid_type(t, expected());
    // The tag may stand anywhere among the keys.
    size_t start = r.pos();
    std::optional<size_t> tag;
    r.next();
    while (r.peek().kind == K::key) {
      bool is_tag = r.peek().text == d.tag_key;
      r.next();
      if (is_tag) {
        if (tag) return duplicate_field(d.tag_key);
        tag = r.pos();
      }
      r.skip();
    }
    if (!tag) return missing_field(d.tag_key);
    const Token& tv = r.at(*tag);
    if (tv.kind != K::string && tv.kind != K::scalar) return invalid_type(tv, "variant identifier");
    size_t index = 0;
    while (index < d.tags.size() && d.tags[index] != tv.text) ++index;
    if (index == d.tags.size()) return unknown_variant(tv.text, d.tags);
    r.seek(start);
    return read_alt(r, out, index, std::make_index_sequence<std::variant_size_v<V>>{});
  }

  static Json write(const U& u) {
    return std::visit(
        [&](const auto& alt) {
          Json obj = Json::object();
          obj[def().tag_key] = std::string(def().tags[u.v.index()]);
          return write_record(record_of(&alt), alt, std::move(obj));
        },
        u.v);
  }

  static void texts(U& u, const TextFn& f) {
    std::visit([&](auto& alt) { Codec<std::decay_t<decltype(alt)>>::texts(alt, f); }, u.v);
  }

 private:
  template <size_t... I>
  static Status read_alt(Reader& r, U& out, size_t index, std::index_sequence<I...>) {
    Status st;
    ((I == index ? (void)(st = read_one<I>(r, out)) : (void)0), ...);
    return st;
  }
  template <size_t I>
  static Status read_one(Reader& r, U& out) {
    std::variant_alternative_t<I, V> alt{};
    TARN_CHECK(Codec<decltype(alt)>::read(r, alt));
    out.v = std::move(alt);
    return {};
  }
};

// ---- entry points ------------------------------------------------------------

template <class T>
Json to_json(const T& v) {
  return Codec<T>::write(v);
}

// The compact text: no spaces, no line breaks.
template <class T>
std::string to_text(const T& v) {
  return json::compact(Codec<T>::write(v));
}

// Appends the compact text, so it can stand alone or inside a larger text.
template <class T>
void append(std::string& out, const T& v) {
  out += to_text(v);
}

// Reads exactly one value from the events; nothing may follow it.
template <class T>
Result<T> read(const Tokens& tokens) {
  Reader r(tokens);
  T out{};
  TARN_CHECK(Codec<T>::read(r, out));
  return out;
}

template <class T>
Result<T> from_text(std::string_view text) {
  TARN_TRY(Tokens t, tokenize(text));
  return read<T>(t);
}

template <class T>
Result<T> from_json(const Json& v) {
  TARN_TRY(Tokens t, tokenize(v));
  return read<T>(t);
}

// Applies f to every text held in v, at any depth.
template <class T>
void for_each_text(T& v, const TextFn& f) {
  Codec<T>::texts(v, f);
}

}  // namespace tarn::codec
