/*
 * Exercises the log through real files in temporary folders: the exact bytes appended, what tail()
 * skips, and the size at which the file is rewritten. Expected values are compared as one joined
 * string.
 */
#include "app/jsonl.h"

#include <gtest/gtest.h>

#include "app/disk.h"
#include "testing/fixture.h"

namespace tarn::jsonl {
namespace {

namespace fs = std::filesystem;

// Ends each value with a semicolon, so an empty list gives an empty string and differs from a list
// holding an empty value.
std::string texts(const std::vector<Json>& vs) {
  std::string out;
  for (const auto& v : vs) out += json::compact(v) + ";";
  return out;
}

TEST(Jsonl, AppendsCompactLinesAndCreatesFolders) {
  fixture::TempDir dir;
  auto p = dir / "a" / "b" / "log.jsonl";
  append(p, Json::parse(R"({"x": 1, "y": [1, 2]})"));
  append(p, Json("two"));
  EXPECT_EQ(*disk::read_file(p), "{\"x\":1,\"y\":[1,2]}\n\"two\"\n");
  EXPECT_EQ(texts(tail(p, 10)), "{\"x\":1,\"y\":[1,2]};\"two\";");
}

TEST(Jsonl, TailReadsWhatItCan) {
  fixture::TempDir dir;
  struct {
    std::string body;
    size_t n;
    std::string expect;
  } cases[] = {
      {"1\n2\n3\n", 2, "2;3;"},
      {"1\r\n2\r\n", 5, "1;2;"},
      {"1\nnot json\n\n3", 5, "1;3;"},
      {"\n\n\n", 5, ""},
      {"1\n\xff\n2\n", 5, ""},  // invalid UTF-8 anywhere: nothing
      {"1\n2\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(disk::write_atomic(dir / "t.jsonl", c.body).ok());
    // With n = 5, blank and unparsable lines vanish, and a last line without a newline still
    // counts.
    EXPECT_EQ(texts(tail(dir / "t.jsonl", c.n)), c.expect);
  }
  EXPECT_TRUE(tail(dir / "missing.jsonl", 5).empty());
}

// A file of exactly the cap stays whole; one byte past it is cut to the last
// 800 readable entries.
TEST(Jsonl, RewritesOncePastTheCap) {
  fixture::TempDir dir;
  auto p = dir / "cap.jsonl";
  const std::string line = "\"" + std::string(998, 'x') + "\"\n";  // 1,000 bytes
  std::string body = "garbage line\n";
  while (body.size() + line.size() <= kCap - 1000) body += line;
  size_t pad = kCap - 1000 - body.size();
  // Fills the gap exactly: the two quotes and the newline take 3 bytes, so a pad of 991 needs 988
  // letters.
  body += "\"" + std::string(pad > 3 ? pad - 3 : 0, 'y') + "\"\n";
  ASSERT_TRUE(disk::write_atomic(p, body).ok());
  ASSERT_EQ(fs::file_size(p), kCap - 1000);

  append(p, Json(std::string(997, 'z')));  // 1,000 bytes: exactly kCap
  EXPECT_EQ(fs::file_size(p), kCap);
  // The size becomes 2,000,003, so this append triggers the rewrite.
  append(p, Json(""));  // 3 more bytes: past the cap
  // The limit is far above the number of lines, so this returns everything the rewrite left in the
  // file.
  auto kept = tail(p, 100000);
  EXPECT_EQ(kept.size(), kKeep);
  EXPECT_EQ(kept.back(), Json(""));
  // The unparsable first line shows that the file itself was cut, not just the list read from it.
  EXPECT_EQ(disk::read_file(p)->find("garbage"), std::string::npos);
}

}  // namespace
}  // namespace tarn::jsonl
