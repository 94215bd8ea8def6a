/*
 * Checks the line about the previous run against files laid out in a temporary folder, and the
 * witness text against hand-made death records. The fixture supplies the folder, a file writer and
 * a sample run. Times are fixed numbers passed in as arguments, so the complete line can be
 * compared without reading the real clock.
 */
#include "app/runrecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/clock.h"
#include "app/disk.h"
#include "testing/fixture.h"

namespace tarn::runrecord {
namespace {

namespace fs = std::filesystem;

struct Dir : ::testing::Test {
  fixture::TempDir tmp;
  fs::path dir = tmp.path();
  // ASSERT_TRUE leaves only this helper; the calling test records the failure and carries on.
  void put(const char* name, const std::string& text) { ASSERT_TRUE(disk::write_atomic(dir / name, text).ok()); }
  // Last alive 65.5 s after its start, hidden at the end but visible at some time before.
  forms::Run run() {
    return forms::Run{4242, "0.1.789", 1'700'000'000'000, 1'700'000'065'500, false, true};
  }
};

TEST_F(Dir, NoLineForTheFirstStartThisProcessOrAnOrderlyClose) {
  // The folder is still empty, so there is no run to report.
  EXPECT_FALSE(previous_run_line(dir, 1, 0));
  write_run_record(dir, run());
  EXPECT_EQ(*disk::read_file(dir / "run.json"),
            R"({"pid":4242,"ver":"0.1.789","start":1700000000000,"alive":1700000065500,"shown":false,"ever":true})");
  EXPECT_FALSE(previous_run_line(dir, 4242, 0));
  // A close at the very millisecond of the start still counts as this run's.
  put("closed.json", R"({"at":1700000000000,"why":"exit"})");
  EXPECT_FALSE(previous_run_line(dir, 1, 0));
  // One millisecond earlier it belongs to an older run, and the line appears.
  put("closed.json", R"({"at":1699999999999,"why":"exit"})");
  EXPECT_TRUE(previous_run_line(dir, 1, 0));
  // A repeated pid must not be read as its first value: 4242 would produce a line here, since
  // closed.json is still too old to suppress it.
  put("run.json", R"({"pid":4242,"pid":1,"ver":"x","start":1,"alive":1,"shown":false,"ever":true})");
  EXPECT_FALSE(previous_run_line(dir, 1, 0));
}

TEST_F(Dir, TheLineTellsTheLatestPanicAndTheWitness) {
  write_run_record(dir, run());
  // The first entry is a millisecond too old, the second is superseded, and the third has a tab
  // inside its message and a CRLF ending that must not reach the line.
  put("panic.log", "1699999999999\t0.1.788\tmain\ta.cpp:1\told\n"
                   "1700000001000\t0.1.789\tmain\tb.cpp:2\tfirst\n"
                   "1700000002000\t0.1.789\tworker\tc.cpp:3\tsecond\twith tab\r\n");
  // The code is 0xC0000005 in decimal. The memory figures sit exactly on the limit: 1024 * 20
  // equals 20480 and 1024 is not below 1024, so the plain wording is expected.
  put("death.json", R"({"pid":4242,"code":3221225477,"at":1700000066000,"suspects":["kill (9, 1 s before) ← bash"],)"
                    R"("commit_free_mb":1024,"commit_limit_mb":20480,"revived":true})");
  auto line = previous_run_line(dir, 1, 1'700'000'070'000);
  ASSERT_TRUE(line);
  std::string want = clock::format_stamp(1'700'000'070'000) + " \u00b7 0.1.789 (pid 4242) started " +
                     clock::format_stamp(1'700'000'000'000) + ", last alive " +
                     clock::format_stamp(1'700'000'065'500) +
                     " (~65 s), the window had been visible, hidden at the end (tray) \u2014 ended WITHOUT an "
                     "orderly close; panic in \u00abworker\u00bb at c.cpp:3: second\twith tab \u00b7 ended at " +
                     clock::format_stamp(1'700'000'066'000) +
                     " \u00b7 witness: exit code 0xC0000005 \u2014 an access violation crash \u00b7 started in the "
                     "minute before: kill (9, 1 s before) \u2190 bash \u00b7 system commit free: 1024 MB of 20 GB "
                     "\u00b7 Tarn brought itself back";
  EXPECT_EQ(*line, want);
}

TEST_F(Dir, WithoutPanicOrWitnessOfThisRun) {
  auto r = run();
  // With alive before start, an unguarded unsigned subtraction would give an enormous duration
  // instead of 0.
  r.alive = r.start - 5;
  r.ever = false;
  write_run_record(dir, r);
  // Only three fields: place and message come out empty, hence the bare "at : " expected below.
  put("panic.log", "1700000001000\tv\tmain\n");
  // Pid 1 is not the run's 4242, so this death is ignored.
  put("death.json", R"({"pid":1,"code":0,"at":1,"suspects":[]})");
  auto line = previous_run_line(dir, 1, 0);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("(~0 s), the window NEVER became visible"), std::string::npos) << *line;
  EXPECT_NE(line->find("panic in \u00abmain\u00bb at :  \u00b7 no witness record"), std::string::npos) << *line;
  fs::remove(dir / "panic.log");
  line = previous_run_line(dir, 1, 0);
  EXPECT_NE(line->find("no panic recorded \u2014 killed from outside"), std::string::npos) << *line;
}

// Covers an unlisted small and large code, both ways to count as low on memory (1023 is below
// 1024; 1500 * 20 is below 40000), and a missing limit. No case sets revived, so "brought" must
// not appear.
TEST(Witness, Texts) {
  struct Case {
    forms::Death d;
    std::string has;
  } cases[] = {
      {{1, 259, 0, {}, std::nullopt, std::nullopt, false},
       "witness: exit code 259 (0x00000103) \u00b7 no process had started in the minute before"},
      {{1, 0xC0000374, 0, {}, 1, 2, false}, "exit code 3221226356 (0xC0000374)"},
      {{1, 1, 0, {}, 1023, 2048, false}, "the SYSTEM was out of memory: 1023 MB of 2 GB commit free"},
      {{1, 1, 0, {}, 1500, 40000, false}, "the SYSTEM was out of memory: 1500 MB of 39 GB"},
      {{1, 1, 0, {}, 1500, std::nullopt, false}, "before"},
  };
  for (const auto& c : cases) {
    std::string t = witness_text(c.d);
    SCOPED_TRACE(t);
    EXPECT_NE(t.find(c.has), std::string::npos);
    EXPECT_EQ(t.find("brought"), std::string::npos);
  }
  // A free figure without a limit must leave out the memory part altogether.
  EXPECT_EQ(witness_text(forms::Death{1, 1, 0, {}, 1500, std::nullopt, false}).find("commit"), std::string::npos);
  EXPECT_EQ(witness_text(std::nullopt), " \u00b7 no witness record");
}

}  // namespace
}  // namespace tarn::runrecord
