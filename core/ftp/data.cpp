#include "core/ftp/data.h"

#include <fmt/format.h>

#include <asio/ip/address.hpp>
#include <future>
#include <thread>

#include "base/io_kind.h"
#include "core/ftp/login.h"
#include "platform/this_process.h"

namespace tw::ftp {
namespace {

using namespace std::chrono_literals;

Error epsv_format_error() {
  return Error("FTP 伺服器的 EPSV 回應格式不正確", std::string(io_kind::kInvalidData));
}
Error pasv_format_error() {
  return Error("FTP 伺服器的 PASV 回應格式不正確", std::string(io_kind::kInvalidData));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ipv6(std::string_view address) {
  asio::error_code ec;
  auto a = asio::ip::make_address(std::string(address), ec);
  return !ec && a.is_v6();
}

// The handshake of a data channel, run on its own thread while the caller reads the reply.
struct Handshake {
  FtpStream stream;
  std::promise<Result<void>> done;
};

}  // namespace

Result<std::uint16_t> ftp_parse_epsv(const FtpReply& reply) {
  std::string text = ftp_reply_joined(reply);
  std::size_t open = text.find('(');
  if (open == std::string::npos) return fail(epsv_format_error());
  std::size_t close = text.find(')', open + 1);
  if (close == std::string::npos || close == open + 1) return fail(epsv_format_error());
  std::string_view inside = std::string_view(text).substr(open + 1, close - open - 1);
  char delimiter = inside[0];
  if (delimiter < 33 || delimiter > 126 || is_digit(delimiter)) return fail(epsv_format_error());
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= inside.size(); ++i) {
    if (i == inside.size() || inside[i] == delimiter) {
      fields.push_back(inside.substr(start, i - start));
      start = i + 1;
    }
  }
  if (fields.size() != 5 || !fields[0].empty() || !fields[1].empty() || !fields[2].empty() ||
      !fields[4].empty() || fields[3].empty() || fields[3].size() > 5)
    return fail(epsv_format_error());
  unsigned port = 0;
  for (char c : fields[3]) {
    if (!is_digit(c)) return fail(epsv_format_error());
    port = port * 10 + unsigned(c - '0');
  }
  if (port < 1 || port > 65535) return fail(epsv_format_error());
  return static_cast<std::uint16_t>(port);
}

Result<std::uint16_t> ftp_parse_pasv(const FtpReply& reply) {
  std::string text = ftp_reply_joined(reply);
  // The runs of digits, with whether exactly one comma joins each to the next.
  struct Run {
    std::size_t begin, end;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t b = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    runs.push_back({b, i});
  }
  auto joined = [&](std::size_t k) {
    return runs[k].end + 1 == runs[k + 1].begin && text[runs[k].end] == ',';
  };
  for (std::size_t first = 0; first + 6 <= runs.size(); ++first) {
    bool chain = true;
    for (std::size_t k = first; k < first + 5 && chain; ++k) chain = joined(k);
    if (!chain) continue;
    unsigned values[6];
    for (int k = 0; k < 6; ++k) {
      const Run& r = runs[first + k];
      if (r.end - r.begin > 3) return fail(pasv_format_error());
      values[k] = unsigned(std::stoul(text.substr(r.begin, r.end - r.begin)));
      if (values[k] > 255) return fail(pasv_format_error());
    }
    unsigned port = values[4] * 256 + values[5];
    if (port == 0) return fail(pasv_format_error());
    return static_cast<std::uint16_t>(port);
  }
  return fail(pasv_format_error());
}

Result<FtpDataConnection> ftp_open_data(FtpConnection& c, std::string_view command,
                                        std::optional<std::string_view> argument,
                                        std::optional<FtpRestart> restart) {
  // 1.
  if (argument && argument->find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
    return fail(Error(std::string(kInjectionText), std::string(io_kind::kInvalidInput)));
  // 2-3.
  std::optional<std::uint16_t> port;
  if (c.epsv_allowed) {
    FtpReply epsv = TW_TRY(ftp_command(c, "EPSV"));
    if (epsv.code == 229) {
      port = TW_TRY(ftp_parse_epsv(epsv));
    } else if (epsv.code >= 500 && epsv.code <= 599) {
      c.epsv_allowed = false;
    } else {
      return fail(ftp_reply_error("EPSV", epsv));
    }
  }
  if (!port) {
    if (is_ipv6(c.peer))
      return fail(Error("FTP 伺服器不支援 EPSV,無法在 IPv6 上建立資料連線",
                        std::string(io_kind::kUnsupported)));
    FtpReply pasv = TW_TRY(ftp_command(c, "PASV"));
    if (pasv.code != 227) return fail(ftp_reply_error("PASV", pasv));
    port = TW_TRY(ftp_parse_pasv(pasv));
  }
  // 4.
  if (restart) {
    FtpReply rest = TW_TRY(ftp_command(c, "REST", std::to_string(restart->offset)));
    if (restart->check) TW_TRY(restart->check(rest));
  }
  // 5. Always the control connection's own server, whatever address the server named.
  auto stream = FtpStream::connect({c.peer, *port}, Clock::now() + c.connect_timeout);
  if (!stream) {
    c.broken = true;
    return fail(Error(fmt::format("無法建立 FTP 資料連線:{}", stream.error().message),
                      std::string(kConnectionRefused)));
  }
  FtpDataConnection data;
  data.stream = std::move(*stream);
  // 6.
  data.stream.set_no_delay();
  data.stream.set_deadline(Clock::now() + c.io_timeout);
  data.stream.set_cancel(c.cancel);
  // 7.
  TW_TRY(ftp_send_command(c, command, argument));
  auto accept = [&](const FtpReply& r) -> Result<void> {
    if (r.code >= 100 && r.code <= 199) return {};
    if (r.code >= 200 && r.code <= 299) {
      data.completion = r;
      return {};
    }
    return fail(ftp_reply_error(command, r));
  };
  // 8.
  if (!c.data_tls) {
    FtpReply reply = TW_TRY(ftp_next_reply(c));
    TW_TRY(accept(reply));
    return data;
  }
  // 9. The handshake runs on its own thread while the reply is read; an abort token stands in
  // for shutting the socket down from here.
  CancelSource abort;
  auto job = std::make_shared<Handshake>();
  job->stream = std::move(data.stream);
  job->stream.set_abort(abort.token());
  auto result = job->done.get_future();
  auto context = c.data_tls;
  std::string server_name = c.tls_server_name;
  std::string label = c.label;
  std::thread worker;
  try {
    worker = std::thread([job, context, server_name, label]() mutable {
      Result<void> shaken = [&] {
        auto session = context->newest_session();
        return ftp_tls_connect(job->stream, *context, server_name, label, session.get());
      }();
      // All this thread does inside the TLS library is done before it hands its result over:
      // a failed stream is closed here and the context let go, so the caller's wait orders it
      // before whatever the caller frees next, the library's own clean-up at exit included.
      if (!shaken) job->stream = FtpStream();
      context.reset();
      job->done.set_value(std::move(shaken));
    });
  } catch (const std::system_error& e) {
    return fail(Error::os(e.code().value(), e.what()));
  }
  platform::set_thread_name(worker, "tw-ftp-tls");
  // A handshake the caller gives up on ends by itself once its socket is aborted or its
  // deadline passes; the caller waits a moment for that, and a result that comes later is
  // dropped with the job.
  worker.detach();
  auto reply = ftp_next_reply(c);
  if (!reply) {
    abort.cancel();
    result.wait_for(2s);
    return fail(reply.error());
  }
  if (reply->code < 100 || reply->code > 299) {
    abort.cancel();
    result.wait_for(2s);
    return fail(ftp_reply_error(command, *reply));
  }
  if (result.wait_for(c.io_timeout + 2s) != std::future_status::ready) {
    abort.cancel();
    result.wait_for(2s);  // an aborted handshake ends at once
    c.broken = true;
    return fail(ftp_timeout_error());
  }
  auto shaken = result.get();
  if (!shaken) {
    c.broken = true;
    return fail(shaken.error());
  }
  data.stream = std::move(job->stream);
  data.stream.set_abort(CancelToken());
  TW_TRY(accept(*reply));
  return data;
}

Result<std::size_t> ftp_data_read(FtpDataConnection& data, char* buffer, std::size_t size,
                                  std::chrono::milliseconds limit) {
  if (data.ended) return std::size_t{0};
  data.stream.set_deadline(Clock::now() + limit);
  auto n = data.stream.read(buffer, size);
  if (!n) {
    if (data.stream.is_tls() && n.error().kind == kUnexpectedEnd) {
      data.ended = true;
      data.clean_end = false;
      return std::size_t{0};
    }
    return fail(n.error());
  }
  if (*n == 0) data.ended = true;
  return n;
}

}  // namespace tw::ftp
