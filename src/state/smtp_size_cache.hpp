#pragma once
// What each account's SMTP server said of its largest message, for the life of the process: a size,
// or none when the server names no usable one (also cached, so such a server is not asked again).
// Failures are never cached. The lock is held for one lookup, insertion or removal only.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pelora_lib {

class SmtpSizeCache {
public:
    using Size = std::optional<std::uint64_t>;

    // The cached answer, or none when the account was not asked yet.
    std::optional<Size> lookup(std::string_view account_id) const;
    // Inserts or replaces.
    void insert(std::string_view account_id, Size size);
    // close_account_session: the next query asks the server again.
    void forget(std::string_view account_id);

private:
    mutable std::mutex lock_;
    std::map<std::string, Size, std::less<>> sizes_;
};

}  // namespace pelora_lib
