/*
 * Tests the privacy lock at three levels: the hash texts themselves, the choice between password
 * and system consent, and the commands as the front end calls them. Hash texts are checked against
 * the code's own reader and, in both directions, against argon2-cffi run through Python, so a
 * mistake shared by writer and reader would still show. Consent runs against a fake pkcheck
 * steered by environment variables, while the process-wide probe is pointed at paths that do not
 * exist. The variables for that probe must be in place before anything uses it.
 */
#include "vault/guard.h"

#include <stdlib.h>

#include <cstring>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/commands.h"
#include "testing/fixture.h"

using namespace tarn;
using namespace std::chrono_literals;

namespace {

// The app's own probe finds no polkit here and installs nothing into the
// system's folder; set before its first use.
const bool kNoPolkit = [] {
  ::setenv("TARN_PKCHECK", "/nonexistent/pkcheck", 1);
  ::setenv("TARN_POLKIT_ACTIONS", "/nonexistent/actions", 1);
  // The value does not matter; it gives the initializer something to store, so that both setenv
  // calls run before the tests do.
  return true;
}();

// The independent implementation: argon2-cffi. "hash TYPE VERSION M T P
// SALT PASSWORD" prints a PHC text; "verify PHC PASSWORD" prints yes or no.
constexpr const char* kPython = R"(
import sys, argon2
from argon2.low_level import hash_secret, Type
a = sys.argv[1:]
if a[0] == "hash":
    t = {"id": Type.ID, "i": Type.I, "d": Type.D}[a[1]]
    print(hash_secret(a[7].encode(), a[6].encode(), time_cost=int(a[4]), memory_cost=int(a[3]),
                      parallelism=int(a[5]), hash_len=32, type=t, version=int(a[2])).decode())
else:
    try:
        print("yes" if argon2.PasswordHasher().verify(a[1], a[2]) else "no")
    except argon2.exceptions.VerifyMismatchError:
        print("no")
)";

// Runs the script with `args` as its sys.argv[1:] and returns what it prints, without the line
// feed. The function returns a value, so gtest's ASSERT macros cannot be used in it: a run that
// cannot start is recorded as a failure and yields "".
std::string python(std::vector<std::string> args) {
  process::Spec spec;
  spec.argv = {"/usr/bin/python3", "-c", kPython};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = process::run(spec);
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return "";
  EXPECT_TRUE(r->exit.success()) << r->err;
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Hash, CountsCharactersNotBytesAndUsesThePasswordAsGiven) {
  const std::string kShort = "error:Пароль короче четырёх знаков не защищает ни от чего";
  // Byte and character counts differ on purpose: three Cyrillic letters already take six bytes and
  // must still be refused.
  struct {
    std::string password;
    bool ok;
  } cases[] = {
      {"", false},
      {"abc", false},
      {"абв", false},        // six bytes, three characters
      {"абвг", true},        // eight bytes
      {"🙂🙂🙂🙂", true},  // sixteen bytes
      {" ab ", true},        // white space counts and is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto h = guard::hash(c.password);
    if (!c.ok) {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ("error:" + h.error(), kShort);
      continue;
    }
    ASSERT_TRUE(h.ok()) << h.error();
    // Unpadded Base64 lengths: 16 salt bytes are 128 bits, hence 22 characters, and 32 hash bytes
    // are 256 bits, hence 43.
    EXPECT_TRUE(std::regex_match(*h, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
        << *h;
    EXPECT_TRUE(guard::matches(c.password, *h));
  }
  auto spaced = guard::hash(" ab ");
  ASSERT_TRUE(spaced.ok());
  // matches() has no minimum length, so a false here means the spaces went into the hash, not that
  // "ab" is too short.
  EXPECT_FALSE(guard::matches("ab", *spaced));
}

TEST(Hash, SaltsDifferAndOneChangedCharacterFails) {
  auto a = guard::hash("correct horse");
  auto b = guard::hash("correct horse");
  ASSERT_TRUE(a.ok() && b.ok());
  // The same password gives two texts because each call draws its own salt.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(guard::matches("correct horse", *a));
  EXPECT_TRUE(guard::matches("correct horse", *b));
  EXPECT_FALSE(guard::matches("correct horsf", *a));
  std::string changed = *a;
  // Not the last character: that one has two unused bits, and a change there could make the text
  // unreadable. The fifth from the end is all hash bits, so the text still parses and the
  // comparison itself has to fail.
  changed[changed.size() - 5] = changed[changed.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(guard::matches("correct horse", changed));
}

TEST(Hash, AgreesWithAnIndependentImplementation) {
  // Ours, checked there.
  auto ours = guard::hash("пароль-1");
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(python({"verify", *ours, "пароль-1"}), "yes");
  EXPECT_EQ(python({"verify", *ours, "пароль-2"}), "no");

  // Theirs, checked here: each type, both versions, other parameters.
  struct {
    const char* type;
    const char* version;
    const char* m;
    const char* t;
    const char* p;
  } cases[] = {
      {"id", "19", "19456", "2", "1"}, {"i", "19", "4096", "3", "2"}, {"d", "19", "1024", "1", "4"},
      {"i", "16", "2048", "2", "1"},   {"d", "16", "512", "2", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " v" + c.version);
    // Goes to the script in the order type, version, memory, passes, lanes, salt, password.
    std::string phc = python({"hash", c.type, c.version, c.m, c.t, c.p, "saltsaltsalt", "secret"});
    ASSERT_EQ(phc.rfind(std::string("$argon2") + c.type + "$v=" + c.version + "$", 0), 0u) << phc;
    EXPECT_TRUE(guard::matches("secret", phc));
    EXPECT_FALSE(guard::matches("Secret", phc));

    // A text without its version is read as version 19.
    std::string bare = phc;
    // Removes "$v=" and the digits after it and leaves the next '$', so "$argon2i$v=16$m=2048"
    // becomes "$argon2i$m=2048".
    bare.erase(bare.find("$v="), std::string("$v=").size() + std::strlen(c.version));
    // Version 16 output differs from version 19 output, so a version 16 text stops matching once
    // its version is gone.
    EXPECT_EQ(guard::matches("secret", bare), std::string(c.version) == "19") << bare;
  }
}

TEST(Hash, ATextThatIsNotAnArgon2PhcStringMatchesNothing) {
  auto good = guard::hash("secret");
  ASSERT_TRUE(good.ok());
  const std::string g = *good;
  // The 22 salt characters, a '$' and the 43 hash characters; the cases put other heads in front
  // of it or damage it.
  const std::string salt_hash = g.substr(g.find("p=1$") + 4);
  // Most of these fail in the parser: unknown type or version, a missing, repeated or foreign
  // parameter, a sign or leading zero, padding, a wrong number of fields. m=0 and t=0 parse and
  // are refused by libargon2. In the salt case, index 21 is the last salt character, which has
  // four unused bits; a canonical one is A, Q, g or w, so B always sets a bit that must be zero.
  const std::string cases[] = {
      "",
      "secret",
      "$argon2id",
      "$argon2x$v=19$m=19456,t=2,p=1$" + salt_hash,
      "$scrypt$v=19$m=19456,t=2,p=1$" + salt_hash,
      "$argon2id$v=18$m=19456,t=2,p=1$" + salt_hash,
      "$argon2id$v=019$m=19456,t=2,p=1$" + salt_hash,
      "$argon2id$v=19$m=19456,t=2$" + salt_hash,
      "$argon2id$v=19$m=19456,t=2,p=1,p=1$" + salt_hash,
      "$argon2id$v=19$m=19456,t=2,p=1,x=1$" + salt_hash,
      "$argon2id$v=19$m=019456,t=2,p=1$" + salt_hash,
      "$argon2id$v=19$m=+19456,t=2,p=1$" + salt_hash,
      "$argon2id$v=19$m=0,t=2,p=1$" + salt_hash,
      "$argon2id$v=19$m=19456,t=0,p=1$" + salt_hash,
      "$argon2id$v=19$m=19456,t=2,p=1$" + salt_hash + "=",
      "$argon2id$v=19$m=19456,t=2,p=1$" + salt_hash + "$",
      "$argon2id$v=19$m=19456,t=2,p=1$" + salt_hash.substr(0, salt_hash.find('$')),
      "$argon2id$v=19$m=19456,t=2,p=1$$" + salt_hash.substr(salt_hash.find('$') + 1),
      // The same bytes, but the salt's last character carries unused bits.
      "$argon2id$v=19$m=19456,t=2,p=1$" + salt_hash.substr(0, 21) +
          (salt_hash[21] == 'B' ? "C" : "B") + salt_hash.substr(22),
      " " + g,
      g + " ",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(guard::matches("secret", c));
  }
  // The untouched text still matches, so the refusals above come from the changes and not from the
  // password.
  EXPECT_TRUE(guard::matches("secret", g));
}

// Puts all three outcomes into one string, so a single comparison tells false from an error.
std::string show(const Result<bool>& r) { return r.ok() ? (*r ? "true" : "false") : "error:" + r.error(); }

TEST(Verify, ThePasswordPathNeverAsksAndTheConsentPathNeverReadsTheHash) {
  fixture::TempDir dir;
  fixture::ScopedEnv env;
  std::filesystem::create_directory(dir / "actions");
  // Set before system_polkit() is called below. This test uses its own probe, since the shared one
  // is kept away from any polkit.
  env.set("TARN_PKCHECK", TARN_FAKE_PKCHECK);
  env.set("TARN_POLKIT_ACTIONS", (dir / "actions").string());
  env.set("TARN_FAKE_PKCHECK_LOG", (dir / "log").string());
  consent::Probe probe(consent::system_polkit(), 5s);
  auto stored = guard::hash("secret");
  ASSERT_TRUE(stored.ok());

  EXPECT_EQ(show(guard::verify("secret", *stored, probe)), "true");
  EXPECT_EQ(show(guard::verify("wrong!", *stored, probe)), "false");
  // The fake's log would exist had it been started, so neither a right nor a wrong password asked
  // the system.
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));

  // Consent given, dismissed, and impossible; a stored hash changes nothing.
  env.set("TARN_FAKE_PKCHECK_CONSENT", "0");
  // The stored text is no hash at all and the answer is still true: with an empty password it is
  // not looked at.
  EXPECT_EQ(show(guard::verify("", std::string("not a hash"), probe)), "true");
  env.set("TARN_FAKE_PKCHECK_CONSENT", "3");
  EXPECT_EQ(show(guard::verify("", *stored, probe)), "false");
  env.set("TARN_FAKE_PKCHECK_CHECK", "127");
  // Consent is still set to 3, which gave false a moment ago. The error shows that verify checks
  // availability again on each call, before it asks.
  EXPECT_EQ(show(guard::verify("", *stored, probe)), "error:Windows Hello на этой машине не настроен");
}

TEST(GuardCommands, AnswerWithTheExactTexts) {
  dispatch::Table t;
  guard::register_commands(t);
  fixture::Commands app(std::move(t));
  auto stored = guard::hash("secret");
  ASSERT_TRUE(stored.ok());

  // `want` is the whole answer, led by "ok:" or "error:". For `stored`, a missing key and null
  // both mean that no password is set, while "" is a password that does not match. `reason` is
  // required even though its text is not used.
  struct {
    const char* name;
    Json args;
    std::string want;
  } cases[] = {
      {"guard_state", {{"passwordSet", false}}, R"(ok:{"hello":false,"password":false})"},
      {"guard_state", {{"passwordSet", true}}, R"(ok:{"hello":false,"password":true})"},
      {"guard_state", Json::object(),
       "error:invalid args `passwordSet` for command `guard_state`: command guard_state missing required key "
       "passwordSet"},
      {"guard_hash", {{"password", "abc"}}, "error:Пароль короче четырёх знаков не защищает ни от чего"},
      {"guard_verify", {{"reason", "«Finance»"}, {"password", "secret"}},
       "error:Пароль ещё не задан"},
      {"guard_verify", {{"reason", "r"}, {"password", "secret"}, {"stored", nullptr}},
       "error:Пароль ещё не задан"},
      {"guard_verify", {{"reason", "r"}, {"password", "secret"}, {"stored", ""}}, "ok:false"},
      {"guard_verify", {{"reason", "r"}, {"password", "secret"}, {"stored", *stored}}, "ok:true"},
      {"guard_verify", {{"reason", "r"}, {"password", ""}, {"stored", *stored}},
       "error:Windows Hello на этой машине не настроен"},
      {"guard_verify", {{"password", ""}},
       "error:invalid args `reason` for command `guard_verify`: command guard_verify missing required key "
       "reason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + json::compact(c.args));
    EXPECT_EQ(app.call(c.name, c.args), c.want);
  }
  auto made = app.call("guard_hash", {{"password", "абвг"}});
  // The salt is random, so only the fixed head of the text can be compared.
  ASSERT_EQ(made.rfind("ok:\"$argon2id$v=19$", 0), 0u) << made;
  Json parsed;
  // Skips the three characters of "ok:" and parses the rest, which is a quoted JSON string, to get
  // the bare PHC text.
  ASSERT_TRUE(json::parse(made.substr(3), parsed));
  std::string phc = parsed.get<std::string>();
  // The text made by one command is accepted by the other, which is the round trip the front end
  // makes.
  EXPECT_EQ(app.call("guard_verify", {{"reason", "r"}, {"password", "абвг"}, {"stored", phc}}), "ok:true");
}

}  // namespace
