#pragma once
// Test support: a scripted AI provider of ours on loopback. An HTTPS server (cpp-httplib) with a
// certificate for 127.0.0.1 and a few test names, signed by a certificate authority that the
// openssl tool makes at test time; the client trusts it through the deployment seam's CA file.
// It records every request and answers with the handler the test gives.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/ai/client/deployment.h"

namespace tw::ai::testing {

struct Recorded {
  std::string method;
  std::string path;  // with the query
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// The certificate authority and the server's certificate, made once per test program.
struct TestCertificates {
  tw::testing::TempDir dir;
  std::string ca, cert, key;
  bool ok = false;

  static const TestCertificates& get() {
    static const TestCertificates made;
    return made;
  }

 private:
  static int run(const std::vector<std::string>& args) {
    tw::testing::Child c("/usr/bin/openssl", args, tw::testing::environment_with({}));
    return c.wait(std::chrono::seconds(30)).value_or(-1);
  }
  TestCertificates() {
    ca = dir / "ca.pem";
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    const std::string ca_key = dir / "ca.key", csr = dir / "req.csr", ext = dir / "ext.cnf";
    tw::testing::write_text(ext,
                            "subjectAltName=IP:127.0.0.1,IP:10.9.8.7,IP:11.22.33.44,"
                            "DNS:public.example.test,DNS:private.example.test,"
                            "DNS:turns.example.test\n");
    ok = run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-days", "2", "-subj", "/CN=tw test authority", "-keyout", ca_key, "-out", ca,
              "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign"}) == 0 &&
         run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
              "/CN=127.0.0.1", "-keyout", key, "-out", csr}) == 0 &&
         run({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days",
              "2", "-extfile", ext, "-out", cert}) == 0;
  }
};

class ScriptedProvider {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listens on `host` (loopback by default) at a free port.
  explicit ScriptedProvider(const std::string& host = "127.0.0.1")
      : server_(TestCertificates::get().cert.c_str(), TestCertificates::get().key.c_str()) {
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        std::string path = req.path;
        if (!req.params.empty()) path = req.target;
        requests_.push_back({req.method, path, req.body, req.headers});
        h = handler_;
      }
      if (h) h(req, res);
    };
    server_.Get(".*", serve);
    server_.Post(".*", serve);
    server_.set_keep_alive_max_count(100);
    port_ = server_.bind_to_any_port(host);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ScriptedProvider() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  ScriptedProvider(const ScriptedProvider&) = delete;
  ScriptedProvider& operator=(const ScriptedProvider&) = delete;

  void answer(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  // The same JSON text with this status for every request.
  void answer_json(int status, std::string body) {
    answer([status, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  std::vector<Recorded> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  void forget() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }
  int port() const { return port_; }
  bool ok() const { return port_ > 0 && TestCertificates::get().ok; }
  std::string root(const std::string& path = "/v1") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The root under another name of the server (one its certificate names).
  std::string root_at(const std::string& host, const std::string& path = "/v1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  // For handlers that stall: true once the server is going away.
  bool stopping() const { return stopping_; }
  // Waits `total` or until the server stops.
  void stall(std::chrono::milliseconds total) const {
    const auto end = std::chrono::steady_clock::now() + total;
    while (!stopping_ && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  httplib::SSLServer server_;
  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

// A deployment whose every provider root is `server` (the gateway's without a path), trusted
// through the test CA, with a short connect limit and the given total limits.
inline AiDeployment loopback_deployment(const ScriptedProvider& server,
                                        std::chrono::milliseconds total,
                                        std::chrono::milliseconds long_total) {
  AiDeployment d;
  d.api_roots = {server.root("/v1"), server.root("/v1"), server.root("/v1"), server.root("")};
  d.ca_file = TestCertificates::get().ca;
  d.connect_timeout = std::chrono::seconds(2);
  d.total_timeout = total;
  d.long_total_timeout = long_total;
  return d;
}

}  // namespace tw::ai::testing
