// Stands in for polkit's checking program in tests. It answers as pkcheck
// does for an action that needs the owner to authenticate:
//   - the action file missing from $TARN_POLKIT_ACTIONS: exit 127, as for
//     an action polkit does not know;
//   - with --allow-user-interaction: exit $TARN_FAKE_PKCHECK_CONSENT
//     (default 0: the owner confirmed; 3: the owner dismissed the dialog);
//   - without it: exit $TARN_FAKE_PKCHECK_CHECK (default 2: a challenge).
// Each call appends its arguments, one line, to $TARN_FAKE_PKCHECK_LOG, and
// first sleeps $TARN_FAKE_PKCHECK_SLEEP seconds when set.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  bool interactive = false;
  std::string line, action;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
    if (std::strcmp(argv[i], "--allow-user-interaction") == 0) interactive = true;
    if (std::strcmp(argv[i], "--action-id") == 0 && i + 1 < argc) action = argv[i + 1];
  }
  if (const char* log = std::getenv("TARN_FAKE_PKCHECK_LOG")) std::ofstream(log, std::ios::app) << line << "\n";
  if (int s = env_int("TARN_FAKE_PKCHECK_SLEEP", 0)) ::sleep(static_cast<unsigned>(s));

  const char* actions = std::getenv("TARN_POLKIT_ACTIONS");
  if (!actions || ::access((std::string(actions) + "/" + action + ".policy").c_str(), R_OK) != 0) {
    std::fprintf(stderr,
                 "Error checking for authorization %s: GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: "
                 "Action %s is not registered\n",
                 action.c_str(), action.c_str());
    return 127;
  }
  if (interactive) return env_int("TARN_FAKE_PKCHECK_CONSENT", 0);
  int code = env_int("TARN_FAKE_PKCHECK_CHECK", 2);
  if (code == 2) std::fprintf(stderr, "Authorization requires authentication and -u wasn't passed.\n");
  return code;
}
