/*
 * Turns a password into a PHC text and checks a password against such a text, with libargon2 doing
 * the hashing and OpenSSL the Base64 and the final comparison. A new hash draws a fresh salt, runs
 * Argon2 and writes its parameters into the text; a check parses those parameters back out and
 * runs Argon2 again with them, so texts made with other settings still match. An empty password
 * takes another path, to the system's consent prompt. The command table at the end exposes all
 * this to the front end, which passes the stored text in with each call.
 */
#include "vault/guard.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "app/disk.h"
#include "vault/text.h"

namespace tarn::guard {

namespace {

constexpr std::string_view kShort = "Пароль короче четырёх знаков не защищает ни от чего";
constexpr std::string_view kNoHello = "Windows Hello на этой машине не настроен";
constexpr std::string_view kNoPassword = "Пароль ещё не задан";
constexpr std::string_view kCannotHash = "не удалось сохранить пароль: ";

// Memory is counted in KiB, so one hash uses 19 MiB. These apply to new hashes; a check takes the
// values in the stored text.
constexpr uint32_t kMemory = 19456, kPasses = 2, kLanes = 1;
constexpr size_t kSaltBytes = 16, kHashBytes = 32;
// Far above any hash worth storing; keeps a forged text from asking for a huge buffer.
constexpr size_t kMaxHashBytes = 1024;

// The PHC string format's Base64: the standard alphabet, no padding.
std::string b64_encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 16-byte salt needs 25, yields 24 and keeps 22 once its two '=' are
  // gone.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Only the canonical text of some bytes decodes: no padding, no stray
// characters, unused low bits zero.
std::optional<std::string> b64_decode(std::string_view text) {
  // One character left over carries six bits, too few for a byte.
  if (text.empty() || text.size() % 4 == 1) return std::nullopt;
  // Must come before the decoder, which itself skips white space at the ends and accepts '='.
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/'))
      return std::nullopt;
  std::string padded(text);
  size_t pads = (4 - text.size() % 4) % 4;
  padded.append(pads, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(padded.data()),
                          static_cast<int>(padded.size()));
  // EVP_DecodeBlock counts padding as zero bytes, so its length is a multiple of three. For a
  // 22-character salt, two pads give 18, and taking them off leaves 16.
  if (n < 0 || static_cast<size_t>(n) < pads) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pads);
  // Encoding again exposes unused bits that are set: "AB" decodes to one zero byte, which encodes
  // as "AA", so it is refused.
  if (b64_encode(out) != text) return std::nullopt;
  return out;
}

// A PHC decimal: digits, no sign, no leading zero, within 32 bits.
std::optional<uint32_t> decimal(std::string_view s) {
  // Ten digits cannot overflow the 64-bit sum, so one range check after the loop is enough:
  // 4294967295 passes, 4294967296 does not. A lone "0" passes here too, and libargon2 turns it
  // down later.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Gives at least one part, and empty parts are kept. That makes f[0] in parse valid for a bare
// "$", and lets a stray separator show up as a wrong field count.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// What a PHC text says, with salt and hash held as decoded bytes. The defaults for type and
// version are what hash() uses, and the version also stands for a text that names none.
struct Phc {
  argon2_type type = Argon2_id;
  uint32_t version = ARGON2_VERSION_13;
  uint32_t m = 0, t = 0, p = 0;
  std::string salt, hash;
};

// "$<id>[$v=<version>]$m=<m>,t=<t>,p=<p>$<salt>$<hash>"; the parameters in
// any order, each once.
std::optional<Phc> parse(std::string_view s) {
  if (s.empty() || s[0] != '$') return std::nullopt;
  auto f = split(s.substr(1), '$');
  Phc h;
  if (f[0] == "argon2id") h.type = Argon2_id;
  else if (f[0] == "argon2i") h.type = Argon2_i;
  else if (f[0] == "argon2d") h.type = Argon2_d;
  else return std::nullopt;
  // Index of the parameter field: 1, or 2 when a version comes first. Exactly parameters, salt and
  // hash must follow from there.
  size_t i = 1;
  if (i < f.size() && f[i].substr(0, 2) == "v=") {
    auto v = decimal(f[i].substr(2));
    if (!v || (*v != ARGON2_VERSION_10 && *v != ARGON2_VERSION_13)) return std::nullopt;
    h.version = *v;
    ++i;
  }
  // A text without a version is of version 19, whatever the library assumes.
  if (f.size() - i != 3) return std::nullopt;
  // Zero is a readable value, so the numbers themselves cannot show whether a parameter was given.
  bool seen_m = false, seen_t = false, seen_p = false;
  for (std::string_view kv : split(f[i], ',')) {
    if (kv.size() < 2 || kv[1] != '=') return std::nullopt;
    auto v = decimal(kv.substr(2));
    if (!v) return std::nullopt;
    bool* seen;
    uint32_t* into;
    switch (kv[0]) {
      case 'm': seen = &seen_m, into = &h.m; break;
      case 't': seen = &seen_t, into = &h.t; break;
      case 'p': seen = &seen_p, into = &h.p; break;
      default: return std::nullopt;
    }
    if (*seen) return std::nullopt;
    *seen = true;
    *into = *v;
  }
  if (!seen_m || !seen_t || !seen_p) return std::nullopt;
  auto salt = b64_decode(f[i + 1]);
  auto hash = b64_decode(f[i + 2]);
  if (!salt || !hash || hash->size() > kMaxHashBytes) return std::nullopt;
  h.salt = std::move(*salt);
  h.hash = std::move(*hash);
  return h;
}

// The raw Argon2 output, or libargon2's reason.
Result<std::string> argon2(const Phc& h, std::string_view password, size_t out_len) {
  std::string out(out_len, '\0');
  // The null encoded buffer asks for raw bytes alone. libargon2 checks the ranges here, so m=0 or
  // t=0 comes back as an error.
  int rc = argon2_hash(h.t, h.m, h.p, password.data(), password.size(), h.salt.data(), h.salt.size(),
                       out.data(), out.size(), nullptr, 0, h.type, h.version);
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return out;
}

Status random_bytes(std::string& into, size_t n) {
  into.assign(n, '\0');
  size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on from
  // `got`. A return of 0 sets no errno and is reported as EIO.
  while (got < n) {
    ssize_t r = ::getrandom(into.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return fail(disk::reason(r < 0 ? errno : EIO));
    got += static_cast<size_t>(r);
  }
  return {};
}

}  // namespace

Result<std::string> hash(std::string_view password) {
  // Counts characters, not bytes: "абв" is six bytes and still too short.
  if (text::char_count(password) < 4) return fail(std::string(kShort));
  Phc h;
  h.m = kMemory, h.t = kPasses, h.p = kLanes;
  if (auto s = random_bytes(h.salt, kSaltBytes); !s.ok()) return fail(std::string(kCannotHash) + s.error());
  auto out = argon2(h, password, kHashBytes);
  if (!out.ok()) return fail(std::string(kCannotHash) + out.error());
  // The type and version are spelled out here but come from Phc's defaults in the run above.
  // Change one without the other and matches() would recompute with the wrong settings.
  return "$argon2id$v=19$m=" + std::to_string(h.m) + ",t=" + std::to_string(h.t) +
         ",p=" + std::to_string(h.p) + "$" + b64_encode(h.salt) + "$" + b64_encode(*out);
}

bool matches(std::string_view password, std::string_view stored) {
  auto h = parse(stored);
  if (!h) return false;
  // Asking for as many bytes as the stored hash has keeps both buffers equal in length for the
  // comparison. A failed run counts as no match.
  auto out = argon2(*h, password, h->hash.size());
  return out.ok() && CRYPTO_memcmp(out->data(), h->hash.data(), h->hash.size()) == 0;
}

Result<bool> verify(std::string_view password, const std::optional<std::string>& stored,
                    consent::Probe& probe) {
  if (password.empty()) {
    // Asked afresh: polkit may have come or gone since the last look.
    if (!probe.check()) return fail(std::string(kNoHello));
    // The stored hash plays no part on this path.
    return consent::confirm(probe.polkit());
  }
  if (!stored) return fail(std::string(kNoPassword));
  // An empty text counts as a password that nothing matches, unlike a missing one, which is an
  // error.
  if (stored->empty()) return false;
  return matches(password, *stored);
}

// Argon2 and the consent prompt take time, so the two commands that use them are registered as
// blocking; guard_state just reads a known value.
void register_commands(dispatch::Table& t) {
  t.sync("guard_state", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(bool password_set, c.args.get<bool>("passwordSet"));
    Json answer = Json::object();
    // What is known now; the GUI thread never waits for the check.
    answer["hello"] = consent::Probe::shared().known();
    answer["password"] = password_set;
    return answer;
  });
  t.blocking("guard_hash", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto password, c.args.get<std::string>("password"));
    TARN_TRY(auto phc, hash(password));
    return Json(phc);
  });
  t.blocking("guard_verify", [](const dispatch::Call& c) -> Result<Json> {
    // The reason is the system prompt's sentence, which polkit does not
    // take from us; it is still a required argument.
    TARN_TRY(auto reason, c.args.get<std::string>("reason"));
    (void)reason;
    TARN_TRY(auto password, c.args.get<std::string>("password"));
    // Left out or null, this is nullopt, and verify answers that no password is set.
    TARN_TRY(auto stored, c.args.opt<std::string>("stored"));
    TARN_TRY(bool ok, verify(password, stored, consent::Probe::shared()));
    return Json(ok);
  });
}

}  // namespace tarn::guard
