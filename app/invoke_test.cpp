// tarn-invoke as later checks and reviewers use it: its output must stay stable.
#include <gtest/gtest.h>

#include "app/disk.h"
#include "platform/process.h"
#include "testing/fixture.h"

namespace tarn {
namespace {

// When the run itself fails, code is -1 and out carries the error text, so a failed expectation
// shows the cause.
struct Invoked {
  int code;
  std::string out;
};

Invoked invoke(const fixture::TempDir& dir, std::vector<std::string> args) {
  process::Spec spec;
  spec.argv = {TARN_INVOKE_PATH};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // The settings file lands under APPDATA, so a temporary folder isolates each test, while two
  // calls with the same dir share what was saved.
  spec.set_env("APPDATA", dir.path().string());
  auto r = process::run(spec, {.limit = std::chrono::seconds(20)});
  if (!r.ok()) return {-1, r.error()};
  return {r->exit.code, r->out};
}

TEST(Invoke, SaveThenLoadShowsTheSortedSettings) {
  fixture::TempDir dir;
  auto saved = invoke(dir, {"save_config", R"({"value":{"b":1,"a":{"d":1,"c":2}}})"});
  const std::string file = (dir.path() / "Tarn" / "tarn.json").string();
  EXPECT_EQ(saved.code, 0);
  EXPECT_EQ(saved.out, "{\"ok\":\"" + file + "\"}\n");
  auto loaded = invoke(dir, {"load_config"});
  EXPECT_EQ(loaded.code, 0);
  EXPECT_EQ(loaded.out, "{\"ok\":{\"a\":{\"c\":2,\"d\":1},\"b\":1}}\n");
  // On disk the sorted value is indented by two spaces and has no final newline, unlike the
  // compact line that is printed.
  EXPECT_EQ(*disk::read_file(file), "{\n  \"a\": {\n    \"c\": 2,\n    \"d\": 1\n  },\n  \"b\": 1\n}");
}

TEST(Invoke, ErrorsExitOne) {
  fixture::TempDir dir;
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"no_such_command"}, "{\"error\":\"Command no_such_command not found\"}\n"},
      {{"secret_put", "{}"},
       "{\"error\":\"invalid args `name` for command `secret_put`: command secret_put missing required key name\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = invoke(dir, c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, c.out);
  }
  // Arguments that do not parse are refused before a dispatcher exists, hence 2 and not the 1 of a
  // failed command.
  EXPECT_EQ(invoke(dir, {"load_config", "not json"}).code, 2);
}

}  // namespace
}  // namespace tarn
