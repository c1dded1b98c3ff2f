/*
 * Tests TlsSession, a client TLS engine that takes ciphertext in and hands wire bytes out, against
 * MemoryServer, an OpenSSL server whose records are copied between the two by hand. Fixture
 * supplies a test CA, a leaf for mirror.test and a client config trusting only that CA; Connected
 * adds a finished handshake. The cases cover certificate, host and date checks, SNI and protocol
 * versions. They also cover plaintext both ways, records split across feeds, close_notify versus
 * truncation, corrupt records and slicing of outgoing bytes.
 */
#include "corvane/net/tls_session.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/test_ca.hpp"

// The TLS engine driven without sockets: an OpenSSL server over memory BIOs in the same thread, with
// bytes carried between the two by hand.

namespace corvane::tls {
namespace {

using test_support::LeafOptions;
using test_support::TestCa;
using test_support::TestCertificate;
using test_support::Validity;
using namespace std::chrono_literals;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One SSL object in accept state over two memory BIOs: in_ receives client ciphertext and out_
// collects what the server writes. SSL_set_bio hands both BIOs to ssl_, so SSL_free releases them
// with it.
class MemoryServer {
 public:
  explicit MemoryServer(const TestCertificate& cert, int max_version = 0) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert.cert());
    SSL_CTX_use_PrivateKey(ctx_, cert.key());
    // A max_version of 0 keeps OpenSSL's default ceiling, so TLS 1.3 may be chosen; TLS1_2_VERSION
    // caps the server at 1.2.
    if (max_version != 0) SSL_CTX_set_max_proto_version(ctx_, max_version);
    SSL_CTX_set_tlsext_servername_callback(ctx_, &MemoryServer::on_name);
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    // With -1 as the end-of-data return, an empty in_ reads as "retry" rather than end of stream,
    // so the server waits for more client bytes instead of failing.
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~MemoryServer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  // Carries records both ways until neither side has anything to say; returns the client's handshake
  // result.
  Result<void> handshake(TlsSession& client) {
    // Each round, the client takes one handshake step and its output is carried to the server; the
    // server then steps, and its output goes back. The loop succeeds once the client reports done
    // and the server had nothing new to send; 20 rounds without settling is a failure.
    for (int round = 0; round < 20; ++round) {
      auto step = client.handshake_step();
      to_server(client);
      if (!step) return tl::unexpected(step.error());
      // Errors are cleared around the server's step so anything it leaves in OpenSSL's per-thread
      // queue cannot be taken for the client's own failure.
      ERR_clear_error();
      SSL_do_handshake(ssl_);
      ERR_clear_error();
      const bool server_spoke = to_client(client);
      // A true step value with no reply from the server means both sides have settled.
      if (*step && !server_spoke) return {};
    }
    return fail(IoErrorKind::Other, "handshake did not settle");
  }

  void feed(std::string_view bytes) { BIO_write(in_, bytes.data(), static_cast<int>(bytes.size())); }
  void to_server(TlsSession& client) {
    // Drains the client's outgoing queue slice by slice, since peek_wire hands out at most
    // kMaxWireSlice bytes at a time.
    while (client.pending_wire_len() > 0) {
      const auto slice = client.peek_wire();
      BIO_write(in_, slice.data(), static_cast<int>(slice.size()));
      client.consume_wire(slice.size());
    }
  }
  bool to_client(TlsSession& client) {
    std::string bytes = take_output();
    if (bytes.empty()) return false;
    EXPECT_TRUE(client.feed_ciphertext(bytes_of(bytes)));
    return true;
  }
  std::string take_output() {
    // BIO_ctrl_pending gives the count of every byte the server has written so far, and all of
    // them are taken in one read.
    std::string bytes(BIO_ctrl_pending(out_), '\0');
    if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  void send(std::string_view plaintext) {
    std::size_t n = 0;
    ASSERT_EQ(SSL_write_ex(ssl_, plaintext.data(), plaintext.size(), &n), 1);
  }
  std::string receive() {
    char buffer[65536];
    std::size_t n = 0;
    ERR_clear_error();
    // Any failure, including a need for more input, returns an empty string, which callers treat
    // as "nothing more".
    if (SSL_read_ex(ssl_, buffer, sizeof buffer, &n) != 1) return {};
    return std::string(buffer, n);
  }
  void close_notify() { SSL_shutdown(ssl_); }
  const std::string& sni() const { return sni_; }
  bool sni_seen() const { return sni_seen_; }

 private:
  // The SNI callback records whether the client sent a host name and what it was, and it always
  // accepts.
  static int on_name(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<MemoryServer*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    self->sni_seen_ = name != nullptr;
    self->sni_ = name != nullptr ? name : "";
    return SSL_TLSEXT_ERR_OK;
  }
  SSL_CTX* ctx_;
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
  std::string sni_;
  bool sni_seen_ = false;
};

std::shared_ptr<const ClientConfig> config_trusting(const std::vector<const TestCa*>& anchors) {
  RootCertStore roots;
  for (const auto* ca : anchors)
    EXPECT_TRUE(roots.add_pem(ca->pem()));
  auto config = ClientConfig::create(roots);
  EXPECT_TRUE(config);
  return *config;
}

TlsSession session_for(const ClientConfig& config, std::string_view host) {
  auto name = parse_server_name(host);
  EXPECT_TRUE(name) << host;
  auto session = TlsSession::create(config, *name);
  EXPECT_TRUE(session);
  return std::move(*session);
}

struct Fixture : ::testing::Test {
  TestCa ca{"session test CA"};
  // A leaf for the DNS name mirror.test with no IP names and default validity; in the issue calls
  // below, the second list holds addresses and the third the validity window.
  TestCertificate good = ca.issue({{"mirror.test"}, {}, {}});
  std::shared_ptr<const ClientConfig> config = config_trusting({&ca});
};

using TlsSessionTest = Fixture;

TEST_F(TlsSessionTest, VerifiesChainHostAndDates) {
  const TestCa expired_ca("expired CA", Validity{-48h, -24h});
  const TestCa untrusted("untrusted CA");
  const TestCa intermediate = ca.issue_intermediate("intermediate CA");
  struct Case {
    const char* name;
    TestCertificate cert;
    std::vector<const TestCa*> anchors;
    std::string host;
    std::string error;  // empty: the handshake succeeds
  };
  // Trailing dots and letter case do not affect host matching; a wildcard covers one whole label
  // only; an intermediate given alone as the anchor is enough.
  const Case cases[] = {
      {"good chain", good, {&ca}, "mirror.test", ""},
      {"trailing dot", good, {&ca}, "mirror.test.", ""},
      {"host name case", good, {&ca}, "MIRROR.test", ""},
      {"wrong host", good, {&ca}, "other.test", "certificate verify failed: hostname mismatch"},
      {"IP literal against DNS names",
       good,
       {&ca},
       "127.0.0.1",
       "certificate verify failed: IP address mismatch"},
      {"IP address name", ca.issue({{}, {"127.0.0.1", "::1"}, {}}), {&ca}, "127.0.0.1", ""},
      {"IPv6 address name", ca.issue({{}, {"127.0.0.1", "::1"}, {}}), {&ca}, "[::1]", ""},
      {"DNS name against IP names",
       ca.issue({{}, {"127.0.0.1"}, {}}),
       {&ca},
       "mirror.test",
       "certificate verify failed: hostname mismatch"},
      {"no partial wildcard",
       ca.issue({{"m*.test"}, {}, {}}),
       {&ca},
       "mirror.test",
       "certificate verify failed: hostname mismatch"},
      {"wildcard label", ca.issue({{"*.mirrors.test"}, {}, {}}), {&ca}, "eu.mirrors.test", ""},
      {"expired leaf",
       ca.issue({{"mirror.test"}, {}, {-48h, -24h}}),
       {&ca},
       "mirror.test",
       "certificate verify failed: certificate has expired"},
      {"leaf not yet valid",
       ca.issue({{"mirror.test"}, {}, {24h, 48h}}),
       {&ca},
       "mirror.test",
       "certificate verify failed: certificate is not yet valid"},
      {"expired anchor",
       expired_ca.issue({{"mirror.test"}, {}, {}}),
       {&expired_ca},
       "mirror.test",
       "certificate verify failed: certificate has expired"},
      {"untrusted root",
       untrusted.issue({{"mirror.test"}, {}, {}}),
       {&ca},
       "mirror.test",
       "certificate verify failed: unable to get local issuer certificate"},
      {"intermediate as anchor",
       intermediate.issue({{"mirror.test"}, {}, {}}),
       {&intermediate},
       "mirror.test",
       ""},
  };
  for (const auto& c : cases) {
    // Each case builds its own config, server and session, so a failure leaves nothing behind for
    // the next case.
    auto client_config = config_trusting(c.anchors);
    MemoryServer server(c.cert);
    TlsSession client = session_for(*client_config, c.host);
    EXPECT_TRUE(client.is_handshaking());
    const auto result = server.handshake(client);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().message);
      EXPECT_FALSE(client.is_handshaking()) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind, IoErrorKind::InvalidData) << c.name;
      EXPECT_EQ(result.error().message, c.error) << c.name;
    }
  }
}

TEST_F(TlsSessionTest, BuiltInRootsDoNotTrustTheTestCa) {
  // client_config() trusts only the built-in roots, which do not include the test CA, so the
  // leaf's issuer is not found.
  auto builtin = client_config();
  ASSERT_TRUE(builtin);
  MemoryServer server(good);
  TlsSession client = session_for(**builtin, "mirror.test");
  const auto result = server.handshake(client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "certificate verify failed: unable to get local issuer certificate");
}

TEST_F(TlsSessionTest, SendsSniForDnsNamesOnly) {
  struct Case {
    std::string host;
    TestCertificate cert;
    bool sni;
    std::string sent;
  };
  const Case cases[] = {
      {"mirror.test.", good, true, "mirror.test"},
      {"127.0.0.1", ca.issue({{}, {"127.0.0.1"}, {}}), false, ""},
  };
  for (const auto& c : cases) {
    MemoryServer server(c.cert);
    TlsSession client = session_for(*config, c.host);
    ASSERT_TRUE(server.handshake(client)) << c.host;
    EXPECT_EQ(server.sni_seen(), c.sni) << c.host;
    EXPECT_EQ(server.sni(), c.sent) << c.host;
  }
}

TEST_F(TlsSessionTest, NegotiatesTls13AndTls12) {
  struct Case {
    int server_max;
    std::string version;
  };
  // A server_max of 0 leaves the version open, and TLS 1.3 is agreed; capping the server at 1.2
  // makes the client settle on 1.2.
  for (const auto& c : {Case{0, "TLSv1.3"}, Case{TLS1_2_VERSION, "TLSv1.2"}}) {
    MemoryServer server(good, c.server_max);
    TlsSession client = session_for(*config, "mirror.test");
    ASSERT_TRUE(server.handshake(client));
    EXPECT_EQ(std::string(client.protocol_version()), c.version);
  }
}

struct Connected : Fixture {
  MemoryServer server{good};
  TlsSession client = session_for(*config, "mirror.test");
  // Every TlsSessionStream test starts after a completed handshake; a failing ASSERT in SetUp
  // stops the test body from running.
  void SetUp() override { ASSERT_TRUE(server.handshake(client)); }

  // Reads what the client can decrypt now: the text, or "<0>" at close_notify, "<more>" when it needs
  // more ciphertext, or the error message.
  std::string read_now(std::size_t limit = 65536) {
    std::string buffer(limit, '\0');
    auto got = client.read_plaintext({reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()});
    if (!got) return "error: " + got.error().message;
    // read_plaintext yields a Result of optional size: an empty optional means more ciphertext is
    // needed, and zero means close_notify was read.
    if (!*got) return "<more>";
    if (**got == 0) return "<0>";
    return buffer.substr(0, **got);
  }
};

using TlsSessionStream = Connected;

TEST_F(TlsSessionStream, CarriesPlaintextBothWays) {
  ASSERT_EQ(client.write_plaintext(bytes_of("GET / HTTP/1.1\r\n\r\n")).value(), 18u);
  server.to_server(client);
  EXPECT_EQ(server.receive(), "GET / HTTP/1.1\r\n\r\n");

  // Before the server sends anything, the client has no record to decrypt.
  EXPECT_EQ(read_now(), "<more>");
  server.send("hello");
  server.send(" world");
  server.to_client(client);
  // A 3-byte buffer takes "hel" from the first record, and the next read gets "lo"; the second
  // send's " world" comes back in a separate read.
  EXPECT_EQ(read_now(3), "hel");
  EXPECT_EQ(read_now(), "lo");
  EXPECT_EQ(read_now(), " world");
  EXPECT_EQ(read_now(), "<more>");
  std::uint8_t none[1];
  // A zero-length buffer returns 0 even though nothing ended, so with an empty buffer, 0 is not
  // the close_notify signal.
  EXPECT_EQ(client.read_plaintext({none, 0}).value(), std::optional<std::size_t>(0));
}

TEST_F(TlsSessionStream, ErrorsLeftByOtherOpenSslCallsDoNotFailAStep) {
  // Some other code on this thread left errors in OpenSSL's queue; a session call that needs more
  // ciphertext (or succeeds) must not report them as its own failure.
  struct Case {
    const char* name;
    int lib;
  };
  const Case cases[] = {{"system error", ERR_LIB_SYS}, {"TLS error", ERR_LIB_SSL}};
  for (const auto& c : cases) {
    // Raises an error with reason 1 on this thread's queue just before each session call.
    ERR_raise(c.lib, 1);
    EXPECT_EQ(read_now(), "<more>") << c.name;
    ERR_raise(c.lib, 1);
    EXPECT_TRUE(client.write_plaintext(bytes_of("ping"))) << c.name;
    server.to_server(client);
    EXPECT_EQ(server.receive(), "ping") << c.name;
    server.send("pong");
    server.to_client(client);
    ERR_raise(c.lib, 1);
    EXPECT_EQ(read_now(), "pong") << c.name;
  }
  // Clears the last raised entries so they do not carry into later tests on this thread.
  ERR_clear_error();
}

TEST_F(TlsSessionStream, RecordsSplitAcrossFeedsAreReassembled) {
  // Copied in, or received straight into the session's free space (as a socket read does), in pieces
  // that cut records anywhere; reading between pieces leaves partial records queued while more arrive.
  struct Case {
    const char* name;
    bool in_place;
    std::size_t piece;
    std::size_t room;  // free space asked for before each in-place piece
  };
  const Case cases[] = {
      {"copied, 7-byte pieces", false, 7, 0},
      {"copied, 20000-byte pieces", false, 20000, 0},
      {"in place, 7-byte pieces", true, 7, 7},
      {"in place, pieces of 3000 into 256 KiB of room", true, 3000, 256 * 1024},
      {"in place, 20000-byte pieces into just enough room", true, 20000, 20000},
  };
  // Distinct bytes, so a piece delivered twice or out of order shows.
  std::string sent(60000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>('a' + i % 23);
  for (const auto& c : cases) {
    MemoryServer peer(good);
    TlsSession session = session_for(*config, "mirror.test");
    ASSERT_TRUE(peer.handshake(session)) << c.name;
    // 60000 bytes is more than one TLS record's 16 KiB of plaintext, so the wire holds several
    // records.
    peer.send(sent);
    const std::string wire = peer.take_output();
    std::string received;
    std::string buffer(65536, '\0');
    const std::span<std::uint8_t> out{reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()};
    // A 7-byte piece even cuts the 5-byte record headers apart, while a 20000-byte piece holds one
    // whole record and part of the next.
    for (std::size_t at = 0; at < wire.size(); at += c.piece) {
      const std::string_view piece = std::string_view(wire).substr(at, c.piece);
      if (c.in_place) {
        const auto space = session.ciphertext_space(c.room);
        ASSERT_GE(space.size(), c.room) << c.name;
        std::memcpy(space.data(), piece.data(), piece.size());
        ASSERT_TRUE(session.commit_ciphertext(piece.size())) << c.name;
      } else {
        ASSERT_TRUE(session.feed_ciphertext(bytes_of(piece))) << c.name;
      }
      // Drains all plaintext available after each piece; the loop stops on an error, or on an
      // empty optional while the rest of a record is still missing.
      for (auto got = session.read_plaintext(out); got && *got; got = session.read_plaintext(out)) {
        received.append(buffer.data(), **got);
      }
    }
    EXPECT_TRUE(received == sent) << c.name << ": " << received.size() << " bytes";
  }
}

TEST_F(TlsSessionStream, CloseNotifyIsTheOnlyCleanEnd) {
  server.send("tail");
  server.close_notify();
  server.to_client(client);
  EXPECT_EQ(read_now(), "tail");
  EXPECT_EQ(read_now(), "<0>");
  EXPECT_EQ(read_now(), "<0>");
  EXPECT_TRUE(client.close_notify_received());
  // Ciphertext arriving after close_notify is refused with UnexpectedEof, whether it is fed by
  // copy or committed in place.
  const auto more = client.feed_ciphertext(bytes_of("junk"));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(more.error().message, "TLS record input was empty");
  const auto space = client.ciphertext_space(4);
  std::memcpy(space.data(), "junk", 4);
  const auto committed = client.commit_ciphertext(4);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message, "TLS record input was empty");
  // A later end of stream does not turn the clean end into a truncation.
  client.feed_eof();
  EXPECT_EQ(read_now(), "<0>");
}

TEST_F(TlsSessionStream, EndWithoutCloseNotifyIsTruncation) {
  server.send("complete record");
  server.send("cut record");
  std::string wire = server.take_output();
  struct Case {
    const char* name;
    // keep either ends at the boundary after both records or cuts 5 bytes off the second; either
    // way the first record is read, and the end then reports truncation.
    std::size_t keep;  // ciphertext bytes that arrive before the stream ends
    std::string first_read;
  };
  const std::size_t whole = wire.size();
  const Case cases[] = {
      {"at a record boundary", whole, "complete record"},
      {"inside a record", whole - 5, "complete record"},
  };
  for (const auto& c : cases) {
    MemoryServer peer(good);
    TlsSession session = session_for(*config, "mirror.test");
    ASSERT_TRUE(peer.handshake(session));
    peer.send("complete record");
    peer.send("cut record");
    const std::string bytes = peer.take_output();
    // Each case uses a fresh handshake, but the two records must still total the size measured
    // above, because keep is derived from it.
    ASSERT_EQ(bytes.size(), whole);
    ASSERT_TRUE(session.feed_ciphertext(bytes_of(std::string_view(bytes).substr(0, c.keep))));
    session.feed_eof();
    std::string buffer(100, '\0');
    std::span<std::uint8_t> out{reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()};
    auto first = session.read_plaintext(out);
    ASSERT_TRUE(first && *first) << c.name;
    EXPECT_EQ(buffer.substr(0, **first), c.first_read) << c.name;
    if (c.keep == whole) {
      auto second = session.read_plaintext(out);
      ASSERT_TRUE(second && *second) << c.name;
      EXPECT_EQ(buffer.substr(0, **second), "cut record") << c.name;
    }
    auto end = session.read_plaintext(out);
    ASSERT_FALSE(end) << c.name;
    EXPECT_EQ(end.error().kind, IoErrorKind::UnexpectedEof) << c.name;
    EXPECT_EQ(end.error().message, "TLS stream truncated (no close_notify)") << c.name;
  }
}

TEST_F(TlsSessionStream, CorruptRecordIsInvalidData) {
  server.send("payload");
  std::string wire = server.take_output();
  // Flips one bit three bytes from the end of the record, so the record no longer authenticates.
  wire[wire.size() - 3] ^= 0x01;
  ASSERT_TRUE(client.feed_ciphertext(bytes_of(wire)));
  EXPECT_EQ(read_now(), "error: decryption failed or bad record mac");
  EXPECT_EQ(read_now(), "error: decryption failed or bad record mac");  // the session stays failed
  // The alert for the peer is queued.
  EXPECT_GT(client.pending_wire_len(), 0u);
}

TEST_F(TlsSessionStream, WireQueueHandsOutBoundedSlices) {
  // One write accepts all 100000 bytes; the queued ciphertext is larger than the plaintext because
  // of record overhead.
  ASSERT_EQ(client.write_plaintext(bytes_of(std::string(100000, 'y'))).value(), 100000u);
  const std::size_t total = client.pending_wire_len();
  ASSERT_GT(total, 100000u);
  EXPECT_EQ(client.peek_wire().size(), TlsSession::kMaxWireSlice);
  std::string wire;
  while (client.pending_wire_len() > 0) {
    const auto slice = client.peek_wire();
    // Consumes at most 1000 bytes per peek, so each slice is handed out again from its unconsumed
    // part; the bytes must still reassemble exactly.
    const std::size_t n = std::min<std::size_t>(slice.size(), 1000);
    wire.append(reinterpret_cast<const char*>(slice.data()), n);
    client.consume_wire(n);
  }
  EXPECT_EQ(wire.size(), total);
  server.feed(wire);
  std::string received;
  for (std::string got = server.receive(); !got.empty(); got = server.receive())
    received += got;
  EXPECT_EQ(received.size(), 100000u);
  EXPECT_TRUE(received == std::string(100000, 'y'));
}

}  // namespace
}  // namespace corvane::tls
