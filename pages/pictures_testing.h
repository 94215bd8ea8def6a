// Picture fixtures for tests: made by ImageMagick and libheif's tools, and
// read back by ImageMagick, so that what is checked does not come from the
// library under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/disk.h"
#include "platform/process.h"

namespace tarn::fixture {

// Runs a tool; its stdout, or "FAILED: ..." so that a comparison shows why.
inline std::string tool(std::vector<std::string> argv, std::string input = {}) {
  process::Spec spec;
  spec.argv = std::move(argv);
  process::RunOptions opt;
  opt.limit = std::chrono::seconds(60);
  opt.keep = 64 << 20;
  if (!input.empty()) opt.input = std::move(input);
  auto r = process::run(spec, opt);
  if (!r.ok()) return "FAILED: " + r.error();
  if (!r->exit.success()) return "FAILED: " + r->exit.text() + ": " + r->err;
  return r->out;
}

// "W H" of an encoded picture, and with `corner` also "red" or "blue" for
// the colour nearer its top-left corner.
inline std::string shape(const std::string& bytes, bool corner = false) {
  std::string fmt = corner ? "%w %h %[fx:p{2,2}.r>p{2,2}.b?1:0]" : "%w %h";
  std::string out = tool({"convert", "-", "-format", fmt, "info:"}, bytes);
  if (!corner || out.size() < 2 || out.rfind("FAILED", 0) == 0) return out;
  return out.substr(0, out.size() - 1) + (out.back() == '1' ? "red" : "blue");
}

// A picture w by h, red on its left half and blue on its right, written by
// ImageMagick in the format its file name says.
inline std::string halves(const std::filesystem::path& file, int w, int h) {
  return tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "xc:red", "-fill", "blue",
               "-draw", "rectangle " + std::to_string(w / 2) + ",0 " + std::to_string(w) + "," + std::to_string(h),
               file.string()});
}

// A JPEG with an EXIF block that carries only the orientation tag, placed
// right after the start-of-image marker.
inline std::string with_orientation(const std::string& jpeg, uint16_t orientation) {
  std::string tiff = std::string("MM\0\x2a\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                     std::string("\x01\x12\0\x03\0\0\0\x01", 8) + char(orientation >> 8) + char(orientation) +
                     std::string("\0\0\0\0\0\0", 6);
  std::string app1 = std::string("Exif\0\0", 6) + tiff;
  size_t len = app1.size() + 2;
  return jpeg.substr(0, 2) + "\xff\xe1" + char(len >> 8) + char(len) + app1 + jpeg.substr(2);
}

// A one-page PDF of w by h points with a filled square, xref offsets right.
inline std::string tiny_pdf(int w, int h) {
  std::string content = "0 0 1 rg 10 10 50 50 re f";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
          "] /Contents 4 0 R /Resources << >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objs.size(); ++i) {
    at.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t a : at) {
    std::string n = std::to_string(a);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A desktop thumbnail-cache entry as file managers write it: a 256 by 128
// green PNG named by the MD5 of the file's URI, with the URI and the
// file's modification time in text chunks.
inline std::string thumbnail_cache(const std::filesystem::path& cache_home, const std::string& size,
                                   const std::string& uri, long mtime) {
  std::string md5 = tool({"python3", "-c",
                          "import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest(), end='')", uri});
  std::filesystem::create_directories(cache_home / "thumbnails" / size);
  std::string escaped;  // ImageMagick reads '%' in a value as an escape
  for (char c : uri) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return tool({"convert", "-size", "256x128", "xc:green", "-set", "Thumb::URI", escaped, "-set", "Thumb::MTime",
               std::to_string(mtime), (cache_home / "thumbnails" / size / (md5 + ".png")).string()});
}

}  // namespace tarn::fixture
