/*
 * Checks the thumbnail functions against real files, tools and processes. Each test works in its
 * own temporary directory, and environment variables point the code at a private cache or a
 * substitute program. The cache test builds up entries step by step, so the order of its calls
 * matters; the video tests need ffmpeg, ffmpegthumbnailer and convert installed.
 */
#include "platform/thumbs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "app/disk.h"
#include "pages/pictures_testing.h"
#include "testing/procs.h"
#include "testing/fixture.h"

namespace tarn::thumbs {
namespace {

namespace fs = std::filesystem;

using fixture::tool;

// Begins with an empty cache and adds one entry at a time, asking again after each, so that every
// change in the answer has one cause.
TEST(Cached, FreshEntriesOnly) {
  fixture::TempDir dir;
  fixture::ScopedEnv env("XDG_CACHE_HOME", (dir / "cache").string());
  auto file = dir / "clip one.mp4";
  ASSERT_TRUE(disk::write_atomic(file, "not really a video").ok());
  struct utimbuf times{1700000000, 1700000000};
  // Pins the modification time, which an entry must repeat to count as fresh.
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
  // The space must appear as %20, since both the entry's name and its recorded URI come from the
  // escaped form.
  const std::string uri = "file://" + (dir.path() / "clip%20one.mp4").string();

  EXPECT_FALSE(cached(file));
  ASSERT_EQ(fixture::thumbnail_cache(dir / "cache", "normal", uri, 1600000000), "");  // stale
  EXPECT_FALSE(cached(file));
  ASSERT_EQ(fixture::thumbnail_cache(dir / "cache", "large", "file:///elsewhere.mp4", 1700000000), "");  // another file's
  EXPECT_FALSE(cached(file));
  // Same URI and size as the stale entry, now with the right time.
  ASSERT_EQ(fixture::thumbnail_cache(dir / "cache", "normal", uri, 1700000000), "");
  auto got = cached(file);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->parent_path().filename(), "normal");
  // Both entries are fresh now, and the larger size is looked up first.
  ASSERT_EQ(fixture::thumbnail_cache(dir / "cache", "x-large", uri, 1700000000), "");
  got = cached(file);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->parent_path().filename(), "x-large");
  EXPECT_FALSE(cached(dir / "missing.mp4"));
}

TEST(VideoFrame, MadeForVideosOnly) {
  fixture::TempDir dir;
  auto video = dir / "clip.mp4";
  ASSERT_EQ(tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=5", "-t", "1",
                 "-pix_fmt", "yuv420p", video.string()}),
            "");
  ASSERT_EQ(tool({"convert", "-size", "20x20", "xc:red", (dir / "red.png").string()}), "");
  ASSERT_TRUE(disk::write_atomic(dir / "notes.txt", "hello").ok());
  // Without a name to go by, the first bytes tell.
  fs::copy_file(video, dir / "clip");

  EXPECT_TRUE(is_video(video));
  EXPECT_TRUE(is_video(dir / "clip"));
  for (const char* name : {"red.png", "notes.txt", "missing.mp4"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_video(dir / name));
  }

  auto png = video_frame(video, 160, std::chrono::seconds(20));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // The PNG header holds the width in bytes 16 to 19 and the height in 20 to 23, high byte first.
  // The low two bytes of each are enough for sizes below 65536.
  uint32_t w = uint32_t((unsigned char)(*png)[18]) << 8 | (unsigned char)(*png)[19];
  uint32_t h = uint32_t((unsigned char)(*png)[22]) << 8 | (unsigned char)(*png)[23];
  EXPECT_EQ(w, 160u);
  // The 320x240 source shrinks by half to a longer side of 160, so the height is 120.
  EXPECT_EQ(h, 120u);
  EXPECT_FALSE(video_frame(dir / "notes.txt", 160, std::chrono::seconds(20)));
}

// A frame maker that hangs costs the caller its limit, not its answer, and
// is not left running.
TEST(VideoFrame, HangingMakerIsStoppedAtTheLimit) {
  fixture::TempDir dir;
  fs::create_directories(dir / "bin");
  ASSERT_TRUE(disk::write_atomic(dir / "bin" / "ffmpegthumbnailer",
                                 "#!/bin/sh\necho $$ > \"" + (dir / "pid").string() + "\"\nexec sleep 60\n")
                  .ok());
  fs::permissions(dir / "bin" / "ffmpegthumbnailer", fs::perms::owner_all);
  fixture::ScopedEnv env("PATH", (dir / "bin").string() + ":" + ::getenv("PATH"));
  ASSERT_TRUE(disk::write_atomic(dir / "clip.mp4", "whatever").ok());

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(video_frame(dir / "clip.mp4", 160, std::chrono::milliseconds(300)));
  // Far above the 300 ms limit to allow for a slow machine, yet far below the 60 s of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  auto pid = disk::read_file(dir / "pid");
  ASSERT_TRUE(pid.ok());
  // The pid may take a moment to disappear, so the check allows some time.
  EXPECT_TRUE(fixture::gone_soon(std::stoi(*pid)));
}

}  // namespace
}  // namespace tarn::thumbs
