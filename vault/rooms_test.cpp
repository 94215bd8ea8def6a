/*
 * Checks the department functions against real folders, with a fresh temporary one wherever a test
 * writes. The tests place files with put, call the function and compare the bytes that read gives
 * back. Where the point is that a file was left alone, they compare its identity from before and
 * after, since equal content would also follow from a rewrite.
 */
#include "vault/rooms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/disk.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::rooms {
namespace {

using fixture::put;
using fixture::read;

// Inode and change time: a rewrite through a rename gives a new inode.
std::string identity(const fs::path& p) {
  struct stat st;
  // Two missing files compare equal, so a test must also check that the file is there.
  if (::stat(p.c_str(), &st) != 0) return "none";
  // The change time catches a write in place, which keeps the inode.
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_nsec);
}

TEST(Rooms, PathComponentRule) {
  // "..." and ".x" merely resemble the two special names, and bytes beyond ASCII are fine.
  for (const char* ok : {"sales", "a b", "...", ".x", "Отдел"}) EXPECT_TRUE(is_component(ok)) << ok;
  // The length 3 keeps the NUL inside the string; without it the case would be plain "a", which is
  // allowed.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("a\\b"), std::string("a\0b", 3), std::string("/abs")})
    EXPECT_FALSE(is_component(bad)) << bad;
}

TEST(Rooms, BuiltInSkillFilesAreTheSourceBytes) {
  // Compares with the files in the source tree, so after editing one of them the program must be
  // rebuilt before this passes.
  EXPECT_EQ(skill_md(), read(fs::path(TARN_SOURCE_DIR) / "vault/skill/SKILL.md"));
  EXPECT_EQ(wiki_html(), read(fs::path(TARN_SOURCE_DIR) / "vault/skill/examples/wiki.html"));
  // SKILL.md has CR LF line ends and wiki.html has LF alone. A conversion on the way into the
  // program or in the source tree fails here.
  EXPECT_EQ(skill_md().substr(0, 22), "---\r\nname: tarn-page\r\n");
  EXPECT_EQ(skill_md().find("\n"), skill_md().find("\r\n") + 1);
  EXPECT_EQ(wiki_html().find('\r'), std::string_view::npos);
}

TEST(Rooms, SetupWritesTheTemplateOnce) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  // The empty name makes the folder key the heading, and the "{name}" in the description must
  // survive as typed.
  ASSERT_TRUE(room_setup(dir, "sales", "", "Sells {name}.").ok());
  std::string md = read(d / "sales/Department.md");
  EXPECT_EQ(md.substr(0, 24), "# sales\n\nSells {name}.\n\n");
  // The template has 739 bytes. The two placeholders take away 6 + 7 = 13, "sales" adds 5 and the
  // description 13, which gives 744.
  EXPECT_EQ(md.size(), 739u - 13 + 5 + 13);
  for (const char* sub : {"notes", "pages", "work", ".tarn"}) EXPECT_TRUE(fs::is_directory(d / "sales" / sub));
  EXPECT_EQ(read(d / "sales/.claude/skills/tarn-page/SKILL.md"), skill_md());
  EXPECT_EQ(read(d / "sales/.claude/skills/tarn-page/examples/wiki.html"), wiki_html());

  // A second run leaves Department.md and the skill files alone and makes a missing folder.
  put(d / "sales/Department.md", "mine\r\n");
  fs::remove(d / "sales/work");
  // Taken before the second setup, to show below that equal skill files are not written again.
  std::string before = identity(d / "sales/.claude/skills/tarn-page/SKILL.md");
  ASSERT_TRUE(room_setup(dir, "sales", "Other", "x").ok());
  EXPECT_EQ(read(d / "sales/Department.md"), "mine\r\n");
  EXPECT_TRUE(fs::is_directory(d / "sales/work"));
  EXPECT_EQ(identity(d / "sales/.claude/skills/tarn-page/SKILL.md"), before);

  // A changed skill file is put back.
  put(d / "sales/.claude/skills/tarn-page/examples/wiki.html", "\xff");
  ASSERT_TRUE(install_page_skill(d / "sales").ok());
  EXPECT_EQ(read(d / "sales/.claude/skills/tarn-page/examples/wiki.html"), wiki_html());
}

TEST(Rooms, SetupNameGoesInBeforeTheDescription) {
  fixture::TempDir d;
  ASSERT_TRUE(room_setup(d.path().string(), "r", "N {about}", "A").ok());
  // The "{about}" inside the name is filled by the second replacement, so the description shows up
  // in the heading too.
  EXPECT_EQ(read(d / "r/Department.md").substr(0, 10), "# N A\n\nA\n\n");
}

TEST(Rooms, SetupTakesOverTheOlderFileUnlessBothExist) {
  fixture::TempDir d;
  put(d / "a/Отдел.md", "old a");
  ASSERT_TRUE(room_setup(d.path().string(), "a", "A", "").ok());
  EXPECT_EQ(read(d / "a/Department.md"), "old a");
  EXPECT_FALSE(fs::exists(d / "a/Отдел.md"));

  put(d / "b/Отдел.md", "old b");
  put(d / "b/Department.md", "new b");
  ASSERT_TRUE(room_setup(d.path().string(), "b", "B", "").ok());
  // With both files present the rename is refused, and each keeps its own text.
  EXPECT_EQ(read(d / "b/Department.md"), "new b");
  EXPECT_EQ(read(d / "b/Отдел.md"), "old b");
}

TEST(Rooms, SetupAndRenameRefuseOrSkip) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  EXPECT_TRUE(room_setup("", "a", "", "").ok());
  EXPECT_TRUE(room_setup(dir, "", "", "").ok());
  EXPECT_TRUE(fs::is_empty(d.path()));
  for (const char* bad : {"..", "a/b", "."}) {
    SCOPED_TRACE(bad);
    // The folder x does not exist, so its absence after the loop shows that the refusal came
    // before anything was created.
    auto r = room_setup(dir + "/x", bad, "", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kBadRoom);
    EXPECT_FALSE(room_rename(dir, bad, "n").ok());
    EXPECT_FALSE(room_about(dir, bad).ok());
  }
  EXPECT_FALSE(fs::exists(d / "x"));
  // Seen from x, ".." is the temporary folder itself, so this is the Department.md that such a key
  // would reach.
  put(d / "Department.md", "# outside\n");
  EXPECT_FALSE(room_setup(dir + "/x", "..", "", "").ok());
  EXPECT_EQ(read(d / "Department.md"), "# outside\n");
}

TEST(Rooms, Rename) {
  // `before` and `after` are whole files, so the cases also pin the line ends and the final
  // newline.
  struct {
    const char* name;
    const char* before;  // nullptr: no file
    const char* name_in;
    const char* after;
  } cases[] = {
      {"replaces a heading", "# Old\nbody\n", "  New  ", "# New\nbody\n"},
      {"inserts above a hash without space", "#Old\nbody", "New", "# New\n#Old\nbody\n"},
      {"writes CR LF back as LF", "# Old\r\nbody\r\n", "New", "# New\nbody\n"},
      {"an empty file becomes the heading", "", "New", "# New\n"},
      {"a lone hash-space line is a heading", "# \nx\n", "New", "# New\nx\n"},
      {"a blank name changes nothing", "# Old\r\n", "   ", "# Old\r\n"},
      {"no file: nothing is made", nullptr, "New", "<missing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir d;
    if (c.before) put(d / "r/Department.md", c.before);
    ASSERT_TRUE(room_rename(d.path().string(), "r", c.name_in).ok());
    // read gives "<missing>" for a file that is not there.
    EXPECT_EQ(read(d / "r/Department.md"), c.after);
  }
}

TEST(Rooms, AboutIsTheFirst4000Characters) {
  fixture::TempDir d;
  std::string text;
  // One-byte and two-byte characters take turns, so a cut by bytes would end elsewhere: 4,000
  // characters are 2,000 pairs of 3 bytes.
  for (int i = 0; i < 5000; ++i) text += i % 2 ? "ж" : "a";
  put(d / "r/Department.md", text);
  auto about = room_about(d.path().string(), "r");
  ASSERT_TRUE(about.ok());
  EXPECT_EQ(*about, text.substr(0, 2000 * 3));
  // A missing file is a success with an empty text, not an error.
  EXPECT_EQ(*room_about(d.path().string(), "none"), "");
}

TEST(Rooms, UsedRead) {
  fixture::TempDir d;
  EXPECT_TRUE(used_read(d.path()).empty());
  put(d / ".tarn/used.json", R"({"a/b":"t1","c":"t2"})");
  EXPECT_EQ(used_read(d.path()).at("a/b"), "t1");
  // A number in place of a text empties the whole record.
  put(d / ".tarn/used.json", R"({"a":1})");
  EXPECT_TRUE(used_read(d.path()).empty());
}

}  // namespace
}  // namespace tarn::rooms
