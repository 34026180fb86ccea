// Result<T> and Status: errors as values for the shell's operations.
//
//   Result<int> r = 3;            Result<int> e = Error{"no such window"};
//   if (!r) use(r.error());       else use(*r);
//   Status s = ok();              Status f = Error{"text"};
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quendaro {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  explicit operator bool() const { return v_.index() == 0; }
  bool has_value() const { return v_.index() == 0; }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }
  T value_or(T fallback) const { return has_value() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error.message)) {}
  explicit operator bool() const { return !error_; }
  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

inline Status ok() { return {}; }

}  // namespace quendaro
