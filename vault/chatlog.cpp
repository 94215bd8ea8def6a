/*
 * Stores conversations as line-based logs and reads back their newest part without loading a long
 * file whole. Both directions start from a key, which chat_log_path checks and turns into a file
 * path. Appending builds one message and writes it as a single line; reading takes a growing
 * window from the end, drops its possibly cut first line, and trims the parsed messages to what
 * was asked. The newline after each message is what lets a window start anywhere in the file. Ids
 * for messages and tasks come from the clock and one shared atomic counter.
 */
#include "vault/chatlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/clock.h"
#include "app/disk.h"
#include "vault/append.h"
#include "vault/rooms.h"
#include "vault/stamp.h"
#include "vault/text.h"

namespace tarn::chatlog {

namespace {

// Shared by message ids and task ids: one number for the whole process.
std::atomic<uint64_t> id_counter{0};

// Digits come out lowest first, so each goes in at the front: 71 gives z (35), then 1, hence "1z".
std::string base36(uint64_t v) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (v == 0) return "0";
  std::string out;
  while (v) out.insert(out.begin(), digits[v % 36]), v /= 36;
  return out;
}

std::string next_id(std::string_view prefix) {
  int64_t ms = clock::now_ms();
  // fetch_add hands each thread its own counter value, even when two ask within the same
  // millisecond.
  return make_id(prefix, ms, id_counter.fetch_add(1));
}

// Reads [from, to) of the file; nothing on any failure.
std::optional<std::string> read_range(int fd, uint64_t from, uint64_t to) {
  // The caller must pass from no greater than to; the difference is unsigned and sets the buffer
  // size.
  std::string buf(to - from, '\0');
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(from + got));
    // A read broken off by a signal is tried again; other errors give up the whole range.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The file ended sooner than expected, so the buffer is cut below to the bytes that came.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);
  return buf;
}

}  // namespace

// A time before 1970 counts as 0. The last digit tells apart 36 ids in a row within one
// millisecond: prefix "m_", time 71 and counter 37 give "m_1z1".
std::string make_id(std::string_view prefix, int64_t unix_ms, uint64_t counter) {
  return std::string(prefix) + base36(unix_ms < 0 ? 0 : static_cast<uint64_t>(unix_ms)) +
         base36(counter % 36);
}

std::string new_message_id() { return next_id("m_"); }
std::string new_task_id() { return next_id("t_"); }

// The key becomes a file name, so the narrow alphabet also keeps out dots and slashes.
bool valid_agent_key(std::string_view key) {
  if (key.empty() || key.size() > 32 || key[0] < 'a' || key[0] > 'z') return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Result<fs::path> chat_log_path(const fs::path& dir, std::string_view key) {
  size_t split = key.find("#@");
  // Without "#@" split is npos and the whole key is the room. In "shop#@main" split is 4, and the
  // agent starts at 6.
  std::string_view room = key.substr(0, split);
  if (!rooms::is_component(room)) return fail(std::string(rooms::kBadRoom));
  if (split == std::string_view::npos) return dir / room / ".tarn" / "chat.jsonl";
  std::string_view agent = key.substr(split + 2);
  // A second "#@" in the key ends up in the agent part and is refused here, since "#" is not an
  // allowed character.
  if (!valid_agent_key(agent))
    return fail("«" + std::string(agent) + "» is not a page id — no agent log there");
  return dir / room / ".tarn" / "agents" / (std::string(agent) + ".jsonl");
}

Result<std::string> chat_log_append(const std::string& dir, std::string_view key,
                                    const std::string& who, const std::string& text,
                                    const std::optional<std::string>& model,
                                    const std::optional<std::string>& kind,
                                    const std::optional<std::vector<Json>>& made,
                                    const std::optional<std::string>& turn,
                                    const std::optional<std::vector<std::string>>& asks) {
  if (dir.empty()) return fail("no memory folder is chosen");
  TARN_TRY(fs::path path, chat_log_path(dir, key));
  // The first message of a department or agent finds no folder yet, so it is made before the log
  // is opened.
  auto made_dir = disk::make_dirs(path.parent_path());
  if (!made_dir.ok()) return fail("cannot create the department folder: " + made_dir.error());

  ChatMsg m;
  m.id = new_message_id();
  m.at = stamp::local_rfc3339(stamp::now_ns());
  m.who = who;
  m.text = text;
  m.model = model;
  m.kind = kind;
  if (made && !made->empty()) m.made = made;
  if (asks && !asks->empty()) m.asks = asks;
  if (turn && !turn->empty()) m.turn = turn;
  std::string line;
  msg::chat_msg_to_json(line, m);
  // The reader cuts windows at newlines, so the message and its newline go out in one append.
  line += '\n';

  // Set by the append, so that the error can tell a log that would not open from one that would
  // not take the line.
  bool opened = false;
  if (auto st = append::whole(path, line, &opened); !st)
    return fail((opened ? "cannot write to the log: " : "cannot open the conversation log: ") + st.error());
  return m.id;
}

std::vector<ChatMsg> chat_log_parse(std::string_view text) {
  // Each call takes the next message off the front of the text, and the loop ends when none is
  // left.
  std::vector<ChatMsg> out;
  while (auto m = msg::chat_msg_from_json(text)) out.push_back(std::move(*m));
  return out;
}

Result<std::vector<ChatMsg>> chat_log_tail(const std::string& dir, std::string_view key,
                                           uint64_t tail, uint64_t talk) {
  if (dir.empty()) return std::vector<ChatMsg>{};
  TARN_TRY(fs::path path, chat_log_path(dir, key));
  // The whole log is returned here, so neither talk nor kMaxMessages applies. Text that is not
  // UTF-8 gives an empty list, while the windowed path below replaces the bad bytes.
  if (tail == 0) {
    auto body = disk::read_file(path);
    if (!body.ok() || !json::is_utf8(*body)) return std::vector<ChatMsg>{};
    return chat_log_parse(*body);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::vector<ChatMsg>{};
  struct stat st;
  // The size is taken once, so all windows end at the same byte even if messages are appended
  // meanwhile. A failed fstat counts as an empty log.
  uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

  std::vector<ChatMsg> msgs;
  // With 100,000 bytes the windows start at 59,040, then 18,080, then 0. Each is read and parsed
  // afresh, replacing the previous messages.
  for (uint64_t window = kFirstWindow;; window *= 2) {
    uint64_t from = size > window ? size - window : 0;
    auto bytes = read_range(fd, from, size);
    if (!bytes) {
      ::close(fd);
      return std::vector<ChatMsg>{};
    }
    // A window can begin in the middle of a multi-byte character, so the bytes are repaired before
    // parsing.
    std::string text = text::lossy_utf8(*bytes);
    std::string_view view = text;
    if (from > 0) {
      // The window's first line may be cut; it goes even when it is whole.
      size_t nl = view.find('\n');
      view = nl == std::string_view::npos ? std::string_view() : view.substr(nl + 1);
    }
    msgs = chat_log_parse(view);
    uint64_t plain = 0;
    for (const auto& m : msgs) plain += !m.kind.has_value();
    // Reaching the start of the file ends the loop in any case, so a log with too few messages
    // cannot keep it running.
    if (from == 0 || (msgs.size() >= tail && plain >= talk) || msgs.size() >= kMaxMessages) break;
  }
  ::close(fd);

  uint64_t n = msgs.size();
  uint64_t choice = std::min<uint64_t>(tail, n);
  if (talk > 0 && n > 0) {
    uint64_t seen = 0;
    bool reached = false;
    // Walks back to the talk-th plain message, one without a kind. With 10 messages, tail 3, talk
    // 2 and the newest plain ones at 5 and 2, choice becomes 10 - 2 = 8.
    for (uint64_t i = n; i-- > 0;) {
      if (msgs[i].kind) continue;
      if (++seen == talk) {
        choice = std::min(std::max(choice, n - i), n);
        reached = true;
        break;
      }
    }
    // Fewer plain messages than asked for: everything read is kept, up to the limit below.
    if (!reached) choice = n;
  }
  choice = std::min<uint64_t>(choice, kMaxMessages);
  // Drops from the front, so the newest messages survive the limit.
  msgs.erase(msgs.begin(), msgs.end() - static_cast<ptrdiff_t>(choice));
  return msgs;
}

void register_commands(dispatch::Table& t) {
  t.blocking("chat_read", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto tail, c.args.get<uint64_t>("tail"));
    TARN_TRY(auto talk, c.args.opt<uint64_t>("talk"));
    TARN_TRY(auto msgs, chat_log_tail(dir, room, tail, talk.value_or(0)));
    // Built from the stored writer's own text, so the key order stays exact.
    Json out;
    if (!json::parse(msg::chat_msgs_to_json(msgs), out)) return fail("the conversation does not serialise");
    return out;
  });
  t.blocking("chat_append", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto who, c.args.get<std::string>("who"));
    TARN_TRY(auto text, c.args.get<std::string>("text"));
    TARN_TRY(auto model, c.args.opt<std::string>("model"));
    TARN_TRY(auto kind, c.args.opt<std::string>("kind"));
    TARN_TRY(auto made_v, c.args.opt<Json>("made"));
    // The argument is read as plain Json, which lets other types through, so the array check is
    // made here.
    if (made_v && !made_v->is_array())
      return c.args.invalid("made", dispatch::type_mismatch(*made_v, "a sequence"));
    std::optional<std::vector<Json>> made;
    if (made_v) made = std::vector<Json>(made_v->begin(), made_v->end());
    TARN_TRY(auto turn, c.args.opt<std::string>("turn"));
    TARN_TRY(auto asks, c.args.opt<std::vector<std::string>>("asks"));
    TARN_TRY(auto id, chat_log_append(dir, room, who, text, model, kind, made, turn, asks));
    return Json(id);
  });
  // Needs just the clock and the counter, no file, so it is registered as sync, unlike the two log
  // commands.
  t.sync("task_id", [](const dispatch::Call&) -> Result<Json> { return Json(new_task_id()); });
}

}  // namespace tarn::chatlog
