/*
 * Tests the shell actions at three depths: refusals that need no desktop, a reveal call to a fake
 * file manager on a real session bus, and the link task with a script as the default browser. The
 * fakes write what they receive into a temporary folder, and the tests compare that file with the
 * exact expected text. The bus test is skipped when the session has no bus address.
 */
#include "app/actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/disk.h"
#include "app/runtime.h"
#include "platform/headless.h"
#include "platform/process.h"
#include "testing/commands.h"
#include "testing/fixture.h"

namespace tarn::actions {
namespace {

namespace fs = std::filesystem;

TEST(Actions, OnlyWebLinksOpen) {
  for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "httpx://a", "", "  "}) {
    SCOPED_TRACE(link);
    auto s = open_link(link);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "only http(s) links open");
  }
}

struct DesktopBus : ::testing::Test {
  fixture::TempDir tmp;
  fs::path root = tmp.path();
  std::string wait_for(const fs::path& p) {
    for (int i = 0; i < 300; ++i) {
      if (auto t = disk::read_file(p); t.ok() && !t->empty() && t->back() == '\n') return *t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
};

// On the session bus that the test run provides.
TEST_F(DesktopBus, RevealAsksTheFileManagerToShowTheItem) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  // The space in the name is deliberate: it must arrive as %20 in the URI checked at the end.
  fs::path file = root / "a file.txt", got = root / "shown";
  std::ofstream(file) << "x";
  process::Spec spec;
  spec.argv = {TARN_FAKE_FILEMANAGER, got.string()};
  spec.err = process::Stdio::null;
  auto fm = process::spawn(spec);
  ASSERT_TRUE(fm.ok()) << fm.error();
  // The fake reports "ready\n", six bytes, and the reveal call waits for it. The loop also ends
  // when the output closes early, and then the comparison below fails instead of hanging.
  std::string ready;
  char c;
  while (ready.size() < 6 && ::read(fm->stdout_fd(), &c, 1) == 1) ready += c;
  ASSERT_EQ(ready, "ready\n");
  auto s = reveal_in_explorer(file.string());
  (void)fm->kill_tree();
  (void)fm->wait();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(*disk::read_file(got), "file://" + root.string() + "/a%20file.txt\n");
}

// The desktop's default browser is a script that writes down the link it got.
TEST(Actions, TheLinkTaskOpensWebLinksAndDropsEveryRefusal) {
  fixture::TempDir home;
  fs::path got = home / "opened";
  fs::create_directories(home / "data" / "applications");
  fs::create_directories(home / "config");
  // The script appends, so every link that is opened leaves its own line and an extra one would
  // break the final comparison.
  std::ofstream(home / "browser") << "#!/bin/sh\necho \"$1\" >> '" << got.string() << "'\n";
  chmod((home / "browser").c_str(), 0755);
  std::ofstream(home / "data" / "applications" / "fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << (home / "browser").string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
         "x-scheme-handler/http=fake-browser.desktop\n";
  // The XDG variables point the handler lookup at the files written above, so the test does not
  // depend on the browser set up on the machine.
  fixture::ScopedEnv env("XDG_DATA_HOME", (home / "data").string());
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  env.set("XDG_DATA_DIRS", (home / "data").string());
  env.set("XDG_CURRENT_DESKTOP", std::nullopt);

  headless::HeadlessShell shell;
  runtime::Runtime rt;
  app::Handle app{shell, rt};
  // Only the last link passes the check: it loses its outer blanks and keeps the inner one. The
  // capital scheme is refused because the prefix test is case-sensitive.
  for (const char* link : {"ftp://x.test/", "HTTPS://x.test/caps", "javascript:alert(1)", "  https://x.test/a b  "})
    open_link_task(app, link);
  rt.stop();  // every task has asked the desktop by now
  // The browser script is a separate process and may write after the task is done, so the file is
  // polled for up to 300 times 10 ms, about three seconds.
  for (int i = 0; i < 300 && !disk::read_file(got).ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrongly opened link to arrive
  auto opened = disk::read_file(got);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, "https://x.test/a b\n");
}

TEST(Actions, CommandsRefuseAPathWithNothingThere) {
  dispatch::Table t;
  register_commands(t);
  fixture::Commands commands(std::move(t));
  // Both commands test the path before they call the desktop, so this needs no session bus.
  for (const char* name : {"open_path", "reveal_path"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(commands.call(name, Json{{"path", "/no/such/thing"}}), "error:there is nothing at: /no/such/thing");
  }
}

}  // namespace
}  // namespace tarn::actions
