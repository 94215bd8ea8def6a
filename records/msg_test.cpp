/*
 * Checks the chat message's JSON form in both directions. Messages are written, compared with
 * exact text and read back, then hand-made logs are run through the reader to see which lines
 * survive. The reader shortens the view it is given, so calling it again on the same view walks
 * the log.
 */
#include "records/msg.h"

#include <gtest/gtest.h>

namespace tarn::msg {
namespace {

TEST(ChatMsgJson, WrittenForms) {
  ChatMsg plain{"m_1", "2024-05-01T10:00:00+03:00", "owner", "hi"};
  ChatMsg full = plain;
  // The line feed must be written as an escape, or the message would break into two lines of the
  // log; the non-ASCII letters stay as they are.
  full.text = "line\n\"quoted\" — ок";
  full.model = "opus";
  full.kind = "note";
  // Keys are out of order at two levels, z before a and y before b, so sorting just the outer
  // object would fail. The list itself keeps its order.
  full.made = std::vector<Json>{Json::parse(R"({"z":1,"a":{"y":null,"b":[true]}})"), 3, "x"};
  // An empty list is present and is written as "asks":[], while an unset one leaves no key.
  full.asks = std::vector<std::string>{};
  full.turn = "t1";
  ChatMsg empty_made = plain;
  empty_made.made = std::vector<Json>{};
  struct Case {
    ChatMsg m;
    std::string want;
  } cases[] = {
      {plain, R"({"id":"m_1","at":"2024-05-01T10:00:00+03:00","who":"owner","text":"hi"})"},
      {empty_made, R"({"id":"m_1","at":"2024-05-01T10:00:00+03:00","who":"owner","text":"hi","made":[]})"},
      {full, R"({"id":"m_1","at":"2024-05-01T10:00:00+03:00","who":"owner","text":"line\n\"quoted\" — ок",)"
             R"("model":"opus","kind":"note","made":[{"a":{"b":[true],"y":null},"z":1},3,"x"],"asks":[],"turn":"t1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    chat_msg_to_json(out, c.m);
    EXPECT_EQ(out, c.want);
    std::string_view rest = out;
    auto back = chat_msg_from_json(rest);
    ASSERT_TRUE(back);
    // Objects inside made come back sorted; everything else is as written.
    if (c.m.made) {
      EXPECT_EQ(json::compact(Json(*back->made)), json::compact(json::sorted(Json(*c.m.made))));
      // The sorted form was compared above; putting the original back lets the whole-message
      // comparison cover the remaining fields.
      back->made = c.m.made;
    }
    EXPECT_EQ(*back, c.m);
  }
  EXPECT_EQ(chat_msgs_to_json({}), "[]");
  EXPECT_EQ(chat_msgs_to_json({plain, plain}),
            "[" + std::string(R"({"id":"m_1","at":"2024-05-01T10:00:00+03:00","who":"owner","text":"hi"})") +
                "," + R"({"id":"m_1","at":"2024-05-01T10:00:00+03:00","who":"owner","text":"hi"})" + "]");
}

// Collects the ids of the readable messages. `text` is a copy of the caller's view, so consuming
// it leaves the log untouched.
std::vector<std::string> ids(std::string_view text) {
  std::vector<std::string> out;
  while (auto m = chat_msg_from_json(text)) out.push_back(m->id);
  return out;
}

TEST(ChatMsgJson, ReadingALog) {
  const std::string good = R"({"id":"ok","at":"a","who":"w","text":"t"})";
  // Bad lines are mostly paired with a good one, so a row shows both that the line is dropped and
  // that reading goes on. The array form needs the four required fields and takes at most nine:
  // three or ten elements are refused.
  struct Case {
    std::string name, log;
    std::vector<std::string> want;
  } cases[] = {
      {"crlf and a last line without a line feed",
       good + "\r\n" + R"({"id":"ok2","at":"a","who":"w","text":"t"})", {"ok", "ok2"}},
      {"blank lines", "\n  \n\t\n", {}},
      {"null model and other members",
       R"({"id":"n","at":"a","who":"w","text":"t","model":null,"made":null,"extra":[1]})", {"n"}},
      {"no who", R"({"id":"x","at":"a","text":"t"})" "\n" + good, {"ok"}},
      {"numeric text", R"({"id":"x","at":"a","who":"w","text":5})" "\n" + good, {"ok"}},
      {"id twice", R"({"id":"x","id":"y","at":"a","who":"w","text":"t"})" "\n" + good, {"ok"}},
      {"two objects on a line", good + good + "\n" + good, {"ok"}},
      {"cut off", good + "\n" + R"({"id":"cut","at":"a","wh)", {"ok"}},
      {"not json", "hello\n" + good, {"ok"}},
      {"asks of numbers", R"({"id":"x","at":"a","who":"w","text":"t","asks":[1]})", {}},
      {"array form", R"(["arr","a","w","t"])" "\n" R"(["arr9","a","w","t","m","k",[1],["q"],"t"])", {"arr", "arr9"}},
      {"array too short", R"(["x","a","w"])", {}},
      {"array too long", R"(["x","a","w","t","m","k",[1],["q"],"t","extra"])", {}},
      {"a string", R"("text")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(c.log), c.want);
  }
}

TEST(ChatMsgJson, ArrayFormFields) {
  // Position five is `model`, where null reads as absent. The array ends after `kind`, so `made`
  // and the later fields stay unset.
  std::string_view text = R"(["i","a","w","t",null,"k"])";
  auto m = chat_msg_from_json(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model, std::nullopt);
  EXPECT_EQ(m->kind, "k");
  EXPECT_EQ(m->made, std::nullopt);
}

}  // namespace
}  // namespace tarn::msg
