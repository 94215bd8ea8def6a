// The chat-log tail reads from the end of the log: the last messages of a
// 100 MB log should cost about what they cost for a 100 KB one. Prints the
// ratio of the two.
#include <benchmark/benchmark.h>

#include "testing/bench.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "vault/chatlog.h"

namespace fs = std::filesystem;
using namespace tarn;

namespace {

fs::path bench_dir;

// A log of about `bytes` bytes of plain and tool messages.
void make_log(const std::string& room, size_t bytes) {
  fs::create_directories(bench_dir / room / ".tarn");
  std::ofstream out(bench_dir / room / ".tarn" / "chat.jsonl", std::ios::binary);
  size_t written = 0;
  for (int i = 0; written < bytes; ++i) {
    std::string line = R"({"id":"m_)" + std::to_string(i) +
                       R"(","at":"2024-03-07T14:05:09+00:00","who":"owner",)" +
                       (i % 3 ? R"("kind":"tool",)" : "") + R"("text":")" + std::string(150, 'x') +
                       "\"}\n";
    out << line;
    written += line.size();
  }
}

void BM_Tail(benchmark::State& state, const std::string& room) {
  for (auto _ : state) {
    auto msgs = chatlog::chat_log_tail(bench_dir.string(), room, 50, 20);
    benchmark::DoNotOptimize(msgs);
  }
}

using fixture::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_dir = fs::temp_directory_path() / ("tarn-chatlog-bench-" + std::to_string(::getpid()));
  make_log("small", 100'000);
  make_log("large", 100'000'000);
  benchmark::RegisterBenchmark("BM_Tail_100KB", BM_Tail, std::string("small"))->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_Tail_100MB", BM_Tail, std::string("large"))->Unit(benchmark::kMicrosecond);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (t.count("BM_Tail_100KB") && t.count("BM_Tail_100MB"))
    std::printf("tail of 100 MB / tail of 100 KB = %.2f\n", t["BM_Tail_100MB"] / t["BM_Tail_100KB"]);
  fs::remove_all(bench_dir);
  benchmark::Shutdown();
  return 0;
}
