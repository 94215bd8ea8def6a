/*
 * Checks the snapshot against a stored answer, against missing folders, links and a bad layout,
 * and checks the splitting of journal lines by itself. The Snapshot tests each work on their own
 * copy of the fixture project, in UTC and with the fixed time T0, so read_at is predictable. The
 * journal test calls read_values directly and needs no folder.
 */
#include "vault/snapshot.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/disk.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::snapshot {
namespace {

using fixture::put;
using fixture::read;

namespace fs = std::filesystem;
// 2024-03-07T14:05:09 UTC, the read_at that the tests expect.
constexpr int64_t T0 = 1'709'820'309LL * 1'000'000'000;
const fs::path kFixture = fs::path(TARN_SOURCE_DIR) / "testdata/vault";

// The snapshot without the times that depend on the copy: read_at and the
// memory notes' file times.
Json timeless(Json s) {
  // The stored answer is compared as it stands, so snapshot.json must hold neither read_at nor the
  // two times of doc notes.
  s.erase("read_at");
  for (auto& n : s["notes"])
    if (n["kind"] == "doc") n.erase("created"), n.erase("updated");
  return s;
}

// The members are built before SetUp runs, so TZ is already UTC when tzset reads it. project_ is
// made from d_ and must stay declared after it.
class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    tzset();
    fs::copy(kFixture / "project", d_.path() / "project", fs::copy_options::recursive);
    // A dot folder with a memory note inside: if vault_read took it for a department, the stored
    // answer would no longer match.
    fs::create_directories(project_ / ".git/memory");
    put(project_ / ".git/memory/Home.md", "# not a department\n");
  }
  void TearDown() override {
    env_.set("TZ", std::nullopt);
    tzset();
  }
  fixture::ScopedEnv env_{"TZ", "UTC"};
  fixture::TempDir d_;
  fs::path project_ = d_ / "project";
};

TEST_F(Snapshot, FixtureVaultGivesTheGoldenAnswer) {
  Json got = vault_read(project_.string(), T0);
  EXPECT_EQ(got["read_at"], "2024-03-07T14:05:09+00:00");
  Json want = Json::parse(read(kFixture / "snapshot.json"));
  EXPECT_EQ(json::pretty(timeless(got)), json::pretty(want));
  // The first read wrote the born record; nothing else was written.
  EXPECT_TRUE(fs::exists(project_ / "sales/.tarn/born.json"));
  EXPECT_FALSE(fs::exists(project_ / "empty/.tarn"));
  // The second read finds the born record already there and must still give the same answer.
  EXPECT_EQ(json::pretty(timeless(vault_read(project_.string(), T0))), json::pretty(want));
}

TEST_F(Snapshot, EmptyOrMissingFolderGivesTheEmptySnapshot) {
  for (std::string dir : {std::string(), (d_ / "none").string()}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(json::compact(vault_read(dir, T0)),
              R"({"notes":[],"journal":[],"layout":{},"broken":[],"read_at":"2024-03-07T14:05:09+00:00"})");
  }
}

TEST_F(Snapshot, LinksToFoldersAreDepartmentsAndBadLayoutsAreEmpty) {
  put(d_ / "elsewhere/memory/facts.md", "f\n");
  fs::create_directory_symlink(d_ / "elsewhere", project_ / "linked");
  // A link to a file has to be passed over, while the link to a folder above gives notes under its
  // own name.
  fs::create_symlink(project_ / "readme.md", project_ / "file-link");
  // Three numbers where a position has two, so the whole layout is refused.
  put(project_ / ".tarn/layout.json", R"({"a":[1,2,3]})");
  Json got = vault_read(project_.string(), T0);
  std::vector<std::string> ids;
  for (const auto& n : got["notes"]) ids.push_back(n["id"]);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "linked/facts"), ids.end());
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](auto& i) { return i.rfind("file-link", 0) == 0; }), 0);
  EXPECT_EQ(json::compact(got["layout"]), "{}");
}

TEST(SnapshotJournal, ValuesOfOneLine) {
  struct {
    const char* line;
    const char* values;
    bool error;
  } cases[] = {
      {R"({"a":1} {"b":2})", R"([{"a":1},{"b":2}])", false},
      {R"({"a":1}word)", R"([{"a":1}])", true},
      {"1a", "[]", true},
      {"1[2]", "[1,[2]]", false},
      {R"(true"x")", R"([true,"x"])", false},
      {"nul", "[]", true},
      {R"("a\"b" 2)", R"(["a\"b",2])", false},
      {R"({"s":"}"})", R"([{"s":"}"}])", false},
      {"[1,", "[]", true},
  };
  // A case may expect both values and an error, since what was read before the error is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string why;
    Json values = read_values(c.line, why);
    EXPECT_EQ(json::compact(values), c.values);
    EXPECT_EQ(!why.empty(), c.error) << why;
  }
}

}  // namespace
}  // namespace tarn::snapshot
