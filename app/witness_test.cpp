/*
 * Tests the suspect list, the crash codes and the revival ceiling on made-up data, then runs the
 * built program as a witness over forked children. In those tests the child first waits on a pipe,
 * the witness is started and seen to watch it, and then the child is released and reaped. A
 * temporary directory given through APPDATA carries the notes and records between the processes,
 * and a small script stands for the application to restart.
 */
#include "app/witness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/clock.h"
#include "app/disk.h"
#include "app/json.h"
#include "platform/process.h"
#include "records/forms.h"
#include "testing/fixture.h"

namespace tarn::witness {
namespace {

// Ages are in milliseconds; the parameters are ordered for readable tables, not as in the struct.
procinfo::Seen seen(std::string name, uint32_t pid, uint32_t ppid, uint64_t age, bool has_age = true) {
  return procinfo::Seen{has_age, age, std::move(name), pid, ppid};
}

TEST(Suspects, ToolsFirstThenTheYoungestWithTheirParents) {
  std::vector<procinfo::Seen> all = {
      seen("systemd", 1, 0, 9000000),
      seen("bash", 50, 1, 5000000),
      seen("old", 60, 1, 60001),
      seen("edge", 61, 50, 60000),
      seen("Conhost.exe", 62, 1, 10),
      seen("self", 63, 1, 10),
      seen("young", 64, 50, 1500),
      seen("pkill", 65, 99, 59000),  // its parent is gone
      seen("noage", 66, 1, 0, false),
      seen("loop", 70, 71, 100),
      seen("loopback", 71, 70, 9000000),
  };
  // "edge" at 60000 ms is still listed and "old" at 60001 is not. "pkill" leads as a tool although
  // it is the oldest listed. "loop" and "loopback" are each other's parent, so that chain stops
  // after one step. "Conhost.exe", the witness's own pid 63 and the entry without an age are left
  // out.
  EXPECT_EQ(suspects(all, 63), (std::vector<std::string>{
                                   "pkill (65, 59 s before) \u2190 gone (99)",
                                   "loop (70, 0 s before) \u2190 loopback",
                                   "young (64, 1 s before) \u2190 bash \u2190 systemd",
                                   "edge (61, 60 s before) \u2190 bash \u2190 systemd",
                               }));
}

// All twelve "p" processes are young enough, so the cap keeps p0 to p7. The "a" processes are too
// old to be suspects but still serve as parents; p0 with a0 to a5 makes the seven names.
TEST(Suspects, AtMostEightAndChainsOfSeven) {
  std::vector<procinfo::Seen> all;
  for (uint32_t i = 0; i < 12; ++i) all.push_back(seen("p" + std::to_string(i), 100 + i, 200, 1000 * i));
  for (uint32_t i = 0; i < 10; ++i) all.push_back(seen("a" + std::to_string(i), 200 + i, 201 + i, 9000000));
  auto s = suspects(all, 1);
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[0], "p0 (100, 0 s before) \u2190 a0 \u2190 a1 \u2190 a2 \u2190 a3 \u2190 a4 \u2190 a5");
  EXPECT_EQ(s[7].substr(0, 3), "p7 ");
}

TEST(Witness, CrashCodesAndTheRevivalCeiling) {
  struct Case {
    int sig;
    bool near;
    uint32_t code;
    bool crash;
  } cases[] = {{SIGSEGV, false, access_violation, true}, {SIGSEGV, true, stack_overflow, true},
               {SIGBUS, false, access_violation, true},  {SIGABRT, false, fail_fast, true},
               {SIGILL, false, illegal_instruction, false}, {SIGFPE, false, divide_by_zero, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    EXPECT_EQ(code_of_signal(c.sig, c.near), c.code);
    EXPECT_EQ(is_crash_code(c.code), c.crash);
  }
  EXPECT_TRUE(is_crash_code(heap_corruption));
  for (uint32_t code : {0u, 1u, 0xC000013Au}) EXPECT_FALSE(is_crash_code(code));

  // Three times inside 30 minutes refuse a revival, even when the oldest is 1 ms short of the
  // limit. In the next case the entry at the limit is dropped and the future one is kept.
  const uint64_t at = 10'000'000;
  EXPECT_FALSE(revive_list({at - 1000, at - 2000, at - 1'799'999}, at));
  EXPECT_EQ(revive_list({at - 1'800'000, at - 1000, at + 5}, at),
            (std::vector<uint64_t>{at - 1000, at + 5, at}));
  EXPECT_EQ(revive_list({}, at), std::vector<uint64_t>{at});
}

// The real witness, watching a child of this test that ends as asked.
struct Real : ::testing::Test {
  fixture::TempDir tmp;
  // Members are initialised in this order and depend on it: the paths need tmp, and env below
  // needs root. They are destroyed in reverse, so APPDATA is put back before the directory goes.
  fs::path root = tmp.path(), data = root / "Tarn", door = root / "door", marker = root / "door-ran";
  fixture::ScopedEnv env{"APPDATA", root.string()};
  void SetUp() override {
    // The script creates marker, so the existence of that file shows that the door was run.
    std::ofstream(door) << "#!/bin/sh\ntouch \"" << marker.string() << "\"\n";
    chmod(door.c_str(), 0755);
  }
  // A child that notes its exit as the app does, then ends by `how`.
  pid_t child(int how) {
    // The pipe holds the child at its read until the parent writes, which gives the witness time
    // to attach.
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(p[1]);
      // Installed before the read, so the handlers are in place and the old note is gone by the
      // time the child is released.
      install_exit_note();
      char c;
      (void)!read(p[0], &c, 1);
      if (how == 0) {
        note_exit(0);
        // _exit skips the exit handlers and stream flushing that the fork copied from the test
        // program.
        _exit(0);
      }
      raise(how);
      // Reached only if the signal did not end the child.
      _exit(3);
    }
    close(p[0]);
    go = p[1];
    return pid;
  }
  int go = -1;
  // Waits until the witness holds its pidfd, so the child may end.
  static void watching(const process::Child& w) {
    // An open pidfd shows up as a link in the witness's fd directory. Were the child reaped before
    // that, the witness would find no process and write no record. Polling gives up after 500
    // rounds of 10 ms, about 5 s.
    fs::path fds = "/proc/" + std::to_string(w.pid()) + "/fd";
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec))
        if (fs::read_symlink(it->path(), ec) == "anon_inode:[pidfd]") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the witness never watched";
  }
  // Starts the witness directly, without the hop, so the test can wait for it as its own child.
  // Pass false for watches when pid is already gone, since no pidfd would appear.
  process::Child witness(pid_t pid, bool with_door, bool watches = true) {
    process::Spec spec;
    spec.argv = {TARN_PATH, "--tarn-witness", std::to_string(pid)};
    if (with_door) spec.argv.insert(spec.argv.end(), {"--tarn-door", door.string()});
    spec.out = spec.err = process::Stdio::null;
    auto w = process::spawn(spec);
    EXPECT_TRUE(w.ok());
    if (watches) watching(*w);
    return std::move(*w);
  }
  // Lets the child end, reaps it, and waits for the witness.
  forms::Death run(pid_t pid, process::Child& w) {
    (void)!write(go, "x", 1);
    close(go);
    int status = 0;
    waitpid(pid, &status, 0);
    // Ten seconds is less than the witness's pause before a revival, so run suits only endings
    // that are not revived.
    auto end = w.wait_for(std::chrono::seconds(10));
    EXPECT_TRUE(end.has_value());
    auto text = disk::read_file(data / "death.json");
    EXPECT_TRUE(text.ok());
    auto d = codec::from_text<forms::Death>(text.ok() ? *text : "");
    EXPECT_TRUE(d.ok()) << (text.ok() ? *text : "");
    // A missing or malformed record has already failed the test; the empty one lets the caller's
    // checks go on.
    return d.ok() ? *d : forms::Death{};
  }
};

TEST_F(Real, ACrashIsRecordedAndRevivedThroughTheDoor) {
  pid_t pid = child(SIGSEGV);
  auto w = witness(pid, true);
  (void)!write(go, "x", 1);
  close(go);
  waitpid(pid, nullptr, 0);
  // Polls for up to 10 s instead of calling run, because the witness is still alive, in its pause,
  // when death.json appears.
  for (int i = 0; i < 200 && !fs::exists(data / "death.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto d = codec::from_text<forms::Death>(*disk::read_file(data / "death.json"));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->pid, uint32_t(pid));
  EXPECT_EQ(d->code, access_violation);
  EXPECT_TRUE(d->revived);
  EXPECT_TRUE(d->commit_limit_mb.has_value());
  Json revived;
  ASSERT_TRUE(json::parse(*disk::read_file(data / "revived.json"), revived));
  EXPECT_EQ(revived.size(), 1u);
  // The witness waits 15 s before it opens the door.
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_TRUE(w.wait_for(std::chrono::seconds(20)).has_value());
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(Real, AKillFromOutsideIsRecordedAndNotRevived) {
  pid_t pid = child(SIGKILL);
  // The door is offered, so the refusal comes from the exit code alone.
  auto w = witness(pid, true);
  auto d = run(pid, w);
  EXPECT_EQ(d.code, killed_from_outside);
  EXPECT_FALSE(d.revived);
  EXPECT_FALSE(fs::exists(data / "revived.json"));
}

TEST_F(Real, TheFourthCrashInHalfAnHourIsNotRevived) {
  fs::create_directories(data);
  uint64_t now = uint64_t(clock::now_ms());
  // These three revivals fill the ceiling. SIGABRT would otherwise qualify, and the unchanged file
  // at the end shows that a refused revival is not added.
  std::string seeded = json::compact(Json({now - 60000, now - 30000, now - 1000}));
  ASSERT_TRUE(disk::write_atomic(data / "revived.json", seeded).ok());
  pid_t pid = child(SIGABRT);
  auto w = witness(pid, true);
  auto d = run(pid, w);
  EXPECT_EQ(d.code, fail_fast);
  EXPECT_FALSE(d.revived);
  EXPECT_EQ(*disk::read_file(data / "revived.json"), seeded);
}

TEST_F(Real, ANormalEndAndACrashWithoutDoor) {
  pid_t pid = child(0);
  auto w = witness(pid, true);
  auto d = run(pid, w);
  EXPECT_EQ(d.code, 0u);
  EXPECT_FALSE(d.revived);

  // The second child shares the directory with the first; its install_exit_note removes the
  // earlier exit.json, and its death.json replaces the old record.
  pid = child(SIGSEGV);
  auto w2 = witness(pid, false);
  d = run(pid, w2);
  EXPECT_EQ(d.code, access_violation);
  EXPECT_FALSE(d.revived);
}

TEST_F(Real, APidThatRunsNothingLeavesNoRecord) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  // Reaping the child first frees its pid, so the witness's wait fails and it must end without
  // writing.
  waitpid(pid, nullptr, 0);
  auto w = witness(pid, true, false);
  ASSERT_TRUE(w.wait_for(std::chrono::seconds(5)).has_value());
  EXPECT_FALSE(fs::exists(data / "death.json"));
}

}  // namespace
}  // namespace tarn::witness
