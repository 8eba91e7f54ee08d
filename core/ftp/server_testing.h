#pragma once
// Test support: real FTP servers on loopback, each on a free port with a throw-away
// configuration in a scratch folder, stopped when the fixture goes. vsftpd serves anonymous
// logins (plain, explicit and implicit TLS, session reuse required on data channels); the
// pyftpdlib peer serves one user with a password, optionally with a connection limit or DOS-form
// listings.

#include <sys/stat.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <random>
#include <string>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/ftp/peer_testing.h"

namespace tw::ftp::testing {

inline bool port_free(unsigned short port) {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io);
  asio::error_code ec;
  a.open(asio::ip::tcp::v4(), ec);
  a.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// A port nothing listens on now.
inline unsigned short free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The first of `count` consecutive free ports.
inline unsigned short free_port_range(int count) {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    unsigned short base = static_cast<unsigned short>(30000 + random() % 25000);
    bool all = true;
    for (int i = 0; i < count && all; ++i) all = port_free(static_cast<unsigned short>(base + i));
    if (all) return base;
  }
  return 0;
}

// Waits until something listens on `port`, without connecting (a probe connection would count
// against a server's connection limit).
inline bool wait_for_port(unsigned short port, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!port_free(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct VsftpdOptions {
  bool implicit_tls = false;
  int max_per_ip = 0;
};

class Vsftpd {
 public:
  explicit Vsftpd(VsftpdOptions options = {}) {
    cert = make_test_certificate(dir, "localhost");
    root = dir / "root";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((dir / "empty").c_str(), 0755);
    // Anonymous users may write below pub only: vsftpd refuses a writable root.
    ::mkdir((root + "/pub").c_str(), 0777);
    ::chmod((root + "/pub").c_str(), 0777);
    port = free_port();
    unsigned short pasv = free_port_range(20);
    std::string config =
        "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
        "\nbackground=NO\nseccomp_sandbox=NO\nanonymous_enable=YES\nanon_root=" + root +
        "\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
        "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
        "pasv_min_port=" +
        std::to_string(pasv) + "\npasv_max_port=" + std::to_string(pasv + 19) +
        "\nuse_localtime=NO\nsecure_chroot_dir=" + (dir / "empty") +
        "\nxferlog_enable=NO\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\n"
        "force_anon_data_ssl=NO\nrsa_cert_file=" +
        cert.cert_path + "\nrsa_private_key_file=" + cert.key_path +
        "\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n";
    if (options.implicit_tls) config += "implicit_ssl=YES\n";
    if (options.max_per_ip) config += "max_per_ip=" + std::to_string(options.max_per_ip) + "\n";
    tw::testing::write_text(dir / "vsftpd.conf", config);
    server = std::make_unique<tw::testing::Child>("/usr/sbin/vsftpd",
                                                  std::vector<std::string>{dir / "vsftpd.conf"},
                                                  tw::testing::environment_with({}));
    ready = server->started() && wait_for_port(port, std::chrono::seconds(10));
  }
  ~Vsftpd() {
    if (server) server->terminate();
  }

  tw::testing::TempDir dir;
  TestCertificate cert;
  std::string root;
  unsigned short port = 0;
  bool ready = false;
  std::unique_ptr<tw::testing::Child> server;
};

struct PyftpdOptions {
  int max_cons = 0;
  bool dos_list = false;
  bool no_mlsd = false;
};

class Pyftpd {
 public:
  static constexpr const char* kUser = "bob";
  static constexpr const char* kPassword = "s3cret pass";

  explicit Pyftpd(PyftpdOptions options = {}) {
    root = dir / "root";
    ::mkdir(root.c_str(), 0755);
    std::vector<std::string> args = {TW_FTP_PEER_SCRIPT, "--root", root, "--user", kUser,
                                     "--password",       kPassword};
    if (options.max_cons) args.insert(args.end(), {"--max-cons", std::to_string(options.max_cons)});
    if (options.dos_list) args.push_back("--dos-list");
    if (options.no_mlsd) args.push_back("--no-mlsd");
    server = std::make_unique<tw::testing::Child>("/usr/bin/python3", args,
                                                  tw::testing::environment_with({}));
    ready = server->started() &&
            server->read_until(
                [](const std::string& out) { return out.find('\n') != std::string::npos; },
                std::chrono::seconds(20));
    auto at = server->output().find("ready ");
    if (ready && at != std::string::npos)
      port = static_cast<unsigned short>(std::stoi(server->output().substr(at + 6)));
    ready = ready && port != 0;
  }
  ~Pyftpd() {
    if (server) server->terminate();
  }

  tw::testing::TempDir dir;
  std::string root;
  unsigned short port = 0;
  bool ready = false;
  std::unique_ptr<tw::testing::Child> server;
};

}  // namespace tw::ftp::testing
