/*
 * Tests the folder moves, the header rewrite and the note copy on real temporary folders, then
 * calls all three through the command table. Most tests run a table of cases against one shared
 * vault, so a case may rely on what earlier ones left in place. After refusals they read the files
 * again to show that nothing was moved or overwritten.
 */
#include "vault/moves.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/disk.h"
#include "testing/commands.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::moves {
namespace {

using fixture::put;
using fixture::read;

namespace fs = std::filesystem;

// A folder on another file system than `than`, or empty when there is none.
fs::path other_volume(const fs::path& than) {
  // Two paths are on one file system when their st_dev is equal. If either stat fails the answer
  // is empty, and the caller skips its test.
  struct stat a, b;
  if (::stat(than.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
  return "/dev/shm";
}

// One real move, then the ways it is declined. False and an error are kept apart: a taken or
// missing place is false, a bad or empty name is an error.
TEST(VaultLift, MovesOnlyAFolderToAFreePlace) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  put(d / "P/sales/memory/Home.md", "sales");
  put(d / "P/chief/memory/Home.md", "project chief");
  put(d / "chief/memory/Home.md", "vault chief");
  // A plain file where a department folder would be; is_folder turns it down although the path
  // exists.
  put(d / "P/notes", "a file");

  auto r = vault_lift(dir, "P", "sales");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(read(d / "sales/memory/Home.md"), "sales");
  // The source must be gone, which tells a move from a copy.
  EXPECT_FALSE(fs::exists(d / "P/sales"));

  struct {
    std::string project, room;
    std::string want;  // "true", "false" or the error
  } cases[] = {
      {"P", "chief", "false"},    // taken: both stay
      {"P", "notes", "false"},    // a file
      {"P", "missing", "false"},
      {"", "chief", "what to raise and from where was not said"},
      {"P", "", "what to raise and from where was not said"},
      {"P", "../x", "that department name is not allowed"},
      {"..", "chief", "that department name is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project + "/" + c.room);
    auto got = vault_lift(dir, c.project, c.room);
    // Folds the three outcomes into one string, so a row can expect an answer or an error text in
    // the same column.
    EXPECT_EQ(got.ok() ? (*got ? "true" : "false") : got.error(), c.want);
  }
  EXPECT_EQ(vault_lift("", "P", "chief").error(), "what to raise and from where was not said");
  // Both sides of the taken name are read again, since a replaced target would lose the vault's
  // own notes.
  EXPECT_EQ(read(d / "P/chief/memory/Home.md"), "project chief");
  EXPECT_EQ(read(d / "chief/memory/Home.md"), "vault chief");
  EXPECT_EQ(read(d / "P/notes"), "a file");
}

// A rename cannot cross file systems. The failure must reach the caller as an error with the
// system's reason, not as the false that means a taken target.
TEST(VaultLift, AMoveToAnotherVolumeFailsWithTheReason) {
  fixture::TempDir d;
  fs::path shm = other_volume(d.path());
  if (shm.empty()) GTEST_SKIP() << "no second file system";
  // Set after d is made and before far is, so that the two temporary folders land on different
  // file systems.
  fixture::ScopedEnv tmp("TMPDIR", shm.string());
  fixture::TempDir far;
  fs::create_directories(far / "sales");
  // The link lets dir/P/sales lie on the other volume while "P" is still a plain component that
  // passes the name check.
  fs::create_directory_symlink(far.path(), d / "P");
  auto r = vault_lift(d.path().string(), "P", "sales");
  ASSERT_FALSE(r.ok());
  // 18 is EXDEV on Linux.
  EXPECT_EQ(r.error(), "cannot raise «sales»: Invalid cross-device link (os error 18)");
  EXPECT_TRUE(fs::is_directory(far / "sales"));
}

// Covers each way a name can go: free, taken, missing, hidden, and a plain file in place of a
// folder.
TEST(VaultMigrate, MovesWhatExistsAndIsFreeInOrder) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  put(d / "sales/memory/Home.md", "sales");
  put(d / "ops/memory/Home.md", "vault ops");
  put(d / "P/ops/memory/Home.md", "project ops");
  put(d / ".tarn/layout.json", "{}");
  put(d / "journal.jsonl", "{}\n");

  auto r = vault_migrate(dir, "P", {"sales", "ops", "missing", ".tarn", "journal.jsonl"});
  ASSERT_TRUE(r.ok()) << r.error();
  // The answer keeps the order asked for. "ops" is left out because the project has its own,
  // "missing" because there is nothing to move.
  EXPECT_EQ(*r, (std::vector<std::string>{"sales", ".tarn", "journal.jsonl"}));
  EXPECT_EQ(read(d / "P/sales/memory/Home.md"), "sales");
  EXPECT_EQ(read(d / "P/.tarn/layout.json"), "{}");
  EXPECT_EQ(read(d / "P/journal.jsonl"), "{}\n");
  // A taken name changes neither side: the vault's and the project's "ops" keep their own text.
  EXPECT_EQ(read(d / "ops/memory/Home.md"), "vault ops");
  EXPECT_EQ(read(d / "P/ops/memory/Home.md"), "project ops");

  // Nothing to move: no project folder is made.
  r = vault_migrate(dir, "Q", {"missing"});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  // The project folder is created only after a source has been found, so asking for "missing"
  // alone must leave no trace.
  EXPECT_FALSE(fs::exists(d / "Q"));
  r = vault_migrate(dir, "Q", {});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

// The rows run in order on one vault. The first three must leave "a" at the root, because the last
// one moves it before it fails on "P".
TEST(VaultMigrate, AFailureStopsTheRest) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  put(d / "a/x", "a");
  put(d / "b/x", "b");
  // With a file at this path the project folder cannot be created, which gives the third row its
  // error.
  put(d / "F", "a file where the project should be");
  fs::create_directories(d / "P");

  struct {
    std::string project;
    std::vector<std::string> names;
    std::string want;  // exact, or a prefix ending in "*"
  } cases[] = {
      {"", {"a"}, "what to move and where was not said"},
      {"P", {"a", "../b"}, "that department name is not allowed"},
      {"F", {"a"}, "cannot create the project folder: *"},
      // A folder cannot move into itself; "b" after it is not tried.
      {"P", {"a", "P", "b"}, "cannot move «P»: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    auto r = vault_migrate(dir, c.project, c.names);
    ASSERT_FALSE(r.ok());
    // Only the start is compared for a starred row, because the rest is the system's own wording.
    if (c.want.ends_with("*")) EXPECT_TRUE(r.error().starts_with(c.want.substr(0, c.want.size() - 1))) << r.error();
    else EXPECT_EQ(r.error(), c.want);
  }
  // What was moved before the failure stays moved, and "b", which came after it, is still at the
  // root.
  EXPECT_EQ(read(d / "P/a/x"), "a");
  EXPECT_EQ(read(d / "b/x"), "b");
  EXPECT_EQ(vault_migrate("", "P", {"b"}).error(), "what to move and where was not said");
}

// Each row fixes one rule for where the header ends. The last one shows that a "---" on the second
// line closes it, even though no "---" opened it.
TEST(ChiefHeader, RewritesIdAndRoomLinesOfTheHeaderOnly) {
  struct {
    std::string in, want;
  } cases[] = {
      {"---\nid: engineer-plan\nroom: engineer\ntitle: Plan\n---\n\nid: stays\n",
       "---\nid: chief-plan\nroom: chief\ntitle: Plan\n---\n\nid: stays\n"},
      // Indented lines lose their indent; CR LF and a missing last line feed become LF.
      {"---\r\n  id: x\r\n\troom:engineer\r\n  ---\r\nroom: body", "---\nid: chief-plan\nroom: chief\n  ---\nroom: body\n"},
      // Space after the dashes does not close it.
      {"---\nid: a\n--- \nroom: r\n---\nroom: b\n", "---\nid: chief-plan\n--- \nroom: chief\n---\nroom: b\n"},
      // No closing line: all of it is header.
      {"---\nid: a\nbody\nroom: r", "---\nid: chief-plan\nbody\nroom: chief\n"},
      // The first line itself is header, even when it names an id.
      {"id: a\n---\nid: b\n", "id: chief-plan\n---\nid: b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // All rows get the same id, so an id line that keeps another value was treated as body.
    EXPECT_EQ(chief_header(c.in, "chief-plan"), c.want);
  }
}

// Two notes are fit to copy; each of the others is turned down by a different check.
TEST(EngineerRetire, CopiesTheNotesUnderTheChiefsNames) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  fs::path from = d / "engineer/notes";
  put(from / "engineer-plan.md", "---\nid: engineer-plan\nroom: engineer\n---\n\nThe plan.\n");
  // Both ".md" endings are removed, so the target is budget.md. The CR LF lines come out with
  // plain line feeds.
  put(from / "budget.md.md", "---\r\nid: budget\r\nroom: engineer\r\n---\r\nMoney.\r\n");
  put(from / "Budget.md", "x");       // not a slug
  put(from / "engineer-.md", "x");    // nothing after the dash
  put(from / "notes.txt", "x");
  // The name passes the listing; the note is dropped only after its body has been read.
  put(from / "bad.md", "\xff\xfe");   // not UTF-8
  // Ends in ".md" but is a folder, so the regular-file test keeps it out.
  fs::create_directories(from / "dir.md");
  put(d / "chief/notes/kept.md", "the chief's own");
  // Its id is a valid slug, so only the existing target stops it.
  put(from / "kept.md", "---\nid: kept\n---\n");

  auto r = engineer_retire(dir);
  ASSERT_TRUE(r.ok()) << r.error();
  // engineer-plan.md and budget.md.md.
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(read(d / "chief/notes/chief-plan.md"), "---\nid: chief-plan\nroom: chief\n---\n\nThe plan.\n");
  EXPECT_EQ(read(d / "chief/notes/budget.md"), "---\nid: budget\nroom: chief\n---\nMoney.\n");
  EXPECT_EQ(read(d / "chief/notes/kept.md"), "the chief's own");
  size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(d / "chief/notes")) ++files;
  // The two copies and the chief's own kept.md; a file made from a rejected note would raise the
  // count.
  EXPECT_EQ(files, 3u);
  // The engineer's note is copied, not moved, which is also why a second run finds the same names
  // again.
  EXPECT_TRUE(fs::exists(from / "engineer-plan.md"));

  // Again: every target is there.
  r = engineer_retire(dir);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
}

// Three vaults, one for each early way out: a chief with memory files, no engineer notes at all,
// and a chief path that cannot hold a folder.
TEST(EngineerRetire, DoesNothingWhenTheChiefKeepsMemoryInFiles) {
  fixture::TempDir d;
  put(d / "engineer/notes/a.md", "---\nid: a\n---\n");
  put(d / "chief/memory/Home.md", "# Home\n");
  auto r = engineer_retire(d.path().string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  // The check for memory files comes before the folder is made.
  EXPECT_FALSE(fs::exists(d / "chief/notes"));

  fixture::TempDir empty;
  r = engineer_retire(empty.path().string());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  // Without engineer notes the call ends before it touches the chief.
  EXPECT_FALSE(fs::exists(empty / "chief"));
  EXPECT_EQ(engineer_retire(" \t").error(), "where the memory lives was not said");

  fixture::TempDir blocked;
  put(blocked / "engineer/notes/a.md", "---\nid: a\n---\n");
  // A file named "chief" has no memory files under it, so the call goes on and fails when it
  // creates chief/notes.
  put(blocked / "chief", "a file");
  r = engineer_retire(blocked.path().string());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("cannot open the chief's notes: ")) << r.error();
}

// Checks the argument names and the JSON form of each answer. In the row with "rooms" as a string,
// reading the argument fails, so vault_migrate is never called.
TEST(Moves, Commands) {
  fixture::TempDir d;
  dispatch::Table t;
  register_commands(t);
  fixture::Commands cmd(std::move(t));
  Json dir = d.path().string();
  struct {
    const char* name;
    Json args;
    std::string want;
  } cases[] = {
      {"vault_lift", {{"dir", dir}, {"project", "P"}, {"room", "r"}}, "ok:false"},
      {"vault_migrate", {{"dir", dir}, {"project", "P"}, {"rooms", Json::array()}}, "ok:[]"},
      {"vault_migrate", {{"dir", dir}, {"project", "P"}, {"rooms", "r"}},
       "error:invalid args `rooms` for command `vault_migrate`: invalid type: string \"r\", expected a sequence of strings"},
      {"engineer_retire", {{"dir", dir}}, "ok:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cmd.call(c.name, c.args), c.want);
  }
}

}  // namespace
}  // namespace tarn::moves
