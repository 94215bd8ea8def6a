/*
 * Exercises the updater end to end: comparing versions, reading the manifest and settings,
 * checking, downloading, staging and installing. The pure functions are tested from tables; the
 * rest run on the Updates fixture, which points the app's data folders into a scratch directory
 * and serves freshly signed files from a local server. A test publishes a release, calls into the
 * updater, then looks at the returned error, the events the headless shell recorded, the note and
 * the files left in the versions folder. An install that succeeds ends its process, so that road
 * runs in a separate driver program whose printed lines are read back.
 */
#include "app/update.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/closing.h"
#include "app/context.h"
#include "app/disk.h"
#include "app/launcher.h"
#include "platform/headless.h"
#include "platform/process.h"
#include "testing/fake_server.h"
#include "testing/fixture.h"
#include "testing/signer.h"

namespace tarn::update {
namespace {

using namespace std::chrono_literals;

// Numbers compare as numbers, so 0.1.10 beats 0.1.9 and beta.11 beats beta.2. Build metadata does
// not count: 1.0.0+build.5 is no newer than 1.0.0. A malformed candidate answers false even where
// its digits are higher, as v0.2.0 against 0.1.0 shows.
TEST(Update, ComparesReleaseVersions) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  } cases[] = {
      {"0.1.790", "0.1.789", true},         {"0.1.789", "0.1.789", false},       {"0.1.788", "0.1.789", false},
      {"0.2.0", "0.1.999", true},           {"1.0.0", "0.99.99", true},          {"0.1.10", "0.1.9", true},
      {"0.1.790-beta", "0.1.789", true},    {"0.1.790-beta", "0.1.790", false},  {"0.1.790", "0.1.790-beta", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true}, {"1.0.0-rc", "1.0.0-beta", true}, {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0+build.5", "1.0.0", false},    {"0.1", "0.1.789", false},           {"v0.2.0", "0.1.0", false},
      {"0.2.0-", "0.1.0", false},           {"x", "0.1.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.candidate) + " vs " + c.running);
    EXPECT_EQ(newer(c.candidate, c.running), c.newer);
  }
}

// The running version is 0.1.789 throughout. The "not newer" manifest has no platforms at all and
// still gives "none" and not an error, so the version has to be judged before the file for the key
// is looked up.
TEST(Update, ReadsTheReleaseOfAPlatformKey) {
  Json full = {{"version", "0.1.790"},
               {"notes", "faster"},
               {"platforms", {{"linux-x86_64-exe", {{"url", "http://h/tarn"}, {"signature", "sig"}}}}}};
  Json bare = {{"version", "0.1.790"}, {"platforms", {{"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}}}};
  struct Case {
    const char* name;
    Json manifest;
    std::string key, want;  // "none", "error: …" or "<version>|<notes>|<url>"
  } cases[] = {
      {"newer", full, "linux-x86_64-exe", "0.1.790|faster|http://h/tarn"},
      {"no notes", bare, "linux-x86_64", "0.1.790|-|u"},
      {"not newer", {{"version", "0.1.789"}}, "linux-x86_64", "none"},
      {"no file for the key", full, "linux-x86_64", "error: the release 0.1.790 has no file for linux-x86_64"},
      {"no version", {{"notes", "x"}}, "linux-x86_64", "error: the release manifest names no version"},
      {"no signature", {{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "u"}}}}}}, "linux-x86_64",
       "error: the release 1.0.0 names no file and signature for linux-x86_64"},
      {"array", Json::array(), "linux-x86_64", "error: the release manifest is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = release_in(c.manifest, c.key, "0.1.789");
    // Flattens the three outcomes, failure, no release and a release, into one string so that a
    // single comparison covers them; a missing notes field shows as "-".
    std::string got = !r.ok() ? "error: " + r.error()
                      : !*r   ? "none"
                              : (*r)->version + "|" + (*r)->notes.value_or("-") + "|" + (*r)->url;
    EXPECT_EQ(got, c.want);
  }
}

TEST(Update, ReadsTheBuiltInSettingsShape) {
  auto s = settings_of(Json::parse(R"({"plugins":{"updater":{"endpoints":["https://a/latest.json",
      "https://b/latest.json"],"pubkey":"RWQ"}}})"));
  EXPECT_EQ(s.endpoints, (std::vector<std::string>{"https://a/latest.json", "https://b/latest.json"}));
  EXPECT_EQ(s.pubkey, "RWQ");
  // A document without the updater section gives empty settings and no failure; it is
  // Updater::build that refuses them later.
  EXPECT_TRUE(settings_of(Json::object()).endpoints.empty());

  // The shipped configuration: a primary and a mirror manifest, in order.
  auto shipped = settings_of(Json::parse(context::config_json));
  // An assertion that stops the test, because both elements are indexed below.
  ASSERT_EQ(shipped.endpoints.size(), 2u);
  for (const auto& e : shipped.endpoints) {
    SCOPED_TRACE(e);
    EXPECT_EQ(e.rfind("https://", 0), 0u);
    EXPECT_TRUE(e.ends_with("/latest.json"));
  }
  EXPECT_NE(shipped.endpoints[0], shipped.endpoints[1]);
}

// A scratch versions folder and app data folder, a test server and a key.
struct Updates : ::testing::Test {
  // Declared first and so destroyed last: the server and the environment overrides are gone before
  // the folder they refer to.
  fixture::TempDir root;
  fixture::ScopedEnv env;
  fake::Server server;
  fake::Signer signer;
  fs::path versions;

  // TARN_CHILD is cleared so that a value inherited from the shell running the tests cannot pass
  // for the one the launcher gives the new version. The versions path has to match the folder that
  // stage_version derives from LOCALAPPDATA.
  void SetUp() override {
    env.set("LOCALAPPDATA", (root / "local").string());
    env.set("APPDATA", (root / "data").string());
    env.set("TARN_CHILD", std::nullopt);
    versions = root / "local" / "Tarn" / "app";
  }

  // Nothing normally listens on port 1, so the first address fails and each check made with these
  // settings has to fall through to the second one.
  Settings settings() { return {{"http://127.0.0.1:1/latest.json", server.url("/latest.json")}, signer.public_file}; }

  // Serves latest.json with `version` under each key, the file at /tarn
  // signed by `by` (the test's key when null).
  void publish(const std::string& version, const std::string& file, std::vector<std::string> keys,
               fake::Signer* by = nullptr, const std::string& served = "") {
    // The signature always covers `file`, while /tarn answers `served` when that is not empty.
    // Passing a different `served` therefore imitates a download altered after signing.
    Json platforms = Json::object();
    std::string sig = (by ? *by : signer).sign(file);
    for (const auto& k : keys) platforms[k] = {{"url", server.url("/tarn")}, {"signature", sig}};
    Json manifest = {{"version", version}, {"notes", "n"}, {"pub_date", "2026-12-21T08:00:00Z"},
                     {"platforms", platforms}};
    // The handlers capture copies because they run after publish has returned. A test may publish
    // again, and then counts on the new routes taking the place of the earlier ones.
    server.route("GET", "/latest.json", [manifest](const fake::Request&) {
      return fake::Reply{200, {{"Content-Type", "application/json"}}, manifest.dump()};
    });
    std::string body = served.empty() ? file : served;
    server.route("GET", "/tarn", [body](const fake::Request&) {
      fake::Reply r{200, {{"Content-Type", "application/octet-stream"}}, body};
      // Sent in pieces of 64 KiB; the upper bound between two events in the progress test rests on
      // this size.
      r.piece = 64 * 1024;
      return r;
    });
  }

  // A versions folder that does not exist sets the error code and gives an empty list, which is
  // how tests see that nothing was staged. Sorting is needed because directory order is
  // unspecified.
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(versions, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      out.push_back(fs::relative(it->path(), versions).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A script that notes how it was started beside itself.
std::string release_script(size_t pad = 0) {
  // The notes are written under a temporary name and then renamed, so a test polling for tarn.ran
  // cannot read a half-written file. The child line says "unset" only if TARN_CHILD is absent from
  // the environment.
  std::string s =
      "#!/bin/sh\n{ echo \"args:$*\"; echo \"child:${TARN_CHILD-unset}\"; } > \"$0.ran.tmp\"\n"
      "mv \"$0.ran.tmp\" \"$0.ran\"\nexit 0\n";
  // Pads with a shell comment up to exactly `pad` bytes; the 2 taken off are the leading # and the
  // final newline.
  if (pad > s.size()) s += "#" + std::string(pad - s.size() - 2, 'x') + "\n";
  return s;
}

// The handle is built from the shell and the runtime, so it has to be declared after both; it is
// then also destroyed before them.
struct InApp {
  headless::HeadlessShell shell;
  runtime::Runtime rt;
  app::Handle app{shell, rt};
  std::vector<Json> stages() {
    std::vector<Json> out;
    for (const auto& e : shell.events())
      if (e.event == "tarn://update-stage") out.push_back(e.payload);
    return out;
  }
};

// No running version is passed in, so the expectations hold only while the build's own version is
// at least 0.1.789 and below 0.1.790.
TEST_F(Updates, CheckTriesTheMirrorAndReportsTheDefaultKey) {
  publish("0.1.790", "x", {"linux-x86_64"});
  auto r = check_command(settings());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (Json{{"version", "0.1.790"}, {"notes", "n"}}));
  EXPECT_NE(note().find(" \u00b7 found 0.1.790"), std::string::npos) << note();

  publish("0.1.789", "x", {"linux-x86_64"});
  r = check_command(settings());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_NE(note().find("no newer version"), std::string::npos) << note();
}

TEST_F(Updates, CheckErrors) {
  // The addresses are still good here, so the missing key alone makes the updater unavailable. The
  // note and the returned error word the same reason differently.
  Settings none = settings();
  none.pubkey.clear();
  auto r = check_command(none);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the update is unavailable: no update key is set");
  EXPECT_NE(note().find("updater unavailable: no update key is set"), std::string::npos);

  // The server has no route for this path and answers 404. With no further address to try, the
  // status has to show up in the error.
  Settings down = settings();
  down.endpoints = {server.url("/gone/latest.json")};
  r = check_command(down);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("could not check for updates: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
}

// Install wants the bare executable key. A newer release that lists only the default key is
// therefore reported like no release at all, and the single "check" event shows that no download
// made progress.
TEST_F(Updates, InstallWithoutAnExecutableReleaseStays) {
  struct Case {
    const char* name;
    std::string version;
    std::vector<std::string> keys;
  } cases[] = {
      {"nothing newer", "0.1.789", {"linux-x86_64-exe", "linux-x86_64"}},
      {"only the default key", "0.1.790", {"linux-x86_64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.version, "x", c.keys);
    InApp a;
    auto s = install(a.app, settings());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "there are no updates");
    EXPECT_EQ(a.stages(), (std::vector<Json>{{{"stage", "check"}, {"got", 0}, {"total", 0}}}));
    EXPECT_TRUE(listing().empty());
  }
}

// The first two cases fail on the signature, one for a foreign key and one for changed bytes. The
// third is properly signed and newer than 0.1.789, but a pre-release cannot name a version folder.
// Each must leave the versions folder empty.
TEST_F(Updates, InstallRefusesWhatItCannotTrustAndStagesNothing) {
  fake::Signer stranger;
  std::string file = release_script();
  struct Case {
    const char* name;
    std::string version;
    fake::Signer* by;
    std::string served;
    std::string want;
  } cases[] = {
      {"signed by another key", "99.0.0", &stranger, "", "did not download: the signature was made with another key"},
      {"changed on the way", "99.0.0", nullptr, file + "rm -rf ~\n",
       "did not download: the signature does not match the file"},
      {"not a version folder name", "0.1.790-beta", nullptr, "", "the version is not a version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.version, file, {"linux-x86_64-exe"}, c.by, c.served);
    InApp a;
    auto s = install(a.app, settings());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.want);
    EXPECT_TRUE(listing().empty());
  }

  InApp a;
  // Only the file's route is replaced. The manifest from the last case is still served, so the
  // check succeeds and the failure comes from the download.
  server.route("GET", "/tarn", [](const fake::Request&) { return fake::Reply{404, {}, "gone"}; });
  auto s = install(a.app, settings());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "did not download: Download request failed with status: 404");
}

TEST_F(Updates, DownloadTellsProgressEveryHalfMebibyte) {
  std::string file(3 * 1024 * 1024, 'z');
  publish("0.1.790", file, {"linux-x86_64-exe"});
  auto u = Updater::build(settings(), std::string(exe_key));
  ASSERT_TRUE(u.ok()) << u.error();
  // Passing the running version explicitly keeps this test independent of the build's own version.
  auto rel = u->check("0.1.789");
  ASSERT_TRUE(rel.ok() && *rel) << (rel.ok() ? "none" : rel.error());
  InApp a;
  auto bytes = update_download(a.app, *u, **rel);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes->size(), file.size());
  // One event each time another 512 KiB is in, at the chunk that crosses it.
  auto stages = a.stages();
  // Each event comes at least 512 KiB and less than 576 KiB after the one before. In 3 MiB, which
  // is 3072 KiB, that allows 6 events when the chunks line up exactly, and no fewer than 5 since
  // 3072 / 576 is about 5.3.
  ASSERT_GE(stages.size(), 5u);
  ASSERT_LE(stages.size(), 6u);
  uint64_t before = 0;
  for (size_t i = 0; i < stages.size(); ++i) {
    SCOPED_TRACE(i);
    uint64_t got = stages[i]["got"];
    EXPECT_EQ(stages[i]["stage"], "download");
    EXPECT_EQ(stages[i]["total"], file.size());
    EXPECT_GE(got - before, 512u * 1024);
    // A chunk is at most one 64 KiB piece, so the one that crosses the mark overshoots it by less
    // than that.
    EXPECT_LT(got - before, 512u * 1024 + 64 * 1024);
    before = got;
  }

  // A small file sends none.
  publish("0.1.790", "small", {"linux-x86_64-exe"});
  InApp b;
  ASSERT_TRUE(update_download(b.app, *u, **u->check("0.1.789")).ok());
  EXPECT_TRUE(b.stages().empty());
}

// A leftover folder of the same version is replaced whole. Had the old tried and ok markers
// survived, they would speak for an executable that is no longer there. The leading plus of
// "+0.1.790" is accepted but does not reach the folder name.
TEST_F(Updates, StagingReplacesAnEarlierAttempt) {
  fs::create_directories(versions / "0.1.790");
  std::ofstream(versions / "0.1.790" / "tarn") << "old";
  std::ofstream(versions / "0.1.790" / "tried") << "1";
  std::ofstream(versions / "0.1.790" / "ok") << "1";
  auto folder = stage_version("+0.1.790", "new");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, versions / "0.1.790");
  // The exact listing also proves that the intermediate folder used for staging is gone.
  EXPECT_EQ(listing(), (std::vector<std::string>{"0.1.790", "0.1.790/tarn"}));
  EXPECT_EQ(*disk::read_file(versions / "0.1.790" / "tarn"), "new");
  EXPECT_EQ(fs::status(versions / "0.1.790" / "tarn").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // A file where the version folder belongs cannot be replaced.
  std::ofstream(versions / "0.1.791") << "in the way";
  auto blocked = stage_version("0.1.791", "new");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("cannot place the new Tarn: ", 0), 0u) << blocked.error();
  // The failed attempt leaves the blocking file and the earlier version as they were, with no
  // intermediate folder behind.
  EXPECT_EQ(listing(), (std::vector<std::string>{"0.1.790", "0.1.790/tarn", "0.1.791"}));
}

// The first case has a usable HOME, so its error can only come from the version. The second has
// none of the three variables a folder could be derived from. The third puts a plain file where a
// parent directory is needed, which the system reports as error 20.
TEST_F(Updates, StagingErrors) {
  std::ofstream(root / "a file") << "x";
  struct Case {
    const char* name;
    const char* version;
    std::optional<std::string> local, xdg, home;
    std::string want;
  } cases[] = {
      {"pre-release", "0.1.790-beta", std::nullopt, std::nullopt, "/h", "the version is not a version"},
      {"no folder to name", "0.1.790", std::nullopt, std::nullopt, std::nullopt, "no local app data folder"},
      {"a file in the way", "0.1.790", (root / "a file").string(), std::nullopt, std::nullopt,
       "cannot create " + (root / "a file" / "Tarn" / "app" / "0.1.790").string() + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to one round of the loop, so the overrides of a case are undone before the next one
    // sets its own.
    fixture::ScopedEnv e("LOCALAPPDATA", c.local);
    e.set("XDG_DATA_HOME", c.xdg);
    e.set("HOME", c.home);
    auto r = stage_version(c.version, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST_F(Updates, AFailedRestartLeavesTheNewVersionStagedAndTheAppOpen) {
  // Leaving here would end the test binary as if it passed.
  closing::set_end_note(+[](int) { std::abort(); });
  publish("0.1.790", "new", {"linux-x86_64-exe"});
  // A launcher path that does not exist makes the restart fail after staging has already
  // succeeded.
  fixture::ScopedEnv e("TARN_LAUNCHER", (root / "no launcher").string());
  InApp a;
  auto s = install(a.app, settings());
  // Taken back before the first assertion, since a failing ASSERT returns at once and would leave
  // the aborting hook in place for later tests.
  closing::set_end_note(nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("could not start Tarn again: ", 0), 0u) << s.error();
  EXPECT_EQ(listing(), (std::vector<std::string>{"0.1.790", "0.1.790/tarn"}));
  EXPECT_NE(note().find("install: closing 0/0"), std::string::npos) << note();
  // The close is recorded only when the app really leaves; here it stays open.
  EXPECT_FALSE(fs::exists(root / "data" / "Tarn" / "closed.json"));
}

// The state letter of /proc/<pid>/stat, or 0.
char process_state(pid_t pid) {
  // The program name in the second field stands in parentheses and may itself contain spaces or
  // parentheses, so the search is for the last closing one. The state letter follows it after one
  // space: in "42 (a) b) S 1" that gives S.
  auto stat = disk::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat.ok()) return 0;
  auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() ? 0 : (*stat)[close + 2];
}

// update_install in a process of its own, through the real dispatcher: its
// exit code, and the stages and the error it printed.
struct Driven {
  // Stays -1 when the driver could not be run, which no expected exit code matches.
  int code = -1;
  std::vector<std::string> stages;
  std::string error, out;
  pid_t turn = 0;  // the running turn's pid, when one was asked for
};

// Without a turn program the driver gets only the manifest address and the key. TARN_LAUNCHER
// names the real launcher, so what happens after the install is not simulated.
Driven drive(const std::string& manifest, const std::string& key, const std::string& turn = "") {
  process::Spec spec;
  spec.argv = {TARN_UPDATE_DRIVER, manifest, key};
  if (!turn.empty()) spec.argv.push_back(turn);
  spec.set_env("TARN_LAUNCHER", TARN_PATH);
  // The launcher must not fall back to showing the app.
  spec.unset_env("DISPLAY");
  spec.unset_env("WAYLAND_DISPLAY");
  Driven d;
  auto ran = process::run(spec, {.limit = 60s});
  if (!ran.ok()) {
    d.error = ran.error();
    return d;
  }
  d.code = ran->exit.code;
  // Standard error is joined in for failure messages; only standard output is searched for JSON
  // events below.
  d.out = ran->out + ran->err;
  for (auto l : disk::split_lines(ran->out)) {
    // Parsing without exceptions lets plain text lines pass, such as the one about the stopped
    // turn.
    Json e = Json::parse(l, nullptr, false);
    if (e.is_discarded()) continue;
    if (e.value("event", "") == "tarn://update-stage") d.stages.push_back(e["payload"]["stage"]);
    if (e.contains("error")) d.error = e["error"];
    if (e.contains("turn")) d.turn = e["turn"];
  }
  return d;
}

// The whole road in real processes: the install stages the release, starts
// the launcher after itself and leaves, ending the running turns; the
// launcher starts the new version.
TEST_F(Updates, ASignedReleaseIsStagedAndStartedByTheLauncher) {
  // 600 KiB crosses the 512 KiB mark once and never reaches a second one, so exactly one
  // "download" stage is expected.
  publish("99.0.0", release_script(600 * 1024), {"linux-x86_64-exe", "linux-x86_64"});
  // With exec the sleep takes over the script's process, so the reported pid is the one that must
  // end. Its 30 seconds outlast the 2 seconds of polling below.
  std::ofstream(root / "turn") << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(root / "turn", fs::perms::owner_all);
  auto d = drive(server.url("/latest.json"), signer.public_line, (root / "turn").string());
  EXPECT_EQ(d.code, 0) << d.error << d.out;
  EXPECT_NE(d.out.find("stopping turn t1 before leaving\n"), std::string::npos) << d.out;
  ASSERT_GT(d.turn, 0) << d.out;
  bool turn_gone = false;
  for (int i = 0; i < 200 && !turn_gone; ++i) {
    // Signal 0 only asks whether the process exists. A zombie counts as gone: it has ended, but
    // its entry remains until something reaps it.
    turn_gone = ::kill(d.turn, 0) != 0 || process_state(d.turn) == 'Z';
    if (!turn_gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(turn_gone);
  EXPECT_EQ(d.stages, (std::vector<std::string>{"check", "download", "closing"})) << d.out;
  EXPECT_NE(disk::read_file(root / "data" / "Tarn" / "closed.json")->find("\"why\":\"update\""), std::string::npos);

  fs::path staged = versions / "99.0.0";
  std::string started;
  // The launcher works on after the driver has exited, so its result is awaited for up to 500
  // times 20 ms, 10 seconds.
  for (int i = 0; i < 500 && started.empty(); ++i) {
    if (auto t = disk::read_file(staged / "tarn.ran"); t.ok()) started = *t;
    else std::this_thread::sleep_for(20ms);
  }
  // The new version is started without arguments and with TARN_CHILD set to 1, which must come
  // from the launcher because SetUp cleared it.
  EXPECT_EQ(started, "args:\nchild:1\n");
  // The start has been marked as tried. The script writes no ok marker itself, so the version does
  // not count as proven.
  EXPECT_TRUE(fs::exists(staged / "tried"));
  EXPECT_FALSE(fs::exists(staged / "ok"));
}

// The padded file makes a "download" stage appear before the refusal, because the signature is
// judged once the bytes are in. No "closing" stage follows, nothing is staged and no close is
// recorded.
TEST_F(Updates, ABadlySignedReleaseIsRefusedAndTheAppStays) {
  fake::Signer stranger;
  publish("99.0.0", release_script(600 * 1024), {"linux-x86_64-exe"}, &stranger);
  auto d = drive(server.url("/latest.json"), signer.public_line);
  EXPECT_EQ(d.code, 1) << d.out;
  EXPECT_EQ(d.error, "did not download: the signature was made with another key") << d.out;
  EXPECT_EQ(d.stages, (std::vector<std::string>{"check", "download"})) << d.out;
  EXPECT_TRUE(listing().empty());
  EXPECT_FALSE(fs::exists(root / "data" / "Tarn" / "closed.json"));
}

}  // namespace
}  // namespace tarn::update
