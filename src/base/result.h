#pragma once
// Errors as values. A failure is a fixed English sentence meant for a person;
// callers pass it up unchanged or wrap it with context of their own. Where a
// caller decides on the kind of a failure, the error type `E` carries that
// kind next to its text.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace brelvo::base {

struct Error {
  std::string text;
};

template <class T = void, class E = Error>
class [[nodiscard]] Result {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  Result() requires std::is_void_v<T> : v_(std::monostate{}) {}
  Result(Stored value) requires(!std::is_void_v<T>) : v_(std::move(value)) {}
  Result(E error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  const Stored& value() const& { return std::get<0>(v_); }
  Stored& value() & { return std::get<0>(v_); }
  Stored&& value() && { return std::get<0>(std::move(v_)); }
  const Stored& operator*() const& { return value(); }
  Stored& operator*() & { return value(); }
  const Stored* operator->() const { return &value(); }
  Stored* operator->() { return &value(); }

  // Only when !ok(). For Error the text, for any other error type the error.
  // (One function: g++ 12 sometimes finds two constrained overloads
  // ambiguous inside coroutine templates.)
  const auto& error() const {
    if constexpr (std::is_same_v<E, Error>) {
      return std::get<1>(v_).text;
    } else {
      return std::get<1>(v_);
    }
  }
  E take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<Stored, E> v_;
};

}  // namespace brelvo::base

namespace brelvo {
// The two vocabulary types every layer speaks.
using base::Error;
using base::Result;
}  // namespace brelvo
