/*
 * Turns JSON into a flat list of tokens and reads typed values from it, with failure texts that
 * name what was found and what was expected. The two tokenize functions, one for text and one for
 * a parsed value, agree on their output: integers from zero up are unsigned_int, negative ones
 * integer, and nesting past max_depth is refused. A Codec's read peeks at the current token,
 * stores the value and steps past it; a refused token is not consumed. Scalar tokens, which
 * neither tokenize makes, carry YAML text whose meaning is settled by the type being read.
 */
#include "records/codec.h"

#include <cmath>
#include <cstdlib>

namespace tarn::codec {

using K = Token::Kind;

namespace {

// Collects nlohmann's SAX events; refuses values nested past max_depth so
// that no reader recurses without bound.
class Collector : public nlohmann::json_sax<Json> {
 public:
  explicit Collector(Tokens& out) : out_(out) {}
  std::string error;

  bool null() override { return add(K::null); }
  bool boolean(bool v) override {
    out_.items.push_back(Token{K::boolean, v, 0, 0, 0, {}});
    return true;
  }
  // JSON's -0 arrives here as 0 and is passed on as unsigned, so a K::integer token is negative.
  bool number_integer(number_integer_t v) override {
    // The lexer hands negative integers here and non-negative ones below.
    if (v >= 0) return number_unsigned(static_cast<uint64_t>(v));
    out_.items.push_back(Token{K::integer, false, v, 0, 0, {}});
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    out_.items.push_back(Token{K::unsigned_int, false, 0, v, 0, {}});
    return true;
  }
  bool number_float(number_float_t v, const string_t&) override {
    out_.items.push_back(Token{K::floating, false, 0, 0, v, {}});
    return true;
  }
  // The SAX interface passes the string by non-const reference and lets the handler move from it,
  // which saves a copy here and in key().
  bool string(string_t& v) override {
    out_.items.push_back(Token{K::string, false, 0, 0, 0, std::move(v)});
    return true;
  }
  // JSON text has no binary values; the interface requires the method, and null keeps the token
  // list well formed.
  bool binary(binary_t&) override { return add(K::null); }
  bool start_object(std::size_t) override { return open(K::begin_object); }
  bool key(string_t& v) override {
    out_.items.push_back(Token{K::key, false, 0, 0, 0, std::move(v)});
    return true;
  }
  bool end_object() override { return close(K::end_object); }
  bool start_array(std::size_t) override { return open(K::begin_array); }
  bool end_array() override { return close(K::end_array); }
  // Keeps the first message. Returning false ends the parse, and tokenize then reports that
  // message.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  bool add(K k) {
    out_.items.push_back(Token{k, false, 0, 0, 0, {}});
    return true;
  }
  // A container exactly max_depth deep passes and the next level is refused; false stops the parse
  // at once.
  bool open(K k) {
    if (++depth_ > max_depth) {
      error = "the JSON is nested too deeply";
      return false;
    }
    return add(k);
  }
  // Counts down so that siblings do not add up: [[],[]] reaches depth 2, not 3.
  bool close(K k) {
    --depth_;
    return add(k);
  }
  Tokens& out_;
  int depth_ = 0;
};

// The library's own number format keeps the fraction, so 2.0 appears in a message as 2.0 and
// cannot be mistaken for an integer.
std::string float_text(double f) { return Json(f).dump(); }

}  // namespace

Result<Tokens> tokenize(std::string_view text) {
  Tokens out;
  Collector c(out);
  // The last two arguments make the parse strict: text after the value is an error, and comments
  // are not skipped.
  bool ok = Json::sax_parse(text.begin(), text.end(), &c, nlohmann::detail::input_format_t::json,
                            true, false);
  if (!ok) return fail(c.error.empty() ? "the text is not JSON" : c.error);
  return out;
}

Result<Tokens> tokenize(const Json& v) {
  Tokens out;
  // An explicit stack, so a deeply nested value cannot exhaust the C++ stack.
  struct Frame {
    const Json* value;
    Json::const_iterator it;
  };
  std::vector<Frame> stack;
  // Appends the token of one value. For a container it appends the opening token and pushes a
  // frame, leaving the children to the loop below.
  auto push_value = [&](const Json& x) -> Status {
    switch (x.type()) {
      case Json::value_t::null: out.items.push_back(Token{K::null}); break;
      case Json::value_t::boolean: out.items.push_back(Token{K::boolean, x.get<bool>()}); break;
      case Json::value_t::number_integer: {
        int64_t i = x.get<int64_t>();
        if (i >= 0) out.items.push_back(Token{K::unsigned_int, false, 0, uint64_t(i)});
        else out.items.push_back(Token{K::integer, false, i});
        break;
      }
      case Json::value_t::number_unsigned:
        out.items.push_back(Token{K::unsigned_int, false, 0, x.get<uint64_t>()});
        break;
      case Json::value_t::number_float: {
        double f = x.get<double>();
        // JSON has no form for infinity or NaN, so they become null, just as they would if the
        // value were written out.
        if (std::isfinite(f)) out.items.push_back(Token{K::floating, false, 0, 0, f});
        else out.items.push_back(Token{K::null});
        break;
      }
      case Json::value_t::string:
        out.items.push_back(Token{K::string, false, 0, 0, 0, x.get<std::string>()});
        break;
      case Json::value_t::object:
      case Json::value_t::array:
        // The stack holds the containers now open, so this allows the same depth as
        // Collector::open.
        if (stack.size() >= size_t(max_depth)) return fail("the JSON is nested too deeply");
        out.items.push_back(Token{x.is_object() ? K::begin_object : K::begin_array});
        stack.push_back(Frame{&x, x.begin()});
        break;
      default: out.items.push_back(Token{K::null}); break;
    }
    return {};
  };
  TARN_CHECK(push_value(v));
  // Handles one child or one closing per turn, depth first. {"a":[1]} gives begin_object, key a,
  // begin_array, 1, end_array, end_object.
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.value->end()) {
      out.items.push_back(Token{f.value->is_object() ? K::end_object : K::end_array});
      stack.pop_back();
      continue;
    }
    // Steps on before the child is pushed: push_value may grow the stack and move its frames, so f
    // must not be used after that call.
    auto it = f.it++;
    if (f.value->is_object()) out.items.push_back(Token{K::key, false, 0, 0, 0, it.key()});
    TARN_CHECK(push_value(*it));
  }
  return out;
}

// Passes over one whole value, and must be called at its first token. A scalar leaves the depth at
// 0 and ends after one step; [1,[2]] goes through depths 1, 1, 2, 2, 1, 0 and ends after six.
void Reader::skip() {
  int depth = 0;
  do {
    K k = peek().kind;
    if (k == K::begin_object || k == K::begin_array) ++depth;
    else if (k == K::end_object || k == K::end_array) --depth;
    next();
  } while (depth > 0);
}

std::string unexpected(const Token& t) {
  switch (t.kind) {
    case K::null: return "null";
    case K::boolean: return std::string("boolean `") + (t.flag ? "true" : "false") + "`";
    case K::integer: return "integer `" + std::to_string(t.i) + "`";
    case K::unsigned_int: return "integer `" + std::to_string(t.u) + "`";
    case K::floating: return "floating point `" + float_text(t.f) + "`";
    case K::string:
    // Written as a JSON string, so quotes and control characters inside the text are escaped in
    // the message. A YAML scalar is shown the same way, even if it looks like a number.
    case K::scalar: return "string " + json::compact(Json(t.text));
    case K::begin_object: return "map";
    case K::begin_array: return "sequence";
    default: return "value";
  }
}

Error invalid_type(const Token& t, std::string_view expected) {
  return fail("invalid type: " + unexpected(t) + ", expected " + std::string(expected));
}

// For a token of a fitting kind whose value is out of range, such as -1 for a u64; a token of the
// wrong kind gets invalid_type.
Error invalid_value(const Token& t, std::string_view expected) {
  return fail("invalid value: " + unexpected(t) + ", expected " + std::string(expected));
}

Error invalid_length(size_t n, std::string_view expected) {
  return fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) {
  return fail("missing field `" + std::string(name) + "`");
}

Error duplicate_field(std::string_view name) {
  return fail("duplicate field `" + std::string(name) + "`");
}

Error unknown_variant(std::string_view given, const std::vector<std::string_view>& tags) {
  std::string s = "unknown variant `" + std::string(given) + "`, expected one of ";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) s += ", ";
    s += "`" + std::string(tags[i]) + "`";
  }
  return fail(s);
}

bool is_yaml_null(const Token& t) {
  // The flag marks a plain scalar, so a quoted "null" remains text. A K::null token also gives
  // false: this covers the YAML spellings alone.
  if (t.kind != K::scalar || !t.flag) return false;
  const std::string& s = t.text;
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

Status Codec<std::string>::read(Reader& r, std::string& out) {
  const Token& t = r.peek();
  // The flag is not checked, so a plain YAML 12 reads as the string "12" when a string is wanted.
  if (t.kind != K::string && t.kind != K::scalar) return invalid_type(t, expected());
  out = t.text;
  r.next();
  return {};
}

// Of the YAML words, just these three spellings of each value count; yes, on or a quoted "true"
// are refused as a wrong type.
Status Codec<bool>::read(Reader& r, bool& out) {
  const Token& t = r.peek();
  if (t.kind == K::boolean) {
    out = t.flag;
  } else if (t.kind == K::scalar && t.flag &&
             (t.text == "true" || t.text == "True" || t.text == "TRUE")) {
    out = true;
  } else if (t.kind == K::scalar && t.flag &&
             (t.text == "false" || t.text == "False" || t.text == "FALSE")) {
    out = false;
  } else {
    return invalid_type(t, expected());
  }
  r.next();
  return {};
}

namespace {

// A plain YAML scalar of decimal digits with an optional sign, as a token.
std::optional<Token> yaml_integer(const Token& t) {
  if (t.kind != K::scalar || !t.flag) return std::nullopt;
  std::string_view s = t.text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) neg = s[0] == '-', s.remove_prefix(1);
  // A lone sign leaves nothing and is refused. 20 digits is the length of the largest uint64_t, so
  // longer runs are no integer here, even with leading zeros.
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, as the product could wrap. With v = 1844674407370955161 a final 5
    // still fits and gives the maximum; a final 6 does not.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!neg || v == 0) return Token{K::unsigned_int, false, 0, v};
  if (v > uint64_t(INT64_MAX) + 1) return std::nullopt;
  // The magnitude of INT64_MIN is one more than INT64_MAX and has no positive int64_t, so it is
  // returned directly instead of being negated.
  return Token{K::integer, false, v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v)};
}

}  // namespace

// Reads one integer for types of different widths. The result lands in neg or in pos, and negative
// says which, because no single 64-bit type holds both ranges.
Status read_integer(Reader& r, bool is_signed, int64_t lo, uint64_t hi, std::string_view expected,
                    int64_t& neg, uint64_t& pos, bool& negative) {
  Token t = r.peek();
  // Replacing the token also improves the failure text: a plain YAML -1 is reported as an integer,
  // not as a string.
  if (auto y = yaml_integer(t)) t = *y;
  if (t.kind == K::integer) {
    // An unsigned target refuses a negative number whatever lo is.
    if (!is_signed || t.i < lo) return invalid_value(t, expected);
    neg = t.i;
    negative = true;
  } else if (t.kind == K::unsigned_int) {
    if (t.u > hi) return invalid_value(t, expected);
    pos = t.u;
    negative = false;
  } else {
    return invalid_type(t, expected);
  }
  r.next();
  return {};
}

// Accepts integers as well, rounding those a double cannot hold exactly. A plain YAML number that
// yaml_integer rejects, with a fraction or too many digits, goes to strtod. out counts only on
// success, since strtod's result is stored before the text is checked to its end.
Status Codec<double>::read(Reader& r, double& out) {
  Token t = r.peek();
  if (auto y = yaml_integer(t)) t = *y;
  if (t.kind == K::integer) out = double(t.i);
  else if (t.kind == K::unsigned_int) out = double(t.u);
  else if (t.kind == K::floating) out = t.f;
  else if (t.kind == K::scalar && t.flag && !t.text.empty()) {
    char* end = nullptr;
    out = std::strtod(t.text.c_str(), &end);
    if (end != t.text.c_str() + t.text.size()) return invalid_type(t, expected());
  } else {
    return invalid_type(t, expected());
  }
  r.next();
  return {};
}

// Rebuilds a value recursively; the depth limit in tokenize is what bounds the recursion for its
// tokens. YAML scalars stay text, so a plain 12 becomes "12".
Status Codec<Json>::read(Reader& r, Json& out) {
  const Token& t = r.peek();
  switch (t.kind) {
    case K::null: out = nullptr; break;
    case K::boolean: out = t.flag; break;
    case K::integer: out = t.i; break;
    case K::unsigned_int: out = t.u; break;
    case K::floating: out = t.f; break;
    case K::string:
    case K::scalar: out = t.text; break;
    case K::begin_object: {
      out = Json::object();
      r.next();
      while (r.peek().kind == K::key) {
        // Copied before the reader steps on to the value.
        std::string k = r.peek().text;
        r.next();
        Json v;
        TARN_CHECK(read(r, v));
        // Assignment by key means that the last of several equal keys wins.
        out[k] = std::move(v);
      }
      break;
    }
    case K::begin_array: {
      out = Json::array();
      r.next();
      while (r.peek().kind != K::end_array) {
        Json v;
        TARN_CHECK(read(r, v));
        out.push_back(std::move(v));
      }
      break;
    }
    default: return invalid_type(t, expected());
  }
  // Steps past the scalar or, after a container, past its closing token, on which the loops above
  // stop.
  r.next();
  return {};
}

// Hands f a reference to each string inside v, so it can change the text in place. Iterating an
// object yields its values, which is why keys are left alone.
void Codec<Json>::texts(Json& v, const TextFn& f) {
  if (v.is_string()) {
    f(v.get_ref<std::string&>());
  } else if (v.is_array() || v.is_object()) {
    for (auto& x : v) texts(x, f);
  }
}

}  // namespace tarn::codec
