/*
 * Drives the dispatcher from outside with probe commands whose bodies record what ran, on which
 * thread and how often. Most tests fill a Table, pass it to build() and compare the text from
 * call(), which is "ok:" with the JSON result or "error:" with the message. Probes capture test
 * locals by reference, which works because call() returns only once the answer is there. The usage
 * snapshot and the cancel flag are process-wide and carry over from one test to the next.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "testing/commands.h"

namespace tarn::dispatch {
namespace {

// A dispatcher over a table of the module's own commands and a few probes.
class DispatchTest : public ::testing::Test {
 protected:
  // Must come before call() or dispatcher(), since commands_ is null until then. A table that
  // already holds quota_note or voice_cancel would abort the process as a double registration.
  void build(Table t) {
    register_builtin(t);
    commands_ = std::make_unique<fixture::Commands>(std::move(t));
  }
  std::string call(const std::string& name, Json args = Json::object()) {
    return commands_->call(name, std::move(args));
  }
  Dispatcher& dispatcher() { return commands_->dispatcher(); }

  std::unique_ptr<fixture::Commands> commands_;
};

TEST_F(DispatchTest, NamesMatchWholeAndByteForByte) {
  build(Table{});
  // The variants differ from a real name by case, by a space at either end, or by being cut short;
  // none may match.
  for (std::string name : {"no_such_command", "Quota_note", "quota_note ", " quota_note", "qu",
                           "a_name_of_twenty_three"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatcher().dispatch(name, Json::object(), "main", [](Result<Json>) {
      ADD_FAILURE() << "an unknown name must leave the reply alone";
    }));
    EXPECT_EQ(call(name), "error:Command " + name + " not found");
  }
}

TEST_F(DispatchTest, ArgumentErrorsStopTheBody) {
  // Counts only bodies that got past all three arguments. It is atomic because the body runs on
  // another thread.
  std::atomic<int> ran{0};
  Table t;
  t.blocking("probe_args", [&](const Call& c) -> Result<Json> {
    TARN_TRY(auto s, c.args.get<std::string>("text"));
    TARN_TRY(auto n, c.args.get<uint32_t>("count"));
    TARN_TRY(auto flag, c.args.opt<bool>("flag"));
    ++ran;
    return Json::array({s, n, flag.value_or(false)});
  });
  build(std::move(t));
  // The body reads text, count and flag in that order, and the first unfit one decides the error.
  // 4294967296 is one more than the largest uint32_t.
  struct {
    Json args;
    std::string expect;
  } cases[] = {
      {Json::object(),
       "error:invalid args `text` for command `probe_args`: command probe_args missing required key text"},
      {{{"text", 5}, {"count", 1}},
       "error:invalid args `text` for command `probe_args`: invalid type: integer `5`, expected a string"},
      {{{"text", nullptr}, {"count", 1}},
       "error:invalid args `text` for command `probe_args`: invalid type: null, expected a string"},
      {{{"text", "a"}, {"count", -1}},
       "error:invalid args `count` for command `probe_args`: invalid type: integer `-1`, expected u32"},
      {{{"text", "a"}, {"count", 4294967296}},
       "error:invalid args `count` for command `probe_args`: invalid type: integer `4294967296`, expected u32"},
      {{{"text", "a"}, {"count", 1.5}},
       "error:invalid args `count` for command `probe_args`: invalid type: floating point `1.5`, expected u32"},
      {{{"text", "a"}, {"count", 2}, {"flag", "yes"}},
       "error:invalid args `flag` for command `probe_args`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(call("probe_args", c.args), c.expect);
  }
  EXPECT_EQ(ran.load(), 0);
  // A null optional counts as absent and falls back to false; in the call after it, the unknown
  // key is ignored.
  EXPECT_EQ(call("probe_args", {{"text", "a"}, {"count", 2}, {"flag", nullptr}}), "ok:[\"a\",2,false]");
  EXPECT_EQ(call("probe_args", {{"text", "a"}, {"count", 2}, {"flag", true}, {"extra", 1}}),
            "ok:[\"a\",2,true]");
}

TEST_F(DispatchTest, SyncCommandsAnswerInPlaceAndOthersOffTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id blocking_thread;
  build([&] {
    Table t;
    t.blocking("probe_thread", [&](const Call&) -> Result<Json> {
      blocking_thread = std::this_thread::get_id();
      return Json(nullptr);
    });
    return t;
  }());
  bool answered = false;
  // The null arguments are turned into an empty object. Capturing answered by reference is fine,
  // as this reply runs before dispatch() returns.
  ASSERT_TRUE(dispatcher().dispatch("voice_cancel", nullptr, "main", [&](Result<Json> r) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    answered = r.ok();
  }));
  EXPECT_TRUE(answered) << "a synchronous command has answered when dispatch returns";

  EXPECT_EQ(call("probe_thread"), "ok:null");
  // Written on the pool thread, but read only after call() has delivered that command's answer.
  EXPECT_NE(blocking_thread, caller);
}

TEST_F(DispatchTest, TwoCallsOfOneCommandRunSideBySide) {
  // Each body counts down once and then waits for zero. Run one after the other, the first would
  // give up after 500 waits of 10 ms, about 5 seconds, and answer false.
  std::latch both(2);
  Table t;
  t.blocking("probe_pair", [&](const Call&) -> Result<Json> {
    both.count_down();
    // Only returns when the other call is running too.
    bool met = both.try_wait();
    for (int i = 0; i < 500 && !met; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      met = both.try_wait();
    }
    return Json(met);
  });
  build(std::move(t));
  // call() blocks until its answer arrives, so two threads are needed to have both calls under
  // way.
  auto a = std::async(std::launch::async, [&] { return call("probe_pair"); });
  auto b = std::async(std::launch::async, [&] { return call("probe_pair"); });
  EXPECT_EQ(a.get(), "ok:true");
  EXPECT_EQ(b.get(), "ok:true");
}

TEST_F(DispatchTest, AFailingBodyAnswersAnErrorText) {
  Table t;
  // The exception starts on the blocking pool, passes through the co_await and is turned into text
  // in run_task.
  t.blocking("probe_throw", [](const Call&) -> Result<Json> { throw std::runtime_error("boom"); });
  build(std::move(t));
  EXPECT_EQ(call("probe_throw"), "error:command probe_throw failed: boom");
}

TEST_F(DispatchTest, QuotaNoteKeepsTheSnapshotAsSent) {
  build(Table{});
  auto note = [&](Json args) { return call("quota_note", std::move(args)); };
  // The odd spacing and the line break would be lost if the snapshot were stored from the parsed
  // JSON.
  const std::string pretty = "{\n  \"a\" : 1 }";
  ASSERT_EQ(note({{"json", pretty}}), "ok:null");
  EXPECT_EQ(usage_snapshot(), pretty);

  // An object of exactly 32,768 bytes passes; one byte more does not.
  std::string exact = "{\"k\":\"" + std::string(32768 - 8, 'x') + "\"}";
  // The wrapper {"k":""} takes 8 bytes, which leaves 32760 for the x's.
  ASSERT_EQ(exact.size(), 32768u);
  EXPECT_EQ(note({{"json", exact}}), "ok:null");
  EXPECT_EQ(usage_snapshot(), exact);

  std::string two_byte;
  // 16377 two-byte characters make 32754 bytes; with the 8 of the wrapper and 8 trailing spaces
  // the text has 32770 bytes but only 16393 characters. Its refusal shows that the limit counts
  // bytes.
  for (int i = 0; i < 16385 - 8; ++i) two_byte += "\u00e9";
  // After the two oversized texts come valid JSON that isn't an object, then text that doesn't
  // parse, including an object with something after it, and last a missing argument.
  struct {
    Json args;
    std::string expect;
  } refused[] = {
      {{{"json", "{\"k\":\"" + std::string(32768 - 7, 'x') + "\"}"}}, "error:the usage snapshot is too big"},
      {{{"json", "{\"k\":\"" + two_byte + "\"}" + std::string(8, ' ')}}, "error:the usage snapshot is too big"},
      {{{"json", "[]"}}, "error:the usage snapshot is not a JSON object"},
      {{{"json", "5"}}, "error:the usage snapshot is not a JSON object"},
      {{{"json", "null"}}, "error:the usage snapshot is not a JSON object"},
      {{{"json", "\"x\""}}, "error:the usage snapshot is not a JSON object"},
      {{{"json", "{"}}, "error:the usage snapshot is not a JSON object"},
      {{{"json", "{} x"}}, "error:the usage snapshot is not a JSON object"},
      {Json::object(),
       "error:invalid args `json` for command `quota_note`: command quota_note missing required key json"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(note(c.args), c.expect);
    EXPECT_EQ(usage_snapshot(), exact) << "a refused snapshot keeps the previous one";
  }
  // Earlier refusals don't block a later valid snapshot, and an empty object is enough.
  EXPECT_EQ(note({{"json", "{}"}}), "ok:null");
  EXPECT_EQ(usage_snapshot(), "{}");
}

TEST_F(DispatchTest, VoiceCancelSetsTheFlagUntilCleared) {
  build(Table{});
  // Another test in this process may have left the flag set.
  set_voice_cancel_flag(false);
  EXPECT_EQ(call("voice_cancel"), "ok:null");
  EXPECT_TRUE(voice_cancel_flag());
  // A second cancel must keep the flag set, not toggle it.
  EXPECT_EQ(call("voice_cancel"), "ok:null");
  EXPECT_TRUE(voice_cancel_flag());
  set_voice_cancel_flag(false);
  EXPECT_FALSE(voice_cancel_flag());
}

}  // namespace
}  // namespace tarn::dispatch
