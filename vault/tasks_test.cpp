/*
 * Checks the task boards and rules on real files, each test or table case starting from a fresh
 * temporary folder. Files are put in place directly, changed through the functions under test,
 * then read back as raw text or parsed JSON, so that both the bytes on disk and the returned
 * errors are pinned down. One test runs writers side by side to hold the lock to its promise,
 * another gathers the tasks of a whole tree.
 */
#include "vault/tasks.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/disk.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::tasks {
namespace {

using fixture::put;
using fixture::read;

TEST(Tasks, ReadAndWrite) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  auto r = list_read(dir, "sales", d / "sales/.tarn/tasks.json", "tasks");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::compact(*r), "[]");
  EXPECT_EQ(json::compact(*list_read("", "sales", "/nonexistent", "tasks")), "[]");

  // Keys go in as z, id, m and, nested, y before b; the file must show them sorted at both depths.
  Json list = Json::parse(R"([{"z":1,"id":"a","m":{"y":1,"b":2}}])");
  ASSERT_TRUE(tasks_write(dir, "sales", list).ok());
  EXPECT_EQ(read(d / "sales/.tarn/tasks.json"),
            "[\n  {\n    \"id\": \"a\",\n    \"m\": {\n      \"b\": 2,\n      \"y\": 1\n    },\n"
            "    \"z\": 1\n  }\n]");
  ASSERT_TRUE(nodes_write(dir, "sales", Json::parse(R"([{"b":1,"a":2}])")).ok());
  EXPECT_EQ(read(d / "sales/.tarn/nodes.json"), "[\n  {\n    \"a\": 2,\n    \"b\": 1\n  }\n]");

  put(d / "sales/.tarn/tasks.json", R"({"id":"a"})");
  r = list_read(dir, "sales", d / "sales/.tarn/tasks.json", "tasks");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 can only match at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(r.error().rfind("the department tasks cannot be read: ", 0), 0u) << r.error();
  // A valid array followed by other text is refused as a whole, not read up to its end.
  put(d / "sales/.tarn/nodes.json", "[1] x");
  r = list_read(dir, "sales", d / "sales/.tarn/nodes.json", "rules");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("the department rules cannot be read: ", 0), 0u) << r.error();

  EXPECT_EQ(tasks_write("", "sales", list).error(), "no memory folder is chosen");
  EXPECT_EQ(nodes_write("", "sales", list).error(), "no memory folder is chosen");
  EXPECT_EQ(tasks_write(dir, "..", list).error(), "that department name is not allowed");
  // The file is passed as its own path, yet the room name is still checked: "a/b" fails even
  // though d / "x" would merely be missing.
  EXPECT_FALSE(list_read(dir, "a/b", d / "x", "tasks").ok());
}

// Every case ends with a look at the file, also after an error, so a refused operation is shown to
// leave it as it was. In the drop case the ids a, b, a become b, a, and the bad field name in its
// set goes unreported: with drop the fields are not judged.
TEST(Tasks, Operations) {
  struct {
    const char* name;
    const char* before;  // tasks.json, nullptr: none
    const char* ops;
    const char* error;  // nullptr: success
    const char* after;  // ids in order, or a compact task
  } cases[] = {
      {"a gone task is passed over and the next applied", R"([{"id":"a"}])",
       R"([{"id":"x","set":{"k":1}},{"id":"a","set":{"k":2}}])", nullptr, R"([{"id":"a","k":2}])"},
      {"dropping a missing task is no failure", R"([{"id":"a"}])", R"([{"id":"x","drop":true}])",
       nullptr, R"([{"id":"a"}])"},
      {"drop removes the first of that id", R"([{"id":"a"},{"id":"b"},{"id":"a"}])",
       R"([{"id":"a","drop":true,"set":{"bad key":1}}])", nullptr, R"([{"id":"b"},{"id":"a"}])"},
      {"set and unset leave the id alone", R"([{"id":"a","x":1,"y":2}])",
       R"([{"id":"a","set":{"id":"zz","x":5},"unset":["y","id",7]}])", nullptr,
       R"([{"id":"a","x":5}])"},
      {"an unknown id with text and to is created at the end", R"([{"id":"a"}])",
       R"([{"id":"n.1","set":{"to":"me","text":"do"}}])", nullptr,
       R"([{"id":"a"},{"id":"n.1","text":"do","to":"me"}])"},
      {"a missing file counts as empty", nullptr, R"([{"id":"n","set":{"text":"t","to":"u"}}])",
       nullptr, R"([{"id":"n","text":"t","to":"u"}])"},
      {"an unnamed task", R"([])", R"([{"id":"a b"}])", "the task is not named", "[]"},
      {"an operation that is not an object", R"([])", R"([5])", "the task is not named", "[]"},
      {"a bad field name", R"([{"id":"a"}])", R"([{"id":"a","set":{"a/b":1}}])",
       "a task field is not named", R"([{"id":"a"}])"},
      {"a task that is not an object", R"([5,{"id":"a"}])", R"([{"id":"a","set":{"k":1}}])",
       nullptr, R"([5,{"id":"a","k":1}])"},
      {"a broken file is refused, not overwritten", R"({"id":"a"})",
       R"([{"id":"a","set":{"text":"t","to":"u"}}])", "the department tasks cannot be read: ",
       R"({"id":"a"})"},
      {"a file that is not JSON is refused", "[{\"id\":", R"([{"id":"a","drop":true}])",
       "the department tasks cannot be read: ", "[{\"id\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::TempDir d;
    fs::path file = d / "sales_1/.tarn/tasks.json";
    // With nullptr not even the department folder exists beforehand.
    if (c.before) put(file, c.before);
    auto r = tasks_apply(d.path().string(), "sales_1", Json::parse(c.ops));
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
    }
    Json got;
    // Parsed and compacted again, the pretty-printed file can be held against a one-line
    // expectation; text that does not parse is compared byte for byte.
    if (json::parse(read(file), got)) EXPECT_EQ(json::compact(got), c.after);
    else EXPECT_EQ(read(file), c.after);
  }
}

TEST(Tasks, OperationErrors) {
  fixture::TempDir d;
  std::string dir = d.path().string();
  put(d / "r/.tarn/tasks.json", R"([{"id":"a"}])");
  // The operation lists here and in the loop below are empty, so the errors come from the checks
  // on dir and room alone.
  EXPECT_EQ(tasks_apply("", "r", Json::array()).error(), "no memory folder is chosen");
  for (const char* bad : {"a.b", "", "a/b", ".."})
    EXPECT_EQ(tasks_apply(dir, bad, Json::array()).error(), "that department name is not allowed") << bad;
  // x is unknown and its set lacks text and to, so no task can be made from it. tasks_apply passes
  // over this outcome, while the single operation reports it.
  auto broken = apply_task_ops(d / "r", Json::parse(R"({"id":"x","set":{"k":1}})"));
  EXPECT_EQ(broken.error(), "the task is gone — it was removed at home");
  put(d / "r/.tarn/tasks.json", R"([7,{"id":"a"},"a"])");
  // The first element whose id matches is an object; a bare "a" never matches.
  EXPECT_TRUE(apply_task_ops(d / "r", Json::parse(R"({"id":"a","set":{"k":1}})")).ok());
  put(d / "r/.tarn/tasks.json", std::string(R"([{"id":"a"}])"));
  // An id of 81 characters is refused even without a set. The field name of 41 comes with the
  // existing id a, so that it alone causes the error.
  std::string long_id(81, 'a');
  EXPECT_EQ(apply_task_ops(d / "r", Json{{"id", long_id}}).error(), "the task is not named");
  EXPECT_EQ(apply_task_ops(d / "r", Json{{"id", "a"}, {"set", {{std::string(41, 'k'), 1}}}}).error(),
            "a task field is not named");
}

// Each operation reads the file, adds one task and writes it back. Were two to interleave, the
// later write would carry a list without the other's task, and the count would fall below 8 * 20 =
// 160.
TEST(Tasks, OperationsFromManyThreadsAllLand) {
  fixture::TempDir d;
  std::vector<std::thread> threads;
  // t is copied because the loop changes it while threads run. The ids t0-0 to t7-19 are distinct,
  // so each operation creates a task rather than changing one.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        Json op = {{"id", "t" + std::to_string(t) + "-" + std::to_string(i)},
                   {"set", {{"text", "x"}, {"to", "y"}}}};
        EXPECT_TRUE(apply_task_ops(d / "r", op).ok());
      }
    });
  for (auto& th : threads) th.join();
  Json v = Json::parse(read(d / "r/.tarn/tasks.json"));
  EXPECT_EQ(v.size(), 160u);
}

// chief holds a board directly under the root, so it is a room with an empty project; sales sits
// one level lower, under proj. The empty list, the broken file and the folder beginning with a dot
// must add no item, nor must chief/notes, which has no board.
TEST(Tasks, AllAtBothLevels) {
  fixture::TempDir d;
  put(d / "chief/.tarn/tasks.json", R"([{"id":"c"}])");
  fs::create_directories(d / "chief/notes");
  put(d / "proj/sales/.tarn/tasks.json", R"([{"id":"s"}])");
  put(d / "proj/empty/.tarn/tasks.json", "[]");
  put(d / "proj/broken/.tarn/tasks.json", "{");
  put(d / ".hidden/x/.tarn/tasks.json", R"([{"id":"h"}])");
  Json all = tasks_all(d.path().string());
  std::vector<std::string> got;
  for (const auto& item : all)
    got.push_back(item["project"].get<std::string>() + "|" + item["room"].get<std::string>() + "|" +
                  json::compact(item["tasks"]));
  // Listing order is up to the file system, so the lines are sorted first; by bytes "p" (0x70)
  // comes before "|" (0x7C), which puts proj ahead of chief.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{R"(proj|sales|[{"id":"s"}])", R"(|chief|[{"id":"c"}])"}));
  // Twelve characters reach just past the opening quote of the value, so this holds project to be
  // the first key.
  EXPECT_EQ(json::compact(all[0]).substr(0, 12), R"({"project":")");
  EXPECT_EQ(json::compact(tasks_all("")), "[]");
}

}  // namespace
}  // namespace tarn::tasks
