/*
 * Pins the exact JSON of chat events, the reader's failure texts, the hiding of secrets and the
 * emitter's live record. The first tests are pure: they write an event with chat_event_to_json,
 * read it back with chat_event_from_json and compare texts or values. The Emit tests send events
 * through emit_chat into a headless shell, then look at the events it recorded and at
 * live_turn_snapshot. The secrets, model and live record are looked up by turn key and not held in
 * the fixture, so they outlast a test unless cleared. Tests therefore follow the turn runner's
 * order: note the model, clear the record, register the secrets, emit.
 */
#include "records/chat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "app/app.h"
#include "platform/headless.h"

namespace tarn::chat {
namespace {

using E = ChatEvent;

// One of every kind, with texts that need escaping and a non-ASCII one.
std::vector<ChatEvent> every_kind() {
  // Has 23 entries for the 22 kinds: Context appears with and without its optional fields, so both
  // shapes go through the round trip. The values are positional, so a field moved in the header
  // changes their meaning here. A new kind must be added by hand, as nothing checks this list
  // against the variant.
  return {
      E::Tool{"r", "Bash", "ls", "t1", "{\n  \"cmd\": \"ls\"\n}"},
      E::ToolDone{"r", "t1", true, "a\tb"},
      E::Plan{"r", {{"step one", "pending"}, {"step two", "in_progress"}}},
      E::Sub{"r", "t1", "grep"},
      E::Crew{"r", "c1", "research", "start"},
      E::Lowered{"r", "limits"},
      E::Think{"r", "hmm"},
      E::Delta{"r", "Привет — мир"},
      E::Now{"r", "compacting"},
      E::Line{"r", "failed", true},
      E::Window{"r", 10, 200000},
      E::Needs{"r", "input"},
      E::Made{"r", "a.txt", "new"},
      E::Drawing{"r"},
      E::Done{"r", 1500, 42, 7, 0.25, "said", false, "turn1"},
      E::Error{"r", "press Stop and ask again"},
      E::Permit{"r", "p1", "Write", "a.md", "write a.md", {{"+", "x"}, {"…", ""}}, true},
      E::Context{"r", 1, 2, 3, 4, 5, 6, "chars"},
      E::Context{"r", 1, 2, 3, 4, std::nullopt, std::nullopt, "tokens"},
      E::Swapped{"r", "opus", "sonnet"},
      E::Taken{"r", "m1", "also this"},
      E::Withdrawn{"r", "m1", false},
      E::Quota{"r", "claude", 0.5, -5, "five_hour", true, "allowed"},
  };
}

// The expected texts fix the key order and the number forms as well as the values: a whole cost is
// written 0.0, an infinite one null, an absent talk not at all, and an empty diff as [].
TEST(ChatEventJson, WrittenForms) {
  struct Case {
    ChatEvent e;
    std::string want;
  } cases[] = {
      {E::Drawing{"r"}, R"({"kind":"drawing","room":"r"})"},
      {E::ToolDone{"r", "t", true, "o"}, R"({"kind":"tooldone","room":"r","id":"t","ok":true,"out":"o"})"},
      {E::Permit{"r", "p", "Write", "a", "w", {}, false},
       R"({"kind":"permit","room":"r","id":"p","tool":"Write","path":"a","what":"w","diff":[],"existed":false})"},
      {E::Context{"r", 1, 2, 3, 4, std::nullopt, std::nullopt, "chars"},
       R"({"kind":"context","room":"r","used":1,"cap":2,"kept":3,"total":4,"unit":"chars"})"},
      {E::Context{"r", 1, 2, 3, 4, 5, 6, "chars"},
       R"({"kind":"context","room":"r","used":1,"cap":2,"kept":3,"total":4,"talk":5,"talk_used":6,"unit":"chars"})"},
      {E::Done{"r", 1, 2, 3, 0, "s", true, ""},
       R"({"kind":"done","room":"r","ms":1,"tokens":2,"cached":3,"cost":0.0,"said":"s","stopped":true,"turn":""})"},
      {E::Done{"r", 1, 2, 3, std::numeric_limits<double>::infinity(), "s", false, "t"},
       R"({"kind":"done","room":"r","ms":1,"tokens":2,"cached":3,"cost":null,"said":"s","stopped":false,"turn":"t"})"},
      {E::Quota{"r", "claude", 0.1, -1, "w", false, "rejected"},
       R"({"kind":"quota","room":"r","provider":"claude","used":0.1,"resets":-1,"window":"w","overage":false,"status":"rejected"})"},
      {E::Plan{"r", {{"a", "done"}}}, R"({"kind":"plan","room":"r","items":[{"text":"a","status":"done"}]})"},
      {E::Delta{"r", "a\"b\n"}, R"({"kind":"delta","room":"r","text":"a\"b\n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Compares the text rather than a parsed value, so a change in field order or in float
    // formatting also fails.
    EXPECT_EQ(json::compact(chat_event_to_json(c.e)), c.want);
  }
}

// Takes the event back from the Json value and again from its text; the second way adds escaping,
// UTF-8 and number parsing. The costs and shares used are finite, because a cost that is not
// finite is written as null, which the reader refuses for a float.
TEST(ChatEventJson, EveryKindReadsBack) {
  for (const auto& e : every_kind()) {
    SCOPED_TRACE(std::string(e.tag()));
    auto back = chat_event_from_json(chat_event_to_json(e));
    // ASSERT rather than EXPECT: after a failed read there is no event for the next line to
    // dereference.
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, e);
    // The same through its text.
    auto text = json::compact(chat_event_to_json(e));
    auto again = chat_event_from_json(Json::parse(text));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, e);
  }
}

// Gives either the failure text or the event written out again, so one string column can state
// both outcomes. The input must be well-formed JSON, since the parse result goes straight to the
// reader.
std::string reading(const std::string& text) {
  auto r = chat_event_from_json(Json::parse(text));
  if (!r.ok()) return r.error();
  return json::compact(chat_event_to_json(*r));
}

TEST(ChatEventJson, Reading) {
  // The tags in the order the variant declares its kinds. The three unknown-tag cases below
  // compare the whole message, so reordering the variant means reordering this list.
  const std::string tags =
      "`tool`, `tooldone`, `plan`, `sub`, `crew`, `lowered`, `think`, `delta`, `now`, `line`, "
      "`window`, `needs`, `made`, `drawing`, `done`, `error`, `permit`, `context`, `swapped`, "
      "`taken`, `withdrawn`, `quota`";
  // The accepted cases show what is tolerated: keys in another order, unknown keys, null for an
  // optional field, an integer for a float (3 comes back as 3.0), and a diff line given as the
  // array ["+","x"]. The refused ones show the limits: 2.0 is no u64 although it is whole, -1 has
  // the right type but a wrong value, and 9223372036854775808 is one past the largest i64 while
  // 18446744073709551615 still fits a u64. Tags must match exactly, including case and spaces.
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"room":"r","kind":"drawing"})", R"({"kind":"drawing","room":"r"})"},
      {R"({"at":"k","kind":"delta","room":"r","text":"x"})", R"({"kind":"delta","room":"r","text":"x"})"},
      {R"({"kind":"window","room":"r","used":1,"cap":2,"text":"t","at":"k"})",
       R"({"kind":"window","room":"r","used":1,"cap":2})"},
      {R"({"kind":"context","room":"r","used":1,"cap":2,"kept":3,"total":4,"talk":null,"talk_used":null,"unit":"u"})",
       R"({"kind":"context","room":"r","used":1,"cap":2,"kept":3,"total":4,"unit":"u"})"},
      {R"({"kind":"quota","room":"r","provider":"p","used":3,"resets":-9,"window":"w","overage":true,"status":"s"})",
       R"({"kind":"quota","room":"r","provider":"p","used":3.0,"resets":-9,"window":"w","overage":true,"status":"s"})"},
      {R"({"kind":"permit","room":"r","id":"p","tool":"t","path":"a","what":"w","diff":[["+","x"],{"text":"y","op":" ","z":1}],"existed":true})",
       R"({"kind":"permit","room":"r","id":"p","tool":"t","path":"a","what":"w","diff":[{"op":"+","text":"x"},{"op":" ","text":"y"}],"existed":true})"},
      {R"(["drawing","r"])", "invalid type: sequence, expected internally tagged enum ChatEvent"},
      {R"("delta")", "invalid type: string \"delta\", expected internally tagged enum ChatEvent"},
      {R"({"room":"r"})", "missing field `kind`"},
      {R"({"kind":5,"room":"r"})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"Tool","room":"r"})", "unknown variant `Tool`, expected one of " + tags},
      {R"({"kind":"TOOL","room":"r"})", "unknown variant `TOOL`, expected one of " + tags},
      {R"({"kind":" tool","room":"r"})", "unknown variant ` tool`, expected one of " + tags},
      {R"({"kind":"permit","room":"r","id":"p","tool":"t","path":"a","what":"w","existed":true})",
       "missing field `diff`"},
      {R"({"kind":"permit","room":"r","id":"p","tool":"t","path":"a","what":"w","diff":[{"op":"+"}],"existed":true})",
       "missing field `text`"},
      {R"({"kind":"permit","room":"r","id":"p","tool":"t","path":"a","what":"w","diff":["+"],"existed":true})",
       "invalid type: string \"+\", expected struct Line"},
      {R"({"kind":"plan","room":"r","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"kind":"done","room":"r","ms":1.5,"tokens":1,"cached":1,"cost":1,"said":"","stopped":false,"turn":""})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"done","room":"r","ms":-1,"tokens":1,"cached":1,"cost":1,"said":"","stopped":false,"turn":""})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"done","room":"r","ms":1,"tokens":1,"cached":1,"cost":null,"said":"","stopped":false,"turn":""})",
       "invalid type: null, expected f64"},
      {R"({"kind":"window","room":"r","used":2.0,"cap":1})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"kind":"window","room":"r","used":18446744073709551615,"cap":0})",
       R"({"kind":"window","room":"r","used":18446744073709551615,"cap":0})"},
      {R"({"kind":"quota","room":"r","provider":"p","used":1,"resets":9223372036854775808,"window":"w","overage":true,"status":"s"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"delta","room":null,"text":"x"})", "invalid type: null, expected a string"},
      {R"({"kind":"line","room":"r","text":"x","bad":"no"})", "invalid type: string \"no\", expected a boolean"},
      // A wrong type is met while the keys are read, before a missing field.
      {R"({"kind":"tooldone","ok":1,"room":"r"})", "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"tooldone","room":"r","ok":true})", "missing field `id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reading(c.in), c.want);
  }
}

// The length limit counts characters, not bytes: "жжж" takes six bytes but is three characters, so
// it stays. Nine letters a with a six-letter secret lose the first six and keep three. When two
// names share a value, the first pair has already replaced the text before the second is tried.
TEST(Hiding, Strings) {
  struct Case {
    std::string name;
    std::vector<Secret> pairs;
    std::string in, want;
  } cases[] = {
      {"five characters stay", {{"K", "abcde"}}, "xabcdex", "xabcdex"},
      {"six characters go", {{"K", "abcdef"}}, "xabcdefx", "x[key K]x"},
      {"six two-byte characters go", {{"K", "жжжжжж"}}, "aжжжжжжb", "a[key K]b"},
      {"three two-byte characters stay", {{"K", "жжж"}}, "aжжжb", "aжжжb"},
      {"every occurrence", {{"K", "secret"}}, "secret secret secret", "[key K] [key K] [key K]"},
      {"non-overlapping, left to right", {{"K", "aaaaaa"}}, "aaaaaaaaa", "[key K]aaa"},
      {"first name wins", {{"ONE", "secret"}, {"TWO", "secret"}}, "a secret", "a [key ONE]"},
      {"escaped form of a quote", {{"K", "ab\"cdef"}}, "{\"v\": \"ab\\\"cdef\"}",
       "{\"v\": \"[key K]\"}"},
      {"escaped form of a backslash", {{"K", "C:\\keys"}}, "\"C:\\\\keys\" and C:\\keys",
       "\"[key K]\" and [key K]"},
      {"escaped form of a line break", {{"K", "line1\nline2"}}, "\"line1\\nline2\"",
       "\"[key K]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning the text makes v a JSON string, the simplest value hide_secrets can walk.
    Json v = c.in;
    hide_secrets(v, c.pairs);
    EXPECT_EQ(v.get<std::string>(), c.want);
  }
}

// The secret stands both as a key and as a value at two depths; the values change and the keys
// keep their text, as the front end finds fields by key. The number, boolean and null must come
// through untouched.
TEST(Hiding, AnyDepthButNeverKeys) {
  Json v = Json::parse(R"({"secret1":["secret1",{"secret1":"x secret1"}],"n":5,"b":true,"z":null})");
  hide_secrets(v, {{"S", "secret1"}});
  EXPECT_EQ(json::compact(v),
            R"({"secret1":["[key S]",{"secret1":"x [key S]"}],"n":5,"b":true,"z":null})");
}

// The members are built in the order declared and destroyed in reverse. The handle is constructed
// from shell and rt, so it must stay below them.
class Emit : public ::testing::Test {
 protected:
  headless::HeadlessShell shell;
  runtime::Runtime rt{1, 1};
  app::Handle app{shell, rt};

  // Empties the per-key state that would otherwise reach the next test. The secrets go first and
  // the final event comes last, because an event emitted earlier could start a new live record
  // that then had to be cleared.
  void TearDown() override {
    for (auto k : {"k", "k2", "t"}) {
      forget_turn_secrets(k);
      clear_live_turn(k);
      emit_chat(app, k, E::Error{"r", "end"});  // drops the model entry too
    }
  }
  // Returns the payloads as compact text in the order the shell lists them, and checks on the way
  // that each event has the chat name and an empty label. It uses EXPECT because gtest's ASSERT
  // macros work only in functions returning void.
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) {
      EXPECT_EQ(e.event, "tarn://chat");
      EXPECT_EQ(e.label, "");
      out.push_back(json::compact(e.payload));
    }
    return out;
  }
};

// The value has six characters, the shortest length that is hidden, so this also fails if the
// limit moves up.
TEST_F(Emit, HidesARegisteredSecret) {
  register_turn_secrets("k", {{"API", "abcdef"}});
  emit_chat(app, "k", E::Delta{"r", "abcdef"});
  EXPECT_EQ(payloads(), std::vector<std::string>{R"({"at":"k","kind":"delta","room":"r","text":"[key API]"})"});
}

TEST_F(Emit, Payloads) {
  // "oldone" is chosen because it sits inside the tag "tooldone": replacing it there would give
  // "to[key TAG]", which the reader refuses as an unknown variant. The fourth event below depends
  // on it.
  register_turn_secrets("k", {{"API", "abcdef"}, {"TAG", "oldone"}});
  // Another turn's secrets never apply; the key under "at" is never hidden.
  emit_chat(app, "k2", E::Delta{"r", "abcdef"});
  emit_chat(app, "abcdef", E::Delta{"r", "x"});
  // Hidden in room too, and in the texts of list items.
  emit_chat(app, "k", E::Plan{"abcdef", {{"use abcdef", "pending"}}});
  // A value inside the tag ("tooldone") breaks the read-back: the event's own
  // texts are hidden instead, and its tag stays.
  emit_chat(app, "k", E::ToolDone{"r", "id", true, "oldone abcdef"});
  // A float that is not finite is written as null, and its texts still hidden.
  emit_chat(app, "k", E::Done{"r", 1, 2, 3, std::nan(""), "abcdef", false, ""});
  emit_chat(app, "k", E::Context{"r", 1, 2, 3, 4, std::nullopt, std::nullopt, "chars"});
  // The input is itself JSON text, so its quotes are escaped once more in the payload. The secret
  // is replaced within that inner text, which stays valid JSON.
  emit_chat(app, "k", E::Tool{"r", "Bash", "w", "i", "{\"x\": \"abcdef\"}"});
  // One comparison of the whole list also checks that no event was dropped, doubled or reordered.
  EXPECT_EQ(payloads(),
            (std::vector<std::string>{
                R"({"at":"k2","kind":"delta","room":"r","text":"abcdef"})",
                R"({"at":"abcdef","kind":"delta","room":"r","text":"x"})",
                R"({"at":"k","kind":"plan","room":"[key API]","items":[{"text":"use [key API]","status":"pending"}]})",
                R"({"at":"k","kind":"tooldone","room":"r","id":"id","ok":true,"out":"[key TAG] [key API]"})",
                R"({"at":"k","kind":"done","room":"r","ms":1,"tokens":2,"cached":3,"cost":null,"said":"[key API]","stopped":false,"turn":""})",
                R"({"at":"k","kind":"context","room":"r","used":1,"cap":2,"kept":3,"total":4,"unit":"chars"})",
                R"({"at":"k","kind":"tool","room":"r","name":"Bash","what":"w","id":"i","input":"{\"x\": \"[key API]\"}"})",
            }));
}

TEST_F(Emit, AnEmptyListUnregisters) {
  register_turn_secrets("k", {{"API", "abcdef"}});
  // The second call replaces the entry with nothing, so the value passes through as it is.
  // Registering an empty list therefore ends hiding for the key and does not merely add no pairs.
  register_turn_secrets("k", {});
  emit_chat(app, "k", E::Delta{"r", "abcdef"});
  EXPECT_EQ(payloads(), std::vector<std::string>{R"({"at":"k","kind":"delta","room":"r","text":"abcdef"})"});
}

// Follows one turn from its start to its end and past it; each step builds on the record left by
// the one before, so the order of the emits matters.
TEST_F(Emit, LiveRecord) {
  note_turn_model("k", "opus");
  clear_live_turn("k");
  // Clearing creates nothing: the record appears with the first event. The model noted earlier
  // survives the clear, as the next snapshot shows.
  EXPECT_EQ(live_turn_snapshot("k"), std::nullopt);

  emit_chat(app, "k", E::Delta{"r", "Looking"});
  auto t = live_turn_snapshot("k");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->model, "opus");
  EXPECT_EQ(t->text, "Looking");
  EXPECT_GT(t->since, 0);

  // A tool call moves the answer so far, "Looking", from text to said and starts text afresh.
  emit_chat(app, "k", E::Tool{"r", "Read", "reading a.md", "1", "{}"});
  // The next tool call must not replace said with this blank text; both fields stay as they were.
  // U+3000 is the ideographic space, so the blank check has to know more than ASCII white space.
  emit_chat(app, "k", E::Delta{"r", " \n\u3000"});  // only white space
  emit_chat(app, "k", E::Tool{"r", "Read", "reading b.md", "2", "{}"});
  // An empty Now leaves doing at the last tool's description instead of blanking it.
  emit_chat(app, "k", E::Now{"r", ""});
  emit_chat(app, "k", E::Plan{"r", {{"a", "pending"}}});
  t = live_turn_snapshot("k");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->said, "Looking");
  EXPECT_EQ(t->text, " \n\u3000");
  EXPECT_EQ(t->steps, 2u);
  EXPECT_EQ(t->doing, "reading b.md");
  EXPECT_EQ(t->plan, (std::vector<PlanItem>{{"a", "pending"}}));
  // The time of creation differs from run to run, so it is spliced into the expected text from the
  // snapshot itself.
  EXPECT_EQ(json::compact(live_turn_to_json(*t)),
            R"({"busy":true,"since":)" + std::to_string(t->since) +
                R"(,"model":"opus","doing":"reading b.md","steps":2,"text":" \n　","said":"Looking","plan":[{"text":"a","status":"pending"}]})");

  emit_chat(app, "k", E::Now{"r", "compacting"});
  EXPECT_EQ(live_turn_snapshot("k")->doing, "compacting");

  // The text keeps its last 4,000 characters, counted as characters.
  emit_chat(app, "k", E::Delta{"r", std::string(3995, 'a')});
  emit_chat(app, "k", E::Delta{"r", "жжжжж"});
  t = live_turn_snapshot("k");
  EXPECT_EQ(t->text, std::string(3995, 'a') + "жжжжж");
  // One more character pushes out one more a: 3,994 + 5 + 1 = 4,000.
  emit_chat(app, "k", E::Delta{"r", "!"});
  EXPECT_EQ(live_turn_snapshot("k")->text, std::string(3994, 'a') + "жжжжж!");

  // Done ends the turn: the record goes, and so does the noted model, which is why the late event
  // below starts a record with an empty model.
  emit_chat(app, "k", E::Done{"r", 1, 1, 1, 0, "", false, ""});
  EXPECT_EQ(live_turn_snapshot("k"), std::nullopt);
  // An event after the end makes a new record, without the model.
  emit_chat(app, "k", E::Delta{"r", "late"});
  t = live_turn_snapshot("k");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->model, "");
  EXPECT_EQ(t->steps, 0u);
  EXPECT_EQ(json::compact(live_turn_to_json(*t)).find("plan"), std::string::npos);
}

// The live record is published too, so it must be built from the hidden event. The secret is
// checked in said, where the tool call moved the answer, and in doing, taken from the tool's
// description.
TEST_F(Emit, HiddenBeforeTheLiveRecord) {
  register_turn_secrets("k", {{"API", "abcdef"}});
  emit_chat(app, "k", E::Delta{"r", "key abcdef"});
  emit_chat(app, "k", E::Tool{"r", "Bash", "use abcdef", "1", ""});
  auto t = live_turn_snapshot("k");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->said, "key [key API]");
  EXPECT_EQ(t->doing, "use [key API]");
}

// Several turns emitting at once while another thread reads their records;
// run under ThreadSanitizer in CI.
TEST_F(Emit, ConcurrentEmitAndSnapshot) {
  constexpr int turns = 4, events = 300;
  // Filled completely before a thread starts and not changed afterwards, so the threads can share
  // it, and hold references into it, without a lock.
  std::vector<std::string> keys;
  for (int i = 0; i < turns; ++i) {
    keys.push_back("t" + std::to_string(i));
    note_turn_model(keys.back(), "m");
    clear_live_turn(keys.back());
    // The values secret0 to secret3 have seven characters, enough to be hidden. Their replacement
    // "[key K]" does not contain "secret", so finding that word anywhere later means a value got
    // through.
    register_turn_secrets(keys.back(), {{"K", "secret" + std::to_string(i)}});
  }
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // A turn may not have started or may already be over, so a missing snapshot is normal here.
      for (const auto& k : keys)
        if (auto t = live_turn_snapshot(k)) {
          EXPECT_EQ(t->text.find("secret"), std::string::npos);
          seen.fetch_add(1);
        }
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < turns; ++i)
    writers.emplace_back([&, i] {
      // The loop variable i is captured by value, since the loop moves on while this thread runs;
      // the other names are captured by reference and outlive the join.
      const std::string& k = keys[size_t(i)];
      for (int n = 0; n < events; ++n) {
        emit_chat(app, k, E::Delta{"r", "secret" + std::to_string(i) + " "});
        // True for n = 0, 10, …, 290, so 30 tool events for 300 deltas; the total at the end
        // relies on this. Each one also makes the record move its text while the reader may be
        // copying it.
        if (n % 10 == 0) emit_chat(app, k, E::Tool{"r", "Read", "w", "1", ""});
      }
      // Done goes out before the secrets are forgotten, so the last event is still covered by
      // them.
      emit_chat(app, k, E::Done{"r", 1, 1, 1, 0, "", false, ""});
      forget_turn_secrets(k);
    });
  // The writers are joined before the reader is told to stop, which keeps snapshots running
  // against the emits until the last one.
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  for (const auto& k : keys) EXPECT_EQ(live_turn_snapshot(k), std::nullopt);
  size_t n = 0;
  for (const auto& e : shell.events()) {
    ++n;
    EXPECT_EQ(json::compact(e.payload).find("secret"), std::string::npos);
  }
  // Per turn 300 deltas, 30 tool events and one Done make 331, so 1,324 for four turns; a lost or
  // doubled event changes the sum.
  EXPECT_EQ(n, size_t(turns) * (events + events / 10 + 1));
}

}  // namespace
}  // namespace tarn::chat
