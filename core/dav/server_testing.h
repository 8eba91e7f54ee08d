#pragma once
// WebDAV servers for the tests, each started once per test program on a free loopback port with
// a throw-away configuration and users in a scratch folder, and stopped when the program ends:
// Apache with its DAV module (areas /basic and /digest, signed in with Basic and Digest) and
// nginx with its DAV and DAV-ext modules (Basic). The test reaches the served files through
// `data` to set up what a client alone cannot make.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::dav::testing {

using namespace std::chrono_literals;

inline std::uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool port_open(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

inline int run_tool(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child c(program, args, tw::testing::environment_with({}));
  return c.wait(20s).value_or(-1);
}

inline constexpr const char* kUser = "amy";
inline constexpr const char* kPassword = "open sesame";

struct DavServer {
  tw::testing::TempDir dir;
  std::string data;  // the served files
  std::uint16_t port = 0;
  std::uint16_t tls_port = 0;  // https with a self-signed certificate (Apache only)
  std::string pin;             // that certificate's SHA-256, hex
  std::unique_ptr<tw::testing::Child> child;
  std::string log;
  std::string pid_file;
  bool ready = false;

  DavServer() {
    const std::string s = dir.path();
    ::chmod(s.c_str(), 0755);
    data = s + "/data";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0777);
    port = free_port();
  }
  ~DavServer() {
    if (child) {
      child->terminate();
      child->wait(10s);
    }
  }
  // Ready once the server has written its pid file, which it does only after binding its ports,
  // and its port answers: a port another test took between its pick and the bind also answers,
  // but then this server ends without a pid file.
  void wait_ready() {
    ready = false;
    for (int i = 0; i < 400 && !ready; ++i) {
      ready = std::filesystem::exists(pid_file) && port_open(port);
      if (!ready && child && child->exited()) return;
      if (!ready) std::this_thread::sleep_for(25ms);
    }
  }
  // Starts the server with `launch` (which writes its configuration from the ports and starts
  // `child`), on new ports when the picked ones were taken meanwhile.
  template <class Launch>
  void start_on_free_ports(Launch launch) {
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
      if (attempt > 0) {
        if (child) {
          child->terminate();
          child->wait(10s);
        }
        std::filesystem::remove(pid_file);
        port = free_port();
        if (tls_port != 0) tls_port = free_port();
      }
      launch();
      wait_ready();
    }
  }
  std::string diagnostics() const {
    return (child ? child->output() : std::string()) + tw::testing::read_text(log);
  }
};

// Starts Apache on `d`: /basic and /digest both serve `data` over http on `port`; with `tls`
// also over https on `tls_port` (a self-signed certificate for 127.0.0.1, made here, whose pin
// is `pin`). `extra` is configuration placed before the areas' sign-in sections (redirects, a
// further <Location>), with {0} standing for the scratch folder and {1} for `port`.
inline void start_apache(DavServer& d, bool tls, std::string_view extra = {}) {
  const std::string s = d.dir.path();
  std::filesystem::create_directories(s + "/lock");
  ::chmod((s + "/lock").c_str(), 0777);
  run_tool("/usr/bin/htpasswd", {"-bc", s + "/users", kUser, kPassword});
  run_tool("/bin/sh",
           {"-c", fmt::format("printf '{0}\\n{0}\\n' | /usr/bin/htdigest -c '{1}/digest' "
                              "tw {2}",
                              kPassword, s, kUser)});
  if (tls) {
    run_tool("/usr/bin/openssl",
             {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
              "/CN=127.0.0.1", "-keyout", s + "/key.pem", "-out", s + "/cert.pem"});
    run_tool("/bin/sh",
             {"-c", fmt::format("/usr/bin/openssl x509 -in '{0}/cert.pem' -outform der | "
                                "/usr/bin/sha256sum | cut -c1-64 > '{0}/pin'",
                                s)});
    d.pin = tw::testing::read_text(s + "/pin").substr(0, 64);
    d.tls_port = free_port();
  }
  d.pid_file = s + "/httpd.pid";
  d.start_on_free_ports([&] {
    const std::string m = "/usr/lib/apache2/modules/";
    std::string conf =
        fmt::format("ServerRoot {0}\nServerName 127.0.0.1\nListen 127.0.0.1:{1}\n", s, d.port);
    if (tls) conf += fmt::format("Listen 127.0.0.1:{}\n", d.tls_port);
    std::vector<std::string> mods{"mpm_event",  "authn_core",  "authz_core", "authz_user",
                                  "auth_basic", "auth_digest", "authn_file", "dav",
                                  "dav_fs",     "alias"};
    if (tls) mods.insert(mods.end(), {"ssl", "socache_shmcb"});
    for (const std::string& mod : mods)
      conf += fmt::format("LoadModule {}_module {}mod_{}.so\n", mod, m, mod);
    conf += fmt::format(R"(PidFile {0}/httpd.pid
  ErrorLog {0}/error.log
  DefaultRuntimeDir {0}
  Mutex file:{0} default
  DavLockDB {0}/lock/davlock
  Alias /basic {0}/data
  Alias /digest {0}/data
  )",
                        s);
    conf += fmt::format(fmt::runtime(extra), s, d.port);
    conf += fmt::format(R"(<Directory {0}/data>
    Dav On
  </Directory>
  <Location /basic>
    AuthType Basic
    AuthName tw
    AuthUserFile {0}/users
    Require valid-user
  </Location>
  <Location /digest>
    AuthType Digest
    AuthName tw
    AuthDigestProvider file
    AuthUserFile {0}/digest
    Require valid-user
  </Location>
  )",
                        s);
    if (tls)
      conf += fmt::format(R"(<VirtualHost 127.0.0.1:{1}>
    SSLEngine on
    SSLCertificateFile {0}/cert.pem
    SSLCertificateKeyFile {0}/key.pem
  </VirtualHost>
  )",
                          s, d.tls_port);
    tw::testing::write_text(s + "/httpd.conf", conf);
    d.log = s + "/error.log";
    d.child = std::make_unique<tw::testing::Child>(
        "/usr/sbin/apache2", std::vector<std::string>{"-DFOREGROUND", "-f", s + "/httpd.conf"},
        tw::testing::environment_with({{"APACHE_RUN_DIR", s}}));
  });
}

// The shared Apache of a test program, with https.
inline DavServer& apache() {
  static std::unique_ptr<DavServer> server = [] {
    auto made = std::make_unique<DavServer>();
    start_apache(*made, true);
    return made;
  }();
  return *server;
}

// nginx: the root serves `data`. `max_ranges` lets a test make it ignore Range requests.
inline DavServer& nginx() {
  static std::unique_ptr<DavServer> server = [] {
    auto made = std::make_unique<DavServer>();
    DavServer& d = *made;
    const std::string s = d.dir.path();
    run_tool("/usr/bin/htpasswd", {"-bc", s + "/users", kUser, kPassword});
    for (const char* t : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
      std::filesystem::create_directories(s + "/" + t);
    d.pid_file = s + "/nginx.pid";
    d.start_on_free_ports([&] {
      std::string conf;
      if (std::filesystem::exists("/usr/lib/nginx/modules/ngx_http_dav_ext_module.so"))
        conf += "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n";
      conf += fmt::format(R"(pid {0}/nginx.pid;
  error_log {0}/error.log;
  events {{ worker_connections 64; }}
  http {{
    access_log off;
    client_body_temp_path {0}/body;
    proxy_temp_path {0}/proxy;
    fastcgi_temp_path {0}/fastcgi;
    uwsgi_temp_path {0}/uwsgi;
    scgi_temp_path {0}/scgi;
    server {{
      listen 127.0.0.1:{1};
      root {0}/data;
      client_max_body_size 0;
      location / {{
        dav_methods PUT DELETE MKCOL COPY MOVE;
        dav_ext_methods PROPFIND OPTIONS;
        dav_access user:rw group:rw all:r;
        auth_basic tw;
        auth_basic_user_file {0}/users;
      }}
    }}
  }}
  )",
                          s, d.port);
      tw::testing::write_text(s + "/nginx.conf", conf);
      d.log = s + "/error.log";
      d.child = std::make_unique<tw::testing::Child>(
          "/usr/sbin/nginx",
          std::vector<std::string>{"-p", s, "-c", s + "/nginx.conf", "-g", "daemon off;"},
          tw::testing::environment_with({}));
    });
    return made;
  }();
  return *server;
}

}  // namespace tw::dav::testing
