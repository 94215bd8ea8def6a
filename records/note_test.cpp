/*
 * Checks the reading and writing of note records through their public functions: front matter to
 * and from YAML, whole notes to and from JSON. The writing tests compare exact text, so they pin
 * key order, quoting and indentation. The two tables of reading cases pass each result through
 * `reading`, which pins the wording of the errors as well. Each test builds its own input and
 * shares no state with the others, so they can run in any order.
 */
#include "records/note.h"

#include <gtest/gtest.h>

namespace tarn::note {
namespace {

// Fills just the fields that must be present, with one source, so a test adds only the optional
// ones it is about. The timestamp begins with a digit, which makes the writer quote it; the other
// texts can stand plain.
Front minimal() {
  Front f;
  f.id = "ops/m_1";
  f.room = "ops";
  f.kind = "digest";
  f.title = "Weekly";
  f.created = "2024-05-01T10:00:00+03:00";
  f.source.push_back(Source{"m_1", "2024-05-01T10:00:00+03:00", "owner", std::nullopt});
  return f;
}

// Folds success and failure into one string, so a table row needs a single expected value and a
// mismatch prints the actual error.
std::string reading(const Result<Front>& r) { return r.ok() ? "ok" : r.error(); }

TEST(FrontYaml, MinimalWrittenForm) {
  auto y = front_to_yaml(minimal());
  ASSERT_TRUE(y.ok());
  // Absent optional keys leave no line at all. The item's "- " takes the place of the indent
  // before `msg`, which is why `at` and `via` stand two columns in.
  EXPECT_EQ(*y,
            "id: ops/m_1\n"
            "room: ops\n"
            "kind: digest\n"
            "title: Weekly\n"
            "created: '2024-05-01T10:00:00+03:00'\n"
            "source:\n"
            "- msg: m_1\n"
            "  at: '2024-05-01T10:00:00+03:00'\n"
            "  via: owner\n");
}

TEST(FrontYaml, FullWrittenForm) {
  Front f = minimal();
  f.source[0].model = "opus";
  f.updated = "later";
  f.confidence = "high";
  // A false `pin` is still a present value and has to be written; only an unset one is left out.
  f.pin = false;
  f.links = {"a", "b"};
  f.project = "hq";
  f.drop_at = "soon";
  // The "#" follows no blank, so it starts no comment and the text can stay plain. The "=" in the
  // ledger below is likewise harmless, as only a text that is "=" alone gets quoted.
  f.supersedes = "Home.md#Rules";
  f.ledger = Ledger{"spend", "month = 5"};
  f.window = Window{"m_1", "m_9", 9};
  auto y = front_to_yaml(f);
  ASSERT_TRUE(y.ok());
  EXPECT_EQ(*y,
            "id: ops/m_1\n"
            "room: ops\n"
            "kind: digest\n"
            "title: Weekly\n"
            "created: '2024-05-01T10:00:00+03:00'\n"
            "updated: later\n"
            "source:\n"
            "- msg: m_1\n"
            "  at: '2024-05-01T10:00:00+03:00'\n"
            "  via: owner\n"
            "  model: opus\n"
            "confidence: high\n"
            "pin: false\n"
            "links:\n"
            "- a\n"
            "- b\n"
            "project: hq\n"
            "drop_at: soon\n"
            "supersedes: Home.md#Rules\n"
            "ledger:\n"
            "  table: spend\n"
            "  where: month = 5\n"
            "window:\n"
            "  from: m_1\n"
            "  to: m_9\n"
            "  messages: 9\n");
  auto back = front_from_yaml(*y);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, f);
}

TEST(FrontYaml, AwkwardTextsRoundTrip) {
  // The texts cover each way the writer can choose. "42" needs single quotes, "two\nlines" becomes
  // a "|-" block, "ends\n" a "|" block and "ends\n\n\n" a "|+" block. A first line that starts
  // with a space adds the indicator 2, and the carriage return in "cr\r\nlf" rules a block out,
  // leaving double quotes.
  const std::string texts[] = {
      "true", "null", "42", "yes", "", " lead", "trail ", "a: b", "#x", "- x", "ends\n",
      "ends\n\n\n", "two\nlines", "\tTab\tin", "Привет — мир", "~", "'quoted'", "\"dq\"",
      "a #b", "x:", "@at", "line\n  indented\nback", "  \nspaces first", "\n", "\n\nlead",
      "cr\r\nlf", "bell\x07", "2024-05-01", "-1", ".inf", "No", "[a]", "{b}", "%p", "!t",
      "&a", "*a", "|", ">", "?", "ends with space \n", "a\n\tb\n", "  ", "é\n ü ",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(::testing::PrintToString(t));
    Front f = minimal();
    f.title = t;
    // In an optional field the quotes matter more than in `title`: "~", "null" or an empty text
    // written plain would read back as absent.
    f.updated = t;
    // This puts the text one level deeper than `title`, so a block's lines go to column 4 instead
    // of 2.
    f.source[0].model = t;
    // The "x" after it shows that a block or quoted item ends where it should and does not swallow
    // the next one.
    f.links = {t, "x"};
    f.ledger = Ledger{t, t};
    auto y = front_to_yaml(f);
    ASSERT_TRUE(y.ok());
    auto back = front_from_yaml(*y);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << *y;
    EXPECT_EQ(*back, f) << *y;
  }
}

TEST(FrontYaml, Reading) {
  // Holds every required key but `title`, so each case supplies its own. `source` may be missing,
  // as the first case shows.
  const std::string head = "id: i\nroom: r\nkind: k\ncreated: c\n";
  struct Case {
    std::string yaml;
    // When several keys are missing, the first in field order is named: "title: t" alone reports
    // `id`. A repeated key fails only if it is known, so two `other` lines pass. The `messages`
    // value 4294967296 is one more than a uint32_t can hold.
    std::string want;  // "ok" or the error
  } cases[] = {
      {head + "title: t\n", "ok"},
      {"id: i\nroom: r\nkind: k\ntitle: t\n", "missing field `created`"},
      {"title: t\n", "missing field `id`"},
      {head + "title: t\nroom: again\n", "duplicate field `room`"},
      {head + "title: t\nother: 1\nother: 2\n", "ok"},
      {head + "title: [a]\n", "invalid type: sequence, expected a string"},
      {head + "title: t\npin: yes\n", "invalid type: string \"yes\", expected a boolean"},
      {head + "title: t\npin: 'true'\n", "invalid type: string \"true\", expected a boolean"},
      {head + "title: t\nlinks: ~\n", "invalid type: string \"~\", expected a sequence"},
      {head + "title: t\nsource: null\n", "invalid type: string \"null\", expected a sequence"},
      {head + "title: t\nsource:\n- msg: m\n  at: a\n", "missing field `via`"},
      {head + "title: t\nsource:\n- msg: m\n  msg: n\n  at: a\n  via: v\n",
       "duplicate field `msg`"},
      {head + "title: t\nsource:\n- [m, a, v]\n",
       "invalid type: sequence, expected struct Source"},
      {head + "title: t\nwindow: [a, b, 3]\n", "invalid type: sequence, expected struct Window"},
      {head + "title: t\nwindow:\n  from: a\n  to: b\n  messages: 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {head + "title: t\nwindow:\n  from: a\n  to: b\n  messages: '3'\n",
       "invalid type: string \"3\", expected u32"},
      {head + "title: t\nledger:\n  table: x\n", "missing field `where`"},
      {head + "title: t\nunknown:\n  deep: [1, {a: [2]}]\n", "ok"},
      {"", "the YAML text holds no document"},
      {"# only a comment\n", "the YAML text holds no document"},
      {head + "title: t\n---\nid: 2\n", "the YAML text holds more than one document"},
      {"- a\n- b\n", "invalid type: sequence, expected struct Front"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(reading(front_from_yaml(c.yaml)), c.want);
  }
}

TEST(FrontYaml, ScalarsKeepTheirText) {
  // Plain null words stand in both required and optional fields here, because the two treat them
  // differently: `id: ~` is the text "~", while `updated: ~` is absent. Quoting turns the word
  // into text for optional fields too, as `confidence` and `supersedes` show.
  auto f = front_from_yaml(
      "id: ~\nroom: null\nkind: true\ntitle: 2024\ncreated: 2024-05-01\n"
      "updated: ~\nconfidence: '~'\nproject:\ndrop_at: NULL\nsupersedes: \"null\"\n"
      "pin: True\nlinks:\nsource:\n- msg: m\n  at: a\n  via: v\n  model: ~\n"
      "ledger: ~\nwindow:\n  from: a\n  to: b\n  messages: 4294967295\n");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->id, "~");
  EXPECT_EQ(f->room, "null");
  EXPECT_EQ(f->kind, "true");
  EXPECT_EQ(f->title, "2024");
  EXPECT_EQ(f->created, "2024-05-01");
  EXPECT_EQ(f->updated, std::nullopt);
  EXPECT_EQ(f->confidence, "~");
  EXPECT_EQ(f->project, std::nullopt);
  EXPECT_EQ(f->drop_at, std::nullopt);
  EXPECT_EQ(f->supersedes, "null");
  EXPECT_EQ(f->pin, true);
  // Nothing after `links:` gives an empty list, whereas a written `~` is refused in the table
  // above.
  EXPECT_TRUE(f->links.empty());
  ASSERT_EQ(f->source.size(), 1u);
  EXPECT_EQ(f->source[0].model, std::nullopt);
  EXPECT_EQ(f->ledger, std::nullopt);
  // The outer parentheses keep the macro from splitting the braces at their commas. The number is
  // the largest uint32_t.
  EXPECT_EQ(f->window, (Window{"a", "b", 4294967295u}));

  // For a required text an empty value is the empty string, not a missing field.
  auto empty_title = front_from_yaml("id: i\nroom: r\nkind: k\ntitle:\ncreated: c\n");
  ASSERT_TRUE(empty_title.ok()) << empty_title.error();
  EXPECT_EQ(empty_title->title, "");

  auto alias = front_from_yaml("id: &x same\nroom: *x\nkind: k\ntitle: t\ncreated: c\n");
  ASSERT_TRUE(alias.ok()) << alias.error();
  EXPECT_EQ(alias->room, "same");
}

TEST(FrontYaml, AliasBombIsRefused) {
  // Each later key lists the one before it ten times, so `h` would expand to 100,000,000 scalars
  // from a few hundred bytes. The walk counts events against a limit of 200,000: `a` to `e` take
  // about 135,800, and `f` alone would need 1,222,222, so it stops inside `f`.
  std::string y = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'h'; ++c) {
    std::string prev(1, char(c - 1));
    y += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
         prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
         prev + "]\n";
  }
  // With the required keys present and unknown keys passed over, size is the only reason left to
  // refuse this text.
  y += "id: i\nroom: r\nkind: k\ntitle: t\ncreated: c\n";
  EXPECT_EQ(reading(front_from_yaml(y)), "the YAML document is too large");
}

std::string reading(const Result<Note>& r) { return r.ok() ? "ok" : r.error(); }

TEST(NoteJson, Reading) {
  const Json base = {{"id", "i"}, {"room", "r"}, {"kind", "k"}, {"title", "t"}, {"created", "c"}};
  // Changes a copy, so no case sees another's edit; a key already in `base`, such as `created`, is
  // replaced.
  auto with = [&](const char* key, Json v) {
    Json j = base;
    j[key] = std::move(v);
    return j;
  };
  auto without = [&](const char* key) {
    Json j = base;
    j.erase(key);
    return j;
  };
  // Unlike in YAML, a window, ledger or source may come as a list here, but it must hold every
  // field in order. A source of ["m", "a", "v", null] passes with its model absent, while the same
  // list without the null fails with length 3.
  struct Case {
    std::string name;
    Json in;
    std::string want;
  } cases[] = {
      {"minimal", base, "ok"},
      {"null source", with("source", nullptr), "invalid type: null, expected a sequence"},
      {"null links", with("links", nullptr), "invalid type: null, expected a sequence"},
      {"null body", with("body", nullptr), "invalid type: null, expected a string"},
      {"null pin", with("pin", nullptr), "ok"},
      {"null used and born", with("used", nullptr), "ok"},
      {"numeric created", with("created", 5), "invalid type: integer `5`, expected a string"},
      {"no title nor created", [&] { Json j = without("title"); j.erase("created"); return j; }(),
       "missing field `title`"},
      {"no id", without("id"), "missing field `id`"},
      {"unknown member", with("zzz", Json::array({1, 2})), "ok"},
      {"born not texts", with("born", {{"a", 1}}), "invalid type: integer `1`, expected a string"},
      {"window as list", with("window", {"a", "b", 3}), "ok"},
      {"window too short", with("window", {"a", "b"}),
       "invalid length 2, expected struct Window with 3 elements"},
      {"window too long", with("window", {"a", "b", 3, 4}),
       "invalid length 4, expected fewer elements in array"},
      {"window messages too big", with("window", {"a", "b", 4294967296ull}),
       "invalid value: integer `4294967296`, expected u32"},
      {"window messages negative", with("window", {"a", "b", -1}),
       "invalid value: integer `-1`, expected u32"},
      {"window messages float", with("window", {"a", "b", 3.0}),
       "invalid type: floating point `3.0`, expected u32"},
      {"ledger short", with("ledger", {"t"}),
       "invalid length 1, expected struct Ledger with 2 elements"},
      {"ledger text", with("ledger", "t"), "invalid type: string \"t\", expected struct Ledger"},
      {"source as list", with("source", Json::array({{"m", "a", "v", nullptr}})), "ok"},
      {"source list of three", with("source", Json::array({{"m", "a", "v"}})),
       "invalid length 3, expected struct Source with 4 elements"},
      {"source without via", with("source", Json::array({{{"msg", "m"}, {"at", "a"}}})),
       "missing field `via`"},
      {"not an object", Json::array({1}), "invalid type: sequence, expected struct Note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reading(note_from_json(c.in)), c.want);
  }
}

TEST(NoteJson, DefaultsAndWrittenForm) {
  // The keys come out of order, with an unknown one first, so the written form below shows that
  // order follows the record and not the input.
  auto n = note_from_json(
      Json::parse(R"({"zzz":1,"created":"c","title":"t","kind":"k","room":"r","id":"i",)"
                  R"("pin":null,"updated":null,"links":[],"born":{"l1":"x"}})"));
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n->body, "");
  EXPECT_TRUE(n->front.source.empty());
  EXPECT_EQ(n->front.pin, std::nullopt);
  // `source` and `body` are written even when empty, while empty `links` and the null `pin` and
  // `updated` disappear.
  EXPECT_EQ(json::compact(note_to_json(*n)),
            R"({"id":"i","room":"r","kind":"k","title":"t","created":"c","source":[],)"
            R"("body":"","born":{"l1":"x"}})");
  // The same note is now given the values that were left out, to show that each lands in its own
  // place, with `used` between `body` and `born`.
  n->front.pin = false;
  n->front.links = {"x"};
  n->used = "u";
  EXPECT_EQ(json::compact(note_to_json(*n)),
            R"({"id":"i","room":"r","kind":"k","title":"t","created":"c","source":[],)"
            R"("pin":false,"links":["x"],"body":"","used":"u","born":{"l1":"x"}})");
}

}  // namespace
}  // namespace tarn::note
