/*
 * Tests digest files and the use record on real temporary folders. The digest helper builds a note
 * that note_write accepts, and the refusal cases each spoil one part of it. Reading is tested both
 * on written digests and on hand-made text, so the format is checked from both sides.
 */
#include "vault/notes.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/disk.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::notes {
namespace {

using fixture::put;
using fixture::read;

// Seconds since the epoch, scaled to nanoseconds: 2024-03-07T14:05:09 UTC, the time expected in
// used.json.
constexpr int64_t T0 = 1'709'820'309LL * 1'000'000'000;

// Source and window are filled in so that the round trip compares nested values too, and because a
// note without a source is refused.
note::Note digest(std::string id, std::string room, std::string body) {
  note::Note n;
  n.front.id = std::move(id);
  n.front.room = std::move(room);
  n.front.kind = "digest";
  n.front.title = "Week";
  n.front.created = "2024-03-07T14:05:09+00:00";
  n.front.source = {{"m_1", "2024-03-07T14:05:09+00:00", "owner", std::nullopt}};
  n.front.window = note::Window{"m_1", "m_9", 9};
  n.body = std::move(body);
  return n;
}

// Checks the raw text as well as the value read back, since a mistake shared by writer and reader
// would cancel out in the round trip.
TEST(Notes, WriteStoresADigestThatReadsBack) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  auto path = note_write(dir, digest("w1", "sales", "\n\n  Summary.\n\n"));
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, dir + "/sales/.tarn/digests/w1.md");
  std::string text = read(*path);
  // The 11 characters are the opening line, 4 with its line feed, and "id: w1" with its own, 7.
  EXPECT_EQ(text.substr(0, 11), "---\nid: w1\n");
  EXPECT_TRUE(text.ends_with("\n---\n\nSummary.\n")) << text;
  auto back = read_front_matter(*path);
  ASSERT_TRUE(back.ok()) << back.error();
  // Only the front is compared, so the empty body given here does not matter.
  EXPECT_EQ(back->front, digest("w1", "sales", "").front);
  EXPECT_EQ(back->body, "Summary.");
  EXPECT_FALSE(back->used);

  // An empty body; an id with spaces is used as given.
  path = note_write(dir, digest(" w2 ", "sales", ""));
  ASSERT_TRUE(path.ok());
  // The blank test trims the id, but the file name keeps both spaces.
  EXPECT_TRUE(fs::exists(d / "sales/.tarn/digests/ w2 .md"));
  // The closing line, the blank line after it, and the line feed that follows the empty body.
  EXPECT_TRUE(read(*path).ends_with("---\n\n\n"));
}

// The errors are compared exactly, so a row also shows which check answers. The rows with a path
// in the id or room pass all the earlier checks and reach check_names.
TEST(Notes, WriteRefusals) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  struct {
    const char* name;
    note::Note n;
    std::string dir;
    const char* error;
  } cases[] = {
      {"no folder", digest("a", "sales", ""), "", "no memory folder is chosen"},
      {"blank id", digest(" ", "sales", ""), dir, "a note must have an id and a room"},
      {"blank room", digest("a", "\t", ""), dir, "a note must have an id and a room"},
      {"capital kind", [] { auto n = digest("a", "sales", ""); n.front.kind = "Digest"; return n; }(), dir,
       "this department keeps its memory in files — append to a topic file"},
      {"no source", [] { auto n = digest("a", "sales", ""); n.front.source.clear(); return n; }(), dir,
       "a note must have a source"},
      {"id leaving the folder", digest("../../x", "sales", ""), dir, "that note id is not allowed"},
      {"room leaving the folder", digest("a", "..", ""), dir, "that department name is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = note_write(c.dir, c.n);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // Refusals come before make_dirs, so not even a digests folder may be left behind.
  EXPECT_TRUE(fs::is_empty(d.path()));
}

TEST(Notes, Drop) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  put(d / "sales/.tarn/digests/w1.md", "x");
  // Named like a digest but a folder, so the id "dir" must be refused and the folder left alone.
  fs::create_directories(d / "sales/.tarn/digests/dir.md");
  // This is the file "../x" would reach from the digests folder; it is read again below to show
  // that it survived.
  put(d / "sales/.tarn/x.md", "keep");
  EXPECT_TRUE(note_drop(dir, "sales", "w1").ok());
  EXPECT_FALSE(fs::exists(d / "sales/.tarn/digests/w1.md"));
  const std::string ghost = "this department keeps its memory in files — remove a file as a ghost";
  // "w1" was removed just above, so here it stands for a digest that does not exist. All five ids
  // get the same hint.
  for (const char* id : {"w1", "sales/facts", "dir", "../x", ".."}) EXPECT_EQ(note_drop(dir, "sales", id).error(), ghost) << id;
  EXPECT_EQ(read(d / "sales/.tarn/x.md"), "keep");
  EXPECT_EQ(note_drop("", "sales", "w1").error(), "no memory folder is chosen");
  EXPECT_EQ(note_drop(dir, " ", "w1").error(), "nothing to remove: what and from where was not said");
  EXPECT_EQ(note_drop(dir, "..", "w1").error(), "that department name is not allowed");
}

// Accepted and rejected ids go to one vault, so the final file also shows that a rejected use
// leaves no entry.
TEST(Notes, UsedRecordsTheTime) {
  // The stamp is written in local time, so the zone is fixed to get a known text. tzset makes the
  // C library read TZ again.
  fixture::ScopedEnv env("TZ", "UTC");
  tzset();
  fixture::TempDir d;
  std::string dir = d.path().string();
  struct {
    const char* room;
    const char* id;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"sales", "sales/facts", nullptr}, {"sales", "sales/Home", nullptr}, {"sales", "w-1", nullptr},
      {"sales", "sales/Facts", "bad note id"}, {"sales", "sales/../x", "bad note id"},
      {"sales", "W1", "bad note id"}, {"a.b", "w-1", "bad room"}, {"", "w-1", "bad room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.room) + " " + c.id);
    auto r = note_used(dir, c.room, c.id, T0);
    if (c.error) EXPECT_EQ(r.error(), c.error);
    else EXPECT_TRUE(r.ok()) << r.error();
  }
  // The three accepted uses, sorted by key and not by order of use: "sales/Home" comes before
  // "sales/facts" because capitals sort first.
  EXPECT_EQ(read(d / "sales/.tarn/used.json"),
            R"({"sales/Home":"2024-03-07T14:05:09+00:00","sales/facts":"2024-03-07T14:05:09+00:00",)"
            R"("w-1":"2024-03-07T14:05:09+00:00"})");
  EXPECT_EQ(note_used("", "sales", "w-1", T0).error(), "no memory folder is chosen");
  env.set("TZ", std::nullopt);
  // Needed after the change to TZ, or the C library could keep UTC for the tests that follow.
  tzset();
}

TEST(Notes, ReadFrontMatter) {
  // The fields the parser is given in the rows that succeed. The "missing field" row has only the
  // id, and its error names `room`, the next one.
  const std::string yaml = "id: a\nroom: r\nkind: digest\ntitle: T\ncreated: c\n";
  struct {
    const char* name;
    std::string text;
    const char* error;  // nullptr: reads, with body
    const char* body;
  } cases[] = {
      {"plain", "---\n" + yaml + "---\n\n body \n", nullptr, "body"},
      {"CR LF lines", "---\r\n" + yaml + "---\r\nbody", nullptr, "body"},
      {"closing line last, no line end", "---\n" + yaml + "---", nullptr, ""},
      {"a space after the opening", "--- \n" + yaml + "---\n", "no YAML header between the --- lines", ""},
      {"no closing line", "---\n" + yaml, "no YAML header between the --- lines", ""},
      {"too short", "---", "no YAML header between the --- lines", ""},
      {"missing field", "---\nid: a\n---\n", "missing field `room`", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so no text is left over from the one before.
    fixture::TempDir d;
    put(d / "n.md", c.text);
    auto n = read_front_matter(d / "n.md");
    if (c.error) {
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error(), c.error);
    } else {
      ASSERT_TRUE(n.ok()) << n.error();
      EXPECT_EQ(n->front.id, "a");
      // Spaces and blank lines around the body are gone, and a file that ends at its closing line
      // has an empty body.
      EXPECT_EQ(n->body, c.body);
    }
  }
  // A file that cannot be read is an error like a bad header, not an empty note.
  EXPECT_FALSE(read_front_matter("/nonexistent/n.md").ok());
}

}  // namespace
}  // namespace tarn::notes
