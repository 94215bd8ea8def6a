// Runs against the real Secret Service: scripts/test starts a private session
// bus with an unlocked keyring.
#include "app/secrets.h"

#include <gtest/gtest.h>

#include "platform/keyring.h"
#include "testing/commands.h"

namespace tarn::secrets {
namespace {

// Gives each test its own entry names and a command table holding only the secrets commands.
class SecretsTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so entries do not stay in the shared keyring. Forgetting a
  // name that the test never stored does no harm.
  ~SecretsTest() override {
    for (const char* name : {"svc:x", "svc:spaced", "SVC:x", "tg:session", "key:RAW", "key:EMPTY"})
      secret_forget(name + tag_);
  }

  // Tests run in parallel processes against one keyring: each names its own entries.
  std::string n(const std::string& name) const { return name + tag_; }
  // The arguments of a command that takes only a name, with the tag already added.
  Json named(const std::string& name) const { return {{"name", n(name)}}; }
  std::string call(const std::string& name, Json args) { return commands_.call(name, std::move(args)); }

  static dispatch::Table table() {
    dispatch::Table t;
    register_commands(t);
    return t;
  }

  // Appended rather than put in front, because secret_show looks at the start of the name:
  // "svc:x.PutRefusals" still begins with "svc:".
  const std::string tag_ = std::string(".") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fixture::Commands commands_{table()};
};

TEST_F(SecretsTest, PutTrimsTheNameButNotTheValue) {
  // Outer spaces go from the name but stay in the value.
  EXPECT_EQ(call("secret_put", {{"name", " " + n("svc:x") + " "}, {"value", " abc "}}), "ok:null");
  EXPECT_EQ(secret_get(n("svc:x")), " abc ");
  // secret_get does not trim, so the spaced name is a different entry that does not exist.
  EXPECT_EQ(secret_get(" " + n("svc:x") + " "), std::nullopt) << "the operations use the name as given";
  // Through the commands both spellings reach the one entry.
  for (const std::string& name : {n("svc:x"), "  " + n("svc:x") + "\t"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call("secret_has", {{"name", name}}), "ok:true");
    EXPECT_EQ(call("secret_show", {{"name", name}}), "ok:\" abc \"");
  }
  EXPECT_EQ(call("secret_drop", {{"name", " " + n("svc:x")}}), "ok:null");
  EXPECT_EQ(call("secret_has", named("svc:x")), "ok:false");
  EXPECT_EQ(call("secret_show", named("svc:x")), "ok:null");
  // The entry is already gone here; a second drop must still answer ok.
  EXPECT_EQ(call("secret_drop", named("svc:x")), "ok:null") << "dropping nothing succeeds";
}

TEST_F(SecretsTest, PutRefusals) {
  // The second case has both parts empty and expects the complaint about the name, which fixes the
  // order of the checks. The last one leaves out value altogether and is refused while the
  // arguments are read.
  struct {
    Json args;
    std::string expect;
  } cases[] = {
      {{{"name", "  "}, {"value", "v"}}, "error:the key has no name"},
      {{{"name", ""}, {"value", ""}}, "error:the key has no name"},
      {{{"name", n("svc:x")}, {"value", " \t "}}, "error:an empty key is the absence of a key, not a key"},
      {named("svc:x"),
       "error:invalid args `value` for command `secret_put`: command secret_put missing required key value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(call("secret_put", c.args), c.expect);
  }
  // None of the refusals may have written anything on the way.
  EXPECT_EQ(secret_get(n("svc:x")), std::nullopt);
}

TEST_F(SecretsTest, ShowAnswersOnlyTheShowableKinds) {
  // Stored through secret_set, which accepts any kind of name; only showing is restricted.
  ASSERT_TRUE(secret_set(n("SVC:x"), "upper").ok());
  ASSERT_TRUE(secret_set(n("tg:session"), "session-bytes").ok());
  // The prefixes are lower case and compared exactly.
  EXPECT_EQ(call("secret_show", named("SVC:x")), "ok:null");
  EXPECT_EQ(call("secret_show", named("tg:session")), "ok:null");
  // The entry does exist, so the null above comes from the filter and not from a failed lookup.
  EXPECT_EQ(call("secret_has", named("tg:session")), "ok:true");
  // One name for each prefix that may be shown.
  for (const char* name : {"svc:spaced", "trello:token", "cal:feed", "key:API"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(secret_set(n(name), "v").ok());
    EXPECT_EQ(call("secret_show", named(name)), "ok:\"v\"");
    // Removed here because the destructor's list does not hold all of these names.
    secret_forget(n(name));
  }
}

// Another program may have written our target with an empty or non-UTF-8 value.
TEST_F(SecretsTest, EmptyOrNonUtf8ValuesReadAsAbsent) {
  int code = 0;
  // Written straight to the keyring, past the commands' checks. The bytes 0xFF and 0xFE never
  // occur in UTF-8.
  ASSERT_TRUE(keyring::write(secret_target(n("key:RAW")), "\xff\xfe", &code).ok());
  ASSERT_TRUE(keyring::write(secret_target(n("key:EMPTY")), "", &code).ok());
  for (const char* name : {"key:RAW", "key:EMPTY"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(secret_get(n(name)), std::nullopt);
    // Both names have a prefix that may be shown, so the null from secret_show is due to the value
    // alone.
    EXPECT_EQ(call("secret_has", named(name)), "ok:false");
    EXPECT_EQ(call("secret_show", named(name)), "ok:null");
  }
}

// Writing to an existing name must update that entry, not fail or leave the old text to be found.
TEST_F(SecretsTest, ASecondWriteReplacesTheFirst) {
  ASSERT_TRUE(secret_set(n("svc:x"), "one").ok());
  ASSERT_TRUE(secret_set(n("svc:x"), "two").ok());
  EXPECT_EQ(secret_get(n("svc:x")), "two");
}

}  // namespace
}  // namespace tarn::secrets
