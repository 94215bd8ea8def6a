#include "app/launcher.h"

namespace tarn::launcher {

bool try_launch_newer(const std::vector<std::string>&) { return false; }

}  // namespace tarn::launcher
