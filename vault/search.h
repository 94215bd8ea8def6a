// Two small commands around a department's work: finding files by name
// under its folders, and running the owner's check command in a folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/result.h"

namespace tarn::search {

// Up to 40 paths of files under `dirs` whose lower-cased names contain the
// trimmed, lower-cased `want` (an empty one matches every file), shortest
// file names first. Bounded: nine levels of folders per given folder, fewer
// than 20,000 entries looked at in all; names beginning with a dot and the
// build, vendor and cache names are passed over. Unreadable folders give
// nothing; never an error.
std::vector<std::string> find_files(const std::vector<std::string>& dirs, std::string_view want);

// What the check answers: stdout then stderr, each decoded as UTF-8 on its
// own (broken bytes as U+FFFD), joined, trimmed of white space, and cut to
// its last `keep` characters behind a line that says how many were cut.
// Holds a bounded part of the output however long it is; the count stays exact.
class OutputEnd {
 public:
  explicit OutputEnd(size_t keep = 4000) : keep_(keep) {}
  void add_out(std::string_view bytes) { out_.feed(bytes, keep_); }
  void add_err(std::string_view bytes) { err_.feed(bytes, keep_); }
  // REQUIRES: called once, after the last add.
  std::string text();

 private:
  struct Stream {
    std::string carry;     // a character cut short at the end of a chunk
    uint64_t chars = 0;
    uint64_t lead_space = 0;  // white space before the first other character
    uint64_t trail_space = 0; // white space after the last other character
    bool any = false;         // some character that is not white space
    std::u32string body;      // the end, up to the last non-space character
    std::u32string spaces;    // the end of the white space after it
    void feed(std::string_view bytes, size_t keep);
    void finish(size_t keep);
    void push(char32_t c, size_t keep);
    void decode(std::string_view bytes, size_t keep);
  };
  size_t keep_;
  Stream out_, err_;
};

struct Check {
  bool ok = false;
  std::string out;
};

// How long a check may run before it is stopped with its whole tree.
inline constexpr std::chrono::minutes kCheckLimit{10};

// Runs `command` through /bin/sh in `dir`, without input, with the agents'
// scrubbed environment, inside the job that ends with the app. Errors: "no
// check is set", "that folder does not exist", "could not run the check: "
// and the reason, and "the check ran longer than {limit} and was stopped".
Result<Check> run_check(const std::string& dir, std::string_view command,
                        std::chrono::milliseconds limit = kCheckLimit);

// files_find, check_run.
void register_commands(dispatch::Table& t);

}  // namespace tarn::search
