/*
 * Finds files by name under given folders, and runs a shell command while keeping the end of its
 * output. find_files sends one Walk through all its folders, so the limits on results and entries
 * are shared between them, and sorts what was kept afterwards. run_check feeds stdout and stderr,
 * chunk by chunk, into an OutputEnd with one Stream for each. A Stream keeps exact counts but a
 * bounded tail, and OutputEnd::text joins the two once the process has ended.
 */
#include "vault/search.h"


#include <algorithm>
#include <filesystem>

#include "app/children.h"
#include "platform/process.h"
#include "vault/text.h"

namespace tarn::search {

namespace fs = std::filesystem;

namespace {

// ---- file search --------------------------------------------------------

constexpr size_t kMaxResults = 40;
// The walk stops when the count goes above this, so the 20,000th entry is the first one not looked
// at.
constexpr uint64_t kMaxEntries = 19'999;
// The given folder has depth 0, so depths 0 to 8 make nine levels.
constexpr int kMaxDepth = 8;

// Folds ASCII letters alone, so "Build" equals "build". The size test must come first, because
// std::equal reads as many characters from b as a has.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

// Applied to files as well as folders: a plain file named "dist" is passed over too.
bool passed_over(std::string_view name) {
  static constexpr std::string_view kNames[] = {"node_modules", ".git",        "target", "dist",
                                                "build",        ".next",       ".venv",  "__pycache__",
                                                ".tarn",        "vendor",      ".cache"};
  if (!name.empty() && name[0] == '.') return true;
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](std::string_view n) { return same_ascii_nocase(name, n); });
}

// State of one search over all its folders. `want` must already be lower-cased, and `entries` also
// counts names that are passed over.
struct Walk {
  std::string want;
  uint64_t entries = 0;
  std::vector<std::string> found;

  // Lists a folder to its end before entering its subfolders, so when results run out, files
  // nearer the top of that folder have been taken first.
  void folder(const fs::path& dir, int depth) {
    if (depth > kMaxDepth || found.size() >= kMaxResults || entries > kMaxEntries) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A missing folder, an unreadable one or a plain file ends here and adds nothing.
    if (ec) return;
    std::vector<fs::path> below;
    // A read error ends the listing as its end would.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Past either bound the folders kept so far are not walked.
      if (++entries > kMaxEntries || found.size() >= kMaxResults) return;
      std::string name = text::lossy_utf8(it->path().filename().native());
      if (passed_over(name)) continue;
      // Kept apart from ec, which would end the listing: a broken link is then just a name that
      // may match.
      std::error_code type_ec;
      // Follows links: a link to a folder is walked as one; the depth bound
      // ends a loop of links.
      if (it->is_directory(type_ec)) {
        below.push_back(it->path());
      } else if (want.empty() || text::lower(name).find(want) != std::string::npos) {
        // Broken bytes in the path become U+FFFD, so the text can differ from the name on disk.
        found.push_back(text::lossy_utf8(it->path().native()));
      }
    }
    // No limit is tested here, because each call tests them on entry.
    for (const auto& sub : below) folder(sub, depth + 1);
  }
};

// Length in bytes of the last component: "src/main.rs" has 11 bytes and its slash at 3, so 11 - 3
// - 1 = 7.
size_t name_length(std::string_view path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path.size() : path.size() - at - 1;
}

// ---- check output ---------------------------------------------------------

// The code points of valid UTF-8.
template <class F>
void each_char(std::string_view s, F&& f) {
  // Reads the following bytes without a bounds check, so the input must be valid UTF-8; decode
  // passes it through lossy_utf8 first. For C3 A9 the length is 2 and the value (3 << 6) | 0x29 =
  // 0xE9.
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(c);
    i += len;
  }
}

// Keeps the last `keep` characters, trimming in batches so each push stays cheap.
void bound(std::u32string& s, size_t keep) {
  // With keep at 4,000 the text grows to 8,000, and the next character cuts it back to the last
  // 4,000.
  if (s.size() > 2 * keep) s.erase(0, s.size() - keep);
}

// The last n characters of a + b.
std::u32string last_of(const std::u32string& a, const std::u32string& b, size_t n) {
  // For "ab", "cd" and n = 3, one character comes from a, giving "bcd".
  if (b.size() >= n) return b.substr(b.size() - n);
  size_t from_a = std::min(a.size(), n - b.size());
  return a.substr(a.size() - from_a) + b;
}

// Uses the largest unit that divides evenly: 600,000 gives "10 minutes", 90,000 gives "90 seconds"
// and 300 stays in milliseconds.
std::string describe(std::chrono::milliseconds d) {
  auto count = d.count();
  if (count % 60'000 == 0) return std::to_string(count / 60'000) + " minutes";
  if (count % 1000 == 0) return std::to_string(count / 1000) + " seconds";
  return std::to_string(count) + " milliseconds";
}

}  // namespace

std::vector<std::string> find_files(const std::vector<std::string>& dirs, std::string_view want) {
  Walk w;
  w.want = text::lower(text::trim(want));
  for (const std::string& dir : dirs) {
    if (text::trim(dir).empty()) continue;
    w.folder(fs::path(dir), 0);
    if (w.found.size() >= kMaxResults) break;
  }
  std::sort(w.found.begin(), w.found.end(), [](const std::string& a, const std::string& b) {
    size_t la = name_length(a), lb = name_length(b);
    // Equal lengths fall back to the whole path, so the order does not depend on how the folders
    // were listed.
    return la != lb ? la < lb : a < b;
  });
  if (w.found.size() > kMaxResults) w.found.resize(kMaxResults);
  return w.found;
}

void OutputEnd::Stream::push(char32_t c, size_t keep) {
  ++chars;
  if (text::is_space(c)) {
    if (!any) ++lead_space;
    ++trail_space;
    // White space waits here until another character follows; only then is it known to lie inside
    // the text.
    spaces.push_back(c);
    bound(spaces, keep);
    return;
  }
  any = true;
  trail_space = 0;
  // `spaces` may have lost its start, but then it still holds at least `keep` characters, so the
  // last `keep` of body stay exact.
  body += spaces;
  spaces.clear();
  body.push_back(c);
  bound(body, keep);
}

void OutputEnd::Stream::decode(std::string_view bytes, size_t keep) {
  each_char(text::lossy_utf8(bytes), [&](char32_t c) { push(c, keep); });
}

void OutputEnd::Stream::feed(std::string_view bytes, size_t keep) {
  carry.append(bytes);
  // Hold back a character that the next chunk may complete; the bytes before
  // it decode the same whatever follows.
  size_t cut = carry.size();
  // Three bytes back is enough, since an unfinished character has at most three. After E2 80, j =
  // 1 is a continuation byte and j = 2 finds a lead of length 3, so both bytes are held back.
  for (size_t j = 1; j <= 3 && j <= carry.size(); ++j) {
    auto b = static_cast<unsigned char>(carry[carry.size() - j]);
    if ((b & 0xC0) == 0x80) continue;
    size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (len > j) cut = carry.size() - j;
    break;
  }
  // The view points into carry, so the decoding must come before the erase.
  decode(std::string_view(carry).substr(0, cut), keep);
  carry.erase(0, cut);
}

void OutputEnd::Stream::finish(size_t keep) {
  // Nothing can complete these bytes any more; they decode as broken ones and still count.
  decode(carry, keep);
  carry.clear();
}

std::string OutputEnd::text() {
  out_.finish(keep_);
  err_.finish(keep_);
  const Stream &a = out_, &b = err_;
  if (!a.any && !b.any) return "";
  // White space at the start runs on into stderr when stdout holds nothing else; the end mirrors
  // this. "  out  " with "  err  " has 14 characters, 2 leading and 2 trailing, which leaves 10.
  uint64_t lead = a.any ? a.lead_space : a.chars + b.lead_space;
  uint64_t trail = b.any ? b.trail_space : b.chars + a.trail_space;
  uint64_t total = a.chars + b.chars - lead - trail;
  size_t k = static_cast<size_t>(std::min<uint64_t>(total, keep_));
  // The kept end runs up to the last character that is not white space:
  // in stderr when it has one, else in stdout. Stdout's own trailing white
  // space is inside the text when stderr follows with more.
  std::u32string end;
  if (b.any) {
    uint64_t b_part = b.chars - b.trail_space;
    size_t from_b = static_cast<size_t>(std::min<uint64_t>(k, b_part));
    // Stderr fills the end first and stdout gives the rest. With keep at 5, that same pair yields
    // "  err" behind a line saying 5 were cut.
    end = last_of(last_of(a.body, a.spaces, k - from_b), b.body.substr(b.body.size() - from_b), k);
  } else {
    end = a.body.substr(a.body.size() - k);
  }
  std::string out;
  if (total > keep_) out = "…" + std::to_string(total - keep_) + " characters cut…\n";
  for (char32_t c : end) text::append_utf8(out, c);
  return out;
}

Result<Check> run_check(const std::string& dir, std::string_view command, std::chrono::milliseconds limit) {
  std::string_view line = text::trim(command);
  // Tested before the folder, so a blank command is reported as such even when the folder is
  // missing too.
  if (line.empty()) return fail("no check is set");
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return fail("that folder does not exist");

  process::Spec spec;
  // Running the owner's command line is the job here.
  spec.argv = {"/bin/sh", "-c", std::string(line)};
  spec.cwd = dir;
  spec.in = process::Stdio::null;
  // Ends with the app, like the agents.
  spec.agent = true;
  children::remove_child_env(spec);

  OutputEnd end;
  process::RunOptions opt;
  opt.keep = 0;
  opt.limit = limit;
  // Both callbacks refer to `end`, which must therefore outlive the run.
  opt.on_out = [&](std::string_view c) { end.add_out(c); };
  opt.on_err = [&](std::string_view c) { end.add_err(c); };
  auto r = process::run(std::move(spec), opt);
  if (!r.ok()) {
    std::string why = r.error();
    const std::string prefix = "could not start /bin/sh: ";
    // Drops the inner message's own opening, so the reason is not introduced twice.
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    return fail("could not run the check: " + why);
  }
  if (r->timed_out) return fail("the check ran longer than " + describe(limit) + " and was stopped");
  // A failing command is still an answer, with ok false. text() finishes the streams, so it waits
  // until the run is over.
  return Check{r->exit.success(), end.text()};
}

void register_commands(dispatch::Table& t) {
  t.blocking("files_find", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dirs, c.args.get<std::vector<std::string>>("dirs"));
    TARN_TRY(auto want, c.args.get<std::string>("want"));
    return Json(find_files(dirs, want));
  });
  t.blocking("check_run", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto command, c.args.get<std::string>("command"));
    // Turns an exception from the run or from building the answer into an ordinary error reply.
    try {
      TARN_TRY(auto check, run_check(dir, command));
      Json answer = Json::object();
      answer["ok"] = check.ok;
      answer["out"] = check.out;
      return answer;
    } catch (const std::exception&) {
      return fail("the check broke");
    }
  });
}

}  // namespace tarn::search
