/*
 * These tests drive the launcher against a throwaway versions folder filled with small shell
 * scripts in place of real builds. The Staged fixture points LOCALAPPDATA at a temporary folder,
 * stage() creates a version folder with its marker files, and ran() waits for the report that a
 * started script writes beside itself. What a child received is therefore read from disk, not from
 * the launcher's own answers. The staged tests need a build whose own version is 0.1.789, since
 * 0.1.790 must count as newer and 0.1.789 must not. The plain Launcher tests start no process.
 */
#include "app/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/disk.h"
#include "app/paths.h"
#include "testing/fixture.h"

namespace tarn::launcher {
namespace {

// The two long numbers sit on either side of the 32-bit limit: 4294967295 is 2^32 - 1 and fits,
// one more is refused instead of wrapping to 0. Leading zeros are accepted, so "01.2.3" equals
// 1.2.3.
TEST(Launcher, ParsesVersionTexts) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"0.1.790", Version{0, 1, 790}}, {"01.2.3", Version{1, 2, 3}},     {"+1.+2.+3", Version{1, 2, 3}},
      {"4294967295.0.0", Version{4294967295u, 0, 0}},                    {"4294967296.0.0", std::nullopt},
      {"1.2", std::nullopt},           {"1.2.3.4", std::nullopt},        {"0.1.792-beta", std::nullopt},
      {"1..3", std::nullopt},          {"", std::nullopt},               {"1.2.+", std::nullopt},
      {"-1.2.3", std::nullopt},        {"1.2.3.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.want);
  }
}

struct Staged : ::testing::Test {
  fixture::TempDir tmp;
  // Members are initialised in declaration order, so tmp must stay above root, and root above dir.
  fs::path root = tmp.path();
  fs::path dir = root / "Tarn" / "app";
  fixture::ScopedEnv env;
  void SetUp() override {
    // This makes versions_dir() answer the same folder as dir, so the launcher sees what stage()
    // creates.
    env.set("LOCALAPPDATA", root.string());
    env.set("TARN_CHILD", std::nullopt);
    env.set("WEBVIEW2_TEST_FLAG", std::nullopt);
  }
  // A version folder whose executable writes its arguments and environment
  // beside itself.
  fs::path stage(const std::string& name, bool ok, bool tried, bool exe = true) {
    fs::path d = dir / name;
    fs::create_directories(d);
    if (exe) {
      // The script writes its report under a temporary name and renames it when complete, so ran()
      // cannot read half a report. The form ${NAME-unset} prints "unset" only for a missing
      // variable; one that is set but empty prints nothing.
      std::ofstream(d / "tarn") << "#!/bin/sh\n{ echo \"args:$*\"; echo \"child:${TARN_CHILD-unset}\";"
                                   " echo \"launcher:$TARN_LAUNCHER\"; echo \"home:$TARN_HOME\";"
                                   " echo \"webview:${WEBVIEW2_TEST_FLAG-unset}\"; } > \"$0.ran.tmp\"\n"
                                   "mv \"$0.ran.tmp\" \"$0.ran\"\n";
      chmod((d / "tarn").c_str(), 0755);
    }
    if (ok) std::ofstream(d / "ok") << "1";
    if (tried) std::ofstream(d / "tried") << "1";
    return d;
  }
  // Polls because the started script runs on its own after try_launch_newer has returned. It gives
  // up after 200 tries of 10 ms, about two seconds, and then answers an empty text.
  std::string ran(const fs::path& d) {
    for (int i = 0; i < 200; ++i) {
      auto t = disk::read_file(d / "tarn.ran");
      if (t.ok()) return *t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
};

// Of everything staged only 0.1.790 may run: 0.1.791 was tried and never became ok, 0.1.792 has no
// executable, 0.1.793 has a folder in its place, and 0.1.794-beta is not a version name.
TEST_F(Staged, StartsTheNewestWorkingOrUntriedVersion) {
  auto ok790 = stage("0.1.790", true, true);
  auto tried791 = stage("0.1.791", false, true);
  stage("0.1.792", false, false, false);  // no executable
  fs::create_directories(dir / "0.1.793" / "tarn");  // a folder, not a file
  stage("0.1.794-beta", false, false);
  setenv("WEBVIEW2_TEST_FLAG", "x", 1);
  ASSERT_TRUE(try_launch_newer({"--capture", "/tmp/a b"}));
  std::string out = ran(ok790);
  EXPECT_NE(out.find("args:--capture /tmp/a b\n"), std::string::npos) << out;
  EXPECT_NE(out.find("child:1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("webview:unset\n"), std::string::npos) << out;
  EXPECT_NE(out.find("launcher:" + paths::exe_path().string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("home:" + paths::exe_path().parent_path().string() + "\n"), std::string::npos) << out;
  // Checked after 0.1.790 has reported, so the launcher has already made its choice by now.
  EXPECT_FALSE(fs::exists(tried791 / "tarn.ran"));
  EXPECT_FALSE(fs::exists(ok790 / "tried.tmp"));
}

TEST_F(Staged, WritesTriedBeforeStartingAnUntriedVersionAndNeverAgain) {
  stage("0.1.790", true, true);
  auto fresh = stage("0.1.791", false, false);
  ASSERT_TRUE(try_launch_newer({}));
  // The marker has to be on disk before the child proves itself; otherwise a version that crashes
  // at start would be picked again on every start.
  EXPECT_EQ(*disk::read_file(fresh / "tried"), "1");
  EXPECT_EQ(ran(fresh), "args:\nchild:1\nlauncher:" + paths::exe_path().string() + "\nhome:" +
                            paths::exe_path().parent_path().string() + "\nwebview:unset\n");
  // It died before it was marked ok: the next start takes the older one.
  auto list = list_versions(dir);
  // 0.1.791 is still newer but is now tried and not ok, so the choice falls back to 0.1.790.
  auto next = choose(list, Version{0, 1, 789});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->version, (Version{0, 1, 790}));
}

// 0.1.788 is older and 0.1.789 equals the running version; only a strictly newer one is started.
TEST_F(Staged, RunsItselfWithoutANewerVersion) {
  stage("0.1.788", true, true);
  stage("0.1.789", true, true);
  EXPECT_FALSE(try_launch_newer({}));
  // A missing versions folder counts as an empty list, so the program goes on as itself.
  fs::remove_all(dir);
  EXPECT_FALSE(try_launch_newer({}));
}

TEST_F(Staged, ALaunchedCopyNeverLaunches) {
  EXPECT_TRUE(is_inside("/a/b/c/tarn", "/a/b"));
  EXPECT_TRUE(is_inside("/a/b/c/tarn", "/a/b/"));
  // The folder's name must match as a whole: "/a/bc" begins with the text "/a/b" but is a
  // different folder.
  EXPECT_FALSE(is_inside("/a/bc/tarn", "/a/b"));
  EXPECT_FALSE(is_inside("/a", "/a/b"));
  // The test binary lies outside the versions folder: TARN_CHILD alone is not enough.
  setenv("TARN_CHILD", "", 1);
  EXPECT_FALSE(is_launched_copy());
  auto d = stage("0.1.790", true, true);
  // A stray TARN_CHILD therefore does not keep a copy outside the versions folder from starting a
  // newer version.
  EXPECT_TRUE(try_launch_newer({}));
  unsetenv("TARN_CHILD");
  EXPECT_NE(ran(d), "");
}

TEST(Launcher, HousekeepingKeepsTheNewestThreeAndTheRunningOne) {
  // Each path is built from the patch number, so the expected results below read as versions.
  auto iv = [](Version v) { return InstalledVersion{v, true, true, "/v/" + std::to_string(v.patch)}; };
  std::vector<InstalledVersion> list = {iv({0, 1, 790}), iv({0, 1, 795}), iv({0, 1, 792}), iv({0, 1, 794}),
                                        iv({0, 1, 793})};
  // The newest three are 795, 794 and 793. Of the other two, 792 is running and stays, which
  // leaves 790 to remove; in the next line the two swap roles.
  EXPECT_EQ(surplus(list, {0, 1, 792}), std::vector<fs::path>{"/v/790"});
  EXPECT_EQ(surplus(list, {0, 1, 790}), std::vector<fs::path>{"/v/792"});
  EXPECT_TRUE(surplus({iv({0, 1, 1})}, {0, 0, 0}).empty());
}

TEST(Launcher, RelaunchCommandCleansTheEnvironment) {
  setenv("WEBVIEW2_ADDITIONAL", "1", 1);
  auto spec = relaunch_command();
  // The command already holds its list of removals, so the variable can go before the checks, and
  // a failed ASSERT cannot leave it set.
  unsetenv("WEBVIEW2_ADDITIONAL");
  ASSERT_EQ(spec.argv.size(), 1u);
  EXPECT_EQ(spec.argv[0], paths::launcher_path().string());
  std::vector<std::string> removed;
  for (const auto& e : spec.env) {
    // An entry without a value stands for a variable to remove, so the command may add none.
    EXPECT_FALSE(e.value.has_value());
    removed.push_back(e.name);
  }
  // The comparison is exact in content and order, so it needs a test environment with no other
  // WEBVIEW2_ name.
  EXPECT_EQ(removed, (std::vector<std::string>{"WEBVIEW2_ADDITIONAL", "TARN_CHILD", "TARN_HOME", "TARN_LAUNCHER"}));
}

}  // namespace
}  // namespace tarn::launcher
