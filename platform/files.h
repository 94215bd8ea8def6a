// File moves that never overwrite, and deletes that never follow links.
#pragma once

#include <filesystem>

#include "app/result.h"

namespace tarn::files {

namespace fs = std::filesystem;

// Renames `from` to `to` unless something already lives at `to`; the check
// and the rename are one step, so a racing writer is never replaced. A move
// to another file system fails (no copy fallback). The error is the system's
// reason; EEXIST when the target exists.
Status move_new(const fs::path& from, const fs::path& to, int* err = nullptr);

// Deletes a file, a link (the link itself) or a folder with its contents;
// links inside are removed, never followed. A missing path is not an error.
Status remove_tree(const fs::path& p);

// Copies the bytes of the regular file `from` to `to`, replacing what is
// there. A link is never followed: a link at `from` is refused, a link at
// `to` is itself replaced. The error is the system's reason.
Status copy_content(const fs::path& from, const fs::path& to);

}  // namespace tarn::files
