/*
 * Checks the exact JSON text that the record codec writes and the exact error words its strict
 * reader gives, first for the small records, then for the synced ones, then for records taken from
 * command arguments. The write tests fill a struct and compare its text. The read tests mostly go
 * through a `reading` helper that folds success and failure into one string, so a table row needs
 * just an input and one expected text. Since key order, null and number forms are compared
 * literally, reordering fields in a record's table breaks these tests even when the data still
 * reads back.
 */
#include "records/forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/synced.h"

namespace tarn::forms {
namespace {

// Reads the text as T and gives back either the record written again or the error. Writing it
// again makes the reader's silent work visible: filled defaults, dropped unknown keys and the
// table's key order. For Quote, {"src":"x","at":3} comes back as {"at":3,"src":"x"}.
template <class T>
std::string reading(std::string_view text) {
  auto r = codec::from_text<T>(text);
  return r.ok() ? codec::to_text(*r) : r.error();
}

// Covers the writers alone; the interest lies in values that are empty, negative, at a type's
// limit or have no JSON form.
TEST(Forms, WrittenForms) {
  // The writers append to a string the caller owns, so the helper starts each one on an empty
  // string.
  auto text = [](auto fn, const auto& rec) {
    std::string out;
    fn(out, rec);
    return out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A zero cost must appear as 0.0, not 0: the double keeps its fraction while the integer fields
  // have none.
  EXPECT_EQ(text(spent_to_json, Spent{-5, "ops", "opus", 10, 2, 0.0, 7}),
            R"({"at":-5,"room":"ops","model":"opus","tokens":10,"cached":2,"cost":0.0,"ms":7})");
  // JSON has no infinity, so an infinite cost becomes null and the object stays valid JSON.
  EXPECT_EQ(text(spent_to_json, Spent{1, "r", "m", 0, 0, inf, 0}),
            R"({"at":1,"room":"r","model":"m","tokens":0,"cached":0,"cost":null,"ms":0})");
  // The record holds one control character, while the raw string on the right holds the six
  // characters of its escape. The empty `from` leaves no key at all.
  EXPECT_EQ(text(thought_to_json, Thought{3, "t\u0001", {}}), R"({"at":3,"text":"t\u0001"})");
  EXPECT_EQ(text(thought_to_json, Thought{3, "t", {"a"}}), R"({"at":3,"text":"t","from":["a"]})");
  EXPECT_EQ(text(trash_item_to_json, Item{"s", "page", "Label", -1, "ops", "{}"}),
            R"({"slot":"s","kind":"page","label":"Label","at":-1,"from":"ops","meta":"{}"})");
  CalItem c{"2024-05-01", true, "Title", "cal", "", false, "id", "google", "k", "work",
            "#fff", "https://x", "note", {}};
  // Empty values stay visible here: `end` is written as "" and `atts` as [], unlike the `from`
  // list of a thought, which vanishes when empty.
  EXPECT_EQ(text(cal_item_to_json, c),
            R"({"at":"2024-05-01","allday":true,"title":"Title","cal":"cal","end":"","done":false,)"
            R"("id":"id","src":"google","key":"k","category":"work","color":"#fff","link":"https://x",)"
            R"("note":"note","atts":[]})");
  EXPECT_EQ(json_u64_array({}), "[]");
  // 1700000000000 is above 4294967295, the 32-bit limit, so narrowing on the way to text would
  // show.
  EXPECT_EQ(json_u64_array({1, 1700000000000}), "[1,1700000000000]");

  // This uid is the largest uint32_t; written through a signed 32-bit type it would come out as
  // -1.
  Letter l{4294967295u, "g", "f", "s", "d", true, "sn", "cat", false, true, {}};
  EXPECT_EQ(codec::to_text(std::vector<Letter>{l}),
            R"([{"uid":4294967295,"gid":"g","from":"f","subject":"s","date":"d","seen":true,)"
            R"("snippet":"sn","category":"cat","html":false,"important":true,"atts":[]}])");
  l.uid = 0;
  l.atts = {Attachment{"a1", "x.pdf", "application/pdf", 123}};
  EXPECT_EQ(json::compact(codec::to_json(l)["atts"]),
            R"([{"id":"a1","filename":"x.pdf","mime":"application/pdf","size":123}])");
  EXPECT_EQ(codec::to_json(l)["uid"], 0);
  EXPECT_EQ(codec::to_text(std::vector<CloudModel>{{"i", "n", "a"}, {"j", "m", "b"}}),
            R"([{"id":"i","name":"n","at":"a"},{"id":"j","name":"m","at":"b"}])");

  Json probe = {{"os", "linux"}};
  write_vram_gb(probe, 8);
  EXPECT_EQ(json::compact(probe), R"({"os":"linux","vram_gb":8})");
  Json drag = {{"cx", 1}, {"cy", -2}};
  write_over(drag, std::nullopt);
  EXPECT_EQ(json::compact(drag), R"({"cx":1,"cy":-2,"over":null})");
  // The object already has "over": null from the call before. Writing again must replace that
  // value in its place, not add a second key.
  write_over(drag, Over{"main", -3, 4});
  EXPECT_EQ(json::compact(drag), R"({"cx":1,"cy":-2,"over":{"label":"main","lx":-3,"ly":4}})");
}

TEST(Forms, Rates) {
  Fx fx;
  // The codes are given out of order and come out as EUR, GBP, RSD, USD, because std::map iterates
  // in key order. The rate 1 is a double and so is written 1.0.
  fx.rates = {{"USD", 1.08}, {"EUR", 1}, {"RSD", 117.2}, {"GBP", std::nan("")}};
  fx.at = 5;
  fx.src = "ecb";
  fx.quotes = {{"USD", {-1, "ecb"}}, {"GBP", {2, "boe"}}};
  EXPECT_EQ(fx_to_json(fx),
            R"({"rates":{"EUR":1.0,"GBP":null,"RSD":117.2,"USD":1.08},"at":5,"src":"ecb",)"
            R"("stale":false,"quotes":{"GBP":{"at":2,"src":"boe"},"USD":{"at":-1,"src":"ecb"}}})");
  // The NaN rate was written as null, and a rate is not optional, so the whole record is refused
  // instead of losing one currency.
  EXPECT_EQ(reading<Fx>(fx_to_json(fx)), "invalid type: null, expected f64");
  // A repeated key in a map is accepted and the last value wins: USD is 2, then 3, and 3 remains.
  // A repeated record field is an error instead, as the `codex` case under DrawingFormats shows.
  EXPECT_EQ(reading<Rates>(R"({"EUR":1,"USD":2,"USD":3})"), R"({"EUR":1.0,"USD":3.0})");
  EXPECT_EQ(reading<Quote>(R"({"src":"x","at":3})"), R"({"at":3,"src":"x"})");
  EXPECT_EQ(reading<Quote>(R"({"src":"x"})"), "missing field `at`");
  // A fraction is refused for an integer field, not cut down to 3.
  EXPECT_EQ(reading<Quote>(R"({"src":"x","at":3.5})"), "invalid type: floating point `3.5`, expected i64");
}

TEST(Forms, DrawingFormats) {
  // Reading an empty object fills both nested records as well, so the result has the full shape
  // with nulls and empty strings.
  EXPECT_EQ(reading<Formats>("{}"),
            R"({"gif":{"since":null,"tried":null,"got":""},"svg":{"since":null,"tried":null,"got":""},)"
            R"("codex":"","probed":null})");
  // A missing `got` would read as empty, but an explicit null is refused: the field is a plain
  // string, not an optional one.
  EXPECT_EQ(reading<Formats>(R"({"gif":{"got":null}})"), "invalid type: null, expected a string");
  EXPECT_EQ(reading<Formats>(R"({"gif":{"since":"x"}})"), "invalid type: string \"x\", expected i64");
  EXPECT_EQ(reading<Formats>(R"({"codex":"a","codex":"b"})"), "duplicate field `codex`");
  Formats f;
  f.svg = Fmt{5, 6, "svg"};
  // -1 is a present value like any other; absence is told by the empty optional, not by a special
  // number.
  f.probed = -1;
  EXPECT_EQ(formats_to_pretty(f),
            "{\n"
            "  \"gif\": {\n"
            "    \"since\": null,\n"
            "    \"tried\": null,\n"
            "    \"got\": \"\"\n"
            "  },\n"
            "  \"svg\": {\n"
            "    \"since\": 5,\n"
            "    \"tried\": 6,\n"
            "    \"got\": \"svg\"\n"
            "  },\n"
            "  \"codex\": \"\",\n"
            "  \"probed\": -1\n"
            "}");
}

TEST(Forms, ServiceAndLook) {
  // `want` is the rewritten record for a good input and the error text for a bad one. The good
  // rows show a missing `prefix` or `secret` filled with "", and the tag `kind` found even when
  // another member stands before it. The bad rows show that a null is not the same as a missing
  // key, that the tag is compared with its case, and that an `auth` which is no object fails as a
  // whole.
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"key":"k","base":"https://x","auth":{"kind":"header","name":"Authorization"}})",
       R"({"key":"k","base":"https://x","auth":{"kind":"header","name":"Authorization","prefix":""},"secret":""})"},
      {R"({"key":"k","base":"b","auth":{"other":1,"kind":"none","name":"x"},"secret":"key:X"})",
       R"({"key":"k","base":"b","auth":{"kind":"none"},"secret":"key:X"})"},
      {R"({"key":"k","base":"b","auth":{"kind":"query","name":"q"}})",
       R"({"key":"k","base":"b","auth":{"kind":"query","name":"q"},"secret":""})"},
      {R"({"key":"k","base":"b","secret":""})", "missing field `auth`"},
      {R"({"key":"k","auth":{"kind":"none"}})", "missing field `base`"},
      {R"({"key":"k","base":5,"auth":{"kind":"none"}})", "invalid type: integer `5`, expected a string"},
      {R"({"key":"k","base":"b","auth":{"kind":"none"},"secret":null})", "invalid type: null, expected a string"},
      {R"({"key":"k","base":"b","auth":{"kind":"Header","name":"n"}})",
       "unknown variant `Header`, expected one of `header`, `query`, `none`"},
      {R"({"key":"k","base":"b","auth":{"name":"n"}})", "missing field `kind`"},
      {R"({"key":"k","base":"b","auth":{"kind":"query"}})", "missing field `name`"},
      {R"({"key":"k","base":"b","auth":{"kind":"header","name":"n","prefix":null}})",
       "invalid type: null, expected a string"},
      {R"({"key":"k","base":"b","auth":"none"})",
       "invalid type: string \"none\", expected internally tagged enum Auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reading<Service>(c.in), c.want);
  }
  // The unknown key `x` is dropped, and the keys are written in the table's order, not the
  // input's.
  EXPECT_EQ(reading<Look>(R"({"name":"Ops","mode":"tab","color":"#f00","x":1})"),
            R"({"mode":"tab","name":"Ops","color":"#f00"})");
  EXPECT_EQ(reading<Look>(R"({"name":"Ops","mode":"tab"})"), "missing field `color`");
  EXPECT_EQ(reading<Look>(R"({"name":"Ops","mode":1,"color":"c"})"),
            "invalid type: integer `1`, expected a string");
}

TEST(Forms, SmallReaders) {
  const Json obj = {{"email", "a@b"}, {"n", 5}, {"z", nullptr}};
  EXPECT_EQ(json_take_string(obj, "email"), "a@b");
  EXPECT_EQ(json_take_string(obj, "n"), "");
  EXPECT_EQ(json_take_string(obj, "z"), "");
  EXPECT_EQ(json_take_string(obj, "missing"), "");
  // The value here is a bare string that happens to equal the key; as it is no object, there is
  // nothing to look up.
  EXPECT_EQ(json_take_string(Json("email"), "email"), "");

  // Places count from 0 in the order drive, below, gb, so "gb" gives 2.
  EXPECT_EQ(until_disk_member("drive"), 0u);
  EXPECT_EQ(until_disk_member("gb"), 2u);
  EXPECT_EQ(until_disk_member("Drive"), std::nullopt);
  // "path" belongs to the file condition, so the url list must not know it; the three lists stay
  // separate.
  EXPECT_EQ(until_url_member("path"), std::nullopt);
  EXPECT_EQ(until_url_member("has"), 1u);
  EXPECT_EQ(until_file_member("path"), 0u);
}

TEST(SmallReaders, Blank) {
  // Besides the ASCII blanks these are U+3000, U+00A0, U+2028 and U+205F, which take two or three
  // bytes in UTF-8, so a test byte by byte against ASCII blanks would miss them.
  for (const char* s : {"", " \t\r\n", "\u3000\u00a0\u2028", "\u205f "}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(is_blank(s));
  }
  // A cut-off or broken sequence is not white space, whatever its bits.
  for (const char* s : {" a ", "\u200b", "\xc9", "\xe3\x80", "\xff", " \u3000x"}) {
    // U+200B has no width but lacks the White_Space property. "\xe3\x80" is the first two of the
    // three bytes of U+3000, which are E3 80 80.
    SCOPED_TRACE(s);
    EXPECT_FALSE(is_blank(s));
  }
}

}  // namespace
}  // namespace tarn::forms

namespace tarn::synced {
namespace {

// Same helper as in tarn::forms; that one sits in an unnamed namespace inside another namespace,
// so its plain name is not found from here.
template <class T>
std::string reading(std::string_view text) {
  auto r = codec::from_text<T>(text);
  return r.ok() ? codec::to_text(*r) : r.error();
}

// The `acks` rows read a whole list, so one bad entry fails all of it. `why` may be missing and
// reads as "", while `ok` must be there and must be a real boolean: "yes" is not converted.
TEST(Synced, Forms) {
  struct Case {
    std::string in, want;
  } acks[] = {
      {R"([{"at":-3,"ok":true,"id":"w1"}])", R"([{"id":"w1","ok":true,"why":"","at":-3}])"},
      {R"([{"id":"w1","at":1}])", "missing field `ok`"},
      {R"([{"id":"w1","ok":"yes","at":1}])", "invalid type: string \"yes\", expected a boolean"},
      {R"([{"id":"w1","ok":true,"why":null,"at":1}])", "invalid type: null, expected a string"},
      {R"([{"id":"w1","ok":true,"at":1,"at":2}])", "duplicate field `at`"},
      {R"({"id":"w1"})", "invalid type: map, expected a sequence"},
      {"[]", "[]"},
  };
  for (const auto& c : acks) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reading<Acks>(c.in), c.want);
  }
  EXPECT_EQ(write_ack_to_json({}), "[]");
  EXPECT_TRUE(write_acks_from_json(R"([{"id":"w","ok":false,"why":"gone","at":1}])").ok());
  // A single ack is read here from a parsed value instead of text, and the missing `why` still
  // becomes "".
  EXPECT_EQ(write_ack_from_json(Json::parse(R"({"id":"w","ok":false,"at":1})"))->why, "");

  // In the first row the key "a" comes twice, and the second entry replaces the first whole:
  // `file` is "g", and nothing of "f" or version -1 is left. 9223372036854775808 is 2^63, one
  // above the largest int64_t, and is reported as an invalid value, whereas 1.0 is an invalid type
  // although it has no fractional part.
  Case objects[] = {
      {R"({"a":{"file":"f","room":"r","hash":"h","ver":-1},"a":{"ver":2,"hash":"h","room":"r","file":"g"}})",
       R"({"a":{"ver":2,"hash":"h","room":"r","file":"g","by":""}})"},
      {R"({"a":{"ver":1,"hash":"h","room":"r"}})", "missing field `file`"},
      {R"({"a":{"ver":1,"hash":"h","room":"r","file":"f","by":null}})", "invalid type: null, expected a string"},
      {R"({"a":{"ver":1.0,"hash":"h","room":"r","file":"f"}})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"a":{"ver":9223372036854775808,"hash":"h","room":"r","file":"f"}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : objects) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reading<Objects>(c.in), c.want);
  }
  EXPECT_EQ(reading<AsksDue>(R"({"b":"2","a":"1"})"), R"({"a":"1","b":"2"})");
  EXPECT_EQ(reading<Writes>(R"({"w":-5})"), R"({"w":-5})");
  // Each entry is an array of exactly two, text then integer. One element and three elements both
  // fail, but with different words, and swapping the two types fails on the first element.
  EXPECT_EQ(reading<PartsGone>(R"([["p",1],["q",-2]])"), R"([["p",1],["q",-2]])");
  EXPECT_EQ(reading<PartsGone>(R"([["p"]])"), "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(reading<PartsGone>(R"([["p",1,2]])"), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(reading<PartsGone>(R"([[1,"p"]])"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(reading<PartsGone>(R"(["p"])"), "invalid type: string \"p\", expected a tuple of size 2");
}

}  // namespace
}  // namespace tarn::synced

#include "records/arg.h"

namespace tarn::arg {
namespace {

// The reader's own error is kept and prefixed with the argument's key and the command's name, so a
// caller sees which argument of which command was wrong.
TEST(RecordArgs, ErrorsInTheChannelsWords) {
  dispatch::Args a("ghost_at", Json{{"look", {{"mode", "m"}, {"name", "n"}}}, {"none", nullptr}});
  auto look = get<forms::Look>(a, "look");
  ASSERT_FALSE(look.ok());
  EXPECT_EQ(look.error(), "invalid args `look` for command `ghost_at`: missing field `color`");
  auto missing = get<forms::Look>(a, "other");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `other` for command `ghost_at`: command ghost_at missing required key other");
  // A null argument is a success holding no record. The `look` argument below is present but lacks
  // `color`, and that stays an error: optional does not mean that a bad value is taken as absent.
  auto none = opt<forms::Look>(a, "none");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::nullopt);
  auto bad = opt<forms::Look>(a, "look");
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace tarn::arg
