/*
 * Runs the journal, layout and feed functions against temporary folders and compares the exact
 * bytes or JSON they produce. The feed test writes chat logs by hand, one JSON object per line,
 * and then reads them through projects_feed with different entries and start times.
 */
#include "vault/project.h"

#include <gtest/gtest.h>

#include "app/disk.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::project {
namespace {

using fixture::put;
using fixture::read;

namespace fs = std::filesystem;

// Builds one log line. The kind key is left out entirely when null, which makes the message a
// plain one.
std::string msg(const char* id, const char* at, const char* who, const std::string& text,
                const char* kind = nullptr) {
  Json m = {{"id", id}, {"at", at}, {"who", who}, {"text", text}};
  if (kind) m["kind"] = kind;
  return json::compact(m) + "\n";
}

TEST(Project, JournalAppendsLinesInOrder) {
  fixture::TempDir d;
  // Neither folder level exists yet, so the first append has to create both.
  std::string dir = (d / "new/proj").string();
  ASSERT_TRUE(journal_append(dir, Json::parse(R"({"b":{"y":1,"x":2},"a":1})")).ok());
  ASSERT_TRUE(journal_append(dir, "bare").ok());
  ASSERT_TRUE(journal_append(dir, 5).ok());
  EXPECT_EQ(read(d / "new/proj/journal.jsonl"), "{\"a\":1,\"b\":{\"x\":2,\"y\":1}}\n\"bare\"\n5\n");
  EXPECT_EQ(journal_append("", 1).error(), "no memory folder is chosen");
}

TEST(Project, LayoutIsPairsOfFloats) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  ASSERT_TRUE(layout_write(dir, Json::parse(R"({"a":[3,4.5]})")).ok());
  EXPECT_EQ(read(d / ".tarn/layout.json"), "{\n  \"a\": [\n    3.0,\n    4.5\n  ]\n}");
  // The second write replaces the file; the earlier pair does not survive.
  ASSERT_TRUE(layout_write(dir, Json::object()).ok());
  EXPECT_EQ(read(d / ".tarn/layout.json"), "{}");
  EXPECT_TRUE(layout_write("", Json::object()).ok());
  for (const char* bad : {R"({"a":[1,2,3]})", R"({"a":[1]})", R"({"a":["1",2]})", R"({"a":1})", "[]", "1"})
    EXPECT_FALSE(is_layout(Json::parse(bad))) << bad;
  EXPECT_TRUE(is_layout(Json::parse(R"({"a":[-1,2e3],"b":[0,0]})")));
}

TEST(Project, FeedPicksCleansAndOrders) {
  fixture::TempDir d;
  std::string vault = d.path().string();
  std::string long_text(300, 'x');
  // Only m_1, m_2 and m_7 can reach the feed: m_3 has another author, m_4 a kind, m_5 no text once
  // cleaned, and m_6 no readable time.
  put(d / "p/sales/.tarn/chat.jsonl",
      msg("m_1", "2024-03-07T14:05:09+00:00", "owner", "  hello\n  there ") +
      msg("m_2", "2024-03-07T14:05:11+00:00", "sales", "One sentence.\nAttached — file.pdf") +
      msg("m_3", "2024-03-07T14:05:12+00:00", "other", "not mine") +
      msg("m_4", "2024-03-07T14:05:13+00:00", "owner", "a tool line", "tool") +
      msg("m_5", "2024-03-07T14:05:14+00:00", "owner", "   ") +
      msg("m_6", "not a time", "owner", "no time") +
      msg("m_7", "2024-03-07T16:05:15+02:00", "owner", long_text));
  put(d / "chief/.tarn/chat.jsonl", msg("m_8", "2024-03-07T14:05:10Z", "chief", "from the chief"));
  put(d / "p/sales/.tarn/agents/bot.jsonl", msg("m_9", "2024-03-07T14:05:08.5Z", "owner", "to bot"));

  // This is 14:05:09 UTC on the day of the messages, exactly the time of m_1, so the lower bound
  // is shown to be inclusive. m_7 is written as 16:05:15+02:00, which is 14:05:15 UTC, six seconds
  // later.
  const int64_t t0 = 1'709'820'309'000;
  // The bot's message is half a second before t0 and is left out; "nothing" has no slash, and
  // "../x/sales" and "p/none" add no items.
  Json feed = projects_feed(vault, {"p/sales", "/chief", "nothing", "../x/sales", "p/sales#@bot", "p/none"}, t0);
  std::vector<std::string> got;
  for (const auto& item : feed) got.push_back(json::compact(item));
  std::vector<std::string> want = {
      R"({"at":"p/sales","ms":1709820309000,"owner":true,"text":"hello there"})",
      R"({"at":"/chief","ms":1709820310000,"owner":false,"text":"from the chief"})",
      R"({"at":"p/sales","ms":1709820311000,"owner":false,"text":"One sentence."})",
      R"({"at":"p/sales","ms":1709820315000,"owner":true,"text":")" + std::string(240, 'x') + "…\"}",
  };
  EXPECT_EQ(got, want);

  // A millisecond later drops the first; the agent log's message is older still.
  feed = projects_feed(vault, {"p/sales#@bot", "p/sales"}, t0 - 500);
  // The bot's message falls exactly on the new bound and joins the three from p/sales.
  ASSERT_EQ(feed.size(), 4u);
  EXPECT_EQ(feed[0]["text"], "to bot");
  EXPECT_EQ(projects_feed(vault, {"p/sales"}, t0 + 1).size(), 2u);
  // The same department twice gives its items twice, interleaved by time.
  feed = projects_feed(vault, {"p/sales", "p/sales"}, t0);
  ASSERT_EQ(feed.size(), 6u);
  // The first two items are the two copies of m_1, side by side because their times are equal.
  EXPECT_EQ(feed[0]["ms"], feed[1]["ms"]);
}

}  // namespace
}  // namespace tarn::project
