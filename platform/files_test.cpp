#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "testing/fixture.h"

namespace tarn::files {
namespace {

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
  EXPECT_FALSE(move_new(d.path() / "a", d.path() / "dir").ok());
  EXPECT_TRUE(fs::exists(d.path() / "a/f"));

  ASSERT_TRUE(move_new(d.path() / "a", d.path() / "moved").ok());
  EXPECT_EQ(slurp(d.path() / "moved/f"), "one");
  EXPECT_FALSE(fs::exists(d.path() / "a"));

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
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.path() / "tree")));
  EXPECT_EQ(slurp(d.path() / "outside/keep"), "k");
  EXPECT_TRUE(remove_tree(d.path() / "tree").ok());  // already gone
}

}  // namespace
}  // namespace tarn::files
