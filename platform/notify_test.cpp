#include "platform/notify.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tarn::notify {
namespace {

TEST(ToastFor, PageTextNeverBecomesMarkup) {
  struct {
    std::string title, body;
    Toast want;
  } cases[] = {
      {"Reminder", "Call the bank", {"Reminder", "Call the bank"}},
      {"", "body only", {"Tarn", "body only"}},
      {" \t\n", "", {"Tarn", ""}},
      {"<b>Sales</b>", "<a href=\"x\">5 & 6</a>", {"<b>Sales</b>", "&lt;a href=\"x\"&gt;5 &amp; 6&lt;/a&gt;"}},
      {"Встреча \xe2\x80\x94 10:00", "Отдел продаж", {"Встреча \xe2\x80\x94 10:00", "Отдел продаж"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + "|" + c.body);
    EXPECT_EQ(toast_for(c.title, c.body), c.want);
  }
}

// Without a notification server on the bus the toast cannot be shown; the
// notifier must say it is closed, so the page's notification is let go.
TEST(Notifier, AToastWithoutAServerEndsClosed) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GLib's D-Bus threads are not built for the race detector";
#endif
  std::mutex m;  // guards closed
  std::condition_variable cv;
  std::vector<uint64_t> closed;
  std::thread::id caller = std::this_thread::get_id(), seen;
  {
    Notifier n("Tarn tests", {nullptr, [&](uint64_t id) {
                                std::lock_guard g(m);
                                seen = std::this_thread::get_id();
                                closed.push_back(id);
                                cv.notify_all();
                              }});
    n.show(7, toast_for("t", "b"));
    n.close(8);  // unknown: nothing happens
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return !closed.empty(); }));
  }
  EXPECT_EQ(closed, std::vector<uint64_t>{7});
  EXPECT_NE(seen, caller);
}

}  // namespace
}  // namespace tarn::notify
