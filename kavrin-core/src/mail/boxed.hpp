/*
 * Wraps a unique_ptr so that an absent value is a null pointer and a present one is owned alone.
 * Copying allocates a new value, while moving hands over the pointer and leaves the source empty.
 * Assigning a plain value reuses the allocation if there is one.
 */
#pragma once
// An optional value held on the heap: one pointer in its owner, for a member that is usually absent
// in records kept by the hundred thousand (a FETCH answer's body parts and addresses, a response's
// code). It reads,
// assigns and compares as std::optional does; copying copies the value.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kavrin_core::mail {

template <class T>
class Boxed {
    // Keeps the value templates from taking over calls meant for the copy, move, nullopt and
    // optional overloads, which they could otherwise match better.
    template <class U>
    static constexpr bool from_value = !std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
                                       !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                                       !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
                                       std::is_constructible_v<T, U&&>;

public:
    Boxed() noexcept = default;
    Boxed(std::nullopt_t) noexcept {}
    template <class U = T>
        requires from_value<U>
    Boxed(U&& v) : p_(std::make_unique<T>(std::forward<U>(v))) {}
    Boxed(std::optional<T> v) : p_(v ? std::make_unique<T>(std::move(*v)) : nullptr) {}
    Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;

    Boxed& operator=(const Boxed& o) {
        // The copy is complete before the old value is freed, so a throwing copy leaves this box
        // as it was.
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    Boxed& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    Boxed& operator=(std::optional<T> v) {
        // Goes on to the value assignment below, which decides between reuse and allocation.
        if (v) *this = std::move(*v);
        else p_.reset();
        return *this;
    }
    template <class U = T>
        requires from_value<U>
    Boxed& operator=(U&& v) {
        // Assigning in place lets T keep its own storage too, such as the buffer of a string.
        if (p_) *p_ = std::forward<U>(v);
        else p_ = std::make_unique<T>(std::forward<U>(v));
        return *this;
    }

    template <class... A>
    T& emplace(A&&... a) {
        // The new value is built before the old one is destroyed, so the arguments may refer to
        // the old value.
        p_ = std::make_unique<T>(std::forward<A>(a)...);
        return *p_;
    }
    void reset() noexcept { p_.reset(); }

    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Unchecked like the arrows below: the box must hold a value. value() is the one that throws.
    T& operator*() & noexcept { return *p_; }
    const T& operator*() const& noexcept { return *p_; }
    T* operator->() noexcept { return p_.get(); }
    const T* operator->() const noexcept { return p_.get(); }
    T& value() & {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    const T& value() const& {
        if (!p_) throw std::bad_optional_access();
        return *p_;
    }
    // For code that takes a std::optional.
    operator std::optional<T>() const& { return p_ ? std::optional<T>(*p_) : std::nullopt; }
    // Moves the value out but does not reset the box, which still holds a moved-from T.
    operator std::optional<T>() && { return p_ ? std::optional<T>(std::move(*p_)) : std::nullopt; }

    template <class U>
    T value_or(U&& fallback) const {
        return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
    }

    friend bool operator==(const Boxed& a, const Boxed& b) {
        return a.has_value() == b.has_value() && (!a.p_ || *a.p_ == *b.p_);
    }
    friend bool operator==(const Boxed& a, std::nullopt_t) noexcept { return !a.p_; }
    friend bool operator==(const Boxed& a, const std::optional<T>& b) {
        return a.has_value() == b.has_value() && (!b || *a.p_ == *b);
    }
    // The excluded types have their own overloads above. An empty box equals no plain value.
    template <class U>
        requires(!std::is_same_v<U, Boxed> && !std::is_same_v<U, std::nullopt_t> &&
                 !std::is_same_v<U, std::optional<T>>)
    friend bool operator==(const Boxed& a, const U& v) {
        return a.p_ && *a.p_ == v;
    }

private:
    std::unique_ptr<T> p_;
};

}  // namespace kavrin_core::mail
