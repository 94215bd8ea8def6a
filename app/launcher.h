// The launcher step: start the newest installed version instead of this one.
#pragma once

#include <string>
#include <vector>

namespace tarn::launcher {

// True when a newer installed version was started; this process then ends.
// Installed versions are not kept yet, so there is never a newer one.
bool try_launch_newer(const std::vector<std::string>& args);

}  // namespace tarn::launcher
