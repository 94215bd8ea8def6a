/*
 * Runs the file helpers on real files in a temporary folder and checks both the returned status
 * and what is left on disk. The cases center on what must survive: an occupied target of a move,
 * the far end of a link in a deleted tree, and the file behind a link that a copy replaces.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "testing/fixture.h"

namespace tarn::files {
namespace {

// Makes the parent folders first, so one call is enough for a nested file.
void touch(const fs::path& p, const char* text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MoveNew, MovesAndNeverReplaces) {
  fixture::TempDir d;
  touch(d.path() / "a/f", "one");
  touch(d.path() / "b", "two");
  fs::create_directories(d.path() / "dir");

  int err = 0;
  EXPECT_FALSE(move_new(d.path() / "a/f", d.path() / "b", &err).ok());
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(slurp(d.path() / "b"), "two");
  // A plain rename may replace an empty folder, so this shows that the no-replace rule covers
  // folders too.
  EXPECT_FALSE(move_new(d.path() / "a", d.path() / "dir").ok());
  EXPECT_TRUE(fs::exists(d.path() / "a/f"));

  ASSERT_TRUE(move_new(d.path() / "a", d.path() / "moved").ok());
  EXPECT_EQ(slurp(d.path() / "moved/f"), "one");
  EXPECT_FALSE(fs::exists(d.path() / "a"));

  // ENOENT is 2 on Linux; the reason text must carry that number.
  auto gone = move_new(d.path() / "nothing", d.path() / "c");
  EXPECT_NE(gone.error().find("os error 2"), std::string::npos) << gone.error();
}

TEST(RemoveTree, RemovesLinksNotTheirTargets) {
  fixture::TempDir d;
  touch(d.path() / "outside/keep", "k");
  touch(d.path() / "tree/sub/f");
  fs::create_directory_symlink(d.path() / "outside", d.path() / "tree/sub/link");
  fs::create_symlink(d.path() / "outside/keep", d.path() / "tree/file-link");

  ASSERT_TRUE(remove_tree(d.path() / "tree").ok());
  // symlink_status does not follow links, so a dangling link left behind would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.path() / "tree")));
  EXPECT_EQ(slurp(d.path() / "outside/keep"), "k");
  EXPECT_TRUE(remove_tree(d.path() / "tree").ok());  // already gone
}

TEST(CopyContent, NeverThroughALink) {
  fixture::TempDir d;
  touch(d.path() / "src", "new");
  touch(d.path() / "outside", "keep");
  fs::create_symlink(d.path() / "outside", d.path() / "to-link");
  ASSERT_TRUE(copy_content(d.path() / "src", d.path() / "to-link").ok());
  EXPECT_FALSE(fs::is_symlink(d.path() / "to-link"));
  EXPECT_EQ(slurp(d.path() / "to-link"), "new");
  EXPECT_EQ(slurp(d.path() / "outside"), "keep");

  // The old text is longer on purpose: without truncation the result would read "new and longer".
  touch(d.path() / "to", "old and longer");
  ASSERT_TRUE(copy_content(d.path() / "src", d.path() / "to").ok());
  EXPECT_EQ(slurp(d.path() / "to"), "new");
  // A link, a folder or a pipe as the source is refused, not read.
  fs::create_symlink(d.path() / "outside", d.path() / "from-link");
  ::mkfifo((d.path() / "pipe").c_str(), 0600);
  // The empty name joins to the temporary folder itself, which is the folder case. The pipe has no
  // writer, so an open that blocks would hang the test here.
  for (const char* from : {"from-link", "pipe", ""})
    EXPECT_FALSE(copy_content(d.path() / from, d.path() / "x").ok()) << from;
  EXPECT_FALSE(copy_content(d.path() / "nothing", d.path() / "x").ok());
}

}  // namespace
}  // namespace tarn::files
