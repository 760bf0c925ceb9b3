/*
 * Asks a server for its size limit over a connection opened for this alone. smtp_connect opens it,
 * lets after_connect do the talking and then says QUIT, while query_smtp_size races that whole
 * dialogue against a timer. A missing SIZE is a successful empty answer, not an error.
 */
#include "smtp/size.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/async/strand.hpp"
#include "smtp/ehlo.hpp"

namespace kavrin_core::smtp {

namespace {

using Size = std::optional<std::uint64_t>;

asio::awaitable<Result<Size>> after_connect(SmtpConnection& c, const Endpoint& smtp, std::string user,
                                            std::string password) {
    if (smtp.security == Security::StartTls) {
        if (!c.extensions.starttls) co_return CoreError::tls(fmt::format("{} does not offer STARTTLS", smtp.host));
        // The upgrade comes before authentication, so the password is not sent until the
        // connection is secured; a failed upgrade ends the dialogue.
        auto secured = co_await smtp_starttls(c, fresh_tls_config(c.options));
        if (!secured) co_return smtp_error_text(secured.error());
    }
    KC_CO_TRY(Size first, co_await smtp_ehlo_keywords(c));
    // A size announced at this point makes the login unnecessary, so the credentials are not used.
    if (first) co_return first;
    auto auth = co_await smtp_authenticate(c, std::move(user), std::move(password));
    if (!auth) co_return smtp_error_text(auth.error());
    // Asked again because a server may announce other extensions once the client has logged in. If
    // this reply shows no size either, the answer is empty.
    co_return co_await smtp_ehlo_keywords(c);
}

}  // namespace

asio::awaitable<Result<Size>> smtp_ehlo_keywords(SmtpConnection& c) {
    auto reply = co_await smtp_ehlo(c);
    if (!reply) co_return smtp_error_text(reply.error());
    co_return size_from_ehlo(*reply);
}

asio::awaitable<Result<Size>> smtp_connect(Endpoint smtp, std::string user, std::string password,
                                           ClientOptions options) {
    TlsConfig tls;
    // Set only for TLS from the first byte; a STARTTLS connection gets its configuration later, in
    // after_connect.
    if (smtp.security == Security::Tls) tls = fresh_tls_config(options);
    auto opened = co_await smtp_open(smtp.host, smtp.port, smtp.security == Security::Tls, tls, std::move(options));
    if (!opened) co_return smtp_error_text(opened.error());
    SmtpConnection c = std::move(opened).value();
    auto result = co_await after_connect(c, smtp, std::move(user), std::move(password));
    // Runs before the result is looked at, so a dialogue that failed is closed with QUIT too.
    co_await smtp_quit(c);
    co_return result;
}

asio::awaitable<Result<Size>> query_smtp_size(Endpoint smtp, std::string user, std::string password,
                                              std::chrono::milliseconds limit, ClientOptions options) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
    // Composed now because smtp is moved into the dialogue on the next line.
    const std::string late = fmt::format("{}:{} did not answer in time", smtp.host, smtp.port);
    auto raced = co_await async::first_of(smtp_connect(std::move(smtp), std::move(user), std::move(password), std::move(options)),
                                          deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    // Index 1 is the timer, index 0 the dialogue with its own result or error.
    if (raced.index() == 1) co_return CoreError::network(late);
    co_return std::move(std::get<0>(raced));
}

}  // namespace kavrin_core::smtp
