#pragma once
// Test support for the FTP client: a scripted peer on loopback for the faults a real server
// cannot be made to show (malformed replies, stalls, a TLS end without its closing message), and
// self-signed certificates made by the openssl tool at test time.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <functional>
#include <string>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::ftp::testing {

// Accepts one connection on 127.0.0.1 (a free port) and runs `script` with it on a thread of its
// own; the destructor waits for the script.
class ScriptedPeer {
 public:
  using Script = std::function<void(asio::ip::tcp::socket&)>;
  explicit ScriptedPeer(Script script)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, script = std::move(script)] {
      asio::error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (!ec) script(socket);
    });
  }
  ~ScriptedPeer() {
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

inline void send_text(asio::ip::tcp::socket& socket, std::string_view text) {
  asio::error_code ec;
  asio::write(socket, asio::buffer(text.data(), text.size()), ec);
}

// Reads one line (through its LF) from the client; empty when the client went away.
inline std::string receive_line(asio::ip::tcp::socket& socket) {
  std::string line;
  char c;
  asio::error_code ec;
  while (asio::read(socket, asio::buffer(&c, 1), ec) == 1 && !ec) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

// A self-signed certificate and its key, made by the openssl tool.
struct TestCertificate {
  std::string cert_path;
  std::string key_path;
  std::string sha256;  // lower-case hex of the DER
};

inline TestCertificate make_test_certificate(const tw::testing::TempDir& dir, std::string name,
                                             std::string alt_names = "DNS:localhost,IP:127.0.0.1") {
  TestCertificate out{dir / (name + ".crt"), dir / (name + ".key"), {}};
  tw::testing::Child req(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
       "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + alt_names, "-keyout",
       out.key_path, "-out", out.cert_path},
      tw::testing::environment_with({}));
  req.wait(std::chrono::seconds(30));
  tw::testing::Child fp("/usr/bin/openssl",
                        {"x509", "-in", out.cert_path, "-noout", "-fingerprint", "-sha256"},
                        tw::testing::environment_with({}));
  fp.wait(std::chrono::seconds(30));
  // "sha256 Fingerprint=AB:CD:..."
  std::string text = fp.output();
  auto eq = text.find('=');
  if (eq != std::string::npos) {
    for (char c : text.substr(eq + 1)) {
      if (c == ':' || c == '\n' || c == '\r') continue;
      out.sha256.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

// A TLS server end over an accepted socket (blocking), for scripted TLS peers.
class TlsServerEnd {
 public:
  TlsServerEnd(asio::ip::tcp::socket& socket, const TestCertificate& cert) {
    // OpenSSL writes with write(): a client that hung up must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, cert.cert_path.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, cert.key_path.c_str(), SSL_FILETYPE_PEM);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, socket.native_handle());
    ok_ = SSL_accept(ssl_) == 1;
  }
  ~TlsServerEnd() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  void send(std::string_view text) { SSL_write(ssl_, text.data(), int(text.size())); }
  void close_notify() { SSL_shutdown(ssl_); }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
};

}  // namespace tw::ftp::testing
