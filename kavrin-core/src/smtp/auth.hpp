#pragma once
// AUTH (RFC 4954) without I/O: the mechanism to use, PLAIN's initial response (RFC 4616) and LOGIN's
// answers. The connection drives it; none of these texts may reach a log.

#include <optional>
#include <string>
#include <string_view>

#include "smtp/ehlo.hpp"
#include "smtp/error.hpp"
#include "smtp/reply.hpp"

namespace kavrin_core::smtp {

enum class Mechanism { Plain, Login };

// PLAIN, then LOGIN: the first the server offers.
std::optional<Mechanism> choose_mechanism(const Extensions& ext);

// base64 of "\0user\0password".
std::string plain_initial_response(std::string_view user, std::string_view password);

inline constexpr int kMaxChallenges = 10;

// One exchange of the mechanism after its AUTH line: what the client does with a server reply.
class AuthExchange {
public:
    AuthExchange(Mechanism m, std::string user, std::string password)
        : mechanism_(m), user_(std::move(user)), password_(std::move(password)) {}

    // The AUTH line itself.
    std::string first_line() const;
    // After a reply: the next line to send (a continuation), nothing when the exchange succeeded, or
    // the error that ends it.
    ClientResult<std::optional<std::string>> on_reply(const Reply& reply);

private:
    Mechanism mechanism_;
    std::string user_, password_;
    int challenges_ = 0;
};

}  // namespace kavrin_core::smtp
