// The privacy lock's confirmation: a password checked against its stored
// Argon2 hash, or the owner's consent through the system when no password
// is set. Keeps no state: the front end holds the hash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/result.h"
#include "platform/consent.h"

namespace tarn::guard {

// A new PHC text: Argon2id, v=19, m=19456, t=2, p=1, a 16-byte salt from the
// system's secure random source and a 32-byte hash of the password's bytes
// exactly as given. Errors: the short-password text for fewer than four
// characters; "не удалось сохранить пароль: {}" when no salt or hash can be made.
Result<std::string> hash(std::string_view password);

// Whether password matches a PHC text of Argon2id, Argon2i or Argon2d
// (version 16 or 19; 19 when it names none). Anything else is no match.
// The comparison takes the same time wherever the hashes differ.
bool matches(std::string_view password, std::string_view stored);

// guard_verify: an empty password asks the owner's consent (failing when
// the system cannot ask); any other checks it against `stored` (failing
// when there is none).
Result<bool> verify(std::string_view password, const std::optional<std::string>& stored,
                    consent::Probe& probe);

// guard_state (synchronous), guard_hash, guard_verify.
void register_commands(dispatch::Table& t);

}  // namespace tarn::guard
