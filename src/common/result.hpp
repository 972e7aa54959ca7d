// A value or an error, for every operation of the engine that can fail.
//
// The engine builds with clang 14 for fuzzing, whose standard library has no
// <expected>, so this small type stands in for it. A Result is built from a
// value directly, or from an error through `korvane::fail(e)`:
//
//     Result<Cfb, CfbError> parse(...) {
//         if (bad) return fail(CfbError{"not a compound file"});
//         return Cfb{...};
//     }
//
// `value()` and `error()` assert the state in debug builds; callers test
// `ok()` (or the bool conversion) first.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvane {

// The error half, kept distinct from the value type even when both are the
// same type (Result<std::string, std::string>).
template <class E>
struct Failure {
    E error;
};

template <class E>
[[nodiscard]] Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
    Result(Failure<G>&& failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, const G&>>>
    Result(const Failure<G>& failure) : state_(std::in_place_index<1>, E(failure.error)) {}

    [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return *std::get_if<0>(&state_); }
    const T& value() const& { assert(ok()); return *std::get_if<0>(&state_); }
    T&& value() && { assert(ok()); return std::move(*std::get_if<0>(&state_)); }

    E& error() & { assert(!ok()); return *std::get_if<1>(&state_); }
    const E& error() const& { assert(!ok()); return *std::get_if<1>(&state_); }
    E&& error() && { assert(!ok()); return std::move(*std::get_if<1>(&state_)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> state_;
};

// Success carries nothing: Status<E> is a Result whose value is empty.
struct Ok {
    friend bool operator==(Ok, Ok) { return true; }
};

template <class E>
using Status = Result<Ok, E>;

}  // namespace korvane
