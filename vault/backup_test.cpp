/*
 * Builds scratch vaults and archives and lets outside readers judge the result: Python's zipfile
 * and zipinfo run as child processes, so both tools must be installed. The Backup tests go through
 * memory_backup or its command and check which files are taken, their order and the error texts.
 * The Zip tests drive the writer directly to reach its limits on entry count and size. Most
 * fixture files hold text made from their own entry name, so a mixed-up entry shows as wrong data.
 */
#include "vault/backup.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "app/disk.h"
#include "app/json.h"
#include "testing/commands.h"
#include "testing/files.h"
#include "testing/fixture.h"
#include "vault/legacy.h"

namespace tarn::backup {
namespace {

using fixture::put;

// 2024-03-07 14:05:09 UTC in nanoseconds. The tests build the expected name with archive_stamp
// too, so the machine's time zone does not matter.
constexpr int64_t T0 = 1'709'820'309LL * 1'000'000'000;

// What a file holds in the fixtures: its entry name, many times over, so
// Deflate has something to do and every entry is told apart.
std::string content(const std::string& entry) {
  std::string s;
  for (int i = 0; i < 200; ++i) s += entry + "\n";
  return s;
}

// Returns the command's standard output. A non-zero exit marks the test as failed but still
// returns; a command that cannot start gives a text that the caller's own check then rejects and
// shows.
std::string run(const std::vector<std::string>& argv) {
  process::Spec spec;
  spec.argv = argv;
  auto r = process::run(spec);
  if (!r.ok()) return "could not run: " + r.error();
  EXPECT_TRUE(r->exit.success()) << argv[0] << ": " << r->err;
  return r->out;
}

// The archive as Python's zipfile reads it: every entry's name, date, mode,
// host system, UTF-8 flag, method and data, and the CRC check.
Json python_read(const fs::path& zip) {
  // The shift by 16 undoes the one in kUnixMode, and 0x800 is the kUtf8Name bit. testzip() gives
  // None, which becomes JSON null, when every CRC matches.
  const char* script = R"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps({"bad": z.testzip(), "comment": z.comment.decode(), "entries": [
  {"name": i.filename, "date": list(i.date_time), "mode": oct(i.external_attr >> 16),
   "system": i.create_system, "utf8": bool(i.flag_bits & 0x800), "method": i.compress_type,
   "data": z.read(i).decode("utf-8", "replace")} for i in z.infolist()]}))
)";
  Json v;
  std::string out = run({"python3", "-c", script, zip.string()});
  EXPECT_TRUE(json::parse(out, v)) << out;
  return v;
}

bool has_zip64_end(const fs::path& zip) {
  auto bytes = disk::read_file(zip);
  // The bytes of 0x06064b50 in little-endian order, the signature of the ZIP64 end record.
  return bytes.ok() && bytes->find(std::string("PK\x06\x06", 4)) != std::string::npos;
}

// Each folder's texts come before those of the folders below it, and names within one folder are
// in byte order, so E.HTML precedes a.html.
TEST(Backup, PacksTheMemoryTextsOfEveryLevelInOrder) {
  fixture::TempDir d, outside;
  fs::path v = d.path();
  // Taken, in the order the archive must hold them.
  std::vector<std::string> taken = {
      "README.md",
      "notes/plan.MD",
      "memory/Home.md",
      "memory/rules.md",
      ".tarn/digests/d1.md",
      ".tarn/notes-v1/a.md",
      ".tarn/notes-v1-20240101-000000/b.md",
      "P/about.md",
      "P/chief/memory/Home.md",
      "P/chief/pages/E.HTML",
      "P/chief/pages/a.html",
      "P/chief/pages/c.csv",
      "P/chief/.tarn/digests/d1.md",
      "P/sales/notes/заметка.md",
      "Q/memory/Home.md",
  };
  // Q becomes a link further down, so its file is written to the link's target instead of into the
  // vault.
  for (const auto& e : taken)
    if (e != "Q/memory/Home.md") put(v / e, content(e));
  // A folder linked into the vault counts as a project.
  put(outside / "memory/Home.md", content("Q/memory/Home.md"));
  fs::create_directory_symlink(outside.path(), v / "Q");
  // A linked file counts; one that cannot be read is left out.
  put(outside / "linked", content("P/sales/memory/linked.md"));
  fs::create_directories(v / "P/sales/memory");
  fs::create_symlink(outside / "linked", v / "P/sales/memory/linked.md");
  // Index 14 is the place of Q/memory/Home.md, the last entry so far. The name goes in before it,
  // and after P/sales/notes because take_folder visits notes before memory. It is added after the
  // loop above, which would otherwise have created a plain file there.
  taken.insert(taken.begin() + 14, "P/sales/memory/linked.md");
  // Passes the regular-file check, but reading it from the start fails because address 0 is not
  // mapped. So it is listed and then dropped by memory_backup, even when the tests run as root.
  fs::create_symlink("/proc/self/mem", v / "P/sales/memory/locked.md");
  // Never packed.
  for (const char* e : {"notes.txt", ".md", "memory/sub/x.md", ".tarn/chat.jsonl", ".tarn/Notes-v1/c.md",
                        ".tarn/backups/old.md", "work/w.md", ".hidden/h.md", "P/work/w.md", "P/.tarn/x.md",
                        "P/chief/pages/b.PNG", "P/chief/pages/d/x.html", "P/chief/deep/memory/z.md",
                        "P/chief/notes.md/x.md"})
    put(v / e, "x");

  auto made = memory_backup(v.string(), T0);
  ASSERT_TRUE(made.ok()) << made.error();
  fs::path zip = v / ".tarn" / "backups" / ("memory-" + legacy::archive_stamp(T0) + ".zip");
  EXPECT_EQ(made->path, zip.string());
  EXPECT_EQ(made->files, taken.size());

  Json got = python_read(zip);
  EXPECT_TRUE(got["bad"].is_null()) << got["bad"];
  EXPECT_EQ(got["comment"], "");
  std::vector<std::string> names;
  for (const auto& e : got["entries"]) {
    std::string name = e["name"];
    SCOPED_TRACE(name);
    names.push_back(name);
    EXPECT_EQ(e["date"], Json({1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(e["mode"], "0o100644");
    EXPECT_EQ(e["system"], 3);  // Unix
    EXPECT_EQ(e["method"], 8);  // Deflate
    // Only the Cyrillic name may carry the flag; the ASCII ones must not.
    EXPECT_EQ(e["utf8"], name == "P/sales/notes/заметка.md");
    EXPECT_EQ(e["data"], content(name));
  }
  EXPECT_EQ(names, taken);
  EXPECT_FALSE(has_zip64_end(zip));

  // A second reader agrees on the dates, the modes and the host system.
  std::string info = run({"zipinfo", "-v", zip.string()});
  size_t dates = 0, modes = 0, unix_hosts = 0, hosts = 0;
  for (std::string_view line : disk::split_lines(info)) {
    if (line.find("file last modified on (DOS date/time):") != line.npos)
      dates += line.ends_with(" 1980 Jan 1 00:00:00");
    if (line.find("Unix file attributes (100644 octal):") != line.npos) ++modes;
    if (line.find("operating system of origin:") != line.npos) {
      // Counted apart from the Unix lines: both totals must equal the number of entries, so
      // neither a missing line nor another system goes unnoticed.
      ++hosts;
      unix_hosts += line.ends_with(" Unix");
    }
  }
  EXPECT_EQ(dates, taken.size()) << info;
  EXPECT_EQ(modes, taken.size());
  EXPECT_EQ(hosts, taken.size());
  EXPECT_EQ(unix_hosts, taken.size());
}

TEST(Backup, AnEmptyVaultGivesAnEmptyArchiveThatTheSameSecondReplaces) {
  fixture::TempDir d;
  auto first = memory_backup(d.path().string(), T0);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->files, 0u);
  EXPECT_EQ(python_read(first->path)["entries"], Json::array());

  put(d / "memory/Home.md", "# Home\n");
  // 999 ms later is still the same second, so the name is the same and the file is emptied and
  // written anew.
  auto second = memory_backup(d.path().string(), T0 + 999'000'000);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, first->path);
  EXPECT_EQ(second->files, 1u);
  EXPECT_EQ(python_read(second->path)["entries"][0]["data"], "# Home\n");
  size_t archives = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(d / ".tarn/backups")) ++archives;
  EXPECT_EQ(archives, 1u);
}

TEST(Backup, Failures) {
  fixture::TempDir d;
  put(d / "file", "x");
  // A plain file where the .tarn folder belongs, so the backups folder cannot be made.
  put(d / "tarn-file/.tarn", "x");
  // A folder that already has the archive's exact name: opening it for writing fails with EISDIR,
  // which is 21 on Linux.
  fs::create_directories(d / ("taken/.tarn/backups/memory-" + legacy::archive_stamp(T0) + ".zip"));
  struct {
    std::string vault, want;  // want: exact, or a prefix ending in "*"
  } cases[] = {
      {"", "the memory folder was not found"},
      {"  ", "the memory folder was not found"},
      {(d / "missing").string(), "the memory folder was not found"},
      {(d / "file").string(), "the memory folder was not found"},
      {(d / "tarn-file").string(), "cannot create the backups folder: *"},
      {(d / "taken").string(), "cannot write the backup: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vault);
    auto r = memory_backup(c.vault, T0);
    ASSERT_FALSE(r.ok());
    if (c.want.ends_with("*")) EXPECT_TRUE(r.error().starts_with(c.want.substr(0, c.want.size() - 1))) << r.error();
    else EXPECT_EQ(r.error(), c.want);
  }
}

TEST(Zip, ManyEntriesGetTheLargeArchiveEndRecords) {
  fixture::TempDir d;
  fs::path p = d / "many.zip";
  auto zip = Zip::create(p);
  ASSERT_TRUE(zip.ok());
  // 65,535 is the 16-bit field's "look in the ZIP64 record" mark.
  for (int i = 0; i < 65'535; ++i) ASSERT_TRUE(zip->add("f" + std::to_string(i), "").ok());
  ASSERT_TRUE(zip->finish().ok());
  // The offsets and the directory are far below 4 GiB here, so the count alone must bring the
  // ZIP64 records.
  EXPECT_TRUE(has_zip64_end(p));
  std::string out = run({"python3", "-c",
                         "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); n = z.namelist(); "
                         "print(len(n), n[-1])",
                         p.string()});
  // Names run from f0 to f65534, which makes 65,535; the last one shows that the directory was
  // read to its end.
  EXPECT_EQ(out, "65535 f65534\n");
}

TEST(Zip, AnEntryPastFourGibibytesIsRefusedAndTheArchiveStillCloses) {
  fixture::TempDir d;
  fs::path p = d / "big.zip";
  auto zip = Zip::create(p);
  ASSERT_TRUE(zip.ok());
  ASSERT_TRUE(zip->add("a.md", "before").ok());
  // Address space only: the refusal must come before a byte is read.
  size_t huge = (size_t(1) << 32) + 1;
  void* at = ::mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(at, MAP_FAILED);
  auto r = zip->add("big.md", std::string_view(static_cast<const char*>(at), huge));
  ::munmap(at, huge);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the file is larger than 4,294,967,295 bytes");
  // The refused entry wrote nothing, so the archive goes on from the end of a.md and closes as
  // usual.
  ASSERT_TRUE(zip->finish().ok());
  Json got = python_read(p);
  ASSERT_EQ(got["entries"].size(), 1u);
  EXPECT_EQ(got["entries"][0]["data"], "before");
}

TEST(Backup, Command) {
  fixture::TempDir d;
  dispatch::Table t;
  register_commands(t);
  fixture::Commands cmd(std::move(t));
  // A number where a string is due. Only the first 44 characters are compared, which end inside
  // the command's name.
  EXPECT_EQ(cmd.call("memory_backup", {{"vault", 5}}).substr(0, 44),
            "error:invalid args `vault` for command `memo");
  // The command reads the clock itself, so the stamp is unknown here and only the text before and
  // after it is checked. The vault is empty, hence 0 files.
  std::string got = cmd.call("memory_backup", {{"vault", d.path().string()}});
  EXPECT_TRUE(got.starts_with("ok:{\"path\":\"" + (d / ".tarn/backups/memory-").string())) << got;
  EXPECT_TRUE(got.ends_with(".zip\",\"files\":0}")) << got;
}

}  // namespace
}  // namespace tarn::backup
