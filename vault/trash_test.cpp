/*
 * Drives the trash through its public functions on real temporary folders, checking the disk as
 * well as the answers. Files are put in place, moved into slots under chosen stamps, then read
 * back, restored, dropped or swept, and listings show what moved and what stayed. Many messages
 * are compared in full, so rewording one in the trash breaks these tests. Tests that touch the
 * disk make their own temporary folder and share no files, but inside a test the steps build on
 * one another and their order matters.
 */
#include "vault/trash.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/disk.h"
#include "records/codec.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::trash {
namespace {

using fixture::put;
using fixture::read;
using fixture::listing;

// A fixed removal time makes slot names predictable, such as "1700000000000-room-sales", and lets
// two removals collide on purpose.
constexpr int64_t kT = 1'700'000'000'000;

// The set sorts the names, so expectations don't depend on the order in which a folder is listed.
// It also folds duplicates: a name returned twice looks the same as one returned once.
std::string rels(const std::vector<std::pair<fs::path, std::string>>& files) {
  std::set<std::string> names;
  for (const auto& f : files) names.insert(f.second);
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

TEST(TrashNames, FolderAndSlotRules) {
  // The two rules differ for "Sales" and "a_b": a slot name may hold capitals and underscores, a
  // folder name may not. A leading "-" passes both.
  struct { const char* s; bool folder, slot; } cases[] = {
      {"sales", true, true}, {"a-1", true, true}, {"", false, false}, {"Sales", false, true},
      {"a_b", false, true}, {"a/b", false, false}, {"a\\b", false, false}, {"a..b", false, false},
      {".x", false, false}, {"-x", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(valid_folder_name(c.s), c.folder);
    EXPECT_EQ(valid_trash_slot(c.s), c.slot);
  }
  // Both limits are inclusive: 48 and 120 bytes pass, one more fails.
  EXPECT_TRUE(valid_folder_name(std::string(48, 'a')));
  EXPECT_FALSE(valid_folder_name(std::string(49, 'a')));
  EXPECT_TRUE(valid_trash_slot(std::string(120, 'a')));
  EXPECT_FALSE(valid_trash_slot(std::string(121, 'a')));
  // The explicit length keeps the NUL in the string; without it the literal would end at "a",
  // which is a valid name.
  EXPECT_FALSE(valid_trash_slot(std::string("a\0b", 3)));
}

TEST(TrashPageFiles, TakesThePageAndItsHistoryOnly) {
  fixture::TempDir d;
  fs::path room = d / "p/shop";
  // The near misses each break the naming rule: "main-2" lacks the ten hex digits, "0A1B2C3D4E" is
  // in capitals, "main-0a1b2c3d4e." has an empty extension, and "mainline" and "mainx" merely
  // begin with the id.
  for (const char* f : {"pages/main.html", "pages/main.src/app.ts", "pages/main-0a1b2c3d4e.png",
                        "pages/main", "pages/main.js", "pages/main-2.html", "pages/mainline.html",
                        "pages/main-0A1B2C3D4E.png", "pages/main-0a1b2c3d4e.", "pages/other.html",
                        "pages/main-0a1b2c3d4e.png.d/f", ".tarn/pages/main.123.html",
                        ".tarn/pages/mainx.1.html", ".tarn/pages/other.1.html"})
    put(room / f);
  // "pages/main.src" comes back as one entry, without the app.ts inside it, because a single
  // rename takes the whole folder along.
  EXPECT_EQ(rels(page_files(room, "main")),
            ".tarn/pages/main.123.html pages/main pages/main-0a1b2c3d4e.png pages/main.html "
            "pages/main.js pages/main.src");
  // A folder under a picture's name is not a picture.
  fs::create_directories(room / "pages/main-0123456789.gif");
  // "0123456789" is ten hex digits and "gif" an extension, so nothing but its being a folder can
  // keep this entry out.
  EXPECT_EQ(rels(page_files(room, "main")).find("0123456789"), std::string::npos);
  // A department that doesn't exist gives an empty list, not an error.
  EXPECT_TRUE(page_files(d / "none", "main").empty());
}

TEST(TrashSlots, TakenNamesGetSuffixes) {
  fixture::TempDir d;
  fs::path trash = trash_dir(d.path());
  auto a = trash_slot_new(d.path(), "room-sales", kT);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->filename(), std::to_string(kT) + "-room-sales");
  // A card left without its folder holds its name too.
  put(trash / (std::to_string(kT) + "-room-sales-2.json"), "{}");
  // The plain name is taken by the first slot's folder and "-2" by the lone card, so the third
  // candidate wins.
  auto b = trash_slot_new(d.path(), "room-sales", kT);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->filename(), std::to_string(kT) + "-room-sales-3");

  put(d / "file-vault", "");
  // A regular file stands where the vault folder should be, so nothing can be created beneath it.
  // rfind(…, 0) == 0 tests for a prefix, leaving the system's own wording after it open.
  EXPECT_EQ(trash_slot_new(d / "file-vault", "x", kT).error().rfind("cannot create the trash folder: ", 0), 0u);
}

TEST(TrashSlots, SameMillisecondRemovalsRacingGetTheirOwnSlots) {
  fixture::TempDir d;
  const int n = 8;
  // Each source folder holds its own number, so a department that ended up in the wrong slot shows
  // in the content.
  for (int i = 0; i < n; ++i) put(d / ("p" + std::to_string(i)) / "sales/f", std::to_string(i));
  // The starting value is an error, so an element that no thread filled fails the check below
  // instead of passing as an empty answer.
  std::vector<Result<std::string>> got(n, Result<std::string>(fail("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes its own element of a vector that is not resized, so no lock is needed;
      // `i` is captured by value because the loop goes on changing it. The results are read after
      // the joins.
      got[i] = room_trash(d.path().string(), (d / ("p" + std::to_string(i))).string(), "sales", "", "", kT);
    });
  for (auto& t : threads) t.join();
  std::set<std::string> slots;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(got[i].ok()) << got[i].error();
    slots.insert(*got[i]);
    // Each slot holds its own department, not one moved inside another.
    EXPECT_EQ(listing(*got[i]), "f");
    EXPECT_EQ(read(fs::path(*got[i]) / "f"), std::to_string(i));
  }
  // Equal paths would fold together in the set, so eight entries prove eight different slots.
  EXPECT_EQ(slots.size(), size_t(n));

  // Pages claim the slot folder before anything moves into it.
  std::string vault = d.path().string();
  put(d / "p0/shop/pages/a.html");
  put(d / "p1/shop/pages/a.html");
  auto p1 = page_trash(vault, (d / "p0").string(), "shop", "a", "", "", kT);
  auto p2 = page_trash(vault, (d / "p1").string(), "shop", "a", "", "", kT);
  ASSERT_TRUE(p1.ok() && p2.ok());
  // For pages the answer's "slot" is the bare slot name, whereas room_trash answers with the
  // slot's full path.
  EXPECT_EQ((*p1)["slot"], std::to_string(kT) + "-page-shop-a");
  EXPECT_EQ((*p2)["slot"], std::to_string(kT) + "-page-shop-a-2");
}

TEST(TrashRemove, ProjectsAndDepartments) {
  fixture::TempDir d;
  std::string vault = (d / "v").string();
  put(d / "v/proj/sales/notes.md", "n");
  put(d / "v/chief/x");
  put(d / "v/proj/chief/x");
  fs::path trash = trash_dir(vault);

  // Nothing there: no answer, no trash folder.
  EXPECT_EQ(*room_trash(vault, vault + "/proj", "none", "", "", kT), "");
  EXPECT_EQ(*project_trash(vault, "none", "", "", kT), "");
  // This has to be checked before the first successful removal, which creates the trash folder.
  EXPECT_FALSE(fs::exists(trash));

  const std::string chief = "the chief's folder is not removable", bad = "that department name is not allowed";
  // The chief's folder is recognised by path, not by spelling: doubled slashes and "proj/.." still
  // lead to the vault's own "chief". In the fourth case dir is the vault's parent and room its
  // name, so the target would be the whole vault. An empty vault or dir gets the same text as a
  // bad name.
  struct { std::string vault, dir, room, err; } refused[] = {
      {vault, vault, "chief", chief},
      {vault + "/", vault + "//", "chief", chief},
      {vault, vault + "/proj/..", "chief", chief},
      {vault, d.path().string(), "v", chief},  // the vault itself
      {vault, vault, "Sales", bad},
      {vault, vault, "..", bad},
      {vault, "", "sales", bad},
      {"", vault, "sales", bad},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.dir + " " + c.room);
    auto r = room_trash(c.vault, c.dir, c.room, "", "", kT);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.err);
  }
  EXPECT_TRUE(fs::exists(d / "v/chief/x"));

  // A project's own chief is an ordinary department.
  auto pchief = room_trash(vault, vault + "/proj", "chief", "", "m", kT);
  ASSERT_TRUE(pchief.ok()) << pchief.error();
  EXPECT_EQ(fs::path(*pchief), trash / (std::to_string(kT) + "-room-chief"));

  auto sales = room_trash(vault, vault + "/proj", "sales", "Sales team", "{\"c\":1}", kT + 1);
  ASSERT_TRUE(sales.ok());
  EXPECT_EQ(read(fs::path(*sales) / "notes.md"), "n");
  EXPECT_FALSE(fs::exists(d / "v/proj/sales"));
  const std::string t1 = std::to_string(kT + 1);
  // The card is compared byte for byte, so key order, two-space indent and the absent final
  // newline are all fixed here. `meta` is stored as a string: JSON passed in it is escaped, not
  // nested.
  EXPECT_EQ(read(fs::path(*sales + ".json")),
            "{\n  \"slot\": \"" + t1 + "-room-sales\",\n  \"kind\": \"room\",\n  \"label\": \"Sales team\",\n"
            "  \"at\": " + t1 + ",\n  \"from\": \"" + vault + "/proj/sales\",\n  \"meta\": \"{\\\"c\\\":1}\"\n}");

  auto proj = project_trash(vault, "proj", "", "", kT + 2);
  ASSERT_TRUE(proj.ok());
  auto item = trash_item_read(*proj);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, "project");
  // No label was given, so the folder's name stands in for it.
  EXPECT_EQ(item->label, "proj");
  EXPECT_EQ(item->from, vault + "/proj");
  // An empty vault is refused with the same text as a bad project name.
  EXPECT_EQ(project_trash("", "proj", "", "", kT).error(), "that project name is not allowed");
  EXPECT_EQ(project_trash(vault, ".tarn", "", "", kT).error(), "that project name is not allowed");
}

TEST(TrashRemove, AMoveToAnotherVolumeFailsAndLeavesTheFolder) {
  // /dev/shm is a file system of its own.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // This folder lies outside any TempDir, so it needs its own clean-up; the destructor runs even
  // when an ASSERT returns early. mkdtemp replaces the X's in the buffer itself, hence the
  // non-const data(). If it fails, `dir` stays empty and the ASSERT below stops the test.
  struct Shm {
    fs::path dir;
    Shm() {
      std::string tmpl = "/dev/shm/tarn-test-XXXXXX";
      if (::mkdtemp(tmpl.data())) dir = tmpl;
    }
    ~Shm() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } other;
  ASSERT_FALSE(other.dir.empty());
  fixture::TempDir d;
  std::string vault = d.path().string();
  put(other.dir / "sales/f");
  put(other.dir / "sales/pages/main.html");
  auto r = room_trash(vault, other.dir.string(), "sales", "", "", kT);
  ASSERT_FALSE(r.ok());
  // "Invalid cross-device link" is the C library's text for EXDEV, the error a rename gives
  // between file systems. There is no fallback to copying.
  EXPECT_EQ(r.error().rfind("cannot move «sales» to the trash: Invalid cross-device link", 0), 0u) << r.error();
  EXPECT_TRUE(fs::exists(other.dir / "sales/f"));

  // A page that cannot move leaves no empty slot behind.
  auto p = page_trash(vault, other.dir.string(), "sales", "main", "", "", kT);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().rfind("cannot move «main.html» to the trash: ", 0), 0u) << p.error();
  EXPECT_TRUE(fs::exists(other.dir / "sales/pages/main.html"));
  EXPECT_TRUE(trash_list(vault).empty());
  // trash_list leaves lone cards out, so the raw listing is needed to show that no card stayed
  // either.
  EXPECT_EQ(listing(trash_dir(vault)), "");
}

TEST(TrashRemove, PageFilesMoveAndComeBack) {
  fixture::TempDir d;
  std::string vault = d.path().string(), dir = (d / "p").string();
  fs::path room = d / "p/shop";
  // The page "main" has three parts: the file, a source folder and a history copy. "other.html" is
  // there to show that its neighbours stay.
  put(room / "pages/main.html", "<p>");
  put(room / "pages/main.src/a.ts", "ts");
  put(room / ".tarn/pages/main.5.html", "old");
  put(room / "pages/other.html", "o");

  auto none = page_trash(vault, dir, "shop", "nothing", "", "", kT);
  // A page without files is a success with an empty slot and list, and the trash folder isn't even
  // created.
  EXPECT_EQ(json::compact(*none), R"({"slot":"","gone":[]})");
  EXPECT_FALSE(fs::exists(trash_dir(vault)));
  EXPECT_EQ(page_trash(vault, dir, "shop", "Main", "", "", kT).error(),
            "that page or department name is not allowed");

  auto r = page_trash(vault, dir, "shop", "main", "", "", kT);
  ASSERT_TRUE(r.ok()) << r.error();
  std::string slot = (*r)["slot"];
  EXPECT_EQ(slot, std::to_string(kT) + "-page-shop-main");
  // Going through a set leaves the order of "gone" untested.
  std::set<std::string> gone((*r)["gone"].begin(), (*r)["gone"].end());
  EXPECT_EQ(gone, (std::set<std::string>{"pages/main.html", "pages/main.src", ".tarn/pages/main.5.html"}));
  // The slot repeats the paths the files had inside the department, so they can go back to the
  // same places under `from`.
  EXPECT_EQ(listing(trash_dir(vault) / slot),
            ".tarn/ .tarn/pages/ .tarn/pages/main.5.html pages/ pages/main.html pages/main.src/ pages/main.src/a.ts");
  EXPECT_EQ(listing(room), ".tarn/ .tarn/pages/ pages/ pages/other.html");
  auto item = trash_item_read(trash_dir(vault) / slot);
  EXPECT_EQ(item->label, "main");
  // For a page, `from` is the department's folder, not the page file.
  EXPECT_EQ(item->from, room.string());

  // The department went away meanwhile: restoring makes its folders again.
  fs::remove_all(room);
  auto back = trash_restore(vault, slot);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->kind, "page");
  EXPECT_EQ(listing(room),
            ".tarn/ .tarn/pages/ .tarn/pages/main.5.html pages/ pages/main.html pages/main.src/ pages/main.src/a.ts");
  EXPECT_EQ(listing(trash_dir(vault)), "");
}

// The stamp before the first "-" reads as a whole i64 or the slot is none.
TEST(TrashRead, StampEdges) {
  fixture::TempDir d;
  // A leading "+" is accepted but needs digits after it. 9223372036854775807 is the largest
  // int64_t, so one more overflows and gives no item rather than a clamped stamp.
  struct { const char* slot; std::optional<int64_t> at; } cases[] = {
      {"+106-room-a", 106},
      {"9223372036854775807-room-a", INT64_MAX},
      {"9223372036854775808-room-a", std::nullopt},
      {"+-room-a", std::nullopt},
      {"12x-room-a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    // Neither the folder nor a card exists here; the item comes from the name alone.
    auto item = trash_item_read(trash_dir(d.path()) / c.slot);
    ASSERT_EQ(item.has_value(), c.at.has_value());
    if (item) {
      EXPECT_EQ(item->at, *c.at);
    }
  }
}

TEST(TrashRead, CardsAndNames) {
  fixture::TempDir d;
  fs::path trash = trash_dir(d.path());
  auto card = [](const char* slot, int64_t at) {
    return json::pretty(codec::to_json(forms::Item{slot, "room", "L", at, "/f", "m"}));
  };
  // A card is corrected by the slot name: "elsewhere" becomes "100-room-a" and an `at` of 0
  // becomes 100, while the 7 in slot 101 is kept. A card with fields missing is dropped whole, as
  // for 103. Without a card the name is split at its dashes: "102-page-shop-main" gives kind
  // "page" and label "shop-main". "-5-room-x" has nothing before its first dash, so it is no slot.
  struct { std::string slot, card; const char* want; } cases[] = {
      {"100-room-a", card("elsewhere", 0), R"({"slot":"100-room-a","kind":"room","label":"L","at":100,"from":"/f","meta":"m"})"},
      {"101-room-b", card("101-room-b", 7), R"({"slot":"101-room-b","kind":"room","label":"L","at":7,"from":"/f","meta":"m"})"},
      {"102-page-shop-main", "", R"({"slot":"102-page-shop-main","kind":"page","label":"shop-main","at":102,"from":"","meta":""})"},
      {"103-room-c", R"({"slot":"x","kind":"room"})", R"({"slot":"103-room-c","kind":"room","label":"c","at":103,"from":"","meta":""})"},
      {"104", "", R"({"slot":"104","kind":"","label":"","at":104,"from":"","meta":""})"},
      {"105-older", "", R"({"slot":"105-older","kind":"older","label":"","at":105,"from":"","meta":""})"},
      {"-5-room-x", "", nullptr},
      {"notes", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    fs::create_directories(trash / c.slot);
    // An empty card text means that no card file is written.
    if (!c.card.empty()) put(trash / (c.slot + ".json"), c.card);
    auto item = trash_item_read(trash / c.slot);
    if (!c.want) {
      EXPECT_FALSE(item);
      continue;
    }
    ASSERT_TRUE(item);
    EXPECT_EQ(json::compact(codec::to_json(*item)), c.want);
  }
  // Newest first, equal times by name; cards and stray files are no entries.
  put(trash / "stray.txt");
  std::string order;
  for (const auto& item : trash_list(d.path().string())) order += item.slot + " ";
  // Slot 101 comes last because its card says 7, and that time beats the 101 in its name. The
  // folders "notes" and "-5-room-x" are missing because they carry no stamp.
  EXPECT_EQ(order, "105-older 104 103-room-c 102-page-shop-main 100-room-a 101-room-b ");
  EXPECT_TRUE(trash_list("").empty());
  EXPECT_TRUE(trash_list((d / "none").string()).empty());
}

TEST(TrashRestore, RefusalsLeaveTheSlot) {
  fixture::TempDir d;
  std::string vault = (d / "v").string();
  fs::path trash = trash_dir(vault);
  // Makes a slot holding one page file, with a card whose `from` is the path under test.
  auto slot_with = [&](const std::string& slot, const std::string& kind, const std::string& from) {
    put(trash / slot / "pages/main.html");
    put(trash / (slot + ".json"), json::pretty(codec::to_json(forms::Item{slot, kind, "", 1, from, ""})));
  };
  put(d / "outside/keep", "k");
  fs::create_directories(d / "v");
  // "v/link/room" lies inside the vault as written but leads outside once the link is followed, so
  // it is refused only if both forms are checked.
  fs::create_directory_symlink(d / "outside", d / "v/link");
  slot_with("1-room-out", "room", (d / "outside/room").string());
  slot_with("2-room-up", "room", vault + "/../outside/room");
  slot_with("3-room-link", "room", vault + "/link/room");
  slot_with("4-room-rel", "room", "room");
  // The length 11 keeps the NUL in the path. With ".." applied the text seems to end in v/p,
  // inside the vault, yet a system call would stop at the NUL and use outside/x.
  slot_with("5-room-nul", "room", (d / "outside/x").string() + std::string("\0/../../v/p", 11));
  slot_with("6-project-again", "project", vault + "/again");
  fs::create_directories(d / "v/again");
  slot_with("7-page-shop-main", "page", vault + "/p/shop");
  // A newer page has taken the old one's place, and restoring must not overwrite it.
  put(d / "v/p/shop/pages/main.html", "new");
  slot_with("8-what-x", "what", vault + "/p/x");
  fs::create_directories(trash / "9-room-nocard");
  fs::create_directories(trash / "notes");

  const std::string outside = "this entry came from outside the vault — restore by hand from the trash folder";
  // "../v" is refused for its name, "10-gone" has a valid name but no folder, and "notes" has a
  // folder but no stamp.
  struct { const char* slot; std::string err; } cases[] = {
      {"1-room-out", outside}, {"2-room-up", outside}, {"3-room-link", outside},
      {"4-room-rel", outside}, {"5-room-nul", outside},
      {"6-project-again", "a folder already lives at «" + vault + "/again» again — restore by hand from the trash folder"},
      {"7-page-shop-main", "«main.html» already exists in the department again — restore by hand from the trash folder"},
      {"8-what-x", "unknown trash entry kind «what»"},
      {"9-room-nocard", "this was removed before Tarn kept track of where things lived — open the trash folder and move it back by hand"},
      {"notes", "cannot read the trash entry"},
      {"10-gone", "there is no such entry in the trash any more"},
      {"../v", "that trash entry name is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    auto r = trash_restore(vault, c.slot);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.err);
  }
  EXPECT_EQ(trash_restore("", "1-room-out").error(), "that trash entry name is not allowed");
  // None of the refused restores may have put something into the folder outside.
  EXPECT_EQ(listing(d / "outside"), "keep");
  // A refused entry must keep both folder and card, since the card alone knows where it belongs;
  // the retry below depends on that.
  for (const char* slot : {"1-room-out", "3-room-link", "6-project-again", "7-page-shop-main"}) {
    EXPECT_TRUE(fs::exists(trash / slot / "pages/main.html")) << slot;
    EXPECT_TRUE(fs::exists(trash / (std::string(slot) + ".json"))) << slot;
  }
  EXPECT_EQ(read(d / "v/p/shop/pages/main.html"), "new");

  // With the way clear, the folder comes back and the card goes.
  fs::remove(d / "v/again");
  auto r = trash_restore(vault, "6-project-again");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->slot, "6-project-again");
  EXPECT_TRUE(fs::exists(d / "v/again/pages/main.html"));
  EXPECT_FALSE(fs::exists(trash / "6-project-again"));
  EXPECT_FALSE(fs::exists(trash / "6-project-again.json"));
}

TEST(TrashDropAndSweep, DeleteSlotsAndCards) {
  fixture::TempDir d;
  std::string vault = d.path().string();
  fs::path trash = trash_dir(vault);
  put(d / "outside/keep", "k");
  // 14 * day is 1'209'600'000 ms, the same as kKeepMs, so the stamps below sit right at the limit.
  const int64_t now = kT, day = 86'400'000;
  auto slot = [&](int64_t stamp, const std::string& rest) {
    std::string name = std::to_string(stamp) + rest;
    put(trash / name / "f");
    put(trash / (name + ".json"), "{}");
    return name;
  };
  std::string dropped = slot(now, "-room-a");
  // Deleting the slot must remove this link itself and not follow it; "outside/keep" is read
  // afterwards to prove it.
  fs::create_directory_symlink(d / "outside", trash / dropped / "link");
  ASSERT_TRUE(trash_drop(vault, dropped).ok());
  EXPECT_FALSE(fs::exists(trash / dropped));
  EXPECT_FALSE(fs::exists(trash / (dropped + ".json")));
  EXPECT_EQ(read(d / "outside/keep"), "k");
  EXPECT_TRUE(trash_drop(vault, dropped).ok());  // already gone
  EXPECT_EQ(trash_drop(vault, "a/b").error(), "that trash entry name is not allowed");
  EXPECT_EQ(trash_drop("", "x").error(), "that trash entry name is not allowed");

  const std::string young = slot(now - 14 * day + 1, "-room-young");  // a millisecond short: stays
  const std::string future = slot(now + 30 * day, "-room-future");    // clock set back: stays
  slot(now - 14 * day, "-room-old");                                  // exactly 14 days: goes
  slot(now - 20 * day, "");                                           // a bare stamp goes too, card and all
  put(trash / (std::to_string(now - 30 * day) + "-lone.json"));       // a lone card: deleted, not counted
  put(trash / "notes/f");
  // "x-1" and "notes" don't begin with a decimal stamp, so a sweep leaves them however old they
  // are.
  put(trash / "x-1/f");
  // The two are the 14-day slot and the bare stamp of 20 days.
  EXPECT_EQ(trash_sweep(vault, now), 2);
  EXPECT_EQ(listing(trash), young + ".json " + young + "/ " + young + "/f " + future + ".json " + future + "/ " +
                               future + "/f notes/ notes/f x-1/ x-1/f");
  // 45 days on, the young slot is a millisecond short of 59 days old and the future one, stamped
  // 30 days ahead, is 15 days old, so both go.
  EXPECT_EQ(trash_sweep(vault, now + 45 * day), 2);
  EXPECT_EQ(trash_sweep("", now), 0);
  EXPECT_EQ(trash_sweep((d / "none").string(), now), 0);
}

}  // namespace
}  // namespace tarn::trash
