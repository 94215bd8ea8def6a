// The crash witness: a copy of the program that outlives the application,
// records how it ended in death.json and starts it again after a crash.
//
// Only a parent can read an exit status on this system and the witness is
// not the application's parent, so the application leaves its own exit code
// in exit.json: its fatal-signal handler writes the crash code there
// (async-signal-safe), and a normal end writes the exit status. A process
// that left no note was ended from outside (SIGKILL and the like) and gets
// code 1, what a forced end leaves elsewhere; it is never revived.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"
#include "platform/procinfo.h"

namespace tarn::witness {

namespace fs = std::filesystem;

inline constexpr uint32_t access_violation = 0xC0000005;
inline constexpr uint32_t stack_overflow = 0xC00000FD;
inline constexpr uint32_t heap_corruption = 0xC0000374;
inline constexpr uint32_t fail_fast = 0xC0000409;
// Recorded, never revived.
inline constexpr uint32_t illegal_instruction = 0xC000001D;
inline constexpr uint32_t divide_by_zero = 0xC0000094;
// The code of a process that left no exit note: ended from outside.
inline constexpr uint32_t killed_from_outside = 1;

bool is_crash_code(uint32_t code);
// The crash code of a fatal signal; for SIGSEGV, `near_stack` says the fault
// hit the guard below the stack pointer.
uint32_t code_of_signal(int sig, bool near_stack);

// The executable names listed first among the suspects.
const std::vector<std::string>& process_tools();
bool suspect_before(const procinfo::Seen& a, const procinfo::Seen& b);
// At most 8 texts "name (pid, N s before) ← parent ← …" for the processes
// started in the last minute, tools first, then the youngest.
std::vector<std::string> suspects(const std::vector<procinfo::Seen>& all, uint32_t self_pid);
// The revival ceiling: nothing when three revivals fall within the 30
// minutes before at; else the kept list with at appended.
std::optional<std::vector<uint64_t>> revive_list(const std::vector<uint64_t>& revived, uint64_t at);

// Starts this executable detached with `flag pid` (and --tarn-door door), a
// clean environment and no standard streams.
Status spawn_self(std::string_view flag, uint32_t pid, const std::optional<std::string>& door);
// The hop: starts the witness for pid and ends.
void run_witness_hop(uint32_t pid, const std::optional<std::string>& door);
// The witness: waits for pid to end, writes death.json, maybe revives through door.
void run_witness(uint32_t pid, const std::optional<std::string>& door);

// In the application: installs the fatal-signal note (after the panic hook,
// whose handler it then calls) and removes an older exit.json.
void install_exit_note();
// Leaves the exit status of a normal end for the witness.
void note_exit(int status);

}  // namespace tarn::witness
