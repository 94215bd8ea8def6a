// The owner's credential store: the Secret Service through libsecret, one
// item per entry in the default collection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/result.h"

namespace tarn::keyring {

// The stored bytes of the item whose target is target; nullopt when there is
// none or the store cannot be reached.
std::optional<std::string> read(std::string_view target);
// Stores bytes under target (label the same), replacing an earlier item.
// The error is the GError code in decimal.
Result<void> write(std::string_view target, std::string_view bytes, int* code);
// Removes the item; an absent item is no failure.
Result<void> remove(std::string_view target, int* code);

}  // namespace tarn::keyring
