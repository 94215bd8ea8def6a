#include "app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace tarn::commands {
namespace {

// The table is built from every subsystem's registrations; a name that breaks
// the table's form, or a command in the wrong kind, would reach the front end.
TEST(Commands, TableNamesAndKinds) {
  const auto table = all();
  const std::regex form("[a-z_]{3,22}");
  const auto& sync = dispatch::sync_names();
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::regex_match(name, form));
    const bool is_sync = std::find(sync.begin(), sync.end(), name) != sync.end();
    EXPECT_EQ(table.kind(name), is_sync ? dispatch::Kind::sync : dispatch::Kind::async);
  }
  for (const char* built : {"quota_note", "voice_cancel", "load_config", "save_config", "secret_put",
                            "secret_has", "secret_drop", "secret_show"})
    EXPECT_TRUE(table.kind(built).has_value()) << built;
}

}  // namespace
}  // namespace tarn::commands
