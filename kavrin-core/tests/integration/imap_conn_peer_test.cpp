// What no server can be made to do on purpose: stop reading, read slowly, never answer.
// The peer is a socket of the test's own io_context.
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "imap_conn_fixture.hpp"

namespace imap_conn_test {
namespace {

using asio::ip::tcp;
// A failed operation comes back as an error_code beside the byte count. With plain use_awaitable
// the end of stream that several tests expect would be thrown as an exception instead.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Both ends of the link live on co.io(): open() gives the client side to the code under test and
// keeps the other end in `peer`, which does only what a test makes it do.
struct PeerTest : ImapTest {
    // Port 0 lets the kernel pick a free port, which is read back through local_endpoint(). This
    // constructor also starts listening, so a client can finish its TCP connect before accept is
    // called.
    tcp::acceptor acceptor{co.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::optional<tcp::socket> peer;
    std::string received;

    // The option is set on the listener because accepted sockets take their buffer size from it,
    // and the window offered to the client is settled while the connection is being made.
    PeerTest() {
        // Small buffers on both sides, so a writer feels at once whether the reader keeps up.
        acceptor.set_option(tcp::socket::receive_buffer_size(64 * 1024));
    }

    // A connection record over a TCP stream to the peer; no greeting involved.
    im::ImapConnection open(im::ConnectionLimits limits) {
        // Connect runs to its end before the accept starts. That works because the kernel
        // completes the TCP handshake in the listen queue.
        auto tcp_stream = co.run(kc::net::tcp_connect("127.0.0.1", acceptor.local_endpoint().port(), 2s));
        if (!tcp_stream.ok()) throw std::runtime_error(tcp_stream.error().display());
        // Caps what the kernel takes from the writer in advance, so a body of several megabytes
        // has to wait for the reader.
        tcp_stream->set_option(tcp::socket::send_buffer_size(64 * 1024));
        // emplace closes the peer of an earlier open(), so a test that calls open() in a loop gets
        // a fresh pair each time.
        peer.emplace(co.run(acceptor.async_accept(asio::use_awaitable)));
        // The connection starts without a login or any other command, which is why the first tag
        // on the wire is J1.
        return im::buffered_stream(im::ImapStream(std::move(tcp_stream).value()), "127.0.0.1", limits);
    }

    // Reads `chunk` bytes every `pause` until the stream ends.
    static asio::awaitable<void> slow_reader(tcp::socket& s, std::size_t chunk, std::chrono::milliseconds pause,
                                             std::size_t& total) {
        // The socket and `total` are held by reference, so both must stay alive for as long as
        // this loop can be resumed.
        std::vector<char> buf(chunk);
        asio::steady_timer t(co_await asio::this_coro::executor);
        while (true) {
            // An end of stream and a failed read both arrive in `ec` and end the loop quietly.
            auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), use_tuple);
            if (ec) co_return;
            total += n;
            t.expires_after(pause);
            co_await t.async_wait(use_tuple);
        }
    }
};

// The write limit counts inactivity, not the length of the write. 8 MiB in reads of at most 128
// KiB needs 64 reads or more with a 10 ms pause after each, so the whole takes around 0.6 s: more
// than twice the 250 ms limit, while each single pause stays far below it.
TEST_F(PeerTest, WriteThatKeepsMovingOutlastsTheInactivityLimit) {
    im::ConnectionLimits limits;
    limits.write_timeout = 250ms;
    im::ImapConnection c = open(limits);
    std::size_t total = 0;
    // The reader has to be under way before the write starts, because co.run returns only once the
    // write has ended.
    asio::co_spawn(co.io(), slow_reader(*peer, 128 * 1024, 10ms, total), asio::detached);
    const std::string big(8 * 1024 * 1024, 'a');
    const auto start = std::chrono::steady_clock::now();
    auto st = co.run(im::write_with_deadline(c, big));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(st.ok()) << st.error().display();
    EXPECT_FALSE(c.broken);
    // Longer than one limit: a deadline over the whole write would have failed it.
    EXPECT_GT(took, limits.write_timeout) << "the link was not slow enough to tell";
}

// Nobody reads from `peer` here. 16 MiB is far more than the two socket buffers hold, so the write
// stops part-way and makes no more progress.
TEST_F(PeerTest, StalledReaderFailsTheWriteAfterTheLimit) {
    im::ConnectionLimits limits;
    limits.write_timeout = 200ms;
    im::ImapConnection c = open(limits);
    const std::string big(16 * 1024 * 1024, 'a');
    auto st = co.run(im::write_with_deadline(c, big));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, kc::ErrorKind::Network);
    EXPECT_EQ(st.error().text, "write to 127.0.0.1 timed out");
    // The connection keeps the same text as its reason for being broken, so later calls can quote
    // it.
    EXPECT_EQ(c.broken, "write to 127.0.0.1 timed out");
}

// A NOOP fits into the socket buffers, so its write succeeds and the limit that runs out is the
// one on the read. The 150 ms appear in the message as 0.15s.
TEST_F(PeerTest, SilentPeerTimesOutTheReadAndBreaksTheConnection) {
    im::ConnectionLimits limits;
    limits.read_timeout = 150ms;
    im::ImapConnection c = open(limits);
    auto r = co.run(im::run_command(c, im::command_from_str("NOOP")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "127.0.0.1 did not answer within 0.15s");
    // A later end of stream keeps the first reason.
    peer->close();
    // Only c.broken is compared after this second failure, since the point is that the stored
    // reason is not overwritten.
    auto again = co.run(im::read_response(c));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(c.broken, "127.0.0.1 did not answer within 0.15s");
}

TEST_F(PeerTest, LogoutAgainstADeadServerEndsWithinItsLimits) {
    im::ImapConnection c = open({});
    const auto start = std::chrono::steady_clock::now();
    // Logout takes the connection over and closes it when done; the end of stream seen by the peer
    // below depends on that. The short write goes through at once, so only the wait for the reply
    // uses up its 200 ms.
    co.run(im::imap_logout(std::move(c), {200ms, 200ms}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 1s);
    // LOGOUT went out, then the socket was closed.
    std::string got(64, '\0');
    // async_read returns when the 64 bytes are full or on an error. LOGOUT with its tag and line
    // end is 11 bytes, so it goes on until the close and proves that nothing follows.
    auto [ec, n] = co.run(asio::async_read(*peer, asio::buffer(got), use_tuple));
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(got.substr(0, n), "J1 LOGOUT\r\n");
}

// With a reply still outstanding, or a stream already given up, a LOGOUT could not be matched to
// its answer. The socket is then just closed.
TEST_F(PeerTest, LogoutOfABrokenOrBusyConnectionWritesNothing) {
    for (int busy = 0; busy < 2; ++busy) {
        im::ImapConnection c = open({});
        // The states are set by hand: the first pass has a broken connection, the second one
        // command without its reply.
        if (busy) c.in_flight = 1;
        else c.mark_broken("read from 127.0.0.1 failed: reset");
        co.run(im::imap_logout(std::move(c), {200ms, 200ms}));
        std::string got(64, '\0');
        auto [ec, n] = co.run(asio::async_read(*peer, asio::buffer(got), use_tuple));
        EXPECT_EQ(ec, asio::error::eof);
        EXPECT_EQ(n, 0u);
    }
}

// A cancelled command has been sent, but its reply is still to come. If the next command went out,
// it could read that late reply as its own, so the connection has to refuse.
TEST_F(PeerTest, AbandonedCommandMakesTheNextOneFail) {
    using namespace asio::experimental::awaitable_operators;
    im::ImapConnection c = open({});
    asio::steady_timer t(co.io(), 50ms);
    // The caller gives up on NOOP before its reply.
    co.run([](im::ImapConnection& c, asio::steady_timer& t) -> asio::awaitable<void> {
        // The || operator cancels the loser and waits for it to finish. Index 1 means that the
        // timer ended first.
        auto r = co_await (im::run_command(c, im::command_from_str("NOOP")) || t.async_wait(use_tuple));
        EXPECT_EQ(r.index(), 1u);
        co_return;
    }(c, t));
    // Giving up does not mark the connection broken by itself. It leaves in_flight at 1, and the
    // next command finds that, fails and marks the connection.
    EXPECT_FALSE(c.broken);
    EXPECT_EQ(c.in_flight, 1u);
    auto next = co.run(im::run_command(c, im::command_from_str("NOOP")));
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().text, "a previous command was interrupted");
    // The second attempt meets a connection already marked broken, so the first reason now appears
    // inside the general "is closed" message.
    auto later = co.run(im::run_command(c, im::command_from_str("NOOP")));
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().text, "connection to 127.0.0.1 is closed (a previous command was interrupted); reconnect");
}

// The TCP connection is accepted, but no TLS answer ever comes. The failure must be of kind Tls,
// not Network, although a time limit caused it.
TEST_F(PeerTest, HandshakeWithASilentPeerTimesOut) {
    auto tcp_stream = co.run(kc::net::tcp_connect("127.0.0.1", acceptor.local_endpoint().port(), 2s));
    ASSERT_TRUE(tcp_stream.ok());
    peer.emplace(co.run(acceptor.async_accept(asio::use_awaitable)));
    auto tls = co.run(kc::net::tls_handshake("127.0.0.1", std::move(tcp_stream).value(), 150ms));
    ASSERT_FALSE(tls.ok());
    EXPECT_EQ(tls.error().kind, kc::ErrorKind::Tls);
    EXPECT_EQ(tls.error().text, "TLS handshake with 127.0.0.1 timed out");
}

TEST_F(PeerTest, ConnectToAFullBacklogTimesOut) {
    // With its accept queue full, the kernel drops further connection attempts unanswered.
    tcp::acceptor full(co.io(), tcp::v4());
    full.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The shortest queue the kernel offers, and nothing in this test accepts from it, so a
    // connection that gets in keeps its place.
    full.listen(0);
    const auto port = full.local_endpoint().port();
    std::vector<std::unique_ptr<tcp::socket>> queued;
    // Four attempts are more than the queue should hold. The sockets stay in `queued` until the
    // test ends, because closing one could free a place, and their results do not matter.
    for (int i = 0; i < 4; ++i) {
        queued.push_back(std::make_unique<tcp::socket>(co.io()));
        queued.back()->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [](asio::error_code) {});
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = co.run(kc::net::tcp_connect("127.0.0.1", port, 200ms));
    // How many connections fit past a backlog of 0 is up to the kernel, so a success here says
    // nothing about the time-out code.
    if (r.ok()) GTEST_SKIP() << "this kernel accepted past the backlog";
    EXPECT_EQ(r.error().kind, kc::ErrorKind::Network);
    EXPECT_EQ(r.error().text, "connection to 127.0.0.1:" + std::to_string(port) + " timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(PeerTest, TlsCloseWithoutCloseNotifyIsEndOfStream) {
    asio::ssl::context server_ctx(asio::ssl::context::tls_server);
    // The certificate comes from the harness CA that SetUpTestSuite made trusted, so the client's
    // check of the chain succeeds.
    server_ctx.use_certificate_chain_file(hv::test_ca().dir + "/server.pem");
    server_ctx.use_private_key_file(hv::test_ca().dir + "/server-key.pem", asio::ssl::context::pem);
    auto tcp_stream = co.run(kc::net::tcp_connect("127.0.0.1", acceptor.local_endpoint().port(), 2s));
    ASSERT_TRUE(tcp_stream.ok());
    asio::ssl::stream<tcp::socket> server(co.run(acceptor.async_accept(asio::use_awaitable)), server_ctx);
    // Each side of the handshake waits for the other, so the server's half runs in the background
    // while the client's half is awaited.
    asio::co_spawn(co.io(), server.async_handshake(asio::ssl::stream_base::server, use_tuple), asio::detached);
    auto tls = co.run(kc::net::tls_handshake("127.0.0.1", std::move(tcp_stream).value(), 2s));
    ASSERT_TRUE(tls.ok()) << tls.error().display();
    im::ImapConnection c = im::buffered_stream(im::ImapStream(std::move(tls).value()), "127.0.0.1", {});
    co.run(asio::async_write(server, asio::buffer(std::string_view("* BYE going away\r\n")), use_tuple));
    // The TCP connection goes without the TLS closing alert.
    server.next_layer().close();
    auto bye = co.run(im::read_response(c));
    ASSERT_TRUE(bye.ok()) << bye.error().display();
    // asio reports a TCP end without close_notify as a truncated stream. It has to count as a
    // normal end of stream, and the text of the BYE read just before becomes the reason given.
    auto end = co.run(im::read_response(c));
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error().text, "127.0.0.1 closed the connection: going away");
}

}  // namespace
}  // namespace imap_conn_test
