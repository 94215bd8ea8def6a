/*
 * Checks the chat log from writing to reading: how ids are made, which file a log key names, what
 * one append puts on disk, and how the tail and the parser read it back. The append test goes
 * through the real append call, while the reading tests build their logs by hand from lines of a
 * fixed byte width, so window edges fall at known offsets. Temporary folders keep the logs apart,
 * but the id counter belongs to the process, which is why the id test needs a fresh one.
 */
#include "vault/chatlog.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/clock.h"
#include "app/disk.h"
#include "testing/files.h"
#include "testing/fixture.h"
#include "vault/stamp.h"

namespace tarn::chatlog {
namespace {

using fixture::put;
using fixture::read;

// One stored line of exactly `width` bytes, line feed included.
std::string line(int n, bool plain, size_t width) {
  std::string head = R"({"id":"m_)" + std::to_string(n) + R"(","at":"t","who":"o",)" + (plain ? "" : R"("kind":"tool",)") + R"("text":")";
  std::string tail = "\"}\n";
  return head + std::string(width - head.size() - tail.size(), 'x') + tail;
}
std::string ids(const std::vector<ChatMsg>& msgs) {
  std::string out;
  // Cuts the "m_" off each id, so m_4 and m_5 become "4,5".
  for (const auto& m : msgs) out += (out.empty() ? "" : ",") + m.id.substr(2);
  return out;
}

// Runs first in its own process (each test runs alone), so the counter starts at 0.
TEST(ChatLog, IdsShareOneCounter) {
  std::string first = new_message_id();
  EXPECT_EQ(first.substr(0, 2), "m_");
  EXPECT_EQ(first.back(), '0');
  EXPECT_EQ(new_task_id().back(), '1');
  std::string last;
  // Counters 0 and 1 are used up, so these 34 ids take 2 to 35. The last ends in z, digit 35, and
  // the next wraps to 0.
  for (int i = 0; i < 34; ++i) last = new_message_id();
  EXPECT_EQ(last.back(), 'z');
  EXPECT_EQ(new_message_id().back(), '0');

  EXPECT_EQ(make_id("m_", 0, 0), "m_00");
  // The time is written in base 36, 1331 = 1*1296 + 0*36 + 35 giving "10z", and then one digit for
  // the counter, 37 mod 36 = 1. A negative time counts as 0.
  EXPECT_EQ(make_id("t_", 36 * 36 + 35, 37), "t_10z1");
  EXPECT_EQ(make_id("m_", -5, 36), "m_00");
  int64_t ms = clock::now_ms();
  std::string id = make_id("m_", ms, 0);
  // Dropping the two-byte prefix and the final counter digit leaves size - 3 characters, which
  // must read back as the same milliseconds.
  EXPECT_EQ(std::stoll(id.substr(2, id.size() - 3), nullptr, 36), ms);
}

TEST(ChatLog, KeysNameLogs) {
  // The first "#@" parts the department from the page id, so a second one lands in the id and is
  // refused. Ids of 32 characters pass and 33 fail.
  struct {
    const char* key;
    const char* want;  // path under dir, or the error
  } cases[] = {
      {"sales", "sales/.tarn/chat.jsonl"},
      {"sales#@bot-1", "sales/.tarn/agents/bot-1.jsonl"},
      {"sales#@Bot", "«Bot» is not a page id — no agent log there"},
      {"sales#@", "«» is not a page id — no agent log there"},
      {"s#@a#@b", "«a#@b» is not a page id — no agent log there"},
      {"s#@1a", "«1a» is not a page id — no agent log there"},
      {"s#@abcdefghijabcdefghijabcdefghijab", "s/.tarn/agents/abcdefghijabcdefghijabcdefghijab.jsonl"},
      {"s#@abcdefghijabcdefghijabcdefghijabc", "«abcdefghijabcdefghijabcdefghijabc» is not a page id — no agent log there"},
      {"..", "that department name is not allowed"},
      {"../x#@a", "that department name is not allowed"},
      {"", "that department name is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto p = chat_log_path("/v", c.key);
    EXPECT_EQ(p.ok() ? p->string() : p.error(), std::string(p.ok() ? "/v/" : "") + c.want);
  }
}

TEST(ChatLog, AppendWritesOneLineWithItsTime) {
  for (const char* tz : {"UTC", "IST-5:30"}) {
    SCOPED_TRACE(tz);
    // POSIX counts zones westward, so "IST-5:30" lies east of UTC and must be written as +05:30.
    // tzset makes the C library take up the new value.
    fixture::ScopedEnv env("TZ", tz);
    tzset();
    fixture::TempDir d;
    std::string dir = d.path().string();
    int64_t before = stamp::now_ns();
    // An empty model is still written as "model":"", while the missing kind and the empty made,
    // turn and asks leave no key behind.
    auto id = chat_log_append(dir, "sales", "owner", "hi", std::string(""), std::nullopt,
                              std::vector<Json>{}, std::string(""), std::vector<std::string>{});
    ASSERT_TRUE(id.ok()) << id.error();
    auto id2 = chat_log_append(dir, "sales#@bot", "bot", "yo", std::nullopt, std::string("tool"),
                               std::vector<Json>{Json::parse(R"({"b":1,"a":2})")},
                               std::string("k1"), std::vector<std::string>{"q"});
    ASSERT_TRUE(id2.ok()) << id2.error();

    std::string text = read(d / "sales/.tarn/chat.jsonl");
    ASSERT_EQ(text.back(), '\n');
    Json v = Json::parse(text);
    EXPECT_EQ(v["id"], *id);
    EXPECT_TRUE(json::compact(v).ends_with(R"(","who":"owner","text":"hi","model":""})")) << text;
    std::string at = v["at"];
    EXPECT_EQ(at.substr(at.size() - 6), std::string(tz)[0] == 'U' ? "+00:00" : "+05:30");
    auto ns = stamp::parse_rfc3339(at);
    ASSERT_TRUE(ns);
    // Holds only if the stored time keeps its fraction of a second: cut to whole seconds, it would
    // fall before `before`.
    EXPECT_GE(*ns, before);
    EXPECT_LE(*ns, stamp::now_ns());

    std::string agent = read(d / "sales/.tarn/agents/bot.jsonl");
    // The object went in as b, a and must be stored as a, b.
    EXPECT_NE(agent.find(R"("kind":"tool","made":[{"a":2,"b":1}],"asks":["q"],"turn":"k1"})"),
              std::string::npos) << agent;
  }
  // The loop's ScopedEnv is gone by now, so the C library has to read TZ again.
  tzset();
  EXPECT_EQ(chat_log_append("", "a", "w", "t", {}, {}, {}, {}, {}).error(), "no memory folder is chosen");
  EXPECT_EQ(chat_log_append("/tmp", "a#@B", "w", "t", {}, {}, {}, {}, {}).error(),
            "«B» is not a page id — no agent log there");
}

TEST(ChatLog, TailKeepsEnoughPlainMessages) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  std::string log;
  int n = 0;
  // Messages 1, 2 and 4 are plain, 3 and 5 are tool messages.
  for (bool plain : {true, true, false, true, false}) log += line(++n, plain, 120);
  put(d / "r/.tarn/chat.jsonl", log);
  struct {
    uint64_t tail, talk;
    const char* want;
  } cases[] = {
      {1, 3, "1,2,3,4,5"}, {1, 0, "5"}, {2, 1, "4,5"}, {1, 1, "4,5"}, {0, 0, "1,2,3,4,5"}, {9, 9, "1,2,3,4,5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tail) + "/" + std::to_string(c.talk));
    // The result reaches back until both counts are met: 1/1 must pass over tool message 5 to find
    // plain message 4, and 1/3 goes back to message 1. 0/0 asks for the whole log.
    auto got = chat_log_tail(dir, "r", c.tail, c.talk);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(ids(*got), c.want);
  }
  // A log that does not exist, or no folder at all, reads as empty; a bad page id is an error.
  EXPECT_TRUE(chat_log_tail(dir, "none", 5, 5)->empty());
  EXPECT_TRUE(chat_log_tail("", "r", 5, 5)->empty());
  EXPECT_FALSE(chat_log_tail(dir, "r#@X", 5, 5).ok());
}

TEST(ChatLog, ReadingPassesOverBadLines) {
  std::string text = line(1, true, 100) + "\n   \nnot json\n" + R"({"id":"m_x","who":"a","text":"b"})" +
                     "\n" + line(2, true, 100).substr(0, 99) + "\r\n" + line(3, true, 100).substr(0, 99);
  EXPECT_EQ(ids(chat_log_parse(text)), "1,2,3");
}

// 80-byte lines, so the first window (the last 40,960 of 50,000 bytes)
// starts exactly at byte 9,040, the start of line 113, which is dropped
// although it is whole.
TEST(ChatLog, TailOfA50000ByteLogReadsAWindowFromTheEnd) {
  fixture::TempDir d;
  std::string log;
  for (int i = 0; i < 625; ++i) log += line(i, i <= 113 || i == 624, 80);
  ASSERT_EQ(log.size(), 50'000u);
  put(d / "r/.tarn/chat.jsonl", log);
  std::string dir = d.path().string();

  auto got = chat_log_tail(dir, "r", 511, 0);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 511u);
  EXPECT_EQ(got->front().id, "m_114");
  // One more than the window holds: the doubled window covers the whole file.
  got = chat_log_tail(dir, "r", 512, 0);
  ASSERT_EQ(got->size(), 512u);
  EXPECT_EQ(got->front().id, "m_113");
  // The window holds one plain message (the last); two are asked for.
  got = chat_log_tail(dir, "r", 1, 2);
  ASSERT_EQ(got->size(), 625u - 113);
  EXPECT_EQ(got->front().id, "m_113");
  EXPECT_EQ(got->back().id, "m_624");
}

TEST(ChatLog, TailZeroIsTheWholeLogAndOtherwiseAtMost4000) {
  fixture::TempDir d;
  std::string log;
  for (int i = 0; i < 4100; ++i) log += line(i, true, 90);
  put(d / "r/.tarn/chat.jsonl", log);
  EXPECT_EQ(chat_log_tail(d.path().string(), "r", 0, 0)->size(), 4100u);
  // The cap drops the oldest: messages 100 to 4099 remain.
  auto capped = chat_log_tail(d.path().string(), "r", 5000, 0);
  ASSERT_EQ(capped->size(), 4000u);
  EXPECT_EQ(capped->back().id, "m_4099");
}

}  // namespace
}  // namespace tarn::chatlog
