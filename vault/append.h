// Appending to the vault's logs (conversations, the journal, forgotten
// sections) so that concurrent writers never cut into each other's lines.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/result.h"

namespace tarn::append {

// Appends bytes to p, creating the file, in one write. The error is the
// system's reason; a short write counts as a full disk. *opened, when given,
// tells whether the file could be opened, for callers that word the two
// failures apart.
Status whole(const std::filesystem::path& p, std::string_view bytes, bool* opened = nullptr);

}  // namespace tarn::append
