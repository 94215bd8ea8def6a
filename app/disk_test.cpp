/*
 * Checks replacement, error texts and the busy test against a real temporary folder, using the
 * system's own errno values.
 */
#include "app/disk.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fixture.h"

namespace tarn::disk {
namespace {

namespace fs = std::filesystem;

TEST(Disk, WriteAtomicReplacesWholeAndLeavesNoTemporary) {
  fixture::TempDir dir;
  auto p = dir / "f.json";
  ASSERT_TRUE(write_atomic(p, std::string(100000, 'a')).ok());
  // Writing a short text over a long one would expose a leftover tail if the file were overwritten
  // in place.
  ASSERT_TRUE(write_atomic(p, "short").ok());
  EXPECT_EQ(*read_file(p), "short");
  int files = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(Disk, FailuresCarryTheSystemReason) {
  fixture::TempDir dir;
  int err = 0;
  // The parent folder doesn't exist, so opening the temporary file already fails.
  auto w = write_atomic(dir / "missing" / "f", "x", &err);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(w.error(), reason(ENOENT));
  EXPECT_EQ(reason(ENOENT), "No such file or directory (os error 2)");
  auto r = read_file(dir / "nope");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (dir / "nope").string() + ": " + reason(ENOENT));
}

TEST(Disk, BusyErrors) {
  struct {
    int err;
    bool busy;
  } cases[] = {{EACCES, true}, {EPERM, true}, {EBUSY, true}, {ETXTBSY, true}, {ENOENT, false}, {ENOSPC, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(is_busy_error(c.err), c.busy);
    // The error_code overload must agree with the errno one for each case.
    EXPECT_EQ(is_busy_error(std::error_code(c.err, std::generic_category())), c.busy);
  }
}

}  // namespace
}  // namespace tarn::disk
