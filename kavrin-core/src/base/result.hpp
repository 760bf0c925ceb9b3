#pragma once
// Value-or-error result of the protocol and message library. No exception crosses a layer.

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kavrin_core {

// The order is part of the contract: the application's code table and the prefixes are indexed by it.
enum class ErrorKind : int {
    Auth = 0,
    Tls = 1,
    TlsUnavailable = 2,
    Network = 3,
    Protocol = 4,
    NotFound = 5,
    Smtp = 6,
    Parse = 7,
    KeywordsFull = 8,
};

std::string_view error_prefix(ErrorKind kind);
// The code a UI command answers for this kind ("auth", "tls", "network", ...).
std::string_view error_code(ErrorKind kind);

struct CoreError {
    ErrorKind kind;
    std::string text;  // never carries the prefix

    // Prefix and text, the library's display form.
    std::string display() const;

    static CoreError auth(std::string t) { return {ErrorKind::Auth, std::move(t)}; }
    static CoreError tls(std::string t) { return {ErrorKind::Tls, std::move(t)}; }
    static CoreError tls_unavailable(std::string t) { return {ErrorKind::TlsUnavailable, std::move(t)}; }
    static CoreError network(std::string t) { return {ErrorKind::Network, std::move(t)}; }
    static CoreError protocol(std::string t) { return {ErrorKind::Protocol, std::move(t)}; }
    static CoreError not_found(std::string t) { return {ErrorKind::NotFound, std::move(t)}; }
    static CoreError smtp(std::string t) { return {ErrorKind::Smtp, std::move(t)}; }
    static CoreError parse(std::string t) { return {ErrorKind::Parse, std::move(t)}; }
    static CoreError keywords_full(std::string t) { return {ErrorKind::KeywordsFull, std::move(t)}; }

    bool operator==(const CoreError&) const = default;
};

// A value or an error. Each layer names its own error type: Result<T> here, the JSON reader's
// ReadResult<T>, the commands' CommandResult<T>.
template <class T, class E>
class [[nodiscard]] BasicResult {
public:
    BasicResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    BasicResult(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] BasicResult<void, E> {
public:
    BasicResult() = default;
    BasicResult(E error) : err_(std::move(error)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const& { assert(failed_); return err_; }
    E&& error() && { assert(failed_); return std::move(err_); }

private:
    E err_{};
    bool failed_ = false;
};

template <class T>
using Result = BasicResult<T, CoreError>;
using Status = Result<void>;

}  // namespace kavrin_core

// Propagate an error: `KC_TRY(auto x, f());` in plain functions, `KC_CO_TRY` in coroutines.
#define KC_CAT2_(a, b) a##b
#define KC_CAT_(a, b) KC_CAT2_(a, b)
#define KC_TRY_IMPL_(tmp, decl, expr, ret)        \
    auto tmp = (expr);                             \
    if (!tmp.ok()) ret std::move(tmp).error();     \
    decl = std::move(tmp).value()
#define KC_TRY(decl, expr) KC_TRY_IMPL_(KC_CAT_(kc_try_, __LINE__), decl, expr, return)
#define KC_CO_TRY(decl, expr) KC_TRY_IMPL_(KC_CAT_(kc_try_, __LINE__), decl, expr, co_return)
#define KC_TRY_VOID(expr)                                       \
    do {                                                        \
        auto kc_try_v_ = (expr);                                \
        if (!kc_try_v_.ok()) return std::move(kc_try_v_).error(); \
    } while (0)
#define KC_CO_TRY_VOID(expr)                                       \
    do {                                                           \
        auto kc_try_v_ = (expr);                                   \
        if (!kc_try_v_.ok()) co_return std::move(kc_try_v_).error(); \
    } while (0)
