#pragma once
// Application-managed state looked up by type: one value per type, registered once.

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace pelora_lib {

class StateRegistry {
public:
    // Keeps the value already registered for T, if any, and drops the new one.
    template <class T>
    std::shared_ptr<T> manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mu_);
        auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }
    // nullptr when T is not managed.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mu_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace pelora_lib
