#include "tools/pagehost/serving.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "app/media/checked_media.h"
#include "base/threads.h"
#include "shell/core/checked.h"
#include "shell/core/request_body.h"

namespace tw::pagehost {

namespace {

// An answer's body, moved into the response. A large one is served from the moved text (a
// provider of known length, which the HTTP library neither copies nor compresses), and once
// the library lets go of it, the freed memory goes back to the system.
void send_body(httplib::Response& res, shell::WireResponse wire) {
  res.status = wire.status;
  const std::size_t size = wire.body.size();
  if (size < shell::kLargeReplyBytes) {
    res.body = std::move(wire.body);
    res.set_header("Content-Type", wire.content_type);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(wire.body));
  const std::string* text = body.get();
  res.set_content_provider(
      size, wire.content_type,
      [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(text->data() + offset, length);
      },
      [body, size](bool) mutable {
        body.reset();
        shell::release_after_reply(size);
      });
}

// A byte channel as a chunked body: each chunk is what the channel holds when the library asks,
// and the library asks again only once the client has taken the last one, so a slow page holds
// the producer back. A failed channel ends the connection without the last chunk, so the page
// sees an error rather than a short stream; a client that goes away cancels the channel.
//
// The stream is listed for the page's credit as in the GTK shell, so pages grant it alike, but
// TCP already holds the producer back here: the credit is checked and counted, not waited for.
void send_stream(httplib::Response& res, shell::WireResponse wire, const std::string& window,
                 shell::StreamRegistry& streams) {
  res.status = wire.status;
  res.set_header("Cache-Control", "no-store");
  auto credit = std::make_shared<shell::StreamCredit>(shell::kStreamWindow);
  res.set_header(shell::kStreamIdHeader, std::to_string(streams.add(window, credit)));
  res.set_header(shell::kStreamWindowHeader, std::to_string(credit->window()));
  auto reader = std::move(wire.stream);
  auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
  res.set_chunked_content_provider(
      wire.content_type,
      [reader, buffer, credit](std::size_t, httplib::DataSink& sink) {
        for (;;) {
          auto got = reader->read(*buffer, std::chrono::seconds(1));
          switch (got.status) {
            case shell::ChannelReader::Status::Data:
              credit->sent(got.size);
              return sink.write(buffer->data(), got.size);
            case shell::ChannelReader::Status::End:
              sink.done();
              return true;
            case shell::ChannelReader::Status::Failed:
              return false;
            case shell::ChannelReader::Status::NotReady:
              // A quiet producer: notice a client that has gone.
              if (!sink.is_writable()) return false;
              break;
          }
        }
      },
      [reader](bool) { reader->cancel(); });
}

// A command's answer: a stream is listed for the credit of the window that opened it.
void send_command_wire(httplib::Response& res, shell::WireResponse wire, const std::string& window,
                       shell::StreamRegistry& streams) {
  if (wire.stream) return send_stream(res, std::move(wire), window, streams);
  send_body(res, std::move(wire));
}

// `want` bytes (at most) of a file body from `offset` in it, to the client: the kernel sends
// them from the checked descriptor's pages straight into the connection, with no copy of ours.
// When the file has become shorter since the check, the send comes up short and the connection
// ends. Only a page server's own connections can send so; the routes are served by nothing else.
bool send_file_piece(const platform::File& file, std::uint64_t start, std::uint64_t length,
                     std::uint64_t offset, std::size_t want, httplib::DataSink& sink) {
  ConnectionStream* connection = serving_connection();
  if (offset >= length || connection == nullptr) return false;
  const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(want, length - offset));
  return connection->send_file(sink, file.fd(), start + offset, piece);
}

// A media answer: a held body goes out as it is, a file body (a range or the whole file) is sent
// from the checked descriptor piece by piece as the client takes it, so a large file never sits
// in memory. A file that comes up short ends the connection early: the client sees a cut answer,
// never a complete-looking one.
void send_checked(httplib::Response& res, shell::CheckedResponse answer) {
  res.status = answer.status;
  std::string type;
  for (auto& [name, value] : answer.headers) {
    if (name == "Content-Type") {
      type = value;
    } else if (name != "Content-Length" || (answer.body.empty() && !answer.file)) {
      // The library writes the length of a body itself; a HEAD answer names the file's.
      res.set_header(name, value);
    }
  }
  if (answer.file) {
    if (ConnectionStream* connection = serving_connection()) connection->hold_head();
    res.set_content_provider(
        answer.file_length, type,
        [file = std::move(answer.file), start = answer.file_offset, length = answer.file_length](
            std::size_t offset, std::size_t want, httplib::DataSink& sink) {
          return send_file_piece(*file, start, length, offset, want, sink);
        });
    return;
  }
  if (!answer.body.empty()) {
    // A provider of known length: the library neither copies nor compresses it.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, length);
        });
  } else if (!type.empty()) {
    res.set_header("Content-Type", type);
  }
}

// Ends the connection once this answer has gone out whole: the answer's text becomes a body
// whose writer reports failure after writing it, which is how the HTTP library is told to close.
// For answers given while a request's body may still lie unread on the connection, which the
// library would otherwise read as the next request. An answer already written by a provider is
// left as it is (only commands whose bodies were read whole answer so).
void close_after(httplib::Response& res) {
  if (res.content_provider_) return;
  std::string type = res.get_header_value("Content-Type");
  if (type.empty()) type = "text/plain";
  res.headers.erase("Content-Type");
  auto text = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  if (text->empty()) *text = std::to_string(res.status);
  res.set_header("Connection", "close");
  res.set_content_provider(text->size(), type,
                           [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             sink.write(text->data() + offset, length);
                             return false;
                           });
}

}  // namespace

std::optional<std::string> Served::caller(std::string_view given,
                                          const httplib::Request& req) const {
  if (!req.has_header("X-Tw-Window")) return caller(given, std::nullopt);
  const std::string window = req.get_header_value("X-Tw-Window");
  return caller(given, std::string_view(window));
}

std::optional<std::string> Served::caller(std::string_view given,
                                          std::optional<std::string_view> window) const {
  if (token_matches(given, token)) return window ? std::string(*window) : std::string("main");
  return host.window_of_token(given);
}

void serve_checked(PageServer& server, CheckedCaller caller, std::string origin) {
  struct Route {
    CheckedCaller caller;
    std::string origin;
  };
  auto route = std::make_shared<Route>(Route{std::move(caller), std::move(origin)});
  auto answer = [route](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> named;
    if (req.has_header("X-Tw-Window")) named = req.get_header_value("X-Tw-Window");
    auto window = route->caller(req.get_param_value("token"),
                                named ? std::optional<std::string_view>(*named) : std::nullopt);
    if (!window) return refuse(res);
    shell::CheckedRequest call;
    call.window = std::move(*window);
    call.method = req.method;
    call.target = req.target.substr(std::string_view("/checked").size());
    for (const auto& [name, value] : req.headers) call.headers.emplace_back(name, value);
    // The responder answers the range itself; left in the request, the HTTP library would cut
    // the range out of the answered range once more.
    const_cast<httplib::Request&>(req).ranges.clear();
    send_checked(res, app::serve_checked_media(call, std::span(&route->origin, 1)));
  };
  server.Get(R"(/checked/.*)", answer);
  // The library reads a Range header before any route sees the request, and answers a value it
  // cannot read (a '+' before a number, a first position after the last) with a bare 416 of its
  // own: without the common headers, without the unsatisfied Content-Range, and refusing what
  // the route takes. Such a request of the route is answered by the route after all, as the GTK
  // shell answers it. An answer the route gave itself always carries Cache-Control.
  using Handled = httplib::Server::HandlerResponse;
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [answer](const httplib::Request& req, httplib::Response& res) {
        if (res.status != 416 || res.has_header("Cache-Control") ||
            (req.method != "GET" && req.method != "HEAD") || !req.path.starts_with(kCheckedPrefix))
          return Handled::Unhandled;
        answer(req, res);
        return Handled::Handled;
      }));
  // The plain requests, read by the server: the same call of the responder with the headers it
  // reads (the origin and the range).
  server.set_checked_route([route](const CheckedHead& head, shell::CheckedResponse& answer) {
    auto window = route->caller(head.token, head.window);
    if (!window) return false;
    shell::CheckedRequest call;
    call.window = std::move(*window);
    call.method = head.head_method ? "HEAD" : "GET";
    call.target = head.target.substr(kCheckedPrefix.size() - 1);
    if (head.origin) call.headers.emplace_back("Origin", *head.origin);
    if (head.range) call.headers.emplace_back("Range", *head.range);
    answer = app::serve_checked_media(call, std::span(&route->origin, 1));
    return true;
  });
}

void refuse(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden", "text/plain");
}

void send_wire(httplib::Response& res, shell::WireResponse wire) {
  // Only a command answers with a stream; its window is needed to list it.
  if (wire.stream) {
    res.status = 500;
    return res.set_content("a stream answered where none can be listed", "text/plain");
  }
  send_body(res, std::move(wire));
}

void serve(PageServer& server, Served& s) {
  // Every connected event stream and byte channel holds a worker for as long as it stays open.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // A page may stop reading a channel for a while (it is busy, or holds the producer back on
  // purpose); the write waits for it rather than cutting the stream after the default 5 s.
  server.set_write_timeout(300, 0);

  // Every request that carries a body needs a token: one without it, or with a body over the
  // one limit, is answered before its body is read. A body sent in chunks, whose size is not
  // declared, stops being read at the limit (413). Connections stay open for the next request
  // (a video element reads its file in many ranges), except after an answer that may leave a
  // body unread: the HTTP library would read that body as the next request.
  // The count is high enough that a video read in ranges of 1 MiB keeps its connection (each
  // new one costs a handshake and a worker's turn); the idle timeout still ends a quiet one.
  server.set_keep_alive_max_count(1000000);
  server.set_payload_max_length(shell::kMaxRequestBody);
  server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Pages never send bodies in chunks; whatever became of one, the connection ends with it.
    if (req.has_header("Transfer-Encoding")) close_after(res);
  });
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD")
      return httplib::Server::HandlerResponse::Unhandled;
    auto refuse_unread = [&](int status, const char* text) {
      res.status = status;
      res.set_content(text, "text/plain");
      close_after(res);
      return httplib::Server::HandlerResponse::Handled;
    };
    if (!s.caller(req.get_header_value("X-Tw-Token"), req)) return refuse_unread(403, "forbidden");
    if (req.has_header("Content-Length")) {
      const std::string length = req.get_header_value("Content-Length");
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
      if (ec == std::errc::result_out_of_range || (ec == std::errc{} && n > shell::kMaxRequestBody))
        return refuse_unread(413, shell::kBodyTooLargeText);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(R"(/ipc/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    auto window = s.caller(req.get_header_value("X-Tw-Token"), req);
    if (!window) return refuse(res);
    const std::string calling_window = *window;
    shell::Invocation call;
    call.window = std::move(*window);
    call.command = req.matches[1].str();
    // The body changes hands rather than being copied, so no copy of a password it may carry
    // stays behind in the server's request (the command entry wipes the one it reads).
    call.body.swap(const_cast<std::string&>(req.body));
    call.body_is_json =
        !req.get_header_value("Content-Type").starts_with("application/octet-stream");
    // The command entry runs on the main loop, as in the programs; this worker waits for the
    // answer, which may come from any thread.
    auto answer = std::make_shared<std::promise<Result<shell::Reply>>>();
    auto done = answer->get_future();
    post_main([&entry = s.entry, call = std::move(call), answer]() mutable {
      // Answered once: by the entry, or as a failure when the entry throws (an answer it gave
      // before throwing stands).
      auto once = std::make_shared<std::once_flag>();
      auto respond = [answer, once](Result<shell::Reply> r) {
        std::call_once(*once, [&] { answer->set_value(std::move(r)); });
      };
      const std::string name = call.command;
      try {
        entry.invoke(std::move(call), respond);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tw-pagehost: command entry failed: %s\n",
                     shell::failure_log_text(name, &e).c_str());
        respond(fail(std::string("command failed: ") + e.what()));
      } catch (...) {
        std::fprintf(stderr, "tw-pagehost: command entry failed: %s\n",
                     shell::failure_log_text(name, nullptr).c_str());
        respond(fail("command failed"));
      }
    });
    send_command_wire(res, shell::to_wire(done.get()), calling_window, s.channel_streams);
  });

  // The pages' credit for their streams, checked against the window that opened the stream.
  server.Post(fmt::format("/ipc/{}", shell::kCreditCommand),
              [&](const httplib::Request& req, httplib::Response& res) {
                auto window = s.caller(req.get_header_value("X-Tw-Token"), req);
                if (!window) return refuse(res);
                send_wire(res, shell::to_wire(s.channel_streams.credit(*window, req.body)));
              });

  // The shell's built-in window operations, checked against the calling window's grants. There
  // are no real windows here: an allowed operation succeeds without effect.
  server.Post(R"(/ipc/__window/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    auto caller_window = s.caller(req.get_header_value("X-Tw-Token"), req);
    if (!caller_window) return refuse(res);
    std::string window = std::move(*caller_window);
    std::string op = req.matches[1].str();
    std::string permission = shell::window_operation_permission(op);
    auto answer = [&]() -> Result<shell::Reply> {
      if (permission.empty()) return fail("unknown window operation \"" + op + "\"");
      TW_TRY(shell::check_grant(s.config, window, permission));
      // Read as the GTK shell reads them, though nothing here uses them.
      constexpr std::string_view kPermissionPrefix = "core:window:allow-";
      TW_TRY(
          shell::window_operation_arguments(permission.substr(kPermissionPrefix.size()), req.body));
      if (permission.ends_with(":allow-is-maximized")) return shell::Reply{json(false)};
      return shell::Reply{json(nullptr)};
    }();
    send_wire(res, shell::to_wire(std::move(answer)));
  });

  // Before the pages, which take every other GET.
  serve_test_routes(server, s);

  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    std::string window;
    if (token_matches(req.get_param_value("token"), s.token)) {
      window = req.has_param("window") ? req.get_param_value("window") : "main";
      if (window.empty()) window = "main";
    } else if (auto own = s.host.window_of_token(req.get_param_value("token"))) {
      window = std::move(*own);
    } else {
      return refuse(res);
    }
    // Registered before the answer starts, so an event emitted once the stream is open reaches it.
    std::uint64_t id = s.streams.open(window);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&streams = s.streams, window, id](std::size_t offset, httplib::DataSink& sink) {
          if (offset == 0) return sink.write(": connected\n\n", 13);
          auto batch = streams.next(window, id, std::chrono::seconds(5));
          if (!batch) {
            sink.done();
            return true;
          }
          // A comment when nothing came, so a closed connection is noticed.
          std::string text = batch->empty() ? ": keep-alive\n\n" : "";
          for (const auto& ev : *batch) text += sse_event(*ev);
          return sink.write(text.data(), text.size());
        },
        [&streams = s.streams, window, id](bool) { streams.close(window, id); });
  });

  // Local media for the viewer pages.
  serve_checked(
      server,
      [&s](std::string_view token, std::optional<std::string_view> window) {
        return s.caller(token, window);
      },
      s.origin);

  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    shell::PageResponse page =
        shell::serve_page(s.config, s.assets, s.origin + req.target, s.origin);
    res.status = page.status;
    std::string type;
    for (const auto& [name, value] : page.headers) {
      if (name == "Content-Type") {
        type = value;
      } else {
        res.set_header(name, value);
      }
    }
    // A content provider of known length: the HTTP library compresses plain content on the fly
    // when the browser accepts it, which costs about a second per page on the largest scripts.
    auto body = std::make_shared<std::string>(std::move(page.body));
    res.set_content_provider(body->size(), type,
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, length);
                             });
  });
}

}  // namespace tw::pagehost
