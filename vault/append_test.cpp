/*
 * Runs append::whole on real files: bytes must land after what is there, a file that does not
 * exist must be created, and the flag and error text must match the step that failed.
 */
#include "vault/append.h"

#include <gtest/gtest.h>

#include "app/disk.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::append {
namespace {

TEST(Append, AddsAfterWhatIsThere) {
  fixture::TempDir d;
  fixture::put(d / "log", "a\n");
  bool opened = false;
  ASSERT_TRUE(whole(d / "log", "b\n", &opened).ok());
  EXPECT_TRUE(opened);
  ASSERT_TRUE(whole(d / "new", "c").ok());
  EXPECT_EQ(fixture::read(d / "log"), "a\nb\n");
  EXPECT_EQ(fixture::read(d / "new"), "c");
}

// Callers word "cannot open" and "cannot write" apart, so the flag must
// say which step failed.
TEST(Append, TellsOpenFromWriteFailures) {
  fixture::TempDir d;
  const struct {
    const char* name;
    std::filesystem::path path;
    bool opened;
    std::string reason;
  } cases[] = {
      {"missing folder", d / "none/log", false, disk::reason(ENOENT)},
      {"full disk", "/dev/full", true, disk::reason(ENOSPC)},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so the check below also fails when whole()
    // leaves the flag untouched.
    bool opened = !c.opened;
    auto st = whole(c.path, "line\n", &opened);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), c.reason) << c.name;
    EXPECT_EQ(opened, c.opened) << c.name;
  }
}

}  // namespace
}  // namespace tarn::append
