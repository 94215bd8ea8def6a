/*
 * Drives Guard over real sockets in the temporary folder, with both sides in one process. One test
 * starts twice on the same path and waits for the handler to receive the second start's arguments.
 * The other leaves a bound socket file with no listener and expects acquire() to replace it.
 */
#include "platform/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace tarn::instance {
namespace {

std::filesystem::path fresh_path() {
  auto p = std::filesystem::temp_directory_path() / ("tarn-guard-" + std::to_string(::getpid()) + ".sock");
  std::filesystem::remove(p);
  return p;
}

TEST(Guard, SecondStartHandsOverItsArguments) {
  auto path = fresh_path();
  // Declared before first, so these are still alive while its destructor joins the thread that
  // uses them.
  std::mutex m;  // guards got
  std::condition_variable cv;
  std::optional<HandOver> got;
  // Starts true to show that acquire() clears it.
  bool handed = true;
  auto first = Guard::acquire(path, {{"tarn"}, "/"}, [&](HandOver h) {
    std::lock_guard g(m);
    got = std::move(h);
    cv.notify_all();
  }, &handed);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_FALSE(handed);
  ASSERT_TRUE(*first);

  auto second = Guard::acquire(path, {{"tarn", "--capture", "a b.txt"}, "/work"}, [](HandOver) {}, &handed);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(handed);
  EXPECT_FALSE(*second);
  std::unique_lock g(m);
  // The ok is sent before the handler runs, so the second acquire() can return while got is still
  // empty.
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return got.has_value(); }));
  EXPECT_EQ(got->args, (std::vector<std::string>{"tarn", "--capture", "a b.txt"}));
  EXPECT_EQ(got->cwd, "/work");
}

TEST(Guard, TakesOverTheSocketOfADeadRun) {
  auto path = fresh_path();
  // A socket file nobody listens on, as a crashed run leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  bool handed = true;
  auto g = Guard::acquire(path, {{"tarn"}, "/"}, [](HandOver) {}, &handed);
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_FALSE(handed);
  EXPECT_TRUE(*g);
  g->reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tarn::instance
