/*
 * Checks the drop helpers apart from any toolkit: the nonce rule, the uri-list reader, the single
 * waiting slot, and the event and trail line that a drop message leads to. The first two run
 * tables of input and expected result, with the input as the trace, so a failure shows which row
 * broke. Times are passed in as plain numbers, so the expiry case needs no sleep.
 */
#include "platform/drops.h"

#include <gtest/gtest.h>

#include "app/logs.h"
#include "platform/headless.h"

namespace tarn::drops {
namespace {

// The prefix is 10 bytes, so one character after it gives 11, the shortest accepted text. Forty
// Z's give 50 and pass, while 41 give 51 and fail. The prefix must match in case and stand at the
// very start.
TEST(DropNonce, TheMessageRule) {
  struct {
    std::string text;
    std::optional<std::string> nonce;
  } cases[] = {
      {"tarn-drop:", std::nullopt},  // 10 characters: no nonce
      {"tarn-drop:a", "a"},
      {"tarn-drop:lx3k2f-a8z0q1", "lx3k2f-a8z0q1"},
      {"tarn-drop:" + std::string(40, 'Z'), std::string(40, 'Z')},
      {"tarn-drop:" + std::string(41, 'Z'), std::nullopt},
      {"tarn-drop:a_b", std::nullopt},
      {"tarn-drop:a.b", std::nullopt},
      {"tarn-drop:a b", std::nullopt},
      {"tarn-drop:\xc3\xa9t\xc3\xa9", std::nullopt},
      {"Tarn-drop:abc", std::nullopt},
      {"xtarn-drop:abc", std::nullopt},
      {"hello", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(drop_nonce(c.text), c.nonce);
  }
}

// The last row is built with an explicit length of 16 (13 for the address, 2 for CRLF, 1 for the
// NUL), since a plain literal would lose its final NUL. That byte must not become a path.
TEST(UriListPaths, LocalFilesInOrder) {
  struct {
    std::string list;
    std::vector<std::string> paths;
  } cases[] = {
      {"", {}},
      {"file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n", {"/tmp/a.txt", "/tmp/b.txt"}},
      {"file:///tmp/a.txt\nfile:///tmp/c", {"/tmp/a.txt", "/tmp/c"}},
      {"# a comment\r\nfile:///tmp/x\r\n\r\n", {"/tmp/x"}},
      {"file:///home/o/My%20Notes/%D1%84.md\r\n", {"/home/o/My Notes/\xd1\x84.md"}},
      {"https://example.com/a.png\r\nfile:///tmp/y\r\n", {"/tmp/y"}},
      {"file://otherhost/tmp/z\r\nfile://localhost/tmp/l\r\n", {"/tmp/l"}},
      {"not a uri\r\n", {}},
      {std::string("file:///tmp/n\r\n\0", 16), {"/tmp/n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(uri_list_paths(c.list), c.paths);
  }
}

TEST(Pending, ADropWaitsOnceAndNotForever) {
  Pending p;
  EXPECT_FALSE(p.take(0));
  p.put("main", {"/a"}, 1000);
  p.put("chats-12", {"/b", "/c"}, 2000);  // replaces
  // Put at 2000 and taken at 12000, the drop is exactly wait_ms old, which still counts.
  auto d = p.take(2000 + Pending::wait_ms);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->label, "chats-12");
  EXPECT_EQ(d->paths, (std::vector<std::string>{"/b", "/c"}));
  EXPECT_FALSE(p.take(2001));  // taken once
  p.put("main", {"/a"}, 1000);
  // Here the age is 11001 - 1000 = 10001, one over the limit.
  EXPECT_FALSE(p.take(1001 + Pending::wait_ms));
  // At 1002 the drop would be just 2 ms old, so an empty answer shows that the late take cleared
  // the slot.
  EXPECT_FALSE(p.take(1002));  // a stale drop is gone, not kept
}

TEST(OnDropMessage, EmitsToEveryWindowAndNotesTheTrail) {
  headless::HeadlessShell shell;
  EXPECT_TRUE(on_drop_message(shell, "main", "tarn-drop:k1-abc", {"/tmp/a b.txt", "/tmp/c"}));
  EXPECT_TRUE(on_drop_message(shell, "main", "tarn-drop:k2", {}));
  EXPECT_FALSE(on_drop_message(shell, "main", "tarn-drop:", {"/tmp/x"}));
  EXPECT_FALSE(on_drop_message(shell, "main", "hello", {"/tmp/x"}));
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "tarn://drop");
  EXPECT_EQ(events[0].label, "");
  EXPECT_EQ(json::compact(events[0].payload), R"({"label":"main","nonce":"k1-abc","paths":["/tmp/a b.txt","/tmp/c"]})");
  EXPECT_EQ(json::compact(events[1].payload), R"({"label":"main","nonce":"k2","paths":[]})");
  // The trail may hold lines from elsewhere, so the last two are checked. Had the refused messages
  // written lines, those would stand there instead.
  auto trail = logs::log_trail_lines();
  ASSERT_GE(trail.size(), 2u);
  EXPECT_NE(trail[trail.size() - 2].find(" \xc2\xb7 main drop 2 path(s)"), std::string::npos) << trail[trail.size() - 2];
  EXPECT_NE(trail.back().find(" \xc2\xb7 main drop 0 path(s)"), std::string::npos) << trail.back();
}

}  // namespace
}  // namespace tarn::drops
