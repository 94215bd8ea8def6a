#include "vault/text.h"

#include <utility>

#include <gtest/gtest.h>

#include "app/disk.h"

namespace tarn::text {
namespace {

TEST(Text, TrimSplitAndCount) {
  EXPECT_EQ(trim("\u00a0 a b\u3000\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
  auto parts = split_whitespace("  one\ntwo\u2003three ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2], "three");
  EXPECT_EQ(first_chars("жжж", 2), "жж");
  EXPECT_EQ(char_count("жa"), 2u);
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\uFFFDz");
  auto ls = disk::split_lines("a\r\nb\n\nc\n");
  ASSERT_EQ(ls.size(), 4u);
  EXPECT_EQ(ls[0], "a");
  EXPECT_EQ(ls[2], "");
}

// Lower-casing must not depend on the machine's locale (a Turkish locale
// would turn "I" into a dotless i) and must map whole words, final sigma too.
TEST(Text, LowerIsFullAndLocaleFree) {
  const std::pair<const char*, const char*> cases[] = {
      {"Logo.PNG", "logo.png"}, {"ÄRGER", "ärger"}, {"ΟΔΟΣ", "οδος"}, {"IZMIR", "izmir"}, {"İ", "i\u0307"}, {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(lower(in), want) << in;
}

}  // namespace
}  // namespace tarn::text
