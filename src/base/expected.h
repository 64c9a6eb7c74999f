// The service's one way to fail: a function that can fail returns an
// Expected<T>, which holds either its value or the failure. The failure is an
// Error (a text worded as sys_error words system failures, fixed where the
// failure is first seen), or a richer type where the caller needs more than a
// text (a card read carries its PC/SC result up to where it is logged).
//
//   Expected<std::string> r = readSomething();
//   if (!r) return fail(r.error());   // or Unexpected{r.error()}
//   use(*r);
//
// Expected<void> is the result of an operation without a value. Library code
// returns failures; only the program's entry logs them and ends the process.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ordivex {

struct Error {
  std::string text;
};

// The failure half of an Expected, as a value that converts to any
// Expected<T, E>.
template <class E>
struct Unexpected {
  E error;
};

// A failure with the given text.
inline Unexpected<Error> fail(std::string text) { return {Error{std::move(text)}}; }
inline Unexpected<Error> fail(Error error) { return {std::move(error)}; }

template <class T, class E = Error>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
  Expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Expected(Unexpected<G> failure) : v_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Expected(Unexpected<G> failure) : failed_(true), error_(std::move(failure.error)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  bool failed_ = false;
  E error_{};
};

}  // namespace ordivex
