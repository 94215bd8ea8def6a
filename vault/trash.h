// The vault's trash: removed projects, departments and pages wait in slots
// of <vault>/.tarn/trash, each with a card beside it that says what it holds
// and where it came from, until they are restored, dropped or swept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/result.h"
#include "records/forms.h"

namespace tarn::trash {

namespace fs = std::filesystem;

// How long a slot waits before a sweep deletes it: 14 days.
inline constexpr int64_t kKeepMs = 1'209'600'000;

// 1 to 48 bytes of a-z, 0-9 and "-": the names of projects, departments and
// pages that the trash takes.
bool valid_folder_name(std::string_view s);
// A slot name from the front end: 1 to 120 bytes, no "/", "\" or "..", not
// beginning with ".".
bool valid_trash_slot(std::string_view s);

// Whether two paths have the same components ("a//b/" is "a/b", "a/./b" too).
bool same_path(const fs::path& a, const fs::path& b);
// Whether p lies strictly inside folder: both as written (absolute, ".."
// applied) and with the links of their existing parts resolved. A path
// holding NUL is never inside.
bool is_inside(const fs::path& folder, const fs::path& p);

// A path's file name for messages: "?" when it has none or it is not UTF-8.
std::string shown_name(const fs::path& p);

// <vault>/.tarn/trash
fs::path trash_dir(const fs::path& vault);

// Takes one candidate slot path: true when it is now ours, false when the
// name is taken (the next candidate is tried), or the error that ends the
// removal.
using Claim = std::function<Result<bool>(const fs::path& candidate)>;

// Creates the trash folder and claims the first free slot for `name` and
// `stamp`: "<stamp>-<name>", then "-2", "-3", … A candidate whose card exists
// is passed over; the claim itself makes the name ours atomically, so two
// removals in one millisecond get two slots. The default claim creates the
// slot folder.
Result<fs::path> trash_slot_new(const fs::path& vault, std::string_view name, int64_t stamp);
Result<fs::path> trash_slot_new(const fs::path& vault, std::string_view name, int64_t stamp,
                                const Claim& claim);

// Moves one file or folder to target (a rename: never onto something that
// exists, never to another file system), creating target's parent first.
// *err gets the rename's errno (EEXIST: the target is taken).
Status trash_move(const fs::path& from, const fs::path& to, int* err = nullptr);

// Writes <slot>.json: the card as pretty JSON.
Status trash_card_write(const fs::path& slot, std::string_view kind, std::string_view label,
                        int64_t at, const fs::path& from, std::string_view meta);

// The slot's card, corrected by its name (the real slot name; the stamp for
// an `at` of 0), or one made from the name alone when the card is missing or
// broken. Nothing when the name does not begin with a decimal stamp.
std::optional<forms::Item> trash_item_read(const fs::path& slot);

// The files of page `id` of a department folder, as (path, relative name):
// first entries of pages/ named "<id>" or "<id>.…" and picture files
// "<id>-<10 hex>.<ext>", then history files .tarn/pages/<id>.…, in listing
// order. Unreadable folders and names that are not UTF-8 add nothing.
std::vector<std::pair<fs::path, std::string>> page_files(const fs::path& room_dir, std::string_view id);

// The removals and the trash's own commands. Each answers as the commands do
// (texts, objects); the stamp is the removal time in ms.
Result<std::string> project_trash(const std::string& vault, const std::string& project,
                                  const std::string& label, const std::string& meta, int64_t stamp);
Result<std::string> room_trash(const std::string& vault, const std::string& dir,
                               const std::string& room, const std::string& label,
                               const std::string& meta, int64_t stamp);
Result<Json> page_trash(const std::string& vault, const std::string& dir, const std::string& room,
                        const std::string& id, const std::string& label, const std::string& meta,
                        int64_t stamp);
// Newest first; equal times by slot name.
std::vector<forms::Item> trash_list(const std::string& vault);
Result<forms::Item> trash_restore(const std::string& vault, const std::string& slot);
Status trash_drop(const std::string& vault, const std::string& slot);
// How many slots (not cards) were deleted for being kKeepMs old at `now`.
int64_t trash_sweep(const std::string& vault, int64_t now);

// project_trash, room_trash, page_trash, trash_list, trash_restore,
// trash_drop, trash_sweep.
void register_commands(dispatch::Table& t);

}  // namespace tarn::trash
