/*
 * Checks key sorting, UTF-8 validation and the replacement of bad bytes when printing.
 */
#include "app/json.h"

#include <gtest/gtest.h>

namespace tarn::json {
namespace {

TEST(Json, SortedOrdersKeysByByteAtEveryDepth) {
  // Byte order puts "B" (0x42) before "a" (0x61), and "é", whose first byte is 0xC3, after both.
  Json v = Json::parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":2},"B":0,"\u00e9":1})");
  EXPECT_EQ(compact(sorted(v)), R"({"B":0,"a":{"c":2,"d":[{"y":2,"z":1}]},"b":1,"é":1})");
}

TEST(Json, Utf8) {
  struct {
    std::string in;
    bool ok;
  } cases[] = {
      {"plain", true},       {"\u00e9\u0436\U0001F600", true}, {"\xff", false},
      {"\xc3", false},       {"\xc0\xaf", false} /* overlong */, {"\xed\xa0\x80", false} /* surrogate */,
      {"\xf4\x90\x80\x80", false} /* past U+10FFFF */,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is_utf8(c.in), c.ok);
  }
}

TEST(Json, CompactReplacesBadUtf8InsteadOfThrowing) {
  // The lone byte FF comes out as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(compact(Json("a\xff")), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace tarn::json
