/*
 * Stores, reads and removes byte strings in the Secret Service with libsecret's blocking calls.
 * Each call goes through schema() and the single attribute target, so write() and remove() reach
 * the same item that read() finds. Failures become a GError code through take_code(), except in
 * read(), which answers nullopt.
 */
#include "platform/keyring.h"

#include <libsecret/secret.h>

namespace tarn::keyring {

namespace {

// Items are matched by target alone, as the store is shared by name with
// anything else that writes a target of ours.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "tarn.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Frees err, so the caller must not use it afterwards; -1 stands for a failure that came without
// an error.
int take_code(GError* err) {
  int code = err ? err->code : -1;
  if (err) g_error_free(err);
  return code;
}

}  // namespace

std::optional<std::string> read(std::string_view target) {
  const std::string t(target);
  GError* err = nullptr;
  SecretValue* v =
      secret_password_lookup_binary_sync(schema(), nullptr, &err, "target", t.c_str(), nullptr);
  if (err) g_error_free(err);
  if (!v) return std::nullopt;
  gsize len = 0;
  const gchar* bytes = secret_value_get(v, &len);
  std::optional<std::string> out;
  // Built with the explicit length, so zero bytes inside the secret survive.
  if (bytes) out = std::string(bytes, len);
  secret_value_unref(v);
  return out;
}

Result<void> write(std::string_view target, std::string_view bytes, int* code) {
  const std::string t(target);
  SecretValue* v = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* err = nullptr;
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, t.c_str(), v,
                                                  nullptr, &err, "target", t.c_str(), nullptr);
  secret_value_unref(v);
  if (ok) return {};
  int c = take_code(err);
  if (code) *code = c;
  return fail(std::to_string(c));
}

Result<void> remove(std::string_view target, int* code) {
  const std::string t(target);
  GError* err = nullptr;
  // The return value is also false when nothing matched, so only err tells a failure from an
  // absent item.
  secret_password_clear_sync(schema(), nullptr, &err, "target", t.c_str(), nullptr);
  if (!err) return {};
  int c = take_code(err);
  if (code) *code = c;
  return fail(std::to_string(c));
}

}  // namespace tarn::keyring
