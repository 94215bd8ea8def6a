/*
 * Tests the autostart entry against a temporary config folder, so the user's own entry is not
 * touched. The fixture sets the environment before each test, and the tests then write, read and
 * repair the entry through the public functions.
 */
#include "app/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/disk.h"
#include "app/launcher.h"
#include "app/paths.h"
#include "testing/fixture.h"

namespace tarn::autostart {
namespace {

namespace fs = std::filesystem;

struct Config : ::testing::Test {
  fixture::TempDir tmp;
  fs::path root = tmp.path();
  fixture::ScopedEnv env;
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", root.string());
    // The blank and the double quotes in this path put the Exec quoting to work.
    env.set("TARN_LAUNCHER", "/opt/my \"tarn\"/tarn");
  }
};

TEST_F(Config, TheEntryRunsTheLauncherWithAutostart) {
  EXPECT_EQ(entry_path(), root / "autostart" / "tarn.desktop");
  // The newlines on both sides pin the whole Exec line, not just a part of it.
  EXPECT_NE(autostart_command().find("\nExec=\"/opt/my \\\"tarn\\\"/tarn\" --autostart\n"), std::string::npos)
      << autostart_command();
  EXPECT_FALSE(run_key_read());
  ASSERT_TRUE(run_key_write(autostart_command()).ok());
  EXPECT_EQ(run_key_read(), autostart_command());
}

TEST_F(Config, RepairRewritesAStaleEntryAndNeverCreatesOne) {
  // With no entry present, this call must leave the disk as it was.
  repair();
  EXPECT_FALSE(fs::exists(entry_path()));
  fs::create_directories(entry_path().parent_path());
  std::ofstream(entry_path()) << "[Desktop Entry]\nExec=\"/old/tarn\" --autostart\n";
  repair();
  EXPECT_EQ(run_key_read(), autostart_command());
}

TEST_F(Config, WritingFailsWithTheRunKeyText) {
  // A plain file in the folder's place makes creating the folder fail even for root, whom
  // permission bits would not stop.
  std::ofstream(root / "autostart") << "a file where the folder goes";
  auto s = run_key_write(autostart_command());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "cannot open the Run key");
}

}  // namespace
}  // namespace tarn::autostart
