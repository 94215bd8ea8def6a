/*
 * Signs small texts with a test signer and checks that verify() accepts them unchanged and refuses
 * each kind of change with its own error text. Comparing the exact text shows which step refused,
 * not just that something did.
 */
#include "app/minisign.h"

#include <gtest/gtest.h>

#include "testing/signer.h"

namespace tarn::minisign {
namespace {

TEST(Minisign, VerifiesWhatTheToolSigned) {
  fake::Signer signer;
  // The key is read both as the bare base64 line and as the whole key file with its comment.
  for (const std::string& key_text : {signer.public_line, signer.public_file}) {
    auto key = parse_public_key(key_text);
    ASSERT_TRUE(key.ok()) << key.error();
    // Legacy signatures cover the data itself, the others its digest; verify() must choose by the
    // tag in the signature, as it is given no hint.
    for (bool legacy : {false, true}) {
      SCOPED_TRACE(legacy ? "legacy" : "prehashed");
      std::string data = "#!/bin/sh\necho new\n";
      std::string sig = signer.sign(data, legacy);
      EXPECT_TRUE(verify(*key, sig, data).ok()) << verify(*key, sig, data).error();
      auto parsed = parse_signature(sig);
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(parsed->prehashed, !legacy);
      EXPECT_EQ(parsed->trusted_comment, "test release");
    }
  }
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
  fake::Signer signer, other;
  auto key = parse_public_key(signer.public_line);
  ASSERT_TRUE(key.ok());
  std::string data = "the release";
  std::string sig = signer.sign(data);

  // The trusted comment is covered by the global signature.
  std::string forged_comment = sig;
  // The new text has the same length, 12 characters, and leaves both signatures as they were, so
  // only the check of the comment can fail.
  forged_comment.replace(forged_comment.find("test release"), 12, "evil release");

  // Another key whose id is swapped in still fails on the signature itself.
  auto other_key = parse_public_key(other.public_line);
  ASSERT_TRUE(other_key.ok());
  // Carries the other signer's key bytes under the first signer's id, which gets it past the id
  // comparison.
  PublicKey same_id = *other_key;
  same_id.id = key->id;

  // The wanted texts follow the order of the checks: a foreign id is refused before any signature
  // is computed, and a changed comment is noticed only after the data has passed.
  struct Case {
    const char* name;
    PublicKey key;
    std::string sig, data, want;
  } cases[] = {
      {"changed file", *key, sig, "the releasf", "the signature does not match the file"},
      {"changed comment", *key, forged_comment, data, "the signature's trusted comment does not match"},
      {"other key", *other_key, sig, data, "the signature was made with another key"},
      {"other key, same id", same_id, sig, data, "the signature does not match the file"},
      {"not a signature", *key, "hello", data, "the signature is not a minisign signature"},
      {"empty", *key, "", data, "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = verify(c.key, c.sig, c.data);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.want);
  }
}

TEST(Minisign, RefusesKeysThatAreNotKeys) {
  // The first two texts leave no key line at all, and "RWQ" is far too short. A signature line
  // carries 74 bytes where a key has 42, so the exact length refuses it.
  for (const char* text : {"", "untrusted comment: x\n", "RWQ", "not base64 at all!",
                           // a signature line is no key
                           "RUSahAr+919ES1PCM7xyYvekFI+64K3faa10uean7L9uqlEme7aVLG5MYxKsIPlKKtymx6wFtDIUBzSgPC6KnoIi9eRvEoBQ8A4="}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_public_key(text).ok());
  }
}

}  // namespace
}  // namespace tarn::minisign
