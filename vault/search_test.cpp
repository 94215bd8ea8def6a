/*
 * Tests the file search on temporary folder trees and the check on real shell commands. The search
 * tests compare complete result lists where the order is fixed, and membership or counts where it
 * depends on the directory listing. OutputEnd is compared with whole(), a direct version that sees
 * the entire output at once, over many chunk sizes. The last test goes through the command table,
 * to cover argument reading and the shape of the answers.
 */
#include "vault/search.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/disk.h"
#include "testing/commands.h"
#include "testing/fixture.h"
#include "testing/procs.h"
#include "vault/text.h"

using namespace tarn;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// An inherited name the agents' children never see; set before the
// program's scrub list is first read.
const bool kAgentVar = [] {
  ::setenv("ANTHROPIC_TARN_SEARCH_TEST", "leaked", 1);
  // The value has no meaning; initialising the constant is what runs setenv before the tests.
  return true;
}();

// Creates the parent folders too, so a test can name a deep file directly.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

// `at` builds the expected path in the same form as find_files returns it, starting from the
// folder that `find` searches.
class FindFiles : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) const { return (dir.path() / rel).string(); }
  std::vector<std::string> find(std::string_view want) const { return search::find_files({dir.path().string()}, want); }
  fixture::TempDir dir;
};

TEST_F(FindFiles, NothingToSearchFindsNothing) {
  EXPECT_THAT(search::find_files({}, ""), IsEmpty());
  // Blank and missing folders are skipped without an error, whatever their order.
  EXPECT_THAT(search::find_files({"", " \t", at("missing"), at("missing/deeper")}, ""), IsEmpty());
  touch(dir / "file.txt");
  EXPECT_THAT(search::find_files({at("file.txt")}, ""), IsEmpty());  // a file is not a folder
}

TEST_F(FindFiles, ShortestNamesFirstThenWholePaths) {
  for (const char* f : {"main.rs", "MAIN.TXT", "src/domain.ts", "src/main.rs", "readme.md", "ÄPFEL.txt"})
    touch(dir / f);
  // "main.rs" has 7 bytes in both places, so the whole path decides between them; MAIN.TXT follows
  // with 8 and domain.ts with 9.
  EXPECT_THAT(find(" Main "), ElementsAre(at("main.rs"), at("src/main.rs"), at("MAIN.TXT"), at("src/domain.ts")));
  // Names and the wanted part are lower-cased beyond ASCII.
  EXPECT_THAT(find("äpfel"), ElementsAre(at("ÄPFEL.txt")));
  // The no-break space and the ideographic space around the word are trimmed like ASCII ones.
  EXPECT_THAT(find("\u00A0ÄPF\u3000"), ElementsAre(at("ÄPFEL.txt")));
  // The second folder is searched too; a blank one is passed over.
  fixture::TempDir other;
  touch(other / "main.c");
  // main.c, with 6 bytes, comes first although its folder was given last: the sort covers all
  // folders together.
  EXPECT_THAT(search::find_files({"  ", dir.path().string(), other.path().string()}, "main"),
              ElementsAre((other / "main.c").string(), at("main.rs"), at("src/main.rs"), at("MAIN.TXT"),
                          at("src/domain.ts")));
}

TEST_F(FindFiles, PassesOverDotNamesAndBuildFolders) {
  for (const char* f : {"keep.txt", ".hidden.txt", ".tarn/a.txt", ".git/b.txt", "node_modules/c.txt",
                        "Build/d.txt", "VENDOR/e.txt", "x/__pycache__/f.txt", "dist", "Target", "x/g.txt"})
    touch(dir / f);
  ::mkfifo((dir / "pipe").c_str(), 0600);  // neither file nor folder: still a name that matches
  // A name that is not valid UTF-8 is still found, with U+FFFD in place of the broken byte.
  std::string bad = at("bad\xff.txt");
  ::close(::open(bad.c_str(), O_CREAT | O_WRONLY, 0600));
  // "dist" and "Target" are plain files here and are passed over as well. The replaced byte counts
  // as three, so the last name has 10 bytes and sorts after keep.txt with 8.
  EXPECT_THAT(find(""), ElementsAre(at("pipe"), at("x/g.txt"), at("keep.txt"), at("bad\xEF\xBF\xBD.txt")));
}

TEST_F(FindFiles, FollowsLinksToFoldersWithinTheDepthBound) {
  touch(dir / "real/f.txt");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_directory_symlink(dir.path(), dir / "real/loop");  // a loop back to the top
  // The loop also gives the same file under longer paths, and how many depends on the listing
  // order. So the test asks for the two short paths and the upper limit.
  auto found = find("f.txt");
  EXPECT_THAT(found, ::testing::Contains(at("link/f.txt")));
  EXPECT_THAT(found, ::testing::Contains(at("real/f.txt")));
  EXPECT_LE(found.size(), 40u);
}

TEST_F(FindFiles, ReadsNineLevelsOfFolders) {
  std::string path;
  for (int i = 1; i <= 9; ++i) {
    path += "d" + std::to_string(i) + "/";
    touch(dir / (path + "deep" + std::to_string(i) + ".txt"));
  }
  auto found = find("deep");
  // The temporary folder is the first of the nine levels, so d1 to d8 are read and d9, at depth 9,
  // is not.
  EXPECT_EQ(found.size(), 8u);
  EXPECT_THAT(found, ::testing::Contains(at("d1/d2/d3/d4/d5/d6/d7/d8/deep8.txt")));
  EXPECT_THAT(found, ::testing::Not(::testing::Contains(at("d1/d2/d3/d4/d5/d6/d7/d8/d9/deep9.txt"))));
}

TEST_F(FindFiles, KeepsTheFirstFortyFoundFilesOfAFolderFirst) {
  // These names are longer than those in sub, so a limit applied after sorting would keep all 30
  // short ones and drop files from the top.
  for (int i = 0; i < 30; ++i) touch(dir / ("top-file-" + std::to_string(100 + i)));
  for (int i = 0; i < 30; ++i) touch(dir / ("sub/s" + std::to_string(10 + i)));
  auto found = find("");
  ASSERT_EQ(found.size(), 40u);
  // The 30 of the top folder are all there; the subfolder gives the rest.
  EXPECT_EQ(std::count_if(found.begin(), found.end(),
                          [&](const std::string& p) { return p.rfind(at("sub/"), 0) == 0; }),
            10);
  // Compares lengths alone, because names of equal length are ordered by their path.
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a).filename().string().size() < fs::path(b).filename().string().size();
  }));
}

TEST_F(FindFiles, LooksAtFewerThanTwentyThousandEntries) {
  // 19,997 files and the folder "s" make 19,998 entries; "s/hit" is the 19,999th.
  for (int i = 0; i < 19'997; ++i) {
    std::string p = at("n" + std::to_string(i));
    ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600));
  }
  touch(dir / "s/hit");
  // Entry 19,999 is still within the limit.
  EXPECT_THAT(find("hit"), ElementsAre(at("s/hit")));
  // Now the top folder alone holds 19,999 entries, which makes "s/hit" the 20,000th, and the walk
  // stops before it.
  touch(dir / "one-more");
  EXPECT_THAT(find("hit"), IsEmpty());
}

// The check's text from the whole output at once, as the rule reads.
std::string whole(std::string_view out, std::string_view err, size_t keep) {
  // Each stream is decoded before joining, so half a character at the end of stdout cannot merge
  // with the start of stderr.
  std::string joined = text::lossy_utf8(out) + text::lossy_utf8(err);
  std::string_view t = text::trim(joined);
  size_t n = text::char_count(t);
  if (n <= keep) return std::string(t);
  // The size in bytes of the characters to drop, so the cut falls between two characters.
  size_t skip = text::first_chars(t, n - keep).size();
  return "…" + std::to_string(n - keep) + " characters cut…\n" + std::string(t.substr(skip));
}

TEST(OutputEnd, MatchesTheWholeTextWhateverTheChunks) {
  // Fifty is more than twice the keeps of 5 and 1, so the stored white space is itself trimmed
  // there while its count must stay exact.
  const std::string spaces(50, ' ');
  struct {
    std::string out, err;
  } cases[] = {
      {"", ""},
      {" \n\t", "\r\n "},
      {"abc", ""},
      {"", "  warning  \n"},
      {"  out  ", "  err  "},
      {"a" + spaces, spaces + "b"},          // white space between the two stays
      {spaces + "x" + spaces + "y" + spaces, ""},
      {spaces, "x" + spaces + "yz"},
      {"héllo wörld, привет", "ошибка 🙂"},
      {"\xd1", "\x8f"},                      // half a letter at the end of each stream
      {"\xe2\x80\xa8x\xe2\x80", "\xa8"},     // U+2028 is white space; a broken one is not
      {"\xc0\x80 \xed\xa0\x80 \xf4\x90\x80\x80 \xff\xfe", "\xf0\x9f\x99"},
      {"\xe3\x80\x80text\xc2\xa0", "\xc2\x85"},
  };
  for (size_t keep : {size_t(4000), size_t(5), size_t(1)}) {
    for (const auto& c : cases) {
      const std::string want = whole(c.out, c.err, keep);
      // Chunks of 1 to 3 bytes split the longer characters at different places; 1,000 passes each
      // stream whole.
      for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1000)}) {
        SCOPED_TRACE("keep " + std::to_string(keep) + " chunk " + std::to_string(chunk) + ": " + c.out + "|" + c.err);
        // A new object for every combination, since text() may be called once.
        search::OutputEnd end(keep);
        for (size_t i = 0; i < c.out.size(); i += chunk) end.add_out(std::string_view(c.out).substr(i, chunk));
        for (size_t i = 0; i < c.err.size(); i += chunk) end.add_err(std::string_view(c.err).substr(i, chunk));
        EXPECT_EQ(end.text(), want);
      }
    }
  }
}

class CheckRun : public ::testing::Test {
 protected:
  std::string run(const std::string& command) {
    // The limit is generous for commands this short, so a slow machine does not turn a case into a
    // timeout.
    auto r = search::run_check(dir.path().string(), command, 20s);
    if (!r.ok()) return "error:" + r.error();
    return std::string(r->ok ? "ok:" : "failed:") + r->out;
  }
  fixture::TempDir dir;
};

TEST_F(CheckRun, AnswersTheEndOfItsOutput) {
  const std::string a4000(4000, 'a');
  // Stdout comes before stderr whatever the order in time, and a shell killed by a signal counts
  // as failed. "b" and 4,000 times "a" make 4,001 characters, so one is cut. A million "x" and
  // "END" make 1,000,003, so 996,003 are cut and 3,997 "x" remain before "END". The last case
  // reads from an empty input.
  struct {
    std::string command, want;
  } cases[] = {
      {"echo warning >&2", "ok:warning"},
      {"echo broken; exit 3", "failed:broken"},
      {"kill -9 $$", "failed:"},
      {"printf ' \\n\\t '; printf '  ' >&2", "ok:"},
      {"echo e1 >&2; echo o1; sleep 0.05; echo e2 >&2; echo o2", "ok:o1\no2\ne1\ne2"},
      {"printf b; head -c 4000 /dev/zero | tr '\\0' a; echo", "ok:…1 characters cut…\n" + a4000},
      {"head -c 1000000 /dev/zero | tr '\\0' x; echo END >&2",
       "ok:…996003 characters cut…\n" + std::string(3997, 'x') + "END"},
      {"  pwd  ", "ok:" + dir.path().string()},
      {"echo ${ANTHROPIC_TARN_SEARCH_TEST-scrubbed}", "ok:scrubbed"},
      {"read line; echo \"[$line]\"", "ok:[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run(c.command), c.want);
  }
}

TEST_F(CheckRun, RefusesWhatCannotRun) {
  touch(dir / "file");
  fs::create_directory_symlink(dir.path(), dir / "link");
  // Both the command and the folder are wrong here; the command is reported.
  EXPECT_EQ("error:" + search::run_check((dir / "missing").string(), "   ").error(), "error:no check is set");
  EXPECT_EQ("error:" + search::run_check("", "true").error(), "error:that folder does not exist");
  EXPECT_EQ("error:" + search::run_check((dir / "missing").string(), "true").error(),
            "error:that folder does not exist");
  EXPECT_EQ("error:" + search::run_check((dir / "file").string(), "true").error(),
            "error:that folder does not exist");
  // A link to a folder is accepted as the folder.
  auto linked = search::run_check((dir / "link").string(), "echo fine");
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked->out, "fine");
}

TEST_F(CheckRun, APastTheLimitCheckEndsWithItsTree) {
  auto t0 = std::chrono::steady_clock::now();
  // The shell starts sleep in the background, writes its process number to a file in the working
  // folder and waits. That makes sleep a child of the shell, so stopping the shell alone would
  // leave it running.
  auto r = search::run_check(dir.path().string(), "sleep 100 & echo $! > pid; wait", 300ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the check ran longer than 300 milliseconds and was stopped");
  // Far below the 100 seconds of the sleep, so passing means the run was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  auto pid = disk::read_file(dir / "pid");
  ASSERT_TRUE(pid.ok()) << pid.error();
  // The number comes from the file the command wrote, and that process must disappear too.
  EXPECT_TRUE(fixture::gone_soon(std::atoi(pid->c_str())));
}

TEST(SearchCommands, TakeTheirArgumentsByKey) {
  fixture::TempDir dir;
  touch(dir / "Main.cpp");
  dispatch::Table t;
  search::register_commands(t);
  fixture::Commands app(std::move(t));
  // Covers both commands with good arguments, a text where a list is expected, a blank command and
  // a missing key. `want` holds the whole reply, so the error texts are fixed as well.
  struct {
    const char* name;
    Json args;
    std::string want;
  } cases[] = {
      {"files_find", {{"dirs", {dir.path().string()}}, {"want", "main"}},
       "ok:[\"" + (dir / "Main.cpp").string() + "\"]"},
      {"files_find", {{"dirs", Json::array()}, {"want", ""}}, "ok:[]"},
      {"files_find", {{"dirs", dir.path().string()}, {"want", ""}},
       "error:invalid args `dirs` for command `files_find`: invalid type: string \"" + dir.path().string() +
           "\", expected a sequence of strings"},
      {"check_run", {{"dir", dir.path().string()}, {"command", "echo hi"}}, R"(ok:{"ok":true,"out":"hi"})"},
      {"check_run", {{"dir", dir.path().string()}, {"command", " "}}, "error:no check is set"},
      {"check_run", {{"dir", dir.path().string()}},
       "error:invalid args `command` for command `check_run`: command check_run missing required key command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + json::compact(c.args));
    EXPECT_EQ(app.call(c.name, c.args), c.want);
  }
}

}  // namespace
