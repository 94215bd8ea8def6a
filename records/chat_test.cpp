#include "records/chat.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/headless.h"

namespace tarn::chat {
namespace {

TEST(EmitChat, HidesARegisteredSecret) {
  headless::HeadlessShell shell;
  runtime::Runtime rt(1, 1);
  app::Handle app(shell, rt);
  register_turn_secrets("k", {{"API", "abcdef"}});
  emit_chat(app, "k", ChatEvent::Delta{"r", "abcdef"});
  forget_turn_secrets("k");
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "tarn://chat");
  EXPECT_EQ(json::compact(events[0].payload),
            R"({"at":"k","kind":"delta","room":"r","text":"[key API]"})");
}

}  // namespace
}  // namespace tarn::chat
