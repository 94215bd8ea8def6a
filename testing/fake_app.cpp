// Plays the program for the job's tests: starts an agent child that starts
// a grandchild, prints "CHILD GRANDCHILD" and then ends as told by one line
// of its input: "exit" returns from main, "abort" crashes; until then it
// waits, to be killed.
//   tarn-fake-app FAKE_CHILD [setsid]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/children.h"
#include "platform/process.h"

using namespace tarn;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  process::Spec spec;
  spec.argv = {argv[1], "tree"};
  if (argc > 2) spec.argv.push_back(argv[2]);
  spec.err = process::Stdio::inherit;
  spec.agent = true;
  auto child = process::spawn(spec);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 3;
  }
  if (auto leash = children::assign_to_job(*child); !leash) {
    std::fprintf(stderr, "leash: %s\n", leash.error().c_str());
    return 3;
  }
  std::string grandchild;
  auto read = process::read_lines(*child, [&](std::string_view line) {
    grandchild = line;
    return false;
  });
  if (!read || grandchild.empty()) return 4;
  std::cout << child->pid() << " " << grandchild << std::endl;

  std::string how;
  std::getline(std::cin, how);
  if (how == "abort") {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::abort();
  }
  return 0;
}
