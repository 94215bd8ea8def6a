/*
 * Runs the consent functions against a fake pkcheck whose answers and delay come from environment
 * variables and which logs its arguments. system_polkit() reads its variables on each call, so the
 * fixture sets them before a test builds a Polkit. The tests then compare exit codes with results,
 * look at the log for what was asked, and time the calls that must not wait.
 */
#include "platform/consent.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/disk.h"
#include "testing/fixture.h"

using namespace tarn;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The fake checker and an actions folder of our own; `env` tunes the fake.
class ConsentTest : public ::testing::Test {
 protected:
  ConsentTest() {
    // install_action does not create the folder, so without this available would say no in every
    // test.
    std::filesystem::create_directory(actions());
    env.set("TARN_PKCHECK", TARN_FAKE_PKCHECK);
    env.set("TARN_POLKIT_ACTIONS", actions().string());
    env.set("TARN_FAKE_PKCHECK_LOG", log().string());
  }
  std::filesystem::path actions() const { return dir / "actions"; }
  std::filesystem::path log() const { return dir / "calls.log"; }
  std::string calls() const {
    std::ifstream in(log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Declared before env so that it outlives the variables that point into it.
  fixture::TempDir dir;
  fixture::ScopedEnv env;
};

TEST_F(ConsentTest, AvailableOnlyWhenPolkitWouldAskTheOwner) {
  struct {
    const char* answer;
    bool available;
  } cases[] = {
      {"2", true},    // authorised after authenticating
      {"0", false},   // authorised without asking anyone: no consent at all
      {"1", false},   // not authorised
      {"127", false}, // polkit unreachable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    env.set("TARN_FAKE_PKCHECK_CHECK", c.answer);
    EXPECT_EQ(consent::available(consent::system_polkit(), 5s), c.available);
  }
  // The check asks no one, and names this very process.
  EXPECT_THAT(calls(), Not(HasSubstr("--allow-user-interaction")));
  // The comma after the pid shows that subject() found the start time and did not fall back to the
  // pid alone.
  EXPECT_THAT(calls(), HasSubstr("--action-id org.tarn.confirm --process " + std::to_string(::getpid()) +
                                     ","));
}

TEST_F(ConsentTest, InstallsTheActionFileOnceAndOnlyWhereItMay) {
  const auto file = actions() / "org.tarn.confirm.policy";
  ASSERT_TRUE(consent::available(consent::system_polkit(), 5s));
  auto text = disk::read_file(file);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, consent::policy_text());
  EXPECT_THAT(*text, HasSubstr("<allow_active>auth_self</allow_active>"));

  // One the administrator changed stays as it is.
  ASSERT_TRUE(disk::write_atomic(file, "edited").ok());
  EXPECT_TRUE(consent::install_action(actions()));
  EXPECT_EQ(*disk::read_file(file), "edited");

  // No folder to write into: the action is unknown and so is consent.
  env.set("TARN_POLKIT_ACTIONS", (dir / "missing").string());
  // The action file is neither there nor writable, so available stops before it runs the checker.
  EXPECT_FALSE(consent::install_action(dir / "missing"));
  EXPECT_FALSE(consent::available(consent::system_polkit(), 5s));
}

TEST_F(ConsentTest, NoCheckerOrASlowOneMeansNotAvailable) {
  consent::Polkit missing = consent::system_polkit();
  missing.program = (dir / "no-such-pkcheck").string();
  EXPECT_FALSE(consent::available(missing, 5s));

  env.set("TARN_FAKE_PKCHECK_SLEEP", "30");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(consent::available(consent::system_polkit(), 300ms));
  // The fake sleeps 30 s and the limit is 300 ms. Returning within 10 s proves the wait was cut
  // short, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST_F(ConsentTest, ConfirmAsksTheOwnerAndTrustsOnlyAYes) {
  // confirm does not install the action file itself.
  ASSERT_TRUE(consent::install_action(actions()));
  struct {
    const char* answer;
    bool confirmed;
  } cases[] = {{"0", true}, {"3", false}, {"2", false}, {"1", false}};
  // Code 2, which makes available say yes, is a no here: the owner could be asked but has not
  // confirmed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    env.set("TARN_FAKE_PKCHECK_CONSENT", c.answer);
    EXPECT_EQ(consent::confirm(consent::system_polkit()), c.confirmed);
  }
  EXPECT_THAT(calls(), HasSubstr(" --allow-user-interaction\n"));
  consent::Polkit missing = consent::system_polkit();
  missing.program = (dir / "no-such-pkcheck").string();
  EXPECT_FALSE(consent::confirm(missing));
}

TEST_F(ConsentTest, ProbeAnswersAtOnceAndLearnsInTheBackground) {
  // With a 1 s delay the first known() cannot have an answer yet, and the 500 ms bound shows it
  // did not wait for one. The probe's 10 s limit leaves the slow check time to succeed.
  env.set("TARN_FAKE_PKCHECK_SLEEP", "1");
  consent::Probe probe(consent::system_polkit(), 10s);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe.known());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  bool learned = false;
  // Polls until the background answer arrives or 10 s have passed since t0.
  for (auto end = t0 + 10s; !learned && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    learned = probe.known();
  }
  EXPECT_TRUE(learned);
  // A later check that says no is what the probe then knows.
  env.set("TARN_FAKE_PKCHECK_SLEEP", "0");
  // Changed only after the first check was learned, so that check cannot pick up the new answer.
  env.set("TARN_FAKE_PKCHECK_CHECK", "1");
  EXPECT_FALSE(probe.check());
  // A check has already been started, so this only reads the stored no and launches nothing.
  EXPECT_FALSE(probe.known());
}

}  // namespace
