// Thumbnails that the desktop already has or can make: the shared
// thumbnail cache of the desktop's file managers, and a frame of a video.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarn::thumbs {

// The cached thumbnail of the file, largest size first, when one is there
// and still fresh: its recorded URI is the file's and its recorded
// modification time the file's own. Its path, or nothing.
std::optional<std::filesystem::path> cached(const std::filesystem::path& file);

// Whether the file is a video, by its name and its first bytes.
bool is_video(const std::filesystem::path& file);

// A frame of the video as PNG, its longer side `size`, made by
// ffmpegthumbnailer; nothing when it fails or takes longer than `limit`.
std::optional<std::string> video_frame(const std::filesystem::path& file, uint32_t size,
                                       std::chrono::milliseconds limit);

}  // namespace tarn::thumbs
