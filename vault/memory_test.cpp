/*
 * Runs the memory functions on real files in a temporary folder and compares file contents,
 * records and error texts with literals. The fixture sets the time zone to UTC, so that expected
 * local times can be written out. The present is passed in as an argument, counted from T0, and
 * set_mtime fixes a file's write time where a test depends on it, so age limits can be tested to
 * the nanosecond. Several tests build on state left by their own earlier steps, so the order of
 * statements within them matters.
 */
#include "vault/memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "app/disk.h"
#include "testing/files.h"
#include "testing/fixture.h"
#include "vault/stamp.h"

namespace tarn::memory {
namespace {

using fixture::put;
using fixture::read;

constexpr int64_t S = 1'000'000'000;
constexpr int64_t T0 = 1'709'820'309 * S;  // 2024-03-07T14:05:09Z

// Sets access and write time alike. ASSERT_EQ returns only from this helper, so after a failure
// the calling test still goes on.
void set_mtime(const fs::path& p, int64_t ns) {
  struct timespec ts[2] = {{static_cast<time_t>(ns / S), static_cast<long>(ns % S)},
                           {static_cast<time_t>(ns / S), static_cast<long>(ns % S)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Every test here reads and writes local times in UTC.
class Memory : public ::testing::Test {
 protected:
  // env_ is built before SetUp runs, so TZ already reads UTC; tzset makes the C library take it
  // up.
  void SetUp() override { tzset(); }
  void TearDown() override {
    // env_ still exists at this point, so TZ is cleared by hand, and tzset must follow for the
    // change to count.
    env_.set("TZ", std::nullopt);
    tzset();
  }
  fixture::ScopedEnv env_{"TZ", "UTC"};
  // dir_ and room_ are initialised from d_, so it has to be declared before them.
  fixture::TempDir d_;
  std::string dir_ = d_.path().string();
  fs::path room_ = d_ / "sales";
};

TEST_F(Memory, NamesAndTitles) {
  // The long name has exactly 48 characters, the limit; the one in the refused list below has 49.
  for (const char* ok : {"Home", "rules", "a", "0-x", "x-", "abcdefghijabcdefghijabcdefghijabcdefghijabcdefgh"})
    EXPECT_TRUE(valid_memory_name(ok)) << ok;
  for (const char* bad : {"home", "HOME", "hOme", "", "-x", "Rules", "a_b", "a.b",
                          "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghi"})
    EXPECT_FALSE(valid_memory_name(bad)) << bad;
  for (const char* ok : {"sales", "a b"}) EXPECT_TRUE(valid_room_path(ok)) << ok;
  for (const char* bad : {"", "a.b", "a/b", "a\\b", ".."}) EXPECT_FALSE(valid_room_path(bad)) << bad;
  struct { const char* name; const char* title; } titles[] = {
      {"Home", "Home"}, {"entities", "Who and what"}, {"big-plans", "Big plans"}, {"q3-notes", "Q3 notes"},
      {"references", "References"}, {"0-x", "0 x"}};
  for (const auto& t : titles) EXPECT_EQ(memory_title(t.name), t.title);
  // The missing folder is reported before room and name are looked at. A bad room and a bad name
  // share one message.
  EXPECT_EQ(memory_file_path("", "a", "rules").error(), "no memory folder is chosen");
  EXPECT_EQ(memory_file_path(dir_, "a.b", "rules").error(), "that memory file name is not allowed");
  EXPECT_EQ(memory_file_path(dir_, "a", "../x").error(), "that memory file name is not allowed");
  EXPECT_EQ(*memory_file_path("/v", "a", "rules"), "/v/a/memory/rules.md");
}

// Each step of writing a memory file fails with its own text.
TEST_F(Memory, WriteFailuresNameTheStep) {
  // A plain file at memory makes creating the folder fail, the first step of a write.
  put(room_ / "memory", "a file where the folder belongs");
  // rfind with position 0 tests only the start of the message, leaving the system's own wording
  // open.
  EXPECT_EQ(write_memory_file(dir_, "sales", "Home", "x").error().rfind("cannot create the memory folder: ", 0), 0u);
  fs::remove(room_ / "memory");
  // Here the folder exists, but Home.md is itself a folder, so the finished text cannot take its
  // name.
  put(room_ / "memory/Home.md/keep", "a folder where the file belongs");
  EXPECT_EQ(write_memory_file(dir_, "sales", "Home", "x").error().rfind("cannot finish writing the memory file: ", 0),
            0u);
  // The failed write leaves no temporary file behind.
  EXPECT_EQ(fixture::listing(room_ / "memory"), "Home.md/ Home.md/keep");
}

TEST_F(Memory, WriteAndWhichFilesAreNotes) {
  ASSERT_TRUE(write_memory_file(dir_, "sales", "Home", "# Essentials\n").ok());
  EXPECT_EQ(read(room_ / "memory/Home.md"), "# Essentials\n");
  EXPECT_TRUE(memory_in_files(room_));
  // Each of these is passed over for its own reason: a capital in the name, a wrong suffix, a
  // suffix in the wrong case, a body that is not UTF-8, and a folder instead of a file.
  put(room_ / "memory/Rules.md", "x");
  put(room_ / "memory/notes.txt", "x");
  put(room_ / "memory/facts.MD", "x");
  put(room_ / "memory/bad.md", "\xff\xfe");
  fs::create_directories(room_ / "memory/x.md");
  // The used map is keyed by the full note id, room included.
  auto notes = read_memory_notes(room_, "sales", {{"sales/Home", "used-at"}}, T0);
  ASSERT_EQ(notes.size(), 1u);
  const auto& n = notes[0];
  EXPECT_EQ(n.front.id, "sales/Home");
  EXPECT_EQ(n.front.kind, "doc");
  EXPECT_EQ(n.front.title, "Essentials");
  EXPECT_EQ(n.front.pin, true);
  EXPECT_EQ(n.used, "used-at");
  EXPECT_EQ(n.front.updated, n.front.created);
  EXPECT_FALSE(n.front.drop_at);

  fs::remove(room_ / "memory/Home.md");
  // A folder called Home.md does not count as the file.
  fs::create_directories(room_ / "memory/Home.md");
  EXPECT_FALSE(memory_in_files(room_));
}

TEST_F(Memory, TitlesAndLinks) {
  // In the case with many links, two survive: the alias and the anchor both reduce to rules, Rules
  // fails the name check, facts is trimmed, "[[]]" is empty and "[[open" never closes.
  struct {
    const char* body;
    const char* title;
    std::vector<std::string> links;
  } cases[] = {
      {"#\n#   \n# Plans\n", "Plans", {}},
      {"## Money\ntext", "topic", {}},
      {"  #   Spaced  \n", "Spaced", {}},
      {"see [[rules|the rules]] and [[rules#Money]], [[Rules]], [[ facts ]], [[]] [[open", "topic",
       {"sales/rules", "sales/facts"}},
      {"[[a]] [[b", "topic", {"sales/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    put(room_ / "memory/topic.md", c.body);
    auto notes = read_memory_notes(room_, "sales", {}, T0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].front.title, c.title);
    EXPECT_EQ(notes[0].front.links, c.links);
    EXPECT_FALSE(notes[0].front.pin);
    EXPECT_EQ(notes[0].body, c.body);
  }
}

TEST_F(Memory, BornMarksNewLinesForSevenDays) {
  fs::path file = room_ / "memory/rules.md";
  // No born.json exists yet, which is what makes this the first record.
  put(file, "# Rules\n\nold line\n");
  set_mtime(file, T0);
  // The first record marks nothing as new.
  auto notes = read_memory_notes(room_, "sales", {}, T0 + S);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].born);
  // An empty time means known but not new. The blank line between the two is not recorded.
  EXPECT_EQ(read(room_ / ".tarn/born.json"), R"({"rules":{"# Rules":"","old line":""}})");

  // A line added later carries the file's time, until that is 7 days old.
  int64_t t1 = T0 + 100 * S;
  put(file, "# Rules\n\nold line\n  new line  \r\n");
  // Writing the file gave it the real present as its time, so the time is set again after each
  // put.
  set_mtime(file, t1);
  put(room_ / "memory/facts.md", "fact\n");
  set_mtime(room_ / "memory/facts.md", t1);
  // T0 plus 100 seconds is 14:06:49. The second case is one nanosecond short of seven days and
  // still new; the third is exactly 604,800 seconds. The third must stay last, because it empties
  // the stored times.
  struct {
    int64_t now;
    bool fresh;
  } cases[] = {{t1 + S, true}, {t1 + 604'799 * S + S - 1, true}, {t1 + 604'800 * S, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    notes = read_memory_notes(room_, "sales", {}, c.now);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].front.id, "sales/facts");
    if (c.fresh) {
      std::map<std::string, std::string> want = {{"new line", "2024-03-07T14:06:49+00:00"}};
      EXPECT_EQ(notes[1].born, want);
      EXPECT_EQ(notes[0].born, (std::map<std::string, std::string>{{"fact", "2024-03-07T14:06:49+00:00"}}));
    } else {
      EXPECT_FALSE(notes[1].born);
      EXPECT_FALSE(notes[0].born);
    }
  }
  // Once old, a time stays empty; a removed file leaves the record.
  fs::remove(room_ / "memory/facts.md");
  // The present moves back to one second after the write. Judged by the file's time the line would
  // be new again, but the stored empty time wins.
  notes = read_memory_notes(room_, "sales", {}, t1 + S);
  EXPECT_FALSE(notes[0].born);
  EXPECT_EQ(read(room_ / ".tarn/born.json"), R"({"rules":{"# Rules":"","new line":"","old line":""}})");

  // A broken record counts as absent: everything is old again.
  put(room_ / ".tarn/born.json", R"({"rules":["x"]})");
  put(file, "# Rules\nanother\n");
  notes = read_memory_notes(room_, "sales", {}, t1 + S);
  EXPECT_FALSE(notes[0].born);
}

TEST_F(Memory, AppendWritesOrReplacesOneSection) {
  // The replacement cases show where a section ends: the blank lines before "## B" go with the old
  // text, while "### A" and its line are swallowed because only a level-two heading stops the
  // skipping.
  struct {
    const char* name;
    const char* before;  // nullptr: no file
    const char* title;
    const char* body;
    const char* foot;
    const char* after;
  } cases[] = {
      {"a new file", nullptr, " Money ", "Pay on Fridays", "from the owner",
       "# Rules\n\n## Money\n\nPay on Fridays\n\n_from the owner_\n"},
      {"a blank file gets a title", " \n", "A", " b ", " ", "# Rules\n\n## A\n\nb\n"},
      {"appended after a missing line feed", "# R\ntext", "A", "b", "", "# R\ntext\n\n## A\n\nb\n"},
      {"replaces only the first of two", "# R\n## A\none\n\n\n## B\nx\n## A\ntwo\n", "A", "new", "",
       "# R\n## A\n\nnew\n## B\nx\n## A\ntwo\n"},
      {"replaces a last section", "# R\r\n  ## A  \r\nold\r\n", "A", "new", "",
       "# R\r\n## A\n\nnew\n"},
      {"a level-three heading is no section", "# R\n## A\nx\n### A\ny\n", "A", "new", "",
       "# R\n## A\n\nnew\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, which the case without a file depends on.
    fs::remove_all(room_);
    if (c.before) put(room_ / "memory/rules.md", c.before);
    auto r = memory_append(dir_, "sales", "rules", c.title, c.body, c.foot);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read(room_ / "memory/rules.md"), c.after);
  }
  EXPECT_EQ(memory_append(dir_, "sales", "rules", "  ", "b", "").error(), "a section needs a title");
  EXPECT_EQ(memory_append(dir_, "a.b", "rules", "t", "b", "").error(), "that memory file name is not allowed");
}

TEST_F(Memory, AppendRefusesAFileItCannotRead) {
  // The byte \xe9 followed by a space is not valid UTF-8. The refusal must leave the bytes as they
  // were.
  put(room_ / "memory/rules.md", "caf\xe9 latin-1\n");
  auto r = memory_append(dir_, "sales", "rules", "A", "b", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the «rules» file is not UTF-8 text — it is left as it is");
  EXPECT_EQ(read(room_ / "memory/rules.md"), "caf\xe9 latin-1\n");
}

TEST_F(Memory, SectionDropKeepsTheFirstInForgotten) {
  // Both A sections leave the file, but only "one" is kept in forgotten.md, without the blank
  // lines around it.
  put(room_ / "memory/rules.md", "# R\n## A\n\none\n\n## B\nb\n## A\ntwo\n");
  ASSERT_TRUE(memory_section_drop(dir_, "sales", "rules", " A ", T0).ok());
  EXPECT_EQ(read(room_ / "memory/rules.md"), "# R\n## B\nb\n");
  EXPECT_EQ(read(room_ / ".tarn/forgotten.md"), "\n## A — from rules.md, forgotten 2024-03-07 14:05\n\none\n");
  // No match: nothing written.
  ASSERT_TRUE(memory_section_drop(dir_, "sales", "rules", "Z", T0).ok());
  EXPECT_EQ(read(room_ / "memory/rules.md"), "# R\n## B\nb\n");
  // A missing file is an error, unlike a missing section.
  EXPECT_EQ(memory_section_drop(dir_, "sales", "facts", "A", T0).error(), "there is no «facts» file");
}

TEST_F(Memory, GhostsAndTheSweep) {
  put(room_ / "memory/rules.md", "r");
  put(room_ / "memory/facts.md", "f");
  put(room_ / "memory/old.md", "o");
  put(room_ / "memory/odd.md", "x");
  EXPECT_EQ(memory_ghost(dir_, "sales", "none", true, T0).error(), "there is no «none» file");
  // Unmarking a file that has no mark succeeds.
  ASSERT_TRUE(memory_ghost(dir_, "sales", "rules", false, T0).ok());
  ASSERT_TRUE(memory_ghost(dir_, "sales", "rules", true, T0).ok());
  // The second mark comes five seconds later, yet the first time stands.
  ASSERT_TRUE(memory_ghost(dir_, "sales", "rules", true, T0 + 5 * S).ok());
  EXPECT_EQ(read_ghosts(room_).at("rules"), "2024-03-07T14:05:09+00:00");
  auto notes = read_memory_notes(room_, "sales", {}, T0);
  ASSERT_EQ(notes.size(), 4u);
  // Index 3 is rules, after facts, odd and old.
  EXPECT_EQ(notes[3].front.drop_at, "2024-03-07T14:05:09+00:00");

  ASSERT_TRUE(memory_ghost(dir_, "sales", "facts", true, T0 + 1'000'000).ok());
  // Overwrites the marks made above. At exactly one day after T0, rules is due and facts is one
  // millisecond short. The mark for old is the same instant as T0 in another offset, so it is due
  // too. odd has no readable time: it loses its mark and keeps its file. "../x" is due by age and
  // is answered, but its name is refused, so no file is removed for it.
  put(room_ / ".tarn/ghosts.json", R"({"rules":"2024-03-07T14:05:09+00:00","facts":"2024-03-07T14:05:09.001+00:00",)"
                                   R"("odd":"yesterday","old":"2024-03-07T16:05:09+02:00","../x":"2020-01-01T00:00:00Z"})");
  // One day in milliseconds, times the nanoseconds in each.
  int64_t now = T0 + 86'400'000LL * 1'000'000;
  auto gone = memory_sweep(dir_, "sales", now);
  ASSERT_TRUE(gone.ok());
  std::sort(gone->begin(), gone->end());
  EXPECT_EQ(*gone, (std::vector<std::string>{"../x", "old", "rules"}));
  EXPECT_FALSE(fs::exists(room_ / "memory/rules.md"));
  EXPECT_FALSE(fs::exists(room_ / "memory/old.md"));
  EXPECT_TRUE(fs::exists(room_ / "memory/facts.md"));
  EXPECT_TRUE(fs::exists(room_ / "memory/odd.md"));
  // Only the mark that was not yet due is written back.
  EXPECT_EQ(read(room_ / ".tarn/ghosts.json"), R"({"facts":"2024-03-07T14:05:09.001+00:00"})");
  EXPECT_EQ(memory_sweep("", "sales", now).error(), "bad room");
  EXPECT_EQ(memory_sweep(dir_, "a.b", now).error(), "bad room");
}

}  // namespace
}  // namespace tarn::memory
