/*
 * Tests what agent children inherit, which stored keys they receive and how their lives are tied
 * to the program. One static Scene prepares the process environment before the tests, because the
 * scrub list is fixed at its first use. The environment tests read results back from a fake child
 * that prints the variables it is asked for, and the job tests start real processes and watch
 * whether they are still alive.
 */
#include "app/children.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/secrets.h"
#include "testing/fixture.h"

#include "testing/procs.h"

using namespace tarn;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const std::string kFake = TARN_FAKE_CHILD;
const std::string kFakeApp = TARN_FAKE_APP;

// The stream is a temporary, so the file is flushed and closed by the time this returns and can be
// read at once.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The scrub list is computed once per process from the environment at that
// moment, so the environment it sees is made before any test runs: the
// owner's permanent environment in a scratch config folder, and inherited
// names in the process's own environment.
struct Scene {
  // Members are destroyed in reverse order, so env goes before the folder that its variables point
  // into.
  fixture::TempDir dir;
  fixture::ScopedEnv env;
  Scene() {
    // The two entries cover a quoted value and the "export" form, and both names would be scrubbed
    // if they were not defined here.
    write(dir / "config/environment.d/50-owner.conf",
          "# the owner's own\nANTHROPIC_PERMANENT=\"kept\"\nexport MCP_EXPORTED=1\n");
    env.set("XDG_CONFIG_HOME", (dir / "config").string());
    // The list mixes names that must go, such as CLAUDECODE and mcp_lower, with names that must
    // stay: AI_AGENT_MORE is not an exact match, and two others are defined in the file above.
    for (const char* name : {"CLAUDECODE", "mcp_lower", "AI_AGENT_MORE", "ANTHROPIC_PERMANENT",
                             "MCP_EXPORTED", "CLAUDE_CODE_REDO", "WEBVIEW2_FLAGS", "webview2_lower"})
      env.set(name, "inherited");
  }
};
const Scene scene;

// The spec is taken by value, so the caller's copy keeps its own argv. The child answers with one
// line for each name, in the order asked, and "<unset>" for a missing one.
std::string env_of_child(process::Spec spec, const std::vector<std::string>& names) {
  spec.argv = {kFake, "env"};
  spec.argv.insert(spec.argv.end(), names.begin(), names.end());
  auto r = process::run(spec);
  EXPECT_TRUE(r.ok()) << r.error();
  return r ? r->out : "";
}

// Only text that ends in a newline counts as a line: "a\nb" gives just "a".
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(s.substr(start, nl - start));
  return lines;
}

using fixture::gone;
using fixture::gone_soon;

TEST(InheritedAgentEnv, SelectsAgentNamesInAnyCase) {
  // Neither path exists, so nothing counts as permanent and the name rule alone decides.
  children::PermanentEnv none{scene.dir.path() / "missing", scene.dir.path() / "missing-file"};
  // Near misses sit beside the matches: "MCP_" is just long enough while "MCP" is not, and
  // "CLAUDECODE_X" is neither the exact name nor one that begins "CLAUDE_".
  struct {
    const char* name;
    bool scrubbed;
  } cases[] = {
      {"CLAUDECODE", true},      {"claudecode", true},        {"ClaudeCode", true},
      {"AI_AGENT", true},        {"ai_agent", true},          {"AI_AGENTX", false},
      {"AI_AGENT_X", false},     {"CLAUDE_X", true},          {"claude_code_model", true},
      {"ANTHROPIC_API_KEY", true}, {"Anthropic_Base_Url", true}, {"mcp_timeout", true},
      {"MCP_", true},            {"MCP", false},              {"CLAUDE", false},
      {"ANTHROPIC", false},      {"CLAUDECODE_X", false},     {"XCLAUDE_X", false},
      {"PATH", false},           {"AI", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(children::inherited_agent_env(c.name, none), c.scrubbed);
  }
}

TEST(InheritedAgentEnv, SparesNamesTheOwnerSetForGood) {
  fs::path root = scene.dir.path() / "permanent";
  // The lines cover an indented comment, a semicolon comment, a quoted export, blanks around the
  // equals sign and a line with no equals sign, which defines nothing.
  write(root / "environment.d/10-a.conf",
        "MCP_KEPT=1\n  # CLAUDE_COMMENTED=1\n; CLAUDE_SEMI=1\nexport ANTHROPIC_EXPORTED='v'\n"
        "CLAUDE_SPACED = 1\nCLAUDE_NO_VALUE\n");
  // Only files ending in .conf are read, so this definition must not count.
  write(root / "environment.d/notes.txt", "CLAUDE_NOT_CONF=1\n");
  write(root / "etc-environment", "CLAUDE_MACHINE=\"x\"\n");
  children::PermanentEnv where{root / "environment.d", root / "etc-environment"};
  struct {
    const char* name;
    bool defined;
  } cases[] = {
      {"MCP_KEPT", true},           {"mcp_kept", false},      {"CLAUDE_COMMENTED", false},
      {"CLAUDE_SEMI", false},       {"ANTHROPIC_EXPORTED", true}, {"CLAUDE_SPACED", true},
      {"CLAUDE_NO_VALUE", false},   {"CLAUDE_NOT_CONF", false}, {"CLAUDE_MACHINE", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(children::registry_env_defined(c.name, where), c.defined);
    // Each name here matches an agent prefix in some case, so being defined is all that decides
    // and the two answers are exact opposites.
    EXPECT_EQ(children::inherited_agent_env(c.name, where), !c.defined);
  }
}

TEST(PermanentEnv, FollowsTheConfigFolder) {
  // permanent_env only builds paths, so the folder need not exist.
  fixture::ScopedEnv env("XDG_CONFIG_HOME", "/x/config");
  EXPECT_EQ(children::permanent_env().user_dir, fs::path("/x/config/environment.d"));
  // An empty value counts as unset, and the path falls back to HOME.
  env.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(children::permanent_env().user_dir,
            fs::path(std::getenv("HOME")) / ".config/environment.d");
  EXPECT_EQ(children::permanent_env().machine_file, fs::path("/etc/environment"));
}

TEST(RemoveChildEnv, KeepsInheritedAgentNamesFromTheChild) {
  process::Spec k;
  children::remove_child_env(k);
  // Set after the scrub, so this value wins over the removal of the same name. In the other order
  // the name would be marked for removal afterwards.
  k.set_env("CLAUDE_CODE_REDO", "the caller's");
  EXPECT_THAT(split_lines(env_of_child(k, {"CLAUDECODE", "mcp_lower", "AI_AGENT_MORE",
                                           "ANTHROPIC_PERMANENT", "MCP_EXPORTED",
                                           "CLAUDE_CODE_REDO"})),
              ElementsAre("<unset>", "<unset>", "inherited", "inherited", "inherited",
                          "the caller's"));
  const auto& scrub = children::child_env_scrub();
  EXPECT_THAT(scrub, Contains("CLAUDECODE"));
  EXPECT_THAT(scrub, Not(Contains("ANTHROPIC_PERMANENT")));

  // Fixed once computed: a name that appears later is not scrubbed.
  fixture::ScopedEnv late("CLAUDE_LATE", "late");
  // A new spec still gets the old list, so CLAUDE_LATE reaches the child although its prefix
  // matches.
  process::Spec later;
  children::remove_child_env(later);
  EXPECT_EQ(env_of_child(later, {"CLAUDE_LATE", "CLAUDECODE"}), "late\n<unset>\n");
  EXPECT_THAT(children::child_env_scrub(), Not(Contains("CLAUDE_LATE")));
}

TEST(InheritedWebview2Env, ListsInheritedNamesNotSetForGood) {
  children::PermanentEnv none{scene.dir.path() / "missing", scene.dir.path() / "missing-file"};
  auto names = children::inherited_webview2_env(none);
  EXPECT_THAT(names, Contains("WEBVIEW2_FLAGS"));
  EXPECT_THAT(names, Contains("webview2_lower"));
  // Environment order: the two were set in this order.
  EXPECT_LT(std::find(names.begin(), names.end(), "WEBVIEW2_FLAGS"),
            std::find(names.begin(), names.end(), "webview2_lower"));
  // Defining one of the names in the machine file must take it off the list. This list is computed
  // afresh, so the change shows at once.
  write(scene.dir.path() / "wv/etc-environment", "WEBVIEW2_FLAGS=1\n");
  children::PermanentEnv machine{scene.dir.path() / "missing", scene.dir.path() / "wv/etc-environment"};
  EXPECT_THAT(children::inherited_webview2_env(machine), Not(Contains("WEBVIEW2_FLAGS")));
}

TEST(SecretsForChildren, PassOnlyOwnerKeysWithStoredValues) {
  // The two lengths lie on either side of the limit of 48 characters.
  const std::string long48(48, 'K'), long49(49, 'K');
  struct {
    std::string name;
    std::optional<std::string> stored;
    bool passed;
  } cases[] = {
      {"AB", "two capitals", true},
      {"API_KEY_2", " spaced value ", true},
      {long48, "48", true},
      {"A", "one", false},
      {long49, "49", false},
      {"9AB", "digit first", false},
      {"A-B", "hyphen", false},
      {"Ab", "lower case", false},
      {"PATH", "reserved", false},
      {"USERPROFILE", "reserved", false},
      {"TARN_X", "prefix", false},
      {"ANTHROPIC_KEY", "prefix", false},
      {"CLAUDE_X", "prefix", false},
      {"LD_PRELOAD", "loader", false},
      {"NODE_OPTIONS", "loader", false},
      {"NODE_PATH", "loader", false},
      {"BASH_ENV", "loader", false},
      {"ENV", "loader", false},
      {"NO_VALUE_STORED", std::nullopt, false},
  };
  // All names go through a single call, so the comparison checks the filter, the untouched values
  // and the order together. Refused names mostly have a stored value as well, which shows that the
  // name rule drops them and not an empty store.
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> expect;
  for (const auto& c : cases) {
    names.push_back(c.name);
    if (c.stored) ASSERT_TRUE(secrets::secret_set("key:" + c.name, *c.stored).ok());
    else secrets::secret_forget("key:" + c.name);
    if (c.passed) expect.emplace_back(c.name, *c.stored);
  }
  EXPECT_EQ(children::secret_env_keys(names), expect);
  // Order follows the caller's list.
  EXPECT_EQ(children::secret_env_keys({"API_KEY_2", "AB"}),
            (std::vector<std::pair<std::string, std::string>>{{"API_KEY_2", " spaced value "},
                                                              {"AB", "two capitals"}}));
  for (const auto& c : cases) secrets::secret_forget("key:" + c.name);
}

TEST(AssignToJob, LeashesAgentChildrenOnly) {
  process::Spec agent;
  agent.argv = {kFake, "sleep", "30"};
  agent.agent = true;
  auto a = process::spawn(agent);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_TRUE(children::assign_to_job(*a).ok());

  // The copy differs only in the agent flag, so that flag alone explains the different answer.
  process::Spec plain = agent;
  plain.agent = false;
  auto p = process::spawn(plain);
  ASSERT_TRUE(p.ok());
  auto r = children::assign_to_job(*p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "could not leash pid " + std::to_string(p->pid()));
  // Both children would otherwise sleep on for up to 30 seconds.
  a->kill_tree();
  p->kill_tree();
}

TEST(AssignToJob, AnUnusableJobIsNeverRetried) {
  // Counts how often the job asks for its group, to show that one failure is remembered.
  int made = 0;
  process::Job broken([&]() -> Result<pid_t> {
    ++made;
    return fail("no keeper");
  });
  process::Spec spec;
  spec.argv = {kFake, "sleep", "30"};
  spec.agent = true;
  spec.job = &broken;
  // Starting the child succeeds although the job cannot be used. The failure shows only in
  // assign_to_job, in both rounds.
  for (int i = 0; i < 2; ++i) {
    auto child = process::spawn(spec);
    ASSERT_TRUE(child.ok()) << child.error();
    auto r = children::assign_to_job(*child);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "job object is not available — a child may outlive Tarn");
    // It runs on outside the job, in a group of its own.
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    child->kill_tree();
  }
  // Two children were started and checked, yet the group was asked for only once.
  EXPECT_EQ(made, 1);
}

// The program dies (killed, crashed or leaving normally) while an agent
// child and its grandchild run: both end with it.
TEST(Job, AgentTreeEndsWithTheProgram) {
  // A process that calls setsid leaves its process group, so a signal sent to the group alone
  // would miss it. The cases pair that mode and the plain one with different ways for the program
  // to end.
  struct {
    const char* how;
    const char* grandchild_mode;
  } cases[] = {
      {"kill", ""},
      {"kill", "setsid"},
      {"abort", ""},
      {"exit", "setsid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.grandchild_mode);
    process::Spec spec;
    spec.argv = {kFakeApp, kFake};
    if (*c.grandchild_mode) spec.argv.push_back(c.grandchild_mode);
    // The pipe carries the "abort" or "exit" order to the running app.
    spec.in = process::Stdio::pipe;
    spec.own_group = true;
    auto app = process::spawn(spec);
    ASSERT_TRUE(app.ok()) << app.error();
    std::string pids;
    // Returning false stops after the first line. The app is still running then, so waiting for
    // the end of its output would block.
    auto r = process::read_lines(*app, [&](std::string_view l) {
      pids = l;
      return false;
    });
    ASSERT_TRUE(r.ok());
    pid_t child = 0, grandchild = 0;
    // sscanf returns the number of values it filled in, so anything but 2 means the line did not
    // hold both pids.
    ASSERT_EQ(std::sscanf(pids.c_str(), "%d %d", &child, &grandchild), 2) << pids;
    // Both must be alive at this point, or finding them gone later would prove nothing.
    EXPECT_FALSE(gone(child));
    EXPECT_FALSE(gone(grandchild));

    // SIGKILL cannot be caught, so in this case the app gets no chance to clean up after itself.
    // In the other cases it is told to end on its own.
    if (std::string(c.how) == "kill") {
      ::kill(app->pid(), SIGKILL);
    } else {
      ASSERT_TRUE(app->write_stdin(std::string(c.how) + "\n").ok());
    }
    auto end = app->wait_for(10s);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(gone_soon(child));
    EXPECT_TRUE(gone_soon(grandchild));
    // The checks above are EXPECTs, so a failed one still gets here and survivors do not outlive
    // the test.
    if (!gone(child) || !gone(grandchild)) {
      process::kill_tree(child);
      process::kill_tree(grandchild);
    }
  }
}

}  // namespace
