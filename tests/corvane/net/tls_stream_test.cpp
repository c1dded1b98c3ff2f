/*
 * Exercises the TLS client stream end to end: each test starts a scripted loopback server or an
 * `openssl s_server`, opens TCP, runs the handshake with a config trusting a chosen test CA, and
 * checks the outcome and the exact error kind and message. The fixture runs every coroutine to
 * completion on one io_context through run_until_complete, so each call has finished before the
 * next statement. ReadAndWriteOverlap instead spawns detached coroutines and steps the loop by
 * hand. Later tests race reads and writes against cancellation to check that abandoned operations
 * leave buffered plaintext and queued records usable by the next call.
 */
#include "corvane/net/tls_stream.hpp"

#include <openssl/ssl.h>

#include <array>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/runtime/race.hpp"
#include "corvane/runtime/run.hpp"
#include "corvane/runtime/wait.hpp"
#include "support/openssl_command.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_server.hpp"

// The TLS stream over real loopback sockets, against the in-process OpenSSL server (scripted per
// case) and, for the protocol cases, `openssl s_server`.

namespace corvane::tls {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using net::Endpoint;
using net::TcpConn;
using test_support::LeafOptions;
using test_support::ServerConnection;
using test_support::TestCa;
using test_support::TestCertificate;
using test_support::TlsServer;
using test_support::TlsServerOptions;
using test_support::Validity;

// Every server in these tests listens on IPv4 loopback, so only the port varies.
Endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

// Views the string's characters as bytes without copying; the span is only valid while the string
// lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Builds a client config whose roots hold the given CA; a failed add is reported through EXPECT,
// and value() on a failed create throws, which ends the test.
std::shared_ptr<const ClientConfig> trusting(const TestCa& ca) {
  RootCertStore roots;
  EXPECT_TRUE(roots.add_pem(ca.pem()));
  return ClientConfig::create(roots).value();
}

TlsServerOptions serving(const TestCertificate& cert) {
  TlsServerOptions options;
  options.certificate = cert;
  return options;
}

// The server then skips TLS and works on the bare TCP socket, for tests where the client's
// handshake must fail or stall.
TlsServerOptions plain_tcp() {
  TlsServerOptions options;
  options.tls = false;
  return options;
}

// Fields are initialised in declaration order, so `good` and `config` can use `ca`; `good` names
// mirror.test, the host most tests connect to.
struct TlsStreamTest : ::testing::Test {
  asio::io_context io;
  Context ctx = Context::new_root();
  TestCa ca{"stream test CA"};
  TestCertificate good = ca.issue({{"mirror.test"}, {}, {}});
  std::shared_ptr<const ClientConfig> config = trusting(ca);

  // Runs the TCP connect and then the handshake to completion on io; a TCP failure is returned as
  // is, so callers see the connect error rather than a handshake one.
  Result<TlsStream> connect(std::uint16_t port, std::string_view host,
                            std::shared_ptr<const ClientConfig> cfg, net::Deadline deadline = {}) {
    // Callers must pass hosts that parse, since *name below is used without a further check.
    auto name = parse_server_name(host);
    EXPECT_TRUE(name) << host;
    auto tcp = run_until_complete(io, TcpConn::connect(ctx, loopback(port)));
    if (!tcp) return tl::unexpected(tcp.error());
    return run_until_complete(io, handshake(ctx, std::move(*tcp), *name, std::move(cfg), deadline));
  }
  // Connects to mirror.test with the fixture's config, for tests whose handshake is expected to
  // succeed.
  TlsStream connected(std::uint16_t port) {
    auto stream = connect(port, "mirror.test", config);
    EXPECT_TRUE(stream) << (stream ? "" : stream.error().message);
    return std::move(*stream);
  }
  // One read: the text, "<0>" at the clean end, or "error: " and the message.
  std::string read_once(const TlsStream& stream, std::size_t size = 65536) {
    // The buffer size caps one read; a size of 0 asks for an empty read, which the stream answers
    // with 0 and so shows as "<0>".
    std::string buffer(size, '\0');
    auto got = run_until_complete(
        io, stream.read(ctx, {reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()}));
    if (!got) return "error: " + got.error().message;
    if (*got == 0) return "<0>";
    return buffer.substr(0, *got);
  }
  // Steps the loop one handler at a time until done returns true; restart is needed because
  // run_one returns at once on a loop that stopped for lack of work.
  void drive_until(const std::function<bool()>& done) {
    while (!done()) {
      io.restart();
      io.run_one();
    }
  }
};

// Each case starts its own server with the case's certificate and version cap, connects with a
// config trusting the case's anchor, and checks either the negotiated version and a clean read
// sequence or the exact verification error.
TEST_F(TlsStreamTest, HandshakeVerifiesTheServerOverLoopback) {
  const TestCa expired_ca("expired CA", Validity{-48h, -24h});
  const TestCa other_ca("untrusted CA");
  struct Case {
    const char* name;
    TestCertificate cert;
    const TestCa* anchor;
    std::string host;
    int server_max_version;
    std::string error;  // empty: success
    std::string version;
  };
  // Validity offsets are relative to now: {-48h, -24h} ended a day ago and {24h, 48h} starts
  // tomorrow. A max version of 0 leaves the server uncapped, which negotiates TLS 1.3. The
  // untrusted-root case trusts ca but is served a leaf from other_ca.
  const Case cases[] = {
      {"good chain, TLS 1.3", good, &ca, "mirror.test", 0, "", "TLSv1.3"},
      {"good chain, TLS 1.2", good, &ca, "mirror.test", TLS1_2_VERSION, "", "TLSv1.2"},
      {"trailing dot", good, &ca, "mirror.test.", 0, "", "TLSv1.3"},
      {"IP address name", ca.issue({{}, {"127.0.0.1"}, {}}), &ca, "127.0.0.1", 0, "", "TLSv1.3"},
      {"hostname mismatch", good, &ca, "other.test", 0, "certificate verify failed: hostname mismatch", ""},
      {"IP literal against DNS names", good, &ca, "127.0.0.1", 0,
       "certificate verify failed: IP address mismatch", ""},
      {"expired leaf", ca.issue({{"mirror.test"}, {}, {-48h, -24h}}), &ca, "mirror.test", 0,
       "certificate verify failed: certificate has expired", ""},
      {"leaf not yet valid", ca.issue({{"mirror.test"}, {}, {24h, 48h}}), &ca, "mirror.test", 0,
       "certificate verify failed: certificate is not yet valid", ""},
      {"expired anchor", expired_ca.issue({{"mirror.test"}, {}, {}}), &expired_ca, "mirror.test", 0,
       "certificate verify failed: certificate has expired", ""},
      {"untrusted root", other_ca.issue({{"mirror.test"}, {}, {}}), &ca, "mirror.test", 0,
       "certificate verify failed: unable to get local issuer certificate", ""},
  };
  for (const auto& c : cases) {
    TlsServerOptions options = serving(c.cert);
    options.max_version = c.server_max_version;
    TlsServer server(options, [](ServerConnection& conn) {
      conn.send("hello");
      conn.close_notify();
    });
    auto stream = connect(server.port(), c.host, trusting(*c.anchor));
    if (c.error.empty()) {
      ASSERT_TRUE(stream) << c.name << ": " << stream.error().message;
      EXPECT_EQ(std::string(stream->protocol_version()), c.version) << c.name;
      // The server sends "hello" and then close_notify, so the second read must report the clean
      // end.
      EXPECT_EQ(read_once(*stream), "hello") << c.name;
      EXPECT_EQ(read_once(*stream), "<0>") << c.name;
    } else {
      ASSERT_FALSE(stream) << c.name;
      // Every verification failure has kind InvalidData; only the message names the reason.
      EXPECT_EQ(stream.error().kind, IoErrorKind::InvalidData) << c.name;
      EXPECT_EQ(stream.error().message, c.error) << c.name;
    }
  }
}

// The server name is sent for DNS names only: the trailing dot is dropped before sending, and an
// IP literal sends none, which server_names records as an empty string.
TEST_F(TlsStreamTest, SendsServerNameOnlyForDnsNames) {
  struct Case {
    std::string host;
    TestCertificate cert;
    std::string sent;  // "" means no server name in the hello
  };
  const Case cases[] = {
      {"mirror.test.", good, "mirror.test"},
      {"127.0.0.1", ca.issue({{}, {"127.0.0.1"}, {}}), ""},
  };
  for (const auto& c : cases) {
    TlsServer server(serving(c.cert), [](ServerConnection& conn) { conn.close_notify(); });
    ASSERT_TRUE(connect(server.port(), c.host, config)) << c.host;
    // One connection per server, so exactly one entry is recorded.
    EXPECT_EQ(server.server_names(), std::vector<std::string>{c.sent}) << c.host;
  }
}

// Writes the good leaf and its key as PEM files in a temporary directory, so an external `openssl
// s_server` presents the certificate the fixture's config trusts.
struct OpenSslPeer : TlsStreamTest {
  test_support::TempDir dir;
  std::pair<std::filesystem::path, std::filesystem::path> files =
      test_support::write_pem_files(dir.path(), "leaf", good);
  // Puts the certificate and key arguments first, then the test's own server flags.
  std::vector<std::string> serve(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-cert", files.first.string(), "-key", files.second.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

// The control run with `openssl s_client` proves the server completes a TLS 1.1 handshake, so the
// stream's failure comes from its own refusal of TLS 1.1. The SECLEVEL=0 cipher string on both
// ends lowers OpenSSL's security level so the old protocol is allowed.
TEST_F(OpenSslPeer, RefusesATls11OnlyServerWithAProtocolAlert) {
  test_support::OpenSslServer server(serve({"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}));
  // The server really speaks TLS 1.1: a client that allows it completes the handshake.
  const auto control =
      test_support::run_openssl({"s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()),
                                 "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  EXPECT_NE(control.output.find("Protocol  : TLSv1.1"), std::string::npos) << control.output;
  // A failed handshake still prints a session report with no cipher, so this rules that outcome
  // out.
  EXPECT_EQ(control.output.find("Cipher is (NONE)"), std::string::npos) << control.output;

  auto stream = connect(server.port(), "mirror.test", config);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, IoErrorKind::InvalidData);
  // Only the word "protocol" is checked, not the full alert text.
  EXPECT_NE(stream.error().message.find("protocol"), std::string::npos) << stream.error().message;
}

// The server allows only P-521 for key exchange; the test expects the client not to offer it, so
// the server ends the handshake with a handshake failure alert.
TEST_F(OpenSslPeer, RefusesAServerOfferingOnlyAnUnsupportedGroup) {
  test_support::OpenSslServer server(serve({"-groups", "P-521"}));
  auto stream = connect(server.port(), "mirror.test", config);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, IoErrorKind::InvalidData);
  EXPECT_NE(stream.error().message.find("handshake failure"), std::string::npos) << stream.error().message;
}

// The server accepts TCP and drops it without sending a byte, so the handshake meets end of stream
// before any record; this surfaces as UnexpectedEof, not InvalidData.
TEST_F(TlsStreamTest, PeerEndingTcpInTheHandshakeIsEof) {
  TlsServer server(plain_tcp(), [](ServerConnection& conn) { conn.close_abruptly(); });
  auto stream = connect(server.port(), "mirror.test", config);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(stream.error().message, "TLS handshake reached EOF");
}

// The server never answers, so only the 50ms deadline ends the handshake, with kind TimedOut.
TEST_F(TlsStreamTest, SilentServerEndsTheHandshakeAtTheDeadline) {
  TlsServer server(plain_tcp(), [](ServerConnection& conn) { conn.wait_for_stop(); });
  auto stream = connect(server.port(), "mirror.test", config, std::chrono::steady_clock::now() + 50ms);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, IoErrorKind::TimedOut);
  EXPECT_EQ(stream.error().message, "TLS handshake timeout");
}

// race runs both branches under ctx; the 20ms sleep finishes first and the handshake branch is
// cancelled, so its result is the Interrupted "Canceled" error rather than a timeout.
TEST_F(TlsStreamTest, SilentServerEndsTheHandshakeOnCancellation) {
  TlsServer server(plain_tcp(), [](ServerConnection& conn) { conn.wait_for_stop(); });
  auto tcp = run_until_complete(io, TcpConn::connect(ctx, loopback(server.port())));
  ASSERT_TRUE(tcp);
  const auto name = *parse_server_name("mirror.test");
  auto r = run_until_complete(
      io, race(
              ctx,
              [&](Context c) -> asio::awaitable<Result<TlsStream>> {
                co_return co_await handshake(c, *tcp, name, config);
              },
              [](Context c) -> asio::awaitable<void> { co_await sleep_or_done(c, 20ms); }));
  // Branch indices start at 0, so 1 is the sleep.
  EXPECT_EQ(r.winner, 1u);
  const auto& stream = std::get<0>(r.results);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, IoErrorKind::Interrupted);
  EXPECT_EQ(stream.error().message, "Canceled");

  // A context that is already finished stops the handshake before it starts.
  Context done = Context::new_root();
  done.cancel();
  // The context is cancelled before the call, so the handshake fails at once even though the TCP
  // connection is still open.
  auto at_once = run_until_complete(io, handshake(done, *tcp, name, config));
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error().message, "Canceled");
}

// The end state must stick: the clean end stays "<0>" and a missing close_notify stays an error on
// every later read, which is why the second result is checked twice.
TEST_F(TlsStreamTest, EndOfStreamIsCleanOnlyAfterCloseNotify) {
  struct Case {
    bool close_notify;
    std::string after_data;
  };
  for (const auto& c : {Case{true, "<0>"}, Case{false, "error: TLS stream truncated (no close_notify)"}}) {
    TlsServer server(serving(good), [&c](ServerConnection& conn) {
      conn.send("partial body");
      if (c.close_notify) {
        conn.close_notify();
      } else {
        conn.close_abruptly();
      }
    });
    TlsStream stream = connected(server.port());
    EXPECT_EQ(read_once(stream), "partial body");
    EXPECT_EQ(read_once(stream), c.after_data);
    EXPECT_EQ(read_once(stream), c.after_data);
  }
}

// Even with no data before the abrupt close, the truncation error keeps kind UnexpectedEof.
TEST_F(TlsStreamTest, TruncationKeepsItsKind) {
  TlsServer server(serving(good), [](ServerConnection& conn) { conn.close_abruptly(); });
  TlsStream stream = connected(server.port());
  std::array<std::uint8_t, 16> buffer{};
  auto got = run_until_complete(io, stream.read(ctx, buffer));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, IoErrorKind::UnexpectedEof);
}

// The server stays connected without sending, so both calls can only return at once if zero-length
// requests never wait on the socket.
TEST_F(TlsStreamTest, EmptyReadAndWriteReturnZeroAtOnce) {
  TlsServer server(serving(good), [](ServerConnection& conn) { conn.wait_for_stop(); });
  TlsStream stream = connected(server.port());
  EXPECT_EQ(read_once(stream, 0), "<0>");
  EXPECT_EQ(run_until_complete(io, stream.write_plaintext(ctx, {})).value(), 0u);
}

// The read waits for "done", which the server sends only after receiving the whole request, so the
// read is pending for the entire write; if a pending read kept the write from progressing, neither
// would finish.
TEST_F(TlsStreamTest, ReadAndWriteOverlap) {
  // 4 << 20 is 4,194,304 bytes.
  constexpr std::size_t kRequest = 4 << 20;
  TlsServer server(serving(good), [](ServerConnection& conn) {
    // Answers only after the whole request arrived: the read below is pending all along.
    if (conn.read_exact(kRequest)) conn.send("done");
    conn.close_notify();
  });
  auto stream = connected(server.port());
  std::optional<std::string> answer;
  std::optional<Result<std::size_t>> written;
  asio::co_spawn(
      io,
      [](TlsStream s, Context c, std::optional<std::string>& out) -> asio::awaitable<void> {
        std::array<std::uint8_t, 64> buffer{};
        auto got = co_await s.read(c, buffer);
        out = got ? std::string(reinterpret_cast<const char*>(buffer.data()), *got) : got.error().message;
      }(stream, ctx, answer),
      asio::detached);
  // poll runs only handlers that are ready, so afterwards the read has started and is waiting on
  // the socket, and answer must still be empty.
  io.restart();
  io.poll();
  ASSERT_FALSE(answer.has_value());
  const std::string request(kRequest, 'r');
  asio::co_spawn(
      io,
      [](TlsStream s, Context c, const std::string& bytes,
         std::optional<Result<std::size_t>>& out) -> asio::awaitable<void> {
        out = co_await s.write_plaintext(c, bytes_of(bytes));
      }(stream, ctx, request, written),
      asio::detached);
  // Both results are needed before checking, since the read completes only after the write's last
  // byte has reached the server.
  drive_until([&] { return answer.has_value() && written.has_value(); });
  ASSERT_TRUE(*written) << written->error().message;
  EXPECT_EQ(**written, kRequest);
  EXPECT_EQ(*answer, "done");
}

// Reads are repeatedly abandoned by race, both while the server is silent and while records are
// arriving; every byte must still come out once and in order, so plaintext already decrypted for a
// cancelled read has to stay for the next read.
TEST_F(TlsStreamTest, AbandonedReadsLoseNoPlaintext) {
  std::string pattern;
  // 30000 numbered entries make 168,890 bytes, sent as 1500-byte pieces; a lost, repeated or
  // reordered stretch changes the comparison.
  for (int i = 0; i < 30000; ++i)
    pattern += std::to_string(i) + ";";
  TlsServer server(serving(good), [&pattern](ServerConnection& conn) {
    // The server waits for one byte from the client, so the three races below see no data.
    if (!conn.read_exact(1)) return;
    for (std::size_t at = 0; at < pattern.size(); at += 1500) {
      if (!conn.send(std::string_view(pattern).substr(at, 1500))) return;
    }
    conn.close_notify();
  });
  TlsStream stream = connected(server.port());

  std::string received;
  bool ended = false;
  int abandoned = 0;
  // With sleep_first the sleep branch wins after 2ms; without it the empty branch ends at once,
  // and the read either completes first or is abandoned. Both outcomes are handled, and a
  // zero-byte read marks the clean end.
  const auto race_once = [&](bool sleep_first) {
    std::array<std::uint8_t, 700> buffer{};
    auto r = run_until_complete(io, race(
                                        ctx,
                                        [&](Context c) -> asio::awaitable<Result<std::size_t>> {
                                          co_return co_await stream.read(c, buffer);
                                        },
                                        [sleep_first](Context c) -> asio::awaitable<void> {
                                          if (sleep_first) co_await sleep_or_done(c, 2ms);
                                        }));
    auto& read = std::get<0>(r.results);
    if (read) {
      if (*read == 0) ended = true;
      received.append(reinterpret_cast<const char*>(buffer.data()), *read);
    } else {
      EXPECT_EQ(read.error().message, "Canceled");
      ++abandoned;
    }
  };
  for (int i = 0; i < 3; ++i)
    race_once(true);  // the server is still silent
  EXPECT_EQ(abandoned, 3);
  // This single byte releases the server's stream of records.
  ASSERT_EQ(run_until_complete(io, stream.write_plaintext(ctx, bytes_of("g"))).value(), 1u);
  // Each raced read is followed by a plain read, which picks up whatever the cancelled read left
  // behind; any error fails the test.
  while (!ended) {
    race_once(false);
    if (ended) break;
    const std::string more = read_once(stream, 700);
    ASSERT_EQ(more.rfind("error", 0), std::string::npos) << more;
    if (more == "<0>") break;
    received += more;
  }
  // At least one read must have been abandoned after data started flowing, or nothing was shown
  // about keeping plaintext.
  EXPECT_GT(abandoned, 3);
  EXPECT_EQ(received.size(), pattern.size());
  EXPECT_TRUE(received == pattern);
}

// After a 2-byte read, the rest of the first record is decrypted but unread; a read cancelled
// because the other branch has already finished must not consume it.
TEST_F(TlsStreamTest, ReadRacedAgainstAFinishedBranchLeavesBufferedPlaintext) {
  TlsServer server(serving(good), [](ServerConnection& conn) {
    conn.send("aaaa");
    conn.send("bbbb");
    conn.close_notify();
  });
  TlsStream stream = connected(server.port());
  std::string received = read_once(stream, 2);  // the rest of the first record stays in the session
  ASSERT_EQ(received, "aa");
  std::array<std::uint8_t, 64> buffer{};
  auto r = run_until_complete(io, race(
                                      ctx, [](Context) -> asio::awaitable<void> { co_return; },
                                      [&](Context c) -> asio::awaitable<Result<std::size_t>> {
                                        co_return co_await stream.read(c, buffer);
                                      }));
  EXPECT_EQ(r.winner, 0u);
  const auto& abandoned = std::get<1>(r.results);
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().message, "Canceled");
  for (std::string more = read_once(stream); more != "<0>"; more = read_once(stream)) {
    ASSERT_EQ(more.rfind("error", 0), std::string::npos) << more;
    received += more;
  }
  // Both records arrive in order, with nothing dropped around the abandoned read.
  EXPECT_EQ(received, "aaaabbbb");
}

// Writes 8 MiB to a server that is not reading, so the first write is abandoned after 30ms with
// records still queued; retries must resend the same plaintext from the point the count reached,
// and the server compares what it received against the body.
TEST_F(TlsStreamTest, AnAbandonedWriteIsFinishedByARetryWithoutEncryptingTwice) {
  constexpr std::size_t kTotal = 8 << 20;
  std::string body(kTotal, '\0');
  // The pattern shifts every 16384 bytes as well as from byte to byte, so a repeated or skipped
  // stretch shows up in the comparison.
  for (std::size_t i = 0; i < kTotal; ++i)
    body[i] = static_cast<char>('a' + (i * 7 + i / 16384) % 26);
  std::promise<void> start_reading;
  auto reading = start_reading.get_future();
  TlsServer server(serving(good), [&](ServerConnection& conn) {
    // Read nothing until the client's first write has given up with records still queued.
    if (reading.wait_for(60s) != std::future_status::ready) return;
    auto got = conn.read_exact(kTotal);
    conn.send(got && *got == body ? "intact" : "damaged");
    conn.close_notify();
  });
  TlsStream stream = connected(server.port());
  const auto everything = bytes_of(body);

  // The server does not read: the write fills the socket and waits until its context is cancelled.
  auto r = run_until_complete(
      io, race(
              ctx,
              [&](Context c) -> asio::awaitable<Result<std::size_t>> {
                co_return co_await stream.write_plaintext(c, everything);
              },
              [](Context c) -> asio::awaitable<void> { co_await sleep_or_done(c, 30ms); }));
  ASSERT_EQ(r.winner, 1u);
  const auto& first = std::get<0>(r.results);
  // The abandoned write may report a partial count or the Canceled error; an error is counted as 0
  // accepted bytes.
  const std::size_t counted = first ? *first : 0;
  if (!first) {
    EXPECT_EQ(first.error().message, "Canceled");
  }
  ASSERT_LT(counted, kTotal);

  // A retry must start with the plaintext whose records are still queued.
  std::string changed(body.substr(counted));
  // Flipping bit 0x20 of the first byte changes the start of the pending plaintext, which must be
  // rejected with InvalidInput; the final "intact" check also shows none of it was sent.
  changed[0] ^= 0x20;
  auto mismatch = run_until_complete(io, stream.write_plaintext(ctx, bytes_of(changed)));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(mismatch.error().message, "TLS pending plaintext retry mismatch");
  // A one-byte retry is shorter than the plaintext already encrypted into queued records, and it
  // is rejected with its own message.
  auto shorter = run_until_complete(io, stream.write_plaintext(ctx, everything.subspan(counted, 1)));
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().message, "TLS pending plaintext retry is shorter than pending progress");

  // Only now may the server drain; each retry starts at done and adds its count until the whole
  // body is accepted.
  start_reading.set_value();
  std::size_t done = counted;
  while (done < kTotal) {
    auto more = run_until_complete(io, stream.write_plaintext(ctx, everything.subspan(done)));
    ASSERT_TRUE(more) << more.error().message;
    done += *more;
  }
  // "intact" shows that no record was encrypted twice or dropped across the abandoned write and
  // the rejected retries.
  EXPECT_EQ(read_once(stream), "intact");
}

// into_connection turns the stream into the shared connection type, and write, read and shutdown
// then go through it.
TEST_F(TlsStreamTest, WorksAsASharedConnection) {
  TlsServer server(serving(good), [](ServerConnection& conn) {
    auto line = conn.read_until("\n");
    if (line) conn.send("echo " + *line);
    conn.close_notify();
  });
  net::SharedConnection conn = connected(server.port()).into_connection();
  ASSERT_EQ(run_until_complete(io, conn->write(ctx, bytes_of("hi\n"))).value(), 3u);
  std::array<std::uint8_t, 64> buffer{};
  const auto got = run_until_complete(io, conn->read(ctx, buffer));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *got), "echo hi\n");
  // The peer may have gone already (shutdown then reports ENOTCONN, which callers ignore); either way
  // a later read ends at once instead of waiting: the clean end, or truncation when our own shutdown
  // cut off the close_notify.
  (void)conn->shutdown();
  const auto after = run_until_complete(io, conn->read(ctx, buffer));
  if (after) {
    EXPECT_EQ(*after, 0u);
  } else {
    EXPECT_EQ(after.error().kind, IoErrorKind::UnexpectedEof);
  }
}

}  // namespace
}  // namespace corvane::tls
