/*
 * Checks the order in which the folder lookups fall back, by removing one variable after another.
 * The order of the steps matters, as each builds on the environment left by the one before.
 */
#include "app/paths.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace tarn::paths {
namespace {

TEST(Paths, FoldersFallBackInOrder) {
  fixture::ScopedEnv env;
  env.set("TARN_HOME", "/h");
  env.set("APPDATA", "/r");
  env.set("XDG_DATA_HOME", "/x");
  env.set("HOME", "/home/o");
  EXPECT_EQ(app_home(), "/h");
  EXPECT_EQ(app_data_dir(), "/r/Tarn");

  env.set("APPDATA", std::nullopt);
  EXPECT_EQ(app_data_dir(), "/x/Tarn");
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(app_data_dir(), "/home/o/.local/share/Tarn");
  env.set("HOME", std::nullopt);
  EXPECT_EQ(app_data_dir(), "/h") << "no data folder known: the app home";

  // XDG_DATA_HOME and HOME are already unset here, so refusing this value leads straight to the
  // app home.
  env.set("APPDATA", "/bad\xff");
  EXPECT_EQ(app_data_dir(), "/h") << "APPDATA that is not UTF-8 counts as unset";

  // An empty TARN_HOME is treated as missing, which leaves the executable's folder.
  env.set("TARN_HOME", "");
  EXPECT_EQ(app_home(), exe_path().parent_path());
}

TEST(Paths, LauncherPath) {
  fixture::ScopedEnv env("TARN_LAUNCHER", "/opt/tarn/tarn");
  EXPECT_EQ(launcher_path(), "/opt/tarn/tarn");
  env.set("TARN_LAUNCHER", "");
  EXPECT_EQ(launcher_path(), exe_path());
  EXPECT_FALSE(exe_path().empty());
}

TEST(Paths, PathExists) {
  fixture::TempDir dir;
  EXPECT_TRUE(path_exists(dir.path()));
  EXPECT_FALSE(path_exists(dir / "nope"));
  // The link itself exists but its target does not; a check of the link alone would answer true.
  std::filesystem::create_symlink(dir / "nope", dir / "dangling");
  EXPECT_FALSE(path_exists(dir / "dangling")) << "links are followed";
}

}  // namespace
}  // namespace tarn::paths
