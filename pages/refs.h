// Which files of its pages folder a page loads: the HTML reference scanner
// and the reference names of one page file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::refs {

namespace fs = std::filesystem;

// The path's extension with ASCII letters lowered; "html" when there is none
// or it is not UTF-8; "" for a name that ends in a dot.
std::string lower_ext(const fs::path& p);

// Byte ranges [start, end) of the loaded addresses of an HTML text, in
// document order: src of any tag, href of link, data of object, and each
// address of a srcset. Comments are passed over; anchors are not loads.
std::vector<std::pair<size_t, size_t>> html_refs(std::string_view text);

// The lower-cased file names that one page file refers to, in the order
// found, repeats kept: html and md pages through their loads (and md
// picture links), board and gallery documents through their picture fields.
// Addresses, sub-folder paths, queries and fragments count for nothing.
// Nothing for other kinds or a file that cannot be read as UTF-8.
std::vector<std::string> page_refs(const fs::path& file);

// A file name as page_refs gives it: full Unicode lower-casing.
// REQUIRES: name is UTF-8.
std::string ref_form(std::string_view name);

}  // namespace tarn::refs
