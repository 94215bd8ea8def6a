// This program's own processes: starting a detached copy of it, waiting for
// another process to end, and replacing this process with a fresh start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/result.h"

namespace tarn::selfproc {

// Starts this executable with args in a process group of its own; nothing waits for it.
Status spawn_self(const std::vector<std::string>& args);
// Waits until process pid ends or timeout_ms pass (a negative timeout waits
// without end). False when the process cannot be watched (already gone).
bool wait_for_exit(uint32_t pid, int timeout_ms);
// Replaces this process with a new start of the same executable and args.
// Returns only when that fails.
Status restart_self(const std::vector<std::string>& args);

}  // namespace tarn::selfproc
