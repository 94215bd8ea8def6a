/*
 * Drives the process launcher against a helper program whose first argument picks what it does,
 * and judges the launcher by what that helper prints and how it ends. Tests of finished output go
 * through run, which starts, feeds, drains and waits in one call. Tests that must act on a live
 * child use spawn, read its pipes through read_lines, then kill or wait themselves. The tree tests
 * learn the grandchild's pid from the helper's stdout, since nothing else in the launcher's
 * interface reports it.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fixture.h"

#include "testing/procs.h"

using namespace tarn;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kFake = TARN_FAKE_CHILD;

// Only argv is filled, so a test that changes nothing else gets the Spec defaults: null stdin,
// with stdout and stderr piped. The first argument is the helper's mode.
process::Spec fake(std::vector<std::string> args) {
  process::Spec s;
  s.argv = {kFake};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  return s;
}

// Treats sep as a terminator rather than a divider: "a\n\nb\n" gives "a", "", "b" with no empty
// part at the end, while an unterminated tail is still kept. Empty parts in the middle must
// survive for the empty argument and blank values to be seen.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

using fixture::gone;
using fixture::gone_soon;

// The first stdout line of a streaming child.
std::string first_line(process::Child& c) {
  std::string got;
  // Answering false ends the reading at the first line, so the child can go on running. If stdout
  // ends without a line, got stays empty, which the callers' atoi turns into 0 and their check for
  // a positive pid rejects.
  auto r = process::read_lines(c, [&](std::string_view line) {
    got = line;
    return false;
  });
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_TRUE(r.ok());
  return got;
}

TEST(Spawn, PassesArgumentsExactlyWithoutAShell) {
  const std::vector<std::string> args = {"plain", "two words", "", "'single'", "\"double\"",
                                         "$HOME", "a;b|c", "*", "back\\slash", "new\nline", "ünï"};
  auto spec = fake({"args"});
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->exit.success());
  // An argument can hold a newline but never a NUL, so NUL is the one separator that keeps
  // "new\nline" in one piece.
  EXPECT_EQ(split(r->out, '\0'), args);
}

TEST(Spawn, AppliesEnvironmentChangesInOrder) {
  fixture::ScopedEnv env;
  env.set("TARN_T_KEEP", "kept");
  env.set("TARN_T_DROP", "dropped");
  env.set("TARN_T_AGAIN", "old");
  // The helper's answers are compared by position, so the order of names here must match the
  // expected list below.
  auto spec = fake({"env", "TARN_T_KEEP", "TARN_T_DROP", "TARN_T_AGAIN", "TARN_T_NEW", "TARN_T_GONE"});
  spec.unset_env("TARN_T_DROP");
  spec.unset_env("TARN_T_AGAIN");
  spec.set_env("TARN_T_AGAIN", "later set wins");
  spec.set_env("TARN_T_NEW", "first");
  spec.set_env("TARN_T_NEW", "new");
  spec.set_env("TARN_T_GONE", "set");
  spec.unset_env("TARN_T_GONE");
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_THAT(split(r->out, '\n'), ElementsAre("kept", "<unset>", "later set wins", "new", "<unset>"));
}

TEST(Spawn, FindsABareNameInTheChildsPath) {
  auto dir = std::filesystem::path(kFake).parent_path().string();
  process::Spec spec;
  spec.argv = {std::filesystem::path(kFake).filename().string(), "exit", "7"};
  // PATH is changed only for the child, so finding the helper shows that the lookup uses the
  // child's value. The missing first folder must be passed over, not end the search.
  spec.set_env("PATH", "/nonexistent:" + dir);
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit.code, 7);
}

TEST(Spawn, RunsInTheGivenFolder) {
  auto spec = fake({"pwd"});
  spec.cwd = "/tmp";
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  // Compared with the resolved path because /tmp may be a symbolic link on some systems.
  EXPECT_EQ(r->out, std::filesystem::canonical("/tmp").string() + "\n");
}

TEST(Spawn, NamesTheProgramAndTheReasonWhenItCannotStart) {
  // The braces fill Spec's leading fields in order, argv then cwd. The fourth case therefore has a
  // valid program and a missing folder, and its message must name both; the last has an empty
  // argv.
  struct {
    process::Spec spec;
    std::string expect;
  } cases[] = {
      {{{"/nonexistent/prog", "x"}}, "could not start /nonexistent/prog: No such file or directory (os error 2)"},
      {{{"tarn-no-such-program"}}, "could not start tarn-no-such-program: No such file or directory (os error 2)"},
      {{{"/etc/passwd"}}, "could not start /etc/passwd: Permission denied (os error 13)"},
      {{{kFake, "pwd"}, "/nonexistent-dir"},
       "could not start " + kFake + ": /nonexistent-dir: No such file or directory (os error 2)"},
      {{}, "could not start a child: no program given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    auto r = process::spawn(c.spec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expect);
  }
}

TEST(Spawn, LeaksNoDescriptorIntoTheChild) {
  // Descriptors opened without close-on-exec, as a careless library would.
  int loose = ::open("/dev/null", O_RDONLY);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto spec = fake({"fds"});
  spec.in = process::Stdio::pipe;
  auto child = process::spawn(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  child->close_stdin();
  std::vector<std::string> fds;
  auto r = process::read_lines(*child, [&](std::string_view line) {
    // The number is the text before the first space; with no space, find gives npos and substr
    // keeps the whole line.
    fds.push_back(std::string(line.substr(0, line.find(' '))));
    return true;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(child->wait()->success());
  EXPECT_THAT(fds, ElementsAre("0", "1", "2"));
  ::close(loose);
  ::close(p[0]);
  ::close(p[1]);
}

TEST(Spawn, ResetsTheSignalMaskAndSigpipe) {
  // The program ignores SIGPIPE; this thread also blocks a signal.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  // A new process inherits the mask of the thread that forks it, and both the mask and ignored
  // signals survive exec, so either would reach the helper unless the launcher reset them.
  sigset_t usr, old_mask;
  sigemptyset(&usr);
  sigaddset(&usr, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr, &old_mask);
  auto r = process::run(fake({"signals"}));
  // Both are restored before the first ASSERT, which could leave the test early and pass the
  // altered state on to later tests.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  std::string blocked, ignored;
  std::istringstream lines(r->out);
  lines >> std::ws;
  for (std::string key, value; lines >> key >> value;) (key == "SigBlk:" ? blocked : ignored) = value;
  EXPECT_EQ(std::strtoull(blocked.c_str(), nullptr, 16), 0u);
  // The masks are hexadecimal with signal n at bit n - 1: SIGPIPE is 13, so the bit tested is
  // 0x1000.
  EXPECT_EQ(std::strtoull(ignored.c_str(), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Run, DrainsBothPipesTogetherAndCapsWhatItKeeps) {
  // Several pipe buffers to stderr before a byte of stdout: a reader of
  // stdout alone would hang.
  const size_t n = 4'000'000;
  process::RunOptions opt;
  opt.keep = 1000;
  // Turns a deadlock between the two pipes into a failed timed_out check instead of a test that
  // never ends.
  opt.limit = 30s;
  uint64_t seen_out = 0, seen_err = 0;
  bool only_o = true;
  opt.on_out = [&](std::string_view c) {
    seen_out += c.size();
    only_o = only_o && c.find_first_not_of('o') == std::string_view::npos;
  };
  opt.on_err = [&](std::string_view c) { seen_err += c.size(); };
  auto r = process::run(fake({"flood", std::to_string(n)}), opt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->exit.success()) << r->exit.text();
  EXPECT_EQ(r->out_bytes, n);
  EXPECT_EQ(r->err_bytes, n);
  EXPECT_EQ(r->out, std::string(1000, 'o'));
  EXPECT_EQ(r->err, std::string(1000, 'e'));
  // The chunk sinks see every byte, past what is kept.
  EXPECT_EQ(seen_out, n);
  EXPECT_EQ(seen_err, n);
  EXPECT_TRUE(only_o);
}

TEST(Run, FeedsTheInputAndClosesIt) {
  process::RunOptions opt;
  // More than a pipe holds by default on Linux (64 KiB), so input and echoed output have to move
  // in turns; writing it all before reading could block both sides. The unterminated "end" shows
  // that the last bytes arrive too.
  opt.input = std::string(300'000, 'x') + "\nend";
  auto r = process::run(fake({"echo"}), opt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, *opt.input);
}

TEST(Run, InputToAChildThatDoesNotReadIsNoFailure) {
  process::RunOptions opt;
  // Too much for a default pipe buffer, so the write cannot complete against a helper that exits
  // without reading; run must take the broken pipe as the end of feeding and still report the
  // exit.
  opt.input = std::string(1'000'000, 'x');
  auto r = process::run(fake({"exit", "0"}), opt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->exit.success());
}

TEST(Run, TimeLimitKillsTheWholeTree) {
  for (bool own_group : {false, true}) {
    SCOPED_TRACE(own_group);
    // With "setsid" the grandchild sits in a session and group of its own, so killing the child's
    // group misses it even when own_group is true; it has to be found through its parent link.
    auto spec = fake({"tree", "setsid"});
    spec.own_group = own_group;
    process::RunOptions opt;
    opt.limit = 300ms;
    auto t0 = std::chrono::steady_clock::now();
    auto r = process::run(spec, opt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit.signal, SIGKILL);
    // Output read before the limit is kept in the result of a timed-out run, which is how the pid
    // gets here.
    pid_t grandchild = std::atoi(r->out.c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(gone_soon(grandchild));
  }
}

TEST(Child, KillTreeEndsDescendantsAndTheGroup) {
  enum Via { handle, by_pid };
  struct {
    const char* name;
    bool own_group;
    const char* grandchild_mode;
    Via via;
  } cases[] = {
      {"handle, shared group", false, "", handle},
      {"handle, grandchild in a new session", false, "setsid", handle},
      {"by pid, own group", true, "", by_pid},
      {"by pid, grandchild in a new session", true, "setsid", by_pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = fake({"tree", c.grandchild_mode});
    spec.own_group = c.own_group;
    auto child = process::spawn(spec);
    ASSERT_TRUE(child.ok()) << child.error();
    pid_t grandchild = std::atoi(first_line(*child).c_str());
    ASSERT_GT(grandchild, 0);
    // Proves the grandchild was alive before the kill; otherwise its absence afterwards would show
    // nothing.
    EXPECT_FALSE(gone(grandchild));
    // The by-pid form has no handle to tell it whether the child was reaped. It is sound here
    // because the child has not been waited for, so its pid cannot have been reused.
    if (c.via == handle)
      child->kill_tree();
    else
      process::kill_tree(child->pid());
    auto exit = child->wait_for(5s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->signal, SIGKILL);
    EXPECT_TRUE(gone_soon(grandchild));
  }
}

TEST(Child, KillTreeAfterTheChildEndedSparesThePid) {
  auto child = process::spawn(fake({"exit", "4"}));
  ASSERT_TRUE(child.ok());
  // Waiting reaps the child and frees its pid, so the kill that follows must do nothing, and the
  // second wait has to answer from the stored exit.
  EXPECT_EQ(child->wait()->code, 4);
  child->kill_tree();  // must not signal whoever has the pid now
  EXPECT_EQ(child->wait()->code, 4);
}

TEST(Child, WaitForAnswersNothingWhileTheChildRuns) {
  auto child = process::spawn(fake({"sleep", "30"}));
  ASSERT_TRUE(child.ok());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(child->wait_for(200ms).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  child->kill_tree();
  EXPECT_EQ(child->wait()->text(), "killed by signal 9");
}

TEST(Child, WriteToAClosedInputIsAnErrorNotSigpipe) {
  auto spec = fake({"exit", "0"});
  spec.in = process::Stdio::pipe;
  auto child = process::spawn(spec);
  ASSERT_TRUE(child.ok());
  // Waiting first makes sure the read end is gone, so the write below fails with EPIPE instead of
  // partly filling the pipe's buffer.
  ASSERT_TRUE(child->wait()->success());
  auto w = child->write_stdin(std::string(200'000, 'x'));
  ASSERT_FALSE(w.ok());
  EXPECT_THAT(w.error(), HasSubstr("Broken pipe"));
  child->close_stdin();
  // After close_stdin there is no descriptor left to write to, so the error differs from the
  // broken pipe above.
  EXPECT_THAT(child->write_stdin("x").error(), HasSubstr("is closed"));
}

TEST(ReadLines, SplitsLinesWhileDrainingStderr) {
  auto spec = fake({"echo"});
  spec.in = process::Stdio::pipe;
  auto child = process::spawn(spec);
  ASSERT_TRUE(child.ok());
  // These few bytes fit in the pipe, so writing them all before anyone reads cannot block. They
  // cover a plain newline, "\r\n", an empty line and a last line without an ending.
  ASSERT_TRUE(child->write_stdin("one\ntwo\r\n\nlast").ok());
  child->close_stdin();
  std::vector<std::string> lines;
  auto r = process::read_lines(*child, [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(lines, ElementsAre("one", "two", "", "last"));

  // Megabytes on stderr first: they are drained (their tail kept) while
  // stdout is read.
  const size_t n = 3'000'000;
  auto flood = process::spawn(fake({"flood", std::to_string(n)}));
  ASSERT_TRUE(flood.ok());
  std::vector<size_t> sizes;
  process::LineOptions opt;
  opt.err_keep = 10;
  auto d = process::read_lines(
      *flood,
      [&](std::string_view l) {
        sizes.push_back(l.size());
        return true;
      },
      opt);
  ASSERT_TRUE(d.ok());
  // All n bytes of stdout must arrive as one line, however many reads it took to collect them.
  EXPECT_THAT(sizes, ElementsAre(n));
  EXPECT_EQ(d->err_bytes, n);
  EXPECT_EQ(d->err, std::string(10, 'e'));
  EXPECT_TRUE(flood->wait()->success());
}

TEST(Job, AgentChildrenJoinTheKeepersGroup) {
  auto spec = fake({"sleep", "30"});
  spec.agent = true;
  auto child = process::spawn(spec);
  ASSERT_TRUE(child.ok()) << child.error();
  auto group = process::Job::shared().group();
  ASSERT_TRUE(group.ok()) << group.error();
  // Were the group the test's own, ending the job would kill the test program as well.
  EXPECT_NE(*group, ::getpgrp());
  EXPECT_EQ(child->job_group(), *group);
  EXPECT_EQ(::getpgid(child->pid()), *group);
  // Ending one agent's tree leaves the job and its keeper alone.
  child->kill_tree();
  EXPECT_EQ(child->wait()->signal, SIGKILL);
  // Signal 0 delivers nothing and only checks that the pid exists; the group's number is also the
  // pid of the keeper that leads it.
  EXPECT_EQ(::kill(*group, 0), 0);
  // A keeper found dead would make group() answer an error from then on, so the same value shows
  // the job is still usable.
  EXPECT_EQ(process::Job::shared().group().value(), *group);
}

}  // namespace
