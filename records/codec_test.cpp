/*
 * Checks the record codec end to end with one sample record: JSON text or a parsed value goes in,
 * and the rewritten text or the failure text comes out. The sample's field table drives the
 * reader, the writer and the text visitor alike, so one table exercises its flags in all three.
 * Further tests cover the nesting limit for both kinds of input, floats that are not finite, and
 * changing texts in place.
 */
#include "records/codec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::codec {
namespace {

// A small record with every field kind the codec offers.
struct Sample {
  std::string name;
  int32_t small = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::optional<int64_t> when;
  Json extra;
  bool operator==(const Sample&) const = default;
};

// Argument-dependent lookup finds this overload from the codec templates, through the type of the
// pointer. The table's order is the key order of the expected outputs and the item order of the
// array cases, so moving a field changes both.
const Record<Sample>& record_of(const Sample*) {
  static const auto r = record<Sample>(
      "Sample", {field("name", &Sample::name), field("small", &Sample::small),
                 field("note", &Sample::note), field("tags", &Sample::tags, defaulted | omit_empty),
                 field("when", &Sample::when, write_null),
                 field("extra", &Sample::extra, defaulted | sort_keys)});
  return r;
}

// Folds both outcomes into one string, so a case needs a single wanted value: the record written
// again on success, else the error.
std::string reading(std::string_view text) {
  auto r = from_text<Sample>(text);
  return r.ok() ? to_text(*r) : r.error();
}

// 2147483648 is one past the i32 maximum, while 18446744073709551616 is 2^64, too big even for
// u64, so it arrives as a float and fails by type, not by range. `["n",1]` fails at the third item
// because an optional field still needs its place in an array. In the raw literal `\xff` stays a
// backslash escape, which JSON does not know.
TEST(Codec, Reading) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"small":-3,"name":"n"})", R"({"name":"n","small":-3,"when":null,"extra":null})"},
      {R"( {"name":"n","small":1,"note":null,"tags":["a"],"when":5,"extra":{"b":1,"a":[{"d":1,"c":2}]}} )",
       R"({"name":"n","small":1,"tags":["a"],"when":5,"extra":{"a":[{"c":2,"d":1}],"b":1}})"},
      {R"({"name":"n","small":1,"name":"m"})", "duplicate field `name`"},
      {R"({"name":"n","small":1,"unknown":{"deep":[[{"x":1}]]},"unknown":2})",
       R"({"name":"n","small":1,"when":null,"extra":null})"},
      {R"({"name":"n","small":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"name":"n","small":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"name":"n","small":1e2})", "invalid type: floating point `100.0`, expected i32"},
      {R"({"name":"n","small":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i32"},
      {R"({"name":"n","small":1,"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","small":1,"note":[]})", "invalid type: sequence, expected a string"},
      {R"({"small":1})", "missing field `name`"},
      // In the array form only `defaulted` items may be left off the end.
      {R"(["n",1,null,[],7])", R"({"name":"n","small":1,"when":7,"extra":null})"},
      {R"(["n",1])", "invalid length 2, expected struct Sample with 6 elements"},
      {R"(["n",1,null,[],7,{},8])", "invalid length 7, expected fewer elements in array"},
      {R"(["n"])", "invalid length 1, expected struct Sample with 6 elements"},
      {"5", "invalid type: integer `5`, expected struct Sample"},
      {R"({"name":"n","small":1} x)", "?"},
      {R"({"name":"n","small":1)", "?"},
      {R"({"name":"\xff","small":1})", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string got = reading(c.in);
    if (c.want == "?") {
      // Not JSON: the parser's own message.
      EXPECT_NE(got.find("parse error"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(Codec, DepthIsBounded) {
  // The brackets are never closed, so this wording, rather than a parse error, shows that the
  // limit acts before the end of the text is reached.
  std::string deep(100000, '[');
  EXPECT_EQ(from_text<Json>(deep).error(), "the JSON is nested too deeply");
  Json v = Json::array();
  // 266 wraps around the first empty array make 267 levels, over the limit of 256; the text below
  // with exactly 256 levels must pass.
  for (int i = 0; i < max_depth + 10; ++i) v = Json::array({v});
  EXPECT_EQ(from_json<Json>(v).error(), "the JSON is nested too deeply");
  std::string ok(max_depth, '[');
  ok += std::string(max_depth, ']');
  EXPECT_TRUE(from_text<Json>(ok).ok());
}

TEST(Codec, ParsedValuesReadLikeTheirText) {
  // A float that is not finite is null in the written text, so also here.
  Json v = {{"name", "n"}, {"small", std::nan("")}};
  EXPECT_EQ(from_json<Sample>(v).error(), "invalid type: null, expected i32");
  v["small"] = 2;
  v["when"] = std::nan("");  // optional: null reads as absent
  // ASSERT ends the test on a failed result, so the next line can use `->`.
  ASSERT_TRUE(from_json<Sample>(v).ok());
  EXPECT_EQ(from_json<Sample>(v)->when, std::nullopt);
}

TEST(Codec, Texts) {
  Sample s{"a", 1, "b", {"c"}, 1, {{"k", {"d", 5}}}};
  std::string seen;
  // Collecting and overwriting in one pass shows both the visiting order, which is the table's,
  // and that the visitor gets the stored texts themselves. The object key `k` is not visited, and
  // the numbers stay as they are.
  for_each_text(s, [&](std::string& t) { seen += t; t = "_"; });
  EXPECT_EQ(seen, "abcd");
  EXPECT_EQ(to_text(s), R"({"name":"_","small":1,"note":"_","tags":["_"],"when":1,"extra":{"k":["_",5]}})");
}

}  // namespace
}  // namespace tarn::codec
