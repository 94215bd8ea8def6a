// The run record: run.json, refreshed every 20 seconds, and at the next
// start the one line in runs.log that tells how the previous run ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "records/forms.h"

namespace tarn::app {
class Handle;
}

namespace tarn::runrecord {

// Writes run.json through run.json.tmp; errors are ignored.
void write_run_record(const std::filesystem::path& dir, const forms::Run& run);

// What an exit code means, for the witness part of the line.
std::string explain_code(uint32_t code);
// " · no witness record", or " · ended at … · witness: …".
std::string witness_text(const std::optional<forms::Death>& death);
// The runs.log line for the previous run recorded in dir (without its line
// feed), or nothing when there was none, it is this process, or it closed
// in order.
std::optional<std::string> previous_run_line(const std::filesystem::path& dir, uint32_t self_pid, int64_t now);

// The process-wide values the diagnostics read.
std::optional<forms::Run> current_run();
std::optional<std::string> previous_line();

// At setup: reports the previous run, writes this run's record, starts the
// witness hop, and starts the refresh thread through `start`.
// `visible` answers whether the main window shows; `sleep` answers false
// when the program is ending.
void start_witness(const std::function<bool()>& visible,
                   const std::function<void(std::function<void()>)>& start,
                   const std::function<bool(std::chrono::milliseconds)>& sleep);

}  // namespace tarn::runrecord
