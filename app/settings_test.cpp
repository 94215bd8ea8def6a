/*
 * Exercises saving and loading on real files, with both folders redirected into a temporary
 * directory through environment variables. Most tests save through the public functions and then
 * read the files directly. Broken or foreign content is written past save_config, and write faults
 * come from a writer passed to it.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "app/disk.h"
#include "testing/fixture.h"

namespace tarn::settings {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  // Only the home folder is created; the data folder is left for save_config to make.
  SettingsTest() {
    env_.set("APPDATA", (dir_ / "roaming").string());
    env_.set("TARN_HOME", (dir_ / "home").string());
    fs::create_directories(dir_ / "home");
  }
  fs::path data() const { return dir_ / "roaming" / "Tarn"; }
  // The marker lets a missing file show up as a plain text mismatch.
  std::string read(const std::string& name) const {
    auto r = disk::read_file(data() / name);
    return r.ok() ? *r : "<missing>";
  }

  fixture::TempDir dir_;
  fixture::ScopedEnv env_;
};

TEST_F(SettingsTest, SavesThePrettySortedFormAndLoadsItInThatOrder) {
  // Keys are out of order at both levels, so the sorting has to reach nested objects.
  auto path = save_config(Json::parse(R"({"b":1,"a":{"d":1,"c":2},"e":[],"f":{}})"));
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (data() / "tarn.json").string());
  EXPECT_EQ(read("tarn.json"),
            "{\n  \"a\": {\n    \"c\": 2,\n    \"d\": 1\n  },\n  \"b\": 1,\n  \"e\": [],\n  \"f\": {}\n}");
  // Loading keeps the order found in the file, so the sorted form comes back.
  EXPECT_EQ(json::compact(load_config()), R"({"a":{"c":2,"d":1},"b":1,"e":[],"f":{}})");
  EXPECT_FALSE(fs::exists(data() / "tarn.json.bak1")) << "a first save makes no backup";
}

// The top level need not be an object. Each round saves over the previous value.
TEST_F(SettingsTest, ScalarsRoundTrip) {
  for (const char* text : {"null", "42", "\"text\"", "true", "1.5", "[1,\"a\"]"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(save_config(Json::parse(text)).ok());
    EXPECT_EQ(json::compact(load_config()), text);
  }
}

TEST_F(SettingsTest, FiveSavesKeepThreeGenerations) {
  // Before the fifth save the files hold t4, t3, t2 and t1. That save moves t2 to bak3 and t3 to
  // bak2, copies t4 to bak1 and drops t1.
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(save_config(Json("t" + std::to_string(i))).ok());
  EXPECT_EQ(read("tarn.json"), "\"t5\"");
  EXPECT_EQ(read("tarn.json.bak1"), "\"t4\"");
  EXPECT_EQ(read("tarn.json.bak2"), "\"t3\"");
  EXPECT_EQ(read("tarn.json.bak3"), "\"t2\"");
}

TEST_F(SettingsTest, BrokenFileLoadsNullEvenWithGoodCopiesAround) {
  // Three saves leave valid backups beside the file, and the next line adds a valid home copy;
  // neither may be used.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(save_config(Json(i)).ok());
  ASSERT_TRUE(disk::write_atomic(dir_ / "home" / "tarn.json", "{\"home\":1}").ok());
  // An empty file, a cut-off object, and one complete value followed by another.
  for (const char* broken : {"", "{\"a\":", "{} {}"}) {
    SCOPED_TRACE(broken);
    ASSERT_TRUE(disk::write_atomic(data() / "tarn.json", broken).ok());
    EXPECT_TRUE(load_config().is_null());
  }
}

TEST_F(SettingsTest, FallsBackToTheAppHomeCopyAndKeepsItsText) {
  // Unsorted keys and odd spacing would be lost if the copy went through save_config.
  const std::string text = "{ \"z\": 1,\n \"a\": 2 }";
  ASSERT_TRUE(disk::write_atomic(dir_ / "home" / "tarn.json", text).ok());
  EXPECT_EQ(json::compact(load_config()), R"({"z":1,"a":2})");
  EXPECT_EQ(read("tarn.json"), text) << "copied byte for byte";
  // With the home file gone, the second load can only come from the copy the first one made.
  fs::remove(dir_ / "home" / "tarn.json");
  EXPECT_EQ(json::compact(load_config()), R"({"z":1,"a":2})");
}

TEST_F(SettingsTest, NonUtf8FileFallsBackToTheAppHome) {
  ASSERT_TRUE(disk::make_dirs(data()).ok());
  // 0xFF is not valid UTF-8. Unlike broken JSON, such a file counts as unreadable, so the home
  // copy is used.
  ASSERT_TRUE(disk::write_atomic(data() / "tarn.json", "\"\xff\"").ok());
  ASSERT_TRUE(disk::write_atomic(dir_ / "home" / "tarn.json", "7").ok());
  EXPECT_EQ(load_config(), Json(7));
}

TEST_F(SettingsTest, NothingAnywhereLoadsNull) { EXPECT_TRUE(load_config().is_null()); }

TEST_F(SettingsTest, BusyWritesAreRetriedThenReported) {
  // busy_failures says how many calls fail before the real writer is let through, and attempts how
  // many calls are expected in all.
  struct {
    int busy_failures;
    int fail_errno;
    bool ok;
    int attempts;
  } cases[] = {
      {4, EACCES, true, 5},   // four busy failures, then the fifth attempt lands
      {5, EBUSY, false, 5},   // a fifth busy failure is reported
      {9, ENOSPC, false, 1},  // not busy: reported at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.busy_failures);
    int attempts = 0;
    // Stands in for the default writer: it reports the chosen errno through err, which is what
    // save_config looks at to decide on a retry.
    auto writer = [&](const fs::path& p, std::string_view bytes, int* err) -> Status {
      if (++attempts <= c.busy_failures) {
        *err = c.fail_errno;
        return fail(disk::reason(c.fail_errno));
      }
      return disk::write_atomic(p, bytes, err);
    };
    auto start = std::chrono::steady_clock::now();
    auto r = save_config(Json("v"), writer);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(attempts, c.attempts);
    if (!c.ok) {
      EXPECT_EQ(r.error(), "could not write the setting: " + disk::reason(c.fail_errno));
    }
    // Five attempts have four waits between them, 40 + 80 + 160 + 320 = 600 ms, and sleep_for
    // never returns early.
    if (c.attempts == 5) {
      EXPECT_GE(waited, std::chrono::milliseconds(600));
    }
  }
}

TEST_F(SettingsTest, AnUnwritableFolderIsReported) {
  // A plain file where a parent folder is needed makes creating the data folder fail, without
  // relying on permissions.
  ASSERT_TRUE(disk::write_atomic(dir_ / "roaming", "a file where the folder should be").ok());
  auto r = save_config(Json(1));
  ASSERT_FALSE(r.ok());
  // Only the start is compared, as the rest is the reason given by make_dirs.
  EXPECT_EQ(r.error().rfind("could not write the setting: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace tarn::settings
