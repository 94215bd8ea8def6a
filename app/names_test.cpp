/*
 * Pins the slug rules at their edges and the hash texts to known SHA-256 values.
 */
#include "app/names.h"

#include <gtest/gtest.h>

namespace tarn::names {
namespace {

// 60 characters are the longest valid name and 61 the first refused. The accented letter is given
// as its two UTF-8 bytes, both outside the permitted set.
TEST(Names, Slugs) {
  struct {
    std::string in;
    bool valid;
  } cases[] = {
      {"a", true},
      {"7", true},
      {"sales-team", true},
      {"a1-b2-c3", true},
      {std::string(60, 'a'), true},
      {std::string(61, 'a'), false},
      {"", false},
      {"-a", false},
      {"a-", false},
      {"a--b", false},
      {"Sales", false},
      {"a_b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is_valid_slug(c.in), c.valid);
  }
}

TEST(Names, ShortHashIsTheFirstHalfOfSha256) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(short_hash("abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(short_hash(""), "e3b0c44298fc1c149afbf4c8996fb924");
  // The length is passed explicitly because a plain literal would end at the zero byte.
  EXPECT_EQ(short_hash(std::string("a\0b", 3)).size(), 32u);
}

}  // namespace
}  // namespace tarn::names
