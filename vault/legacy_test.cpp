/*
 * Runs the legacy notes through listing, section text and migration, on real files in temporary
 * departments. legacy_room builds a department from note_file and source, with one note for each
 * branch, and the tests then read back both the returned counts and the files on disk. The failure
 * tests put plain files in the way and look at what was already done, which pins the order of the
 * steps: digests are copied first, then the memory folder is made, and notes/ is moved last. Time
 * enters only as T0, so the archive names can be computed in the tests.
 */
#include "vault/legacy.h"

#include <gtest/gtest.h>

#include "app/disk.h"
#include "testing/commands.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::legacy {
namespace {

using fixture::put;
using fixture::read;

namespace fs = std::filesystem;

// 1709820309 seconds is 2024-03-07 14:05:09 UTC, in nanoseconds as memory_migrate takes it. Tests
// get the stamped folder name from archive_stamp(T0) and never spell it out, because the stamp is
// in local time and differs by time zone.
constexpr int64_t T0 = 1'709'820'309LL * 1'000'000'000;

// A legacy note file; `more` is YAML lines after the required keys.
std::string note_file(const std::string& id, const std::string& kind, const std::string& title,
                      const std::string& created, const std::string& more, const std::string& body) {
  // `created` is quoted so that YAML reads even a bare 2024 as a string. The title goes in as
  // given, so a caller who wants outer spaces kept must bring the quotes along, as '  Pinned  '
  // does.
  return "---\nid: " + id + "\nroom: sales\nkind: " + kind + "\ntitle: " + title + "\ncreated: '" +
         created + "'\n" + more + "---\n\n" + body + "\n";
}
std::string source(const std::string& via, const std::string& model = "") {
  // An empty model drops the whole line, so the default makes a source without a model key.
  return "source:\n- msg: m_1\n  at: '2024-01-01'\n  via: " + via + "\n" +
         (model.empty() ? "" : "  model: " + model + "\n");
}

// A department with one note of each road through the migration.
void legacy_room(const fs::path& room) {
  fs::path n = room / "notes";
  // Spaces around title and body must be gone in the listing and in the section. The pin outranks
  // the kind: this fact goes to Home, not to facts.
  put(n / "n-pin.md", note_file("n-pin", "fact", "'  Pinned  '", "2024-01-03T10:00:00Z",
                                source("owner", "m") + "pin: true\n", "  Pin body.  "));
  // Has the same `created` as n-model below, so only the file names can order the two. Together
  // with n-rule2 it also shows that a topic file keeps its sections in order of time.
  put(n / "n-rule.md", note_file("n-rule", "rule", "Rule", "2024-01-02T10:00:00Z", source("cloud"), "R."));
  put(n / "n-rule2.md", note_file("n-rule2", "rule", "Later rule", "2024-01-04T10:00:00Z", source("cloud"), "R2."));
  put(n / "n-model.md", note_file("n-model", "entity", "Model", "2024-01-02T10:00:00Z", source("gpt", "gpt-5"), "M."));
  // Kinds match by case, so "Fact" is no known kind and the note ends up in documents.md. It has
  // no source either, which leaves via and model empty.
  put(n / "n-weird.md", note_file("n-weird", "Fact", "Weird", "2024", "", "W."));
  // The only unpinned note of kind fact, and a ghost: it is counted but not written, so no
  // facts.md may appear.
  put(n / "n-ghost.md", note_file("n-ghost", "fact", "Gone", "2024-01-01T10:00:00Z",
                                  source("owner") + "drop_at: '2024-02-01'\n", "G."));
  put(n / "d1.md", note_file("d1", "digest", "Week", "2024-01-05T10:00:00Z", source("local"), "Digest."));
  // Without front matter this is neither listed nor counted, yet it moves along with the folder.
  put(n / "broken.md", "no front matter\n");
  // The extension is matched by case: .MD keeps this note out of the listing, though its content
  // is a valid note.
  put(n / "upper.MD", note_file("upper", "fact", "Upper", "2024-01-06", "", "U."));
}

TEST(Legacy, ListsTheNotesByCreated) {
  fixture::TempDir d;
  legacy_room(d / "sales");
  auto l = memory_legacy(d.path().string(), "sales");
  ASSERT_TRUE(l.ok()) << l.error();
  Json got = listing_json(*l);
  EXPECT_EQ(got["home"], false);
  std::vector<std::string> ids;
  // Byte order puts n-weird first, because its "2024" is a prefix of the other times and a prefix
  // sorts before anything longer.
  for (const auto& n : got["notes"]) ids.push_back(n["id"]);
  // Equal times keep the order of the file names.
  EXPECT_EQ(ids, (std::vector<std::string>{"n-weird", "n-ghost", "n-model", "n-rule", "n-pin", "n-rule2", "d1"}));
  // Compared as text, so the order of the keys is checked along with the values.
  EXPECT_EQ(json::compact(got["notes"][4]),
            R"({"id":"n-pin","kind":"fact","title":"Pinned","body":"Pin body.","pin":true,)"
            R"("created":"2024-01-03T10:00:00Z","via":"owner","model":"m","ghost":false})");
  EXPECT_EQ(json::compact(got["notes"][0]),
            R"({"id":"n-weird","kind":"Fact","title":"Weird","body":"W.","pin":false,)"
            R"("created":"2024","via":"","model":"","ghost":false})");
  EXPECT_EQ(got["notes"][1]["ghost"], true);

  put(d / "sales/memory/Home.md", "# Home\n");
  l = memory_legacy(d.path().string(), "sales");
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l->home);
  // A department that does not exist is an empty listing and not an error.
  l = memory_legacy(d.path().string(), "nobody");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(json::compact(listing_json(*l)), R"({"home":false,"notes":[]})");
}

TEST(Legacy, SectionsNameTheDateAndWhoMadeTheNote) {
  // The date is the first ten bytes of `created`, or empty when there are fewer. Only the first
  // source counts: "owner" reads as "the owner" and hides its model, any other via is followed by
  // the model if that is not empty. With no source the place stays blank, but the separators
  // remain.
  struct {
    std::string created;
    std::vector<note::Source> source;
    std::string foot;
  } cases[] = {
      {"2024-01-03T10:00:00Z", {{"m", "a", "owner", "gpt-5"}}, "_fact · 2024-01-03 · the owner · was notes/n.md_"},
      {"2024-01-03", {{"m", "a", "cloud", std::nullopt}}, "_fact · 2024-01-03 · cloud · was notes/n.md_"},
      {"2024", {{"m", "a", "local", ""}}, "_fact ·  · local · was notes/n.md_"},
      {"2024-01-03", {{"m", "a", "gpt", "gpt-5"}, {"m", "a", "owner", std::nullopt}},
       "_fact · 2024-01-03 · gpt, gpt-5 · was notes/n.md_"},
      // The 10th byte is inside "é": no date.
      {"2024-01-0\xc3\xa9", {}, "_fact ·  ·  · was notes/n.md_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.created);
    note::Note n;
    n.front.id = "n";
    n.front.kind = "fact";
    n.front.title = " T ";
    n.front.created = c.created;
    n.front.source = c.source;
    n.body = "\n B \n";
    EXPECT_EQ(section_of(n), "\n## T\n\nB\n\n" + c.foot + "\n");
  }
}

TEST(Legacy, TopicsByPinAndKind) {
  // An unpinned note goes by its kind alone. "Rule" and "note" match no kind exactly, so both fall
  // to documents.
  struct {
    std::string kind;
    std::optional<bool> pin;
    std::string topic;
  } cases[] = {
      {"fact", true, "Home"},        {"fact", false, "facts"},      {"ref", {}, "references"},
      {"rule", {}, "rules"},         {"func", {}, "functions"},     {"entity", {}, "entities"},
      {"decision", {}, "decisions"}, {"Rule", {}, "documents"},     {"note", {}, "documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    note::Front f;
    f.kind = c.kind;
    f.pin = c.pin;
    EXPECT_EQ(topic_of(f), c.topic);
  }
}

TEST(Legacy, MigrateWritesTopicsCopiesDigestsAndArchivesTheFolder) {
  fixture::TempDir d;
  fs::path room = d / "sales";
  legacy_room(room);
  std::string dir = d.path().string();
  auto m = memory_migrate(dir, "sales", true, T0);
  ASSERT_TRUE(m.ok()) << m.error();
  // Home.md comes first because the names are in byte order, where capitals precede small letters.
  EXPECT_EQ(m->files, (std::vector<std::string>{"memory/Home.md", "memory/documents.md", "memory/entities.md",
                                                "memory/rules.md"}));
  // Seven notes are listed: the digest and the ghost have counts of their own, which leaves the
  // pinned note, two rules, the entity and the weird one.
  EXPECT_EQ(m->notes, 5);
  EXPECT_EQ(m->digests, 1);
  EXPECT_EQ(m->ghosts, 1);
  EXPECT_EQ(read(room / "memory/Home.md"),
            "# Home\n\n## Pinned\n\nPin body.\n\n_fact · 2024-01-03 · the owner · was notes/n-pin.md_\n");
  EXPECT_EQ(read(room / "memory/documents.md"), "# Documents\n\n## Weird\n\nW.\n\n_Fact ·  ·  · was notes/n-weird.md_\n");
  EXPECT_EQ(read(room / "memory/entities.md"),
            "# Who and what\n\n## Model\n\nM.\n\n_entity · 2024-01-02 · gpt, gpt-5 · was notes/n-model.md_\n");
  EXPECT_EQ(read(room / "memory/rules.md"),
            "# Rules\n\n## Rule\n\nR.\n\n_rule · 2024-01-02 · cloud · was notes/n-rule.md_\n"
            "\n## Later rule\n\nR2.\n\n_rule · 2024-01-04 · cloud · was notes/n-rule2.md_\n");
  EXPECT_FALSE(fs::exists(room / "memory/facts.md"));  // its only note is a ghost
  // A digest is copied, not moved, so it exists both among the digests and in the archive.
  EXPECT_EQ(read(room / ".tarn/digests/d1.md"), read(room / ".tarn/notes-v1/d1.md"));
  EXPECT_FALSE(fs::exists(room / "notes"));
  EXPECT_EQ(read(room / ".tarn/notes-v1/broken.md"), "no front matter\n");
  EXPECT_TRUE(fs::exists(room / ".tarn/notes-v1/upper.MD"));

  // Once migrated, nothing is left to do.
  m = memory_migrate(dir, "sales", true, T0);
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->files.empty());
  // None of the counts is negative, so a sum of zero means that each is zero.
  EXPECT_EQ(m->notes + m->digests + m->ghosts, 0);
  EXPECT_TRUE(memory_legacy(dir, "sales")->notes.empty());
}

TEST(Legacy, MigrateWithHomeOrWithoutWritingOnlyKeepsDigestsAndArchives) {
  // `home` also serves as write_files below. The first round allows writing but finds a Home.md;
  // the second has no Home.md but forbids writing. Either one alone must stop the topic files.
  for (bool home : {true, false}) {
    SCOPED_TRACE(home ? "Home.md exists" : "writeFiles false");
    fixture::TempDir d;
    fs::path room = d / "sales";
    legacy_room(room);
    if (home) put(room / "memory/Home.md", "# Mine\n");
    // Even an empty folder takes the plain archive name, which forces the time-stamped one.
    fs::create_directories(room / ".tarn/notes-v1");
    // A digest already kept is counted and left as it is.
    put(room / ".tarn/digests/d1.md", "kept before");
    auto m = memory_migrate(d.path().string(), "sales", home, T0);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_TRUE(m->files.empty());
    EXPECT_EQ(m->notes, 0);
    EXPECT_EQ(m->ghosts, 0);
    EXPECT_EQ(m->digests, 1);
    EXPECT_EQ(read(room / ".tarn/digests/d1.md"), "kept before");
    EXPECT_EQ(read(room / "memory/Home.md"), home ? "# Mine\n" : "<missing>");
    EXPECT_FALSE(fs::exists(room / "memory/rules.md"));
    EXPECT_TRUE(fs::exists(room / (".tarn/notes-v1-" + archive_stamp(T0)) / "n-pin.md"));
  }
}

// With nothing to put in a topic, Home.md is still written with just its heading, and from then on
// the department counts as keeping its memory in files.
TEST(Legacy, MigrateOfOnlyDigestsWritesABareHome) {
  fixture::TempDir d;
  put(d / "sales/notes/d1.md", note_file("d1", "digest", "Week", "2024-01-05", source("local"), "D."));
  auto m = memory_migrate(d.path().string(), "sales", true, T0);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->files, std::vector<std::string>{"memory/Home.md"});
  EXPECT_EQ(read(d / "sales/memory/Home.md"), "# Home\n");
  EXPECT_EQ(m->digests, 1);
}

TEST(Legacy, Refusals) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  // A digest whose id names no file in notes/, and one whose id leaves the folder.
  put(d / "lost/notes/x.md", note_file("other", "digest", "W", "2024", "", "D."));
  // Seen from evil/notes this id points at the x.md two levels up, which exists, so a missing
  // source cannot be what stops the copy. The same id under .tarn/digests would land on evil/x.md,
  // checked at the end.
  put(d / "evil/notes/x.md", note_file("../../x", "digest", "W", "2024", "", "D."));
  put(d / "x.md", "outside the department");
  struct {
    std::string dir, room, want;
  } cases[] = {
      {"", "sales", "bad room"},
      {dir, "a.b", "bad room"},
      {dir, "a/b", "bad room"},
      {dir, "a\\b", "bad room"},
      {dir, "", "bad room"},
      {dir, "lost", "cannot keep a digest: No such file or directory (os error 2)"},
      {dir, "evil", "cannot keep a digest: that note id is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    auto m = memory_migrate(c.dir, c.room, true, T0);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), c.want);
    // The room is checked the same way by both calls. The two digest errors belong to migration
    // alone, as listing copies nothing.
    if (c.want == "bad room") {
      EXPECT_EQ(memory_legacy(c.dir, c.room).error(), c.want);
    }
  }
  EXPECT_TRUE(fs::exists(d / "lost/notes/x.md"));
  EXPECT_FALSE(fs::exists(d / "evil/x.md"));
}

TEST(Legacy, LaterFailuresKeepWhatWasDoneAndNameTheStep) {
  // Each case blocks a later step than the one before. A plain file named .tarn stops the digests
  // folder; one named memory lets the digest through first; the last takes both the plain and the
  // stamped archive name.
  struct {
    std::string name;
    std::vector<std::string> files;  // made as plain files, in the way
    std::string want;                // exact, or a prefix ending in "*"
    bool digest_kept;
  } cases[] = {
      {"digests folder", {".tarn"}, "Not a directory (os error 20)", false},
      {"memory folder", {"memory"}, "cannot create the memory folder: *", true},
      {"both archive names", {".tarn/notes-v1", ".tarn/notes-v1-" + archive_stamp(T0)},
       "cannot archive the notes folder: File exists (os error 17)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir d;
    fs::path room = d / "sales";
    legacy_room(room);
    for (const auto& f : c.files) put(room / f, "in the way");
    auto m = memory_migrate(d.path().string(), "sales", true, T0);
    ASSERT_FALSE(m.ok());
    if (c.want.ends_with("*")) EXPECT_TRUE(m.error().starts_with(c.want.substr(0, c.want.size() - 1))) << m.error();
    else EXPECT_EQ(m.error(), c.want);
    EXPECT_EQ(fs::exists(room / ".tarn/digests/d1.md"), c.digest_kept);
    // Since the move comes last, a failure at any of these steps leaves the notes in place for
    // another try.
    EXPECT_TRUE(fs::exists(room / "notes/n-pin.md"));  // not archived
  }
}

TEST(Legacy, Commands) {
  fixture::TempDir d;
  dispatch::Table t;
  register_commands(t);
  fixture::Commands cmd(std::move(t));
  Json dir = d.path().string();
  EXPECT_EQ(cmd.call("memory_legacy", {{"dir", dir}, {"room", "sales"}}), R"(ok:{"home":false,"notes":[]})");
  EXPECT_EQ(cmd.call("memory_migrate", {{"dir", dir}, {"room", "sales"}, {"writeFiles", true}}),
            R"(ok:{"files":[],"notes":0,"digests":0,"ghosts":0})");
  // The argument name is writeFiles, and the snake_case spelling counts as missing. The first 51
  // characters end just after "`memory", so the rest of the message is not compared.
  EXPECT_EQ(cmd.call("memory_migrate", {{"dir", dir}, {"room", "sales"}, {"write_files", true}}).substr(0, 51),
            "error:invalid args `writeFiles` for command `memory");
}

}  // namespace
}  // namespace tarn::legacy
