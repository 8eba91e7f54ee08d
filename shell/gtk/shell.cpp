#include "shell/gtk/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <map>

#include "base/threads.h"
#include "shell/core/app_config.h"
#include "shell/gtk/drag_tracker.h"
#include "shell/gtk/navigation.h"

namespace tw::shell::gtk {
namespace {

constexpr std::string_view kIpcPrefix = "ipc://localhost/";
constexpr std::string_view kWindowOpPrefix = "__window/";
constexpr const char* kNotFromPage = "commands are accepted only from the program's own pages";
constexpr const char* kEscapeEvent = "markup-preview-escape";

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree<char>>;

// Runs `fn` on the main thread and waits for its result: at once on the main thread, else on the
// main loop. `fallback` answers when the loop drops the task (it is shutting down).
template <class R, class F>
R run_on_main(F fn, R fallback) {
  if (is_main_thread()) return fn();
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  post_main([done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return fallback;
  }
}

// Runs `fn` on the main thread without waiting: at once on the main thread, else queued in order.
void on_main(std::function<void()> fn) {
  if (is_main_thread()) return fn();
  post_main(std::move(fn));
}

int pixels(double logical) { return int(std::lround(logical)); }

void fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// post_main queues on the default main context. g_main_context_invoke would run the function at
// once when called on the main thread, overtaking work that other threads posted earlier and
// re-entering the caller (an event emitted inside a drain, an answer inside its request).
void post_to_main_loop(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          spdlog::error("main-loop task failed: {}", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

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
  void finish(const SchemeResponse& response) {
    if (std::exchange(answered_, true)) return;
    finish_request(request_, response);
  }

 private:
  static void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& r) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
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
    g_bytes_unref(bytes);
  }

  WebKitURISchemeRequest* request_;
  bool answered_ = false;
};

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

// The body as sent. WebKit hands the scheme handler a stream over the body it already holds in
// memory, so reading it here does not wait on the page.
std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

std::string percent_decoded(std::string_view text) {
  GString_ decoded(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr));
  return decoded ? decoded.get() : std::string(text);
}

// The primary monitor, or the first one when none is marked primary; null without monitors.
GdkMonitor* primary_or_first_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorInfo{model ? model : "",  double(area.x),
                     double(area.y),      double(area.width),
                     double(area.height), gdk_monitor_get_scale_factor(monitor)};
}

}  // namespace

bool init_main_thread(int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return false;
  mark_main_thread();
  set_main_poster(post_to_main_loop);
  return true;
}

std::optional<MonitorInfo> primary_monitor() {
  assert_main_thread();
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? primary_or_first_monitor(display) : nullptr;
  if (!monitor) return std::nullopt;
  return monitor_info(monitor);
}

// ---------------------------------------------------------------------------------------------

struct Shell::Impl : std::enable_shared_from_this<Impl> {
  struct Window {
    Impl* shell = nullptr;
    std::string label;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    // The last button press in the web view: dragging the window by the page's title bar
    // starts from it.
    struct Press {
      guint button = 0;
      double x_root = 0, y_root = 0;
      guint32 time = 0;
    };
    std::optional<Press> last_press;
    DragTracker drag;
    // The window keeps the size the back end gives it (the user cannot resize it).
    bool fixed_size = false;
    // The web process of the window's page has ended (until a new document commits).
    bool page_gone = false;
    // Escape is held down: its repeats send nothing.
    bool escape_down = false;
    // The time of the last Escape event seen. The web view hands key events its page left
    // unhandled back to the window once more; those are not new presses.
    guint32 escape_time = 0;
  };

  explicit Impl(ShellOptions o) : options(std::move(o)) {}
  ~Impl() {
    // The entry first: its workers may still emit while it shuts down. The program's window
    // handler reads what the entry holds, and every window goes anyway.
    window_events = nullptr;
    entry.reset();
    // Destroying a window fires its destroy handler, which erases it from the map: take the
    // map first.
    auto all = std::move(windows);
    windows.clear();
    for (auto& [label, w] : all) {
      g_signal_handlers_disconnect_by_data(w->widget, w.get());
      gtk_widget_destroy(w->widget);
    }
    for (auto& [folder, context] : contexts) g_object_unref(context);
    if (loop) g_main_loop_unref(loop);
  }

  ShellOptions options;
  std::unique_ptr<CommandEntry> entry;
  std::unique_ptr<EventHub> hub;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;  // main thread only
  std::map<std::string, WebKitWebContext*> contexts;                    // by profile folder
  GMainLoop* loop = nullptr;
  WindowEventHandler window_events;

  void fault(std::string_view window, std::string_view what) {
    if (options.on_page_fault) return options.on_page_fault(window, what);
    spdlog::warn("window {}: {}", window, what);
  }

  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  Window* window_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }

  // --- web contexts: one per profile folder, each with the three schemes ---------------------

  WebKitWebContext* context_for(const std::string& folder) {
    if (auto it = contexts.find(folder); it != contexts.end()) return it->second;
    WebKitWebsiteDataManager* data;
    if (options.data_dir.empty()) {
      data = webkit_website_data_manager_new_ephemeral();
    } else {
      std::string dir = options.data_dir + "/" + folder;
      std::string cache =
          options.cache_dir.empty() ? dir + "/cache" : options.cache_dir + "/" + folder;
      g_mkdir_with_parents(options.data_dir.c_str(), 0700);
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
    add("checked", [](WebKitURISchemeRequest* r, gpointer self) {
      static_cast<Impl*>(self)->serve_checked(r);
    });
    contexts.emplace(folder, context);
    return context;
  }

  // --- tw://localhost/: the pages ----------------------------------------------------------

  void serve_page(WebKitURISchemeRequest* request) {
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
      post_main([pending, response = std::move(response)] { pending->finish(response); });
    });
  }

  // --- checked://localhost/: local media (answered by a later responder) --------------------

  void serve_checked(WebKitURISchemeRequest* request) {
    auto pending = std::make_shared<PendingRequest>(request);
    Window* w = window_of(webkit_uri_scheme_request_get_web_view(request));
    if (!options.checked || !w) return pending->finish(text_response(404, "not found"));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SchemeRequest call{w->label, webkit_uri_scheme_request_get_uri(request),
                       method ? method : "GET", request_headers(request)};
    options.checked(std::move(call), [pending](SchemeResponse r) {
      post_main([pending, r = std::move(r)] { pending->finish(r); });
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
  std::optional<std::string> refusal(WebKitURISchemeRequest* request, const Window& w) {
    const char* shown = webkit_web_view_get_uri(w.view);
    if (!shown || !url_on_origin(shown, kPageOrigin)) return kNotFromPage;
    if (request_header(request, "Origin") != kPageOrigin) return kNotFromPage;
    return std::nullopt;
  }

  void serve_ipc(WebKitURISchemeRequest* request) {
    auto pending = std::make_shared<PendingRequest>(request);
    const char* method_c = webkit_uri_scheme_request_get_http_method(request);
    std::string_view method = method_c ? method_c : "GET";
    if (method == "OPTIONS") {
      // A CORS preflight (a fetch with a JSON content type may ask for one first).
      auto r = with_cors({204, "", {}, ""});
      r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
      r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
      r.headers.emplace_back("Access-Control-Max-Age", "600");
      return pending->finish(r);
    }
    Window* w = window_of(webkit_uri_scheme_request_get_web_view(request));
    if (!w) return pending->finish(with_cors(text_response(403, kNotFromPage)));
    if (auto why = refusal(request, *w))
      return pending->finish(with_cors(text_response(403, *why)));
    if (method != "POST")
      return pending->finish(with_cors(text_response(405, "commands are sent with POST")));

    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = uri.substr(std::min(uri.size(), kIpcPrefix.size()));
    path = path.substr(0, path.find_first_of("?#"));
    std::string command = percent_decoded(path);
    std::string body = request_body(request);

    if (command.starts_with(kWindowOpPrefix)) {
      auto answer = window_op(*w, std::string_view(command).substr(kWindowOpPrefix.size()), body);
      return pending->finish(wire(answer));
    }
    if (!entry) return pending->finish(with_cors(text_response(400, "no command entry")));

    std::string type = request_header(request, "Content-Type");
    Invocation call{w->label, std::move(command), std::move(body),
                    !type.starts_with("application/octet-stream")};
    // The entry answers from any thread, possibly at once; the answer goes back on the main
    // loop, after the request handler has returned.
    Responder respond = [pending](Result<Reply> answer) {
      post_main([pending, r = wire(answer)] { pending->finish(r); });
    };
    try {
      entry->invoke(std::move(call), std::move(respond));
    } catch (const std::exception& e) {
      spdlog::error("command entry failed: {}", e.what());
      pending->finish(with_cors(text_response(500, "internal error")));
    }
  }

  static SchemeResponse wire(const Result<Reply>& answer) {
    WireResponse w = to_wire(answer);
    return with_cors({w.status, std::move(w.content_type), {}, std::move(w.body)});
  }

  // --- built-in window operations ----------------------------------------------------------

  Result<Reply> window_op(Window& w, std::string_view name, const std::string& body) {
    // The permission names the operation in kebab case ("toggle-maximize") whether the page
    // spelled it so or in camelCase ("toggleMaximize").
    const std::string permission = window_operation_permission(name);
    if (permission.empty()) return fail("unknown window operation \"" + std::string(name) + "\"");
    constexpr std::string_view kPermissionPrefix = "core:window:allow-";
    const std::string op = permission.substr(kPermissionPrefix.size());
    if (!options.check_grant) return fail("window operations are not available");
    TW_TRY(options.check_grant(w.label, permission));
    json args = json::object();
    if (!body.empty()) {
      auto parsed = parse_json(body);
      if (!parsed || !parsed->is_object())
        return fail("window operation \"" + op + "\" needs a JSON object");
      args = std::move(*parsed);
    }
    GtkWindow* window = GTK_WINDOW(w.widget);
    if (op == "close" || op == "destroy") {
      // Answer first: the request belongs to the web view that is about to go.
      post_main([weak = weak_from_this(), label = w.label, destroy = op == "destroy"] {
        auto self = weak.lock();
        Window* target = self ? self->find(label) : nullptr;
        if (!target) return;
        if (destroy)
          gtk_widget_destroy(target->widget);
        else
          gtk_window_close(GTK_WINDOW(target->widget));
      });
    } else if (op == "minimize") {
      gtk_window_iconify(window);
    } else if (op == "maximize") {
      gtk_window_maximize(window);
    } else if (op == "unmaximize") {
      gtk_window_unmaximize(window);
    } else if (op == "toggle-maximize") {
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    } else if (op == "start-dragging") {
      if (!w.last_press) return fail("no pointer press to drag the window from");
      gtk_window_begin_move_drag(window, static_cast<gint>(w.last_press->button),
                                 static_cast<gint>(w.last_press->x_root),
                                 static_cast<gint>(w.last_press->y_root), w.last_press->time);
    } else if (op == "set-title") {
      auto title = args.find("title");
      if (title == args.end() || !title->is_string())
        return fail("window operation \"set-title\" needs a text \"title\"");
      gtk_window_set_title(window, title->get_ref<const std::string&>().c_str());
    } else if (op == "set-fullscreen") {
      auto on = args.find("fullscreen");
      if (on == args.end() || !on->is_boolean())
        return fail("window operation \"set-fullscreen\" needs a boolean \"fullscreen\"");
      if (on->get<bool>())
        gtk_window_fullscreen(window);
      else
        gtk_window_unfullscreen(window);
    } else if (op == "request-user-attention") {
      // Any kind ("critical", "informational") asks for attention; null or none clears it.
      auto kind = args.find("kind");
      gtk_window_set_urgency_hint(window, kind != args.end() && !kind->is_null());
    } else if (op == "is-maximized") {
      return Reply{json(bool(gtk_window_is_maximized(window)))};
    }
    return Reply{json(nullptr)};
  }

  // --- events --------------------------------------------------------------------------------

  // One script evaluation per drain: the whole queue of the window, in order, to the page's
  // dispatcher. Events that reach a document before its dispatcher exists are dropped.
  void drain(const std::string& label) {
    auto batch = hub->take(label);
    Window* w = find(label);
    if (batch.empty() || !w) return;
    std::string script = "window.__tw_dispatch&&window.__tw_dispatch([";
    for (size_t i = 0; i < batch.size(); ++i) {
      if (i) script += ',';
      script += '[';
      append_json_string(script, batch[i]->name);
      script += ',';
      script += batch[i]->payload_json;
      script += ']';
    }
    script += "]);void 0";
    auto* where = new std::pair<std::weak_ptr<Impl>, std::string>(weak_from_this(), label);
    webkit_web_view_evaluate_javascript(
        w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<std::weak_ptr<Impl>, std::string>> where(
              static_cast<std::pair<std::weak_ptr<Impl>, std::string>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);
          if (!error) return;
          // A dispatcher that threw is the page's fault; a document that went away meanwhile
          // is not.
          if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR,
                              WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
            if (auto self = where->first.lock())
              self->fault(where->second, std::string("event dispatch failed: ") + error->message);
          g_error_free(error);
        },
        where);
  }

  void emit_drag_events(Window& w, const std::vector<json>& events) {
    for (const auto& payload : events) hub->emit_to(w.label, kDragDropEvent, payload);
  }

  // --- windows -------------------------------------------------------------------------------

  Result<void> create(const WindowOptions& o) {
    assert_main_thread();
    if (o.label.empty()) return fail("a window needs a label");
    if (find(o.label)) return fail("a window labelled \"" + o.label + "\" already exists");

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    for (const auto& source : o.startup_scripts) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(scripts, script);
      webkit_user_script_unref(script);
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              context_for(o.webview_folder), "user-content-manager",
                                              scripts, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(scripts);
    if (!view) return fail("the web view for window \"" + o.label + "\" could not be made");

    GdkRGBA background{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0, 1};
    webkit_web_view_set_background_color(view, &background);

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, o.title.c_str());
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, int(o.width + 0.5), int(o.height + 0.5));
    if (!o.resizable) {
      // Held at its size by equal minimum and maximum sizes: a window that GTK itself may not
      // resize would take the size its web view asks for instead of the one it is given.
      fix_size(window, pixels(o.width), pixels(o.height));
      // A dialog to the window manager: no minimise or maximise.
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    }
    if (o.keep_above) gtk_window_set_keep_above(window, TRUE);
    if (o.skip_taskbar) gtk_window_set_skip_taskbar_hint(window, TRUE);
    if (o.owner) {
      if (Window* owner = find(*o.owner)) {
        gtk_window_set_transient_for(window, GTK_WINDOW(owner->widget));
        gtk_window_set_destroy_with_parent(window, TRUE);
      }
    }
    if (o.resizable && (o.min_width > 0 || o.min_height > 0)) {
      GdkGeometry hints{};
      hints.min_width = int(o.min_width + 0.5);
      hints.min_height = int(o.min_height + 0.5);
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (o.position)
      gtk_window_move(window, int(o.position->first), int(o.position->second));
    else
      gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    {
      char css[96];
      std::snprintf(css, sizeof css, "window { background-color: rgb(%d,%d,%d); }", o.background.r,
                    o.background.g, o.background.b);
      GtkCssProvider* provider = gtk_css_provider_new();
      gtk_css_provider_load_from_data(provider, css, -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                     GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(provider);
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

    auto record = std::make_unique<Window>();
    Window* w = record.get();
    w->shell = this;
    w->fixed_size = !o.resizable;
    w->label = o.label;
    w->widget = widget;
    w->view = view;
    windows.emplace(o.label, std::move(record));
    hub->add_window(o.label);
    connect(*w);
    if (o.escape_watcher) {
      g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key_press), w);
      g_signal_connect(widget, "key-release-event", G_CALLBACK(on_key_release), w);
      g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), w);
    }

    webkit_web_view_load_uri(view, (std::string(kPageOrigin) + "/" + o.page).c_str());
    if (o.visible) gtk_widget_show_all(widget);
    return {};
  }

  // --- signal handlers of a window and its web view ----------------------------------------

  static void on_destroy(GtkWidget*, Window* w) {
    Impl* self = w->shell;
    std::string label = w->label;
    self->tell({WindowEvent::Kind::Destroyed, label, w->page_gone});
    self->forget(label);
  }

  // The close guard: a close request that the handler refuses does not happen.
  static gboolean on_delete(GtkWidget*, GdkEvent*, Window* w) {
    return w->shell->tell({WindowEvent::Kind::CloseRequested, w->label, w->page_gone}) ? FALSE
                                                                                       : TRUE;
  }

  bool tell(const WindowEvent& event) {
    if (!window_events) return true;
    try {
      return window_events(event);
    } catch (const std::exception& e) {
      spdlog::error("window event handler failed: {}", e.what());
      return true;
    }
  }

  static bool fresh_escape(GdkEventKey* event, Window* w) {
    if (event->keyval != GDK_KEY_Escape) return false;
    if (event->time != GDK_CURRENT_TIME && event->time <= w->escape_time) return false;
    w->escape_time = event->time;
    return true;
  }

  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, Window* w) {
    if (fresh_escape(event, w) && !std::exchange(w->escape_down, true))
      w->shell->hub->emit(kEscapeEvent, json(w->label));
    return FALSE;  // the page still sees the key
  }

  static gboolean on_key_release(GtkWidget*, GdkEventKey* event, Window* w) {
    if (fresh_escape(event, w)) w->escape_down = false;
    return FALSE;
  }

  // A release that happens elsewhere is never seen here.
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, Window* w) {
    w->escape_down = false;
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Window* w) {
    if (event == WEBKIT_LOAD_COMMITTED) w->page_gone = false;
  }

  // The navigation rule for every frame, and no new windows whatever asks for them.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, Window*) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && app_navigation_allowed(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, Window*) { return nullptr; }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        Window* w) {
    w->page_gone = true;
    w->shell->fault(w->label, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                  ? "web process exceeded its memory limit"
                                  : "web process ended unexpectedly");
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, Window* w) {
    if (event->type == GDK_BUTTON_PRESS)
      w->last_press = Window::Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE;  // the page still gets the press
  }

  // Files dropped from other programs. The web view's own drop handling stays on (the page sees
  // the usual DOM events); these handlers only add the shell's event with the paths.
  static gboolean on_drag_motion(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint,
                                 Window* w) {
    w->shell->emit_drag_events(*w, w->drag.motion(drag, device_point(view, x, y)));
    return FALSE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext* drag, guint, Window* w) {
    w->drag.leave(drag);
    post_main([weak = w->shell->weak_from_this(), label = w->label] {
      auto self = weak.lock();
      if (Window* w = self ? self->find(label) : nullptr)
        self->emit_drag_events(*w, w->drag.settle());
    });
  }

  static gboolean on_drag_drop(GtkWidget* view, GdkDragContext* drag, gint x, gint y, guint,
                               Window* w) {
    w->shell->emit_drag_events(*w, w->drag.drop(drag, device_point(view, x, y)));
    return FALSE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data,
                           guint, guint, Window* w) {
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** u = uris; *u; ++u)
      if (GString_ path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(path.get());
    g_strfreev(uris);
    w->shell->emit_drag_events(*w, w->drag.files(drag, std::move(paths)));
  }

  void connect(Window& w) {
    g_signal_connect(w.widget, "destroy", G_CALLBACK(on_destroy), &w);
    g_signal_connect(w.widget, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
    g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
    g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), &w);
  }

  static DragTracker::Point device_point(GtkWidget* view, gint x, gint y) {
    int scale = gtk_widget_get_scale_factor(view);
    return {x * scale, y * scale};
  }

  // --- the back end's window operations (main thread) --------------------------------------

  void layout(Window& w, const WindowLayout& l) {
    GtkWindow* window = GTK_WINDOW(w.widget);
    int width, height;
    gtk_window_get_size(window, &width, &height);
    if (l.inner_size) {
      width = pixels(l.inner_size->first);
      height = pixels(l.inner_size->second);
      if (w.fixed_size) fix_size(window, width, height);
      gtk_window_resize(window, width, height);
    }
    if (l.position) {
      gtk_window_move(window, pixels(l.position->first), pixels(l.position->second));
    } else if (l.center) {
      // The monitor the window is on, or the primary one while it has none yet.
      GdkDisplay* display = gtk_widget_get_display(w.widget);
      GdkWindow* native = gtk_widget_get_window(w.widget);
      GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
      if (!monitor) monitor = primary_or_first_monitor(display);
      if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        gtk_window_move(window, area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
      } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
      }
    }
  }

  static void present(Window& w) {
    GtkWindow* window = GTK_WINDOW(w.widget);
    gtk_window_deiconify(window);
    gtk_widget_show_all(w.widget);
    gtk_window_present(window);
  }

  bool message_box(const MessageBoxRequest& r) {
    const bool yes_no = r.buttons == MessageBoxRequest::Buttons::YesNo;
    Window* owner = r.owner ? find(*r.owner) : nullptr;
    GtkWindow* parent = owner ? GTK_WINDOW(owner->widget) : nullptr;
    auto flags = GtkDialogFlags(GTK_DIALOG_DESTROY_WITH_PARENT | (parent ? GTK_DIALOG_MODAL : 0));
    GtkWidget* dialog = gtk_message_dialog_new(parent, flags, GTK_MESSAGE_WARNING,
                                               yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL,
                                               "%s", r.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    yes_no ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == (yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  }

  // Takes the label by value: the record that holds it goes here.
  void forget(std::string label) {
    hub->remove_window(label);
    windows.erase(label);
    if (windows.empty() && loop) g_main_loop_quit(loop);
  }
};

// ---------------------------------------------------------------------------------------------

Shell::Shell(ShellOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->hub =
      std::make_unique<EventHub>([weak = std::weak_ptr<Impl>(impl_)](const std::string& w) {
        post_main([weak, w] {
          if (auto self = weak.lock()) self->drain(w);
        });
      });
}

Shell::~Shell() = default;

void Shell::set_command_entry(std::unique_ptr<CommandEntry> entry) {
  impl_->entry = std::move(entry);
}

Result<void> Shell::create_window(const WindowOptions& options) { return impl_->create(options); }

bool Shell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

bool Shell::show_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w) gtk_widget_show_all(w->widget);
  return w;
}

bool Shell::focus_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w) gtk_window_present(GTK_WINDOW(w->widget));
  return w;
}

bool Shell::close_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w) gtk_window_close(GTK_WINDOW(w->widget));
  return w;
}

std::optional<WindowPlacement> Shell::placement(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return std::nullopt;
  GtkWindow* window = GTK_WINDOW(w->widget);
  WindowPlacement p;
  int x, y, width, height;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  p.x = x, p.y = y, p.width = width, p.height = height;
  p.scale = gtk_widget_get_scale_factor(w->widget);
  p.maximized = gtk_window_is_maximized(window);
  if (GdkWindow* native = gtk_widget_get_window(w->widget)) {
    if (GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gdk_window_get_display(native), native))
      p.monitor = monitor_info(monitor);
  }
  return p;
}

std::optional<std::string> Shell::window_title(std::string_view label) const {
  auto* w = impl_->find(label);
  if (!w) return std::nullopt;
  const char* title = gtk_window_get_title(GTK_WINDOW(w->widget));
  return std::string(title ? title : "");
}

void Shell::emit(std::string_view event, const json& payload) { impl_->hub->emit(event, payload); }

void Shell::emit_to(std::string_view window, std::string_view event, const json& payload) {
  impl_->hub->emit_to(window, event, payload);
}

std::vector<std::string> Shell::window_labels() { return impl_->hub->windows(); }

Result<void> Shell::open_window(const WindowRequest& request) {
  WindowOptions o;
  o.label = request.label;
  o.page = request.page;
  o.title = request.title;
  o.width = request.width;
  o.height = request.height;
  if (!request.webview_folder.empty()) o.webview_folder = request.webview_folder;
  o.visible = request.visible;
  o.resizable = request.resizable;
  o.keep_above = request.always_on_top;
  o.skip_taskbar = request.skip_taskbar;
  o.owner = request.owner;
  std::weak_ptr<Impl> weak = impl_;
  return run_on_main<Result<void>>(
      [weak, o = std::move(o)]() -> Result<void> {
        auto self = weak.lock();
        if (!self) return fail("the shell has ended");
        return self->create(o);
      },
      fail("the shell has ended"));
}

// Runs `op` on the window `label` on the main thread, if the shell and the window still exist.
template <class Op>
void Shell::with_window(std::string_view label, Op op) {
  on_main([weak = std::weak_ptr<Impl>(impl_), label = std::string(label), op]() mutable {
    auto self = weak.lock();
    if (auto* w = self ? self->find(label) : nullptr) op(*self, *w);
  });
}

void Shell::destroy_window(std::string_view label) {
  with_window(label, [](Impl&, Impl::Window& w) { gtk_widget_destroy(w.widget); });
}

void Shell::set_window_enabled(std::string_view label, bool enabled) {
  with_window(label, [enabled](Impl&, Impl::Window& w) {
    gtk_widget_set_sensitive(GTK_WIDGET(w.view), enabled);
  });
}

void Shell::layout_window(std::string_view label, const WindowLayout& layout) {
  with_window(label, [layout](Impl& self, Impl::Window& w) { self.layout(w, layout); });
}

void Shell::present_window(std::string_view label) {
  with_window(label, [](Impl&, Impl::Window& w) { Impl::present(w); });
}

std::optional<WindowGeometry> Shell::window_geometry(std::string_view label) {
  std::weak_ptr<Impl> weak = impl_;
  return run_on_main<std::optional<WindowGeometry>>(
      [weak, label = std::string(label)]() -> std::optional<WindowGeometry> {
        auto self = weak.lock();
        auto* w = self ? self->find(label) : nullptr;
        if (!w) return std::nullopt;
        int x, y, width, height;
        gtk_window_get_position(GTK_WINDOW(w->widget), &x, &y);
        gtk_window_get_size(GTK_WINDOW(w->widget), &width, &height);
        return WindowGeometry{double(x), double(y), double(width), double(height)};
      },
      std::nullopt);
}

bool Shell::message_box(const MessageBoxRequest& request) {
  std::weak_ptr<Impl> weak = impl_;
  return run_on_main<bool>(
      [weak, request] {
        auto self = weak.lock();
        return self && self->message_box(request);
      },
      false);
}

void Shell::set_window_event_handler(WindowEventHandler handler) {
  assert_main_thread();
  impl_->window_events = std::move(handler);
}

void Shell::run() {
  assert_main_thread();
  if (impl_->windows.empty()) return;
  if (!impl_->loop) impl_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(impl_->loop);
}

void Shell::quit() {
  if (impl_->loop) g_main_loop_quit(impl_->loop);
}

}  // namespace tw::shell::gtk
