// Errors as values: a Result holds either a value or the one error text that
// a command answers. Nothing throws across the command boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarn {

// The error side of a Result: a short English sentence naming what failed.
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !ok()
  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }
  Error take_error() && { return Error{std::move(err_)}; }

 private:
  std::string err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tarn

// Propagates a failed Result out of the calling function:
//   TARN_TRY(auto rows, read_rows(path));
#define TARN_CONCAT_(a, b) a##b
#define TARN_CONCAT(a, b) TARN_CONCAT_(a, b)
#define TARN_TRY(decl, expr) TARN_TRY_(TARN_CONCAT(tarn_try_, __LINE__), decl, expr)
#define TARN_TRY_(tmp, decl, expr)                   \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()
// Same for a Result<void>.
#define TARN_CHECK(expr)                                              \
  do {                                                                \
    auto tarn_check_ = (expr);                                        \
    if (!tarn_check_.ok()) return std::move(tarn_check_).take_error(); \
  } while (0)
