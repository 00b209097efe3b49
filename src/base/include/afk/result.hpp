// A value or an error. Kept tiny: g++ 12 has no std::expected in C++20.
// `Expected<T, E>` is the one mechanism; the wire layer uses it with its
// ProtoError (mc::Result), everything above with an error text (Result).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace afk {

template <class T, class E>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

struct Error {
    std::string text;
};

inline Error fail(std::string text) {
    return Error{std::move(text)};
}

// A value or an error text, for parsers and checks above the wire layer.
template <class T>
class [[nodiscard]] Result : public Expected<T, Error> {
  public:
    using Expected<T, Error>::Expected;
    const std::string& error() const { return Expected<T, Error>::error().text; }
};

struct Unit {};
using Status = Result<Unit>;

}  // namespace afk
