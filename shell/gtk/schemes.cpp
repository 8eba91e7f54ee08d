// The custom schemes of every web view: tw://localhost/ serves the pages, ipc://localhost/
// carries the commands (the command channel) and checked://localhost/ serves local media.
#include <libsoup/soup.h>
#include <string.h>

#include <charconv>
#include <cstdint>
#include <exception>

#include "platform/fs.h"
#include "shell/core/app_config.h"
#include "shell/core/request_body.h"
#include "shell/gtk/channel_stream.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/shell_impl.h"

namespace tw::shell::gtk {
namespace {

constexpr std::string_view kIpcPrefix = "ipc://localhost/";
constexpr std::string_view kWindowOpPrefix = "__window/";
constexpr const char* kNotFromPage = "commands are accepted only from the program's own pages";

}  // namespace

// One scheme request until it is answered. The request may be answered from any thread through
// post_main; a request dropped without an answer still gets one, so the page never waits
// forever. WebKit objects are touched (and released) only on the main thread.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingRequest() {
    auto* request = request_;
    bool answered = answered_;
    post_main([request, answered] {
      if (!answered) finish_request(request, {500, "text/plain; charset=utf-8", {}, "no answer"});
      g_object_unref(request);
    });
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // Main thread only.
  void finish(SchemeResponse response) {
    if (std::exchange(answered_, true)) return;
    finish_request(request_, std::move(response));
  }

 private:
  // The body goes to WebKit without a copy: the bytes own the moved text and free it (and give
  // a large one's memory back) when WebKit lets go of them. A stream's body is pulled from its
  // channel as the page reads it.
  static void finish_request(WebKitURISchemeRequest* request, SchemeResponse r) {
    GInputStream* stream;
    gint64 length = -1;
    if (r.stream) {
      stream = channel_input_stream_new(std::move(r.stream), std::move(r.credit));
      length = r.stream_length;
    } else {
      length = static_cast<gint64>(r.body.size());
      auto* text = new std::string(std::move(r.body));
      GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) {
        auto* owned = static_cast<std::string*>(p);
        const std::size_t size = owned->size();
        delete owned;
        release_after_reply(size);
      }, text);
      stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    if (!r.content_type.empty())
      webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!r.content_type.empty())
      soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  WebKitURISchemeRequest* request_;
  bool answered_ = false;
};

namespace {

using Pending = std::shared_ptr<PendingRequest>;

SchemeResponse text_response(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", {}, std::move(text)};
}

// The command channel answers every response with the page origin allowed, so the page's fetch
// (a cross-origin request from tw: to ipc:) may read it.
SchemeResponse with_cors(SchemeResponse r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.emplace_back(name, value);
  return out;
}

std::string request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

enum class BodyRead : std::uint8_t { End, TooLarge, More };

// Reads the request body into `body` until its end, until it passes `limit` (reading stops
// there, so an oversized body is never copied), or (More) once `body` holds `pause_at` bytes.
// WebKit hands the scheme handler a stream over the body it holds, so reading never waits on the
// page.
BodyRead read_body(GInputStream* stream, std::string& body, std::size_t limit,
                   std::size_t pause_at = SIZE_MAX) {
  if (!stream) return BodyRead::End;
  char buffer[16384];
  // The bytes may carry a password: none stay behind on the stack.
  struct Wipe {
    char* at;
    std::size_t size;
    ~Wipe() { explicit_bzero(at, size); }
  } wipe{buffer, sizeof buffer};
  while (body.size() < pause_at) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) return BodyRead::End;
    if (static_cast<size_t>(n) > limit - body.size()) return BodyRead::TooLarge;
    body.append(buffer, static_cast<size_t>(n));
  }
  return BodyRead::More;
}

// Whether the request declares a body length larger than `limit`.
bool declared_too_large(WebKitURISchemeRequest* request, std::size_t limit) {
  std::string length = request_header(request, "Content-Length");
  if (length.empty()) return false;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  return ec == std::errc::result_out_of_range || (ec == std::errc{} && n > limit);
}

std::string percent_decoded(std::string_view text) {
  GString_ decoded(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr));
  return decoded ? decoded.get() : std::string(text);
}

// The answer's text, bytes or channel moved into the scheme response, never copied.
SchemeResponse wire(Result<Reply>&& answer) {
  WireResponse w = to_wire(std::move(answer));
  return with_cors(
      {w.status, std::move(w.content_type), {}, std::move(w.body), std::move(w.stream), {}});
}

// A command's answer; a stream is listed for the credit of the window that opened it, and the
// page learns its id and window from the response's headers.
SchemeResponse command_wire(Result<Reply>&& answer, const std::string& window,
                            StreamRegistry& streams) {
  SchemeResponse r = wire(std::move(answer));
  if (!r.stream) return r;
  r.credit = std::make_shared<StreamCredit>(kStreamWindow);
  r.headers.emplace_back(kStreamIdHeader, std::to_string(streams.add(window, r.credit)));
  r.headers.emplace_back(kStreamWindowHeader, std::to_string(r.credit->window()));
  // The page's fetch is cross-origin (tw: to ipc:): it sees only the headers named here.
  r.headers.emplace_back("Access-Control-Expose-Headers",
                         std::string(kStreamIdHeader) + ", " + kStreamWindowHeader);
  return r;
}

}  // namespace

// --- web contexts: one per profile folder, each with the three schemes ---------------------

WebKitWebContext* Shell::Impl::context_for(const std::string& folder) {
  if (auto it = contexts.find(folder); it != contexts.end()) return it->second;
  WebKitWebsiteDataManager* data;
  if (options.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string dir = options.data_dir + "/" + folder;
    std::string cache =
        options.cache_dir.empty() ? dir + "/cache" : options.cache_dir + "/" + folder;
    // The web views' data holds cookies and storage of the pages: the user's alone. A folder
    // that cannot be made leaves WebKit to report it when it writes.
    (void)platform::ensure_private_dir(options.data_dir);
    data = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  auto add = [&](const char* scheme, WebKitURISchemeRequestCallback callback) {
    webkit_web_context_register_uri_scheme(context, scheme, callback, this, nullptr);
    // Secure, so the pages are a secure context and may fetch from the other two without
    // mixed-content blocking; CORS-enabled, so fetch() reaches them at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  };
  add("tw",
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->serve_page(r); });
  add("ipc",
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->serve_ipc(r); });
  add("checked",
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->serve_checked(r); });
  contexts.emplace(folder, context);
  return context;
}

// --- tw://localhost/: the pages ----------------------------------------------------------

void Shell::Impl::serve_page(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(request);
  if (!options.serve_page) return pending->finish(text_response(404, "no pages"));
  // Decompressing a page can take a while (the largest asset is over a megabyte): the
  // blocking pool does it, the main loop only hands the answer over.
  run_blocking([serve = options.serve_page,
                url = std::string(webkit_uri_scheme_request_get_uri(request)), pending] {
    SchemeResponse response;
    try {
      response = serve(url);
    } catch (const std::exception& e) {
      response = text_response(500, e.what());
    }
    post_main([pending, response = std::move(response)]() mutable {
      pending->finish(std::move(response));
    });
  });
}

// --- checked://localhost/: local media --------------------------------------------------

// Only the web views of the program's own windows are served; the responder gets the URI path
// and query after the origin. A file body is pulled from the checked descriptor as WebKit reads
// it, never held whole.
void Shell::Impl::serve_checked(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(request);
  Window* w = window_of(webkit_uri_scheme_request_get_web_view(request));
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!options.checked || !w || !uri.starts_with(kCheckedOrigin))
    return pending->finish(text_response(404, "not found"));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  CheckedRequest call{w->label, method ? method : "GET",
                      std::string(uri.substr(kCheckedOrigin.size())), request_headers(request)};
  options.checked(std::move(call), [pending](CheckedResponse r) {
    SchemeResponse out;
    out.status = r.status;
    for (auto& [name, value] : r.headers) {
      if (name == "Content-Type") {
        out.content_type = value;
      } else {
        out.headers.emplace_back(std::move(name), std::move(value));
      }
    }
    if (r.file) {
      out.stream = file_body_channel(std::move(r.file), r.file_offset, r.file_length);
      out.stream_length = static_cast<std::int64_t>(r.file_length);
    } else {
      out.body = std::move(r.body);
    }
    post_main([pending, out = std::move(out)]() mutable { pending->finish(std::move(out)); });
  });
}

// --- ipc://localhost/<command>: the command channel ----------------------------------------

// Only the top-level document of the page origin may call. WebKitGTK does not tell a scheme
// handler which frame made a request, so the check rests on what the page cannot forge:
//  - the web view's main frame shows the page origin (the navigation rule keeps it there);
//  - the request carries the Origin header of the page origin. Every command is a
//    cross-origin fetch (tw: to ipc:), so WebKit itself sets that header, and a page cannot
//    set it. A sandboxed preview frame has an opaque origin and sends "null"; other origins
//    cannot load into the web view at all; a request without the header (an image, a
//    navigation) is no fetch of the page.
// A non-sandboxed frame of the page origin is the page itself as far as the web goes (it can
// reach into its parent), which is why previews must be sandboxed.
std::optional<std::string> Shell::Impl::refusal(WebKitURISchemeRequest* request, const Window& w) {
  const char* shown = webkit_web_view_get_uri(w.view);
  if (!shown || !url_on_origin(shown, kPageOrigin)) return kNotFromPage;
  if (request_header(request, "Origin") != kPageOrigin) return kNotFromPage;
  return std::nullopt;
}

// Hands a call on once its turn has come (on the main loop): a window operation, a grant of
// stream credit, or a call for the command entry.
void Shell::Impl::hand_on_call(const std::string& label, std::string command,
                               const std::string& type, std::optional<std::string> read,
                               std::shared_ptr<PendingRequest> pending) {
  Impl& self = *this;
  if (!read) return pending->finish(with_cors(text_response(413, kBodyTooLargeText)));
  std::string body = std::move(*read);
  if (command.starts_with(kWindowOpPrefix)) {
    // The arguments are read on the ordered worker (the operations keep their order: they pass
    // it one by one), the operation itself runs back on the main loop.
    ordered_worker().post([weak = self.weak_from_this(), label, pending,
                           op = command.substr(kWindowOpPrefix.size()),
                           body = std::move(body)]() mutable {
      // The error names the operation in kebab case, as the permission does.
      constexpr std::string_view kPermissionPrefix = "core:window:allow-";
      const std::string permission = window_operation_permission(op);
      std::string_view kebab = permission.starts_with(kPermissionPrefix)
                                   ? std::string_view(permission).substr(kPermissionPrefix.size())
                                   : std::string_view(op);
      Result<json> args = window_operation_arguments(kebab, body);
      post_main([weak, label, pending, op, args = std::move(args)]() mutable {
        auto self = weak.lock();
        Window* target = self ? self->find(label) : nullptr;
        if (!target) return pending->finish(with_cors(text_response(403, kNotFromPage)));
        // Nothing a page sends may end the program: whatever the operation throws is its error.
        Result<Reply> answer = fail("window operation failed");
        try {
          answer = self->window_op(*target, op, std::move(args));
        } catch (const std::exception& e) {
          spdlog::error("window operation failed: {}", failure_log_text(op, &e));
          answer = fail(std::string("window operation failed: ") + e.what());
        } catch (...) {
          spdlog::error("window operation failed: {}", failure_log_text(op, nullptr));
        }
        pending->finish(wire(std::move(answer)));
      });
    });
    return;
  }
  if (command == kCreditCommand) {
    // Credit totals only grow, so grants may be read in any order: the task pool reads them.
    post_task([streams = self.streams, label, pending, body = std::move(body)] {
      auto answer = streams->credit(label, body);
      post_main(
          [pending, r = wire(std::move(answer))]() mutable { pending->finish(std::move(r)); });
    });
    return;
  }
  if (!self.entry) return pending->finish(with_cors(text_response(400, "no command entry")));

  const std::string name = command;
  Invocation call{label, std::move(command), std::move(body),
                  !type.starts_with("application/octet-stream")};
  // The entry answers from any thread, possibly at once; the answer goes back on the main
  // loop, after the request handler has returned.
  Responder respond = [pending, window = label, streams = self.streams](Result<Reply> answer) {
    post_main([pending, r = command_wire(std::move(answer), window, *streams)]() mutable {
      pending->finish(std::move(r));
    });
  };
  // An entry that throws has failed the request; the page gets that as the command's error.
  try {
    self.entry->invoke(std::move(call), std::move(respond));
  } catch (const std::exception& e) {
    spdlog::error("command entry failed: {}", failure_log_text(name, &e));
    pending->finish(with_cors(text_response(400, std::string("command failed: ") + e.what())));
  } catch (...) {
    spdlog::error("command entry failed: {}", failure_log_text(name, nullptr));
    pending->finish(with_cors(text_response(400, "command failed")));
  }
}

void Shell::Impl::serve_ipc(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(request);
  const char* method_c = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method = method_c ? method_c : "GET";
  if (method == "OPTIONS") {
    // A CORS preflight (a fetch with a JSON content type may ask for one first).
    auto r = with_cors({204, "", {}, ""});
    r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    r.headers.emplace_back("Access-Control-Max-Age", "600");
    return pending->finish(std::move(r));
  }
  Window* w = window_of(webkit_uri_scheme_request_get_web_view(request));
  if (!w) return pending->finish(with_cors(text_response(403, kNotFromPage)));
  if (auto why = refusal(request, *w)) return pending->finish(with_cors(text_response(403, *why)));
  if (method != "POST")
    return pending->finish(with_cors(text_response(405, "commands are sent with POST")));

  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = uri.substr(std::min(uri.size(), kIpcPrefix.size()));
  path = path.substr(0, path.find_first_of("?#"));
  std::string command = percent_decoded(path);
  if (declared_too_large(request, options.max_request_body))
    return pending->finish(with_cors(text_response(413, kBodyTooLargeText)));
  // Calls are handed on in the order they arrived. A large body is read on a pool thread, so
  // the main loop never copies it; the calls that came after it wait for it.
  const std::uint64_t ticket = arrivals.take();
  auto hand_on = [weak = weak_from_this(), ticket, label = w->label, command = std::move(command),
                  type = request_header(request, "Content-Type"),
                  pending](std::optional<std::string> body) mutable {
    auto self = weak.lock();
    if (!self) return;
    self->arrivals.ready(ticket, [weak, label = std::move(label), command = std::move(command),
                                  type = std::move(type), pending,
                                  body = std::move(body)]() mutable {
      if (auto self = weak.lock())
        self->hand_on_call(label, std::move(command), type, std::move(body), pending);
    });
  };
  // The first part of the body is read here; the rest of a large one on a pool thread, so the
  // main loop never copies more than that part.
  const std::size_t limit = options.max_request_body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  const BodyRead first = read_body(stream, body, limit, kBodyReadAsideFrom);
  if (first != BodyRead::More) {
    if (stream) g_object_unref(stream);
    return hand_on(first == BodyRead::End ? std::optional(std::move(body)) : std::nullopt);
  }
  auto shared = std::make_shared<decltype(hand_on)>(std::move(hand_on));
  auto rest = [stream, limit, body = std::move(body)]() mutable {
    const BodyRead read = read_body(stream, body, limit);
    g_object_unref(stream);
    return read == BodyRead::End ? std::optional(std::move(body)) : std::nullopt;
  };
  auto aside = std::make_shared<decltype(rest)>(std::move(rest));
  const bool started = run_blocking([aside, shared] {
    post_main([shared, body = (*aside)()]() mutable { (*shared)(std::move(body)); });
  });
  // No thread for it: read here rather than leave the call unanswered.
  if (!started) (*shared)((*aside)());
}

}  // namespace tw::shell::gtk
