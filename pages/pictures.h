// Pictures for previews: decoding any picture the imaging library reads,
// scaling it down, turning it upright and encoding it as JPEG; the first page
// of a PDF as PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::pictures {

// True when the path's extension is heic or heif in any ASCII case. Pure: no
// file is touched; a missing or non-UTF-8 extension is false.
bool is_heic(const std::filesystem::path& path);

// JPEG bytes of the picture in the file (its first frame), scaled so that its
// longer side is at most `bound` (never enlarged, each side at least 1 pixel)
// and turned by its orientation tag: 180 degrees for 3, 90 for 6, 270 for 8.
// HEIC and HEIF photos come out upright as their container says. Nothing on
// any failure, or when the JPEG would be 100 bytes or fewer.
std::optional<std::string> heic_decode(const std::filesystem::path& path, uint32_t bound);

// The same for an encoded picture held in memory.
std::optional<std::string> decode_bytes(std::string_view bytes, uint32_t bound);

// PNG bytes of the first page of a PDF, rendered so that its longer side is
// `bound` pixels (the other side follows the page's proportions). Nothing on
// any failure, or for 100 bytes or fewer.
std::optional<std::string> pdf_first_page(const std::filesystem::path& path, uint32_t bound);

}  // namespace tarn::pictures
