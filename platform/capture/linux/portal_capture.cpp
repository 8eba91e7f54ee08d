// The portal side of the capture: a private connection to the session bus for the portal's
// requests (each answered later by a Response signal on its own request object), the
// screenshot file read back through a descriptor, and a PipeWire consumer that keeps the
// newest frame of the screen-cast stream for the recorder.

#include "platform/capture/linux/portal_capture.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pipewire/pipewire.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/capture/linux/portal_values.h"

namespace tw::capture {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Method calls and signal subscriptions below are all addressed to this bus name. Calls go to the
// one portal object at kPortalPath, while requests and sessions have object paths of their own.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
// Bounds the direct reply to a method call, 30 seconds. The time a user may spend in a dialog is
// bounded separately, by the `limit` given to request().
constexpr int kCallTimeoutMs = 30'000;
// A screenshot file is a PNG of at most kMaxPortalSide² pixels; anything larger is refused
// before it is read.
constexpr off_t kMaxScreenshotBytes = off_t(256) << 20;

// Deleter for a GError held in a unique_ptr. unique_ptr skips the deleter for null, so a call that
// set no error needs no special case.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Whether a failed call means there is no portal (or not this one) on the bus.
bool no_portal(const GError* error) {
  // A failed call without an error counts as an ordinary failure, so request() reports
  // kCaptureFailed for it rather than kUnavailable.
  if (!error) return false;
  // The first two codes mean that nobody owns the portal's bus name. The other three mean that
  // something answers there but lacks this method, interface or object. Timeouts, refusals and the
  // rest fall through to false.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
    return true;
  return false;
}

// A random token for the request and session object names.
std::string new_token() {
  unsigned char random[8];
  // A short or failed read falls back to the steady clock's count, whose eight bytes fill the
  // array exactly. Such a token is predictable, but it still differs from one made at another
  // tick.
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    const auto now = std::uint64_t(Clock::now().time_since_epoch().count());
    std::memcpy(random, &now, sizeof random);
  }
  // The result is "tw" and 16 hex digits, 18 characters that are valid in an object path element.
  // A byte of 0xA7, for example, adds 'a' and then '7'.
  std::string token = "tw";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char r : random) {
    token += kHex[r >> 4];
    token += kHex[r & 15];
  }
  return token;
}

// Makes `context` the thread's default for one scope: signal subscriptions made meanwhile
// deliver there, and only this code iterates it.
class ContextScope {
 public:
  // Scopes may nest on the same context, as when request() calls close_object(). GLib keeps a
  // stack of defaults per thread, so each scope has to end on the thread that began it and in
  // reverse order.
  explicit ContextScope(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ContextScope() { g_main_context_pop_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

// One connection of our own to the session bus. Closing it ends whatever portal session it
// opened, so a recording that goes away never leaves a cast running.
class PortalBus {
 public:
  // Opens a new connection instead of taking GLib's shared one, so closing it affects no other
  // user of the bus in this process. Either failure, no address or no connection, is reported as
  // kUnavailable.
  static CaptureResult<std::unique_ptr<PortalBus>> connect() {
    auto bus = std::unique_ptr<PortalBus>(new PortalBus);
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!address) return std::unexpected(RecordingError::kUnavailable);
    {
      const ContextScope scope(bus->context_);
      raw = nullptr;
      // The message bus flag makes GLib register with the bus during this call. That is what gives
      // the connection the unique name on which request() bases its object paths.
      bus->connection_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &raw);
      error.reset(raw);
    }
    g_free(address);
    if (!bus->connection_) return std::unexpected(RecordingError::kUnavailable);
    // With this flag on, GLib would end the whole process when the bus drops the connection.
    g_dbus_connection_set_exit_on_close(bus->connection_, FALSE);
    return bus;
  }

  // Also runs for a half-made object from a failed connect(), where there is no connection but the
  // context still has to be released. Unsubscribing comes before the last iterations, so signals
  // still queued no longer reach their handlers.
  ~PortalBus() {
    if (connection_) {
      const ContextScope scope(context_);
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    // Lets the callbacks' pending clean-ups run before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  std::string unique_name() const { return g_dbus_connection_get_unique_name(connection_); }

  // Calls `method` of `iface`, made by `build` with the request's token, and waits for its
  // Response: the results, or the error its code or the call stands for. `stop` ends the wait
  // with `kNoFrames`; the time limit with `kCaptureFailed`.
  template <class Build>
  CaptureResult<VariantPtr> request(const char* iface, const char* method, Build build,
                                    const std::atomic<bool>& stop, std::chrono::seconds limit) {
    // Must be in place before subscribe_response(), because GLib delivers a signal to the context
    // that was the thread's default when the subscription was made.
    const ContextScope scope(context_);
    const std::string token = new_token();
    // The portal derives the request's object path from the caller's unique name and the token, so
    // the path can be worked out here before the call is made. `build` has to put the same token
    // into the options.
    const std::string path = portal_request_path(unique_name(), token);
    // Lives on this stack frame while the subscriptions hold its address, so each way out of this
    // function after subscribing has to drop them first.
    Waiter waiter;
    // Subscribed before the call: the answer may come before the call's own reply.
    subscribe_response(path, &waiter);
    GError* raw = nullptr;
    // `build` returns a floating variant, which the call takes over. A reply of any type other
    // than a single object path is turned into an error by GLib and arrives here as null.
    GVariant* handle = g_dbus_connection_call_sync(
        connection_, kPortalName, kPortalPath, iface, method, build(token.c_str()),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!handle) {
      drop_subscriptions(waiter);
      return std::unexpected(no_portal(error.get()) ? RecordingError::kUnavailable
                                                    : RecordingError::kCaptureFailed);
    }
    const gchar* got = nullptr;
    g_variant_get(handle, "(&o)", &got);
    // `got` points into `handle`, so the path is copied before the variant is released.
    const std::string answered = got;
    g_variant_unref(handle);
    // A portal that names its request otherwise is followed there.
    if (answered != path) subscribe_response(answered, &waiter);
    // The limit starts once the call has been answered, so the whole function can take up to
    // kCallTimeoutMs longer than `limit`.
    const auto end = Clock::now() + limit;
    while (!waiter.reply) {
      while (g_main_context_iteration(context_, FALSE)) {
      }
      // Checked ahead of `stop` and the deadline, so an answer that has already been delivered
      // wins over a cancellation arriving at the same moment.
      if (waiter.reply) break;
      if (stop.load() || Clock::now() > end) {
        // Nobody will read the answer now; closing the request lets the portal take down a dialog
        // that is still open.
        close_object(answered, "org.freedesktop.portal.Request");
        drop_subscriptions(waiter);
        return std::unexpected(stop.load() ? RecordingError::kNoFrames
                                           : RecordingError::kCaptureFailed);
      }
      std::this_thread::sleep_for(5ms);
    }
    drop_subscriptions(waiter);
    // A Response also arrives when the user cancels or the portal fails. Its code decides, and the
    // results are handed on only when the code maps to no error.
    if (auto bad = portal_reply_error(waiter.reply->code)) return std::unexpected(*bad);
    return std::move(waiter.reply->results);
  }

  // A plain method call on the portal object; none when it failed.
  VariantPtr call(const char* iface, const char* method, GVariant* params,
                  const GVariantType* reply, GUnixFDList** fds = nullptr) {
    // For methods that answer in their own reply instead of through a Response signal. The reason
    // for a failure is dropped. When `fds` is given, the caller owns the list it receives and must
    // unref it.
    const ContextScope scope(context_);
    GVariant* out = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, kPortalName, kPortalPath, iface, method, params, reply, G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, fds, nullptr, nullptr);
    return VariantPtr(out);
  }

  // A property of the portal object's interface `iface`; none when it cannot be read.
  VariantPtr property(const char* iface, const char* name) {
    const ContextScope scope(context_);
    GVariant* out = g_dbus_connection_call_sync(
        connection_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr);
    if (!out) return nullptr;
    GVariant* value = nullptr;
    // Get wraps its answer in a variant inside a tuple. This unpacks it and takes a new reference
    // to the inner value, so the outer reply can be released: (<uint32 3>) becomes uint32 3.
    g_variant_get(out, "(v)", &value);
    g_variant_unref(out);
    return VariantPtr(value);
  }

  // Raises `closed` when the portal closes the session at `path`.
  void watch_session(const std::string& path, std::atomic<bool>* closed) {
    const ContextScope scope(context_);
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, kPortalName, "org.freedesktop.portal.Session", "Closed", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer flag) { static_cast<std::atomic<bool>*>(flag)->store(true); },
        closed, nullptr));
  }

  // Delivers the signals that arrived meanwhile.
  void poll() {
    // Passing FALSE makes each iteration return at once when nothing is ready, so this drains the
    // queue without blocking.
    const ContextScope scope(context_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  // Asks the portal to close the request or session object at `path`; its answer is not
  // awaited.
  void close_object(const std::string& path, const char* iface) {
    const ContextScope scope(context_);
    g_dbus_connection_call(connection_, kPortalName, path.c_str(), iface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // The call above only queues the message. Flushing writes it out before returning, so a caller
    // may drop the connection right afterwards without losing the request to close.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  // What one request() collects: the first answer, and the ids of its one or two subscriptions,
  // two when the portal chose a different request path.
  struct Waiter {
    std::optional<PortalReply> reply;
    std::vector<guint> ids;
  };

  PortalBus() : context_(g_main_context_new()) {}

  // The caller must hold a ContextScope for context_; otherwise the signal would be delivered to a
  // context that request() does not iterate.
  void subscribe_response(const std::string& path, Waiter* waiter) {
    const guint id = g_dbus_connection_signal_subscribe(
        connection_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
          auto* w = static_cast<Waiter*>(data);
          // The first answer stands. With two paths subscribed, or a repeated signal, later ones
          // are ignored.
          if (w->reply) return;
          if (auto reply = parse_portal_reply(parameters))
            w->reply = std::move(*reply);
          else
            w->reply = PortalReply{};  // an answer of the wrong shape counts as a failure
        },
        waiter, nullptr);
    waiter->ids.push_back(id);
  }
  void drop_subscriptions(Waiter& waiter) {
    for (guint id : waiter.ids) g_dbus_connection_signal_unsubscribe(connection_, id);
    waiter.ids.clear();
  }

  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> subscriptions_;
};

// Starts a request's options with its token.
void init_options(GVariantBuilder* b, const char* token) {
  g_variant_builder_init(b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(b, "{sv}", "handle_token", g_variant_new_string(token));
}

// Reads the screenshot portal's file: a regular file opened without following a link in its
// last component, at most kMaxScreenshotBytes.
std::optional<std::string> read_screenshot_file(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging if the path names a FIFO, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. The file's type is checked only after opening.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  // The checks use the open descriptor, not the path, so they hold for the very file that is read
  // even if the path is replaced meanwhile. The limit is inclusive: 268,435,456 bytes still pass.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxScreenshotBytes) {
    std::string bytes;
    bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    bool ok = true;
    // read() may return less than asked, so this continues until the size seen by fstat is
    // reached. An interrupted read is retried, and an early end, as when the file has shrunk,
    // rejects the whole file. Bytes appended after the fstat are not read.
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += std::size_t(n);
    }
    if (ok) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// A property that cannot be read and one of another type are treated alike: both give `fallback`,
// so callers choose a value that is sensible for a portal lacking the property.
std::uint32_t uint_property(PortalBus& bus, const char* iface, const char* name,
                            std::uint32_t fallback) {
  auto value = bus.property(iface, name);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return fallback;
  return g_variant_get_uint32(value.get());
}

// The screen-cast stream's consumer on a PipeWire connection of its own (the descriptor the
// portal handed out), on a thread loop. The newest frame is kept, copied out of the stream's
// buffer as tight BGRA rows.
class PipeWireFrames {
 public:
  // Takes `fd`. None when the connection or the stream cannot be made.
  static std::unique_ptr<PipeWireFrames> open(int fd, std::uint32_t node) {
    static std::once_flag init;
    std::call_once(init, [] { pw_init(nullptr, nullptr); });
    auto f = std::unique_ptr<PipeWireFrames>(new PipeWireFrames);
    f->loop_ = pw_thread_loop_new("tw-screen-cast", nullptr);
    if (!f->loop_) {
      ::close(fd);
      return nullptr;
    }
    f->context_ = pw_context_new(pw_thread_loop_get_loop(f->loop_), nullptr, 0);
    if (!f->context_ || pw_thread_loop_start(f->loop_) < 0) {
      ::close(fd);
      return nullptr;
    }
    // The loop's thread is running by now, so PipeWire objects may be touched only with its lock
    // held.
    pw_thread_loop_lock(f->loop_);
    const bool ok = f->start(fd, node);
    pw_thread_loop_unlock(f->loop_);
    // Reached after unlocking, which matters because this return runs the destructor, and the
    // loop's thread must not be stopped while the lock is held.
    if (!ok) return nullptr;
    return f;
  }

  // Copes with any stage open() reached, since members not made yet are null. The stream goes
  // before the core that carries it, both under the lock. Then the thread is stopped with the lock
  // released, and the loop is destroyed last because the context uses it.
  ~PipeWireFrames() {
    if (loop_) {
      pw_thread_loop_lock(loop_);
      if (stream_) pw_stream_destroy(stream_);
      if (core_) pw_core_disconnect(core_);
      pw_thread_loop_unlock(loop_);
      pw_thread_loop_stop(loop_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
  }
  PipeWireFrames(const PipeWireFrames&) = delete;
  PipeWireFrames& operator=(const PipeWireFrames&) = delete;

  // Written by the callbacks and read as a copy through state(). `size` keeps the first negotiated
  // size, `changed` and `failed` are not cleared once set, and a nonzero `frames` tells latest()
  // that a picture exists.
  struct State {
    std::optional<FrameSize> size;
    bool changed = false;  // the stream was renegotiated to another size, or it ended
    bool failed = false;
    std::uint64_t frames = 0;
  };
  State state() {
    std::lock_guard lock(mu_);
    return state_;
  }
  // The newest frame; false before the first.
  bool latest(std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mu_);
    if (!state_.frames) return false;
    // Copied rather than moved out, so the same picture can be given again when the stream has
    // sent nothing new since the last call.
    out = frame_;
    return true;
  }

 private:
  PipeWireFrames() = default;

  // Called with the loop locked. On failure it simply returns and leaves whatever it made to the
  // destructor.
  bool start(int fd, std::uint32_t node) {
    core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
    if (!core_) return false;
    // The listener keeps a pointer to this table instead of a copy, so the table has to outlive
    // the connection; being static ensures that. The stream's table below is static for the same
    // reason.
    static const pw_core_events core_events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = [](void* data, std::uint32_t id, int, int, const char*) {
        // Errors on the core concern the connection as a whole. Those reported for other objects
        // are ignored here, and the stream reports its own through state_changed.
        if (id != PW_ID_CORE) return;
        auto* self = static_cast<PipeWireFrames*>(data);
        std::lock_guard lock(self->mu_);
        self->state_.failed = true;
      };
      return e;
    }();
    pw_core_add_listener(core_, &core_listener_, &core_events, this);
    stream_ = pw_stream_new(core_, "Tarnwright Desk screen recording",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream_) return false;
    static const pw_stream_events stream_events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<PipeWireFrames*>(data);
        std::lock_guard lock(self->mu_);
        if (state == PW_STREAM_STATE_ERROR) self->state_.failed = true;
        // A disconnected stream counts as changed, not failed, so the recorder sees it as a target
        // that went away.
        if (state == PW_STREAM_STATE_UNCONNECTED) self->state_.changed = true;
      };
      e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
        static_cast<PipeWireFrames*>(data)->on_param(id, param);
      };
      e.process = [](void* data) { static_cast<PipeWireFrames*>(data)->on_process(); };
      return e;
    }();
    pw_stream_add_listener(stream_, &stream_listener_, &stream_events, this);

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // What the consumer accepts; the producer picks from it. Each range is given as default,
    // minimum and maximum, and the minimum rate of 0/1 admits streams without a fixed frame rate.
    const spa_rectangle size_default{1920, 1080}, size_min{1, 1},
        size_max{kMaxPortalSide, kMaxPortalSide};
    const spa_fraction rate_default{30, 1}, rate_min{0, 1}, rate_max{1000, 1};
    const spa_pod* params[1];
    // In an enum choice the first value is the default and the alternatives follow. BGRx therefore
    // appears twice and the count is 5 for four formats, the same four that on_param() translates.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
    // MAP_BUFFERS has shared memory mapped for us, so on_process() can read through a plain
    // pointer. As real-time processing is not requested, the process callback runs on the loop's
    // thread like the others, and on_param() and on_process() do not overlap.
    return pw_stream_connect(
               stream_, PW_DIRECTION_INPUT, node,
               pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
               1) == 0;
  }

  void on_param(std::uint32_t id, const spa_pod* param) {
    // A null format means that the old one was cleared, which is no failure; a new one may follow.
    if (id != SPA_PARAM_Format || !param) return;
    std::uint32_t media_type = 0, media_subtype = 0;
    spa_video_info_raw info{};
    std::optional<PixelOrder> order;
    std::optional<FrameSize> size;
    if (spa_format_parse(param, &media_type, &media_subtype) >= 0 &&
        media_type == SPA_MEDIA_TYPE_video && media_subtype == SPA_MEDIA_SUBTYPE_raw &&
        spa_format_video_raw_parse(param, &info) >= 0) {
      switch (info.format) {
        case SPA_VIDEO_FORMAT_BGRx:
          order = PixelOrder::kBGRx;
          break;
        case SPA_VIDEO_FORMAT_BGRA:
          order = PixelOrder::kBGRA;
          break;
        case SPA_VIDEO_FORMAT_RGBx:
          order = PixelOrder::kRGBx;
          break;
        case SPA_VIDEO_FORMAT_RGBA:
          order = PixelOrder::kRGBA;
          break;
        default:
          break;
      }
      size = checked_frame_size(info.size.width, info.size.height);
    }
    {
      std::lock_guard lock(mu_);
      // An unknown pixel order, a size refused by checked_frame_size() or an unparsable format
      // ends up here. Returning without offering buffers leaves the negotiation unfinished.
      if (!order || !size) {
        state_.failed = true;
        return;
      }
      // The first size is the one promised to the recorder and is not replaced. If 1920x1080 is
      // followed by 2560x1440, state_.size stays at 1920x1080, `changed` is raised for good and
      // current_ becomes 2560x1440.
      if (!state_.size)
        state_.size = size;
      else if (state_.size->width != size->width || state_.size->height != size->height)
        state_.changed = true;
      // These follow the latest format, because on_process() must read each buffer in the layout
      // the stream has now.
      order_ = *order;
      current_ = *size;
    }
    // Memory the consumer can read: plain or shared memory, never GPU buffers.
    std::uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    // Asks for 8 buffers, accepting 2 to 16, each holding its picture in one block. The data types
    // are a bit mask, so either kind of memory or both may be offered.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(stream_, params, 1);
  }

  void on_process() {
    pw_buffer* newest = nullptr;
    // Takes everything that is waiting and hands all but the last straight back. With A, B and C
    // queued, A and B are returned unread and C is copied. Each dequeued buffer has to be queued
    // again, or the producer would run out of them.
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream_)) {
      if (newest) pw_stream_queue_buffer(stream_, newest);
      newest = next;
    }
    if (!newest) return;
    const spa_buffer* sb = newest->buffer;
    if (sb && sb->n_datas >= 1 && sb->datas[0].data && sb->datas[0].chunk) {
      const spa_data& d = sb->datas[0];
      const spa_chunk& c = *d.chunk;
      FrameSize size;
      PixelOrder order;
      {
        // The format is copied out so that the pixel conversion below runs without the lock and
        // does not hold up state() or latest().
        std::lock_guard lock(mu_);
        size = current_;
        order = order_;
      }
      // The offset is checked before it is subtracted, since a larger one would wrap `room` round
      // to a huge unsigned value.
      if (!(c.flags & SPA_CHUNK_FLAG_CORRUPTED) && c.offset <= d.maxsize) {
        const std::size_t room = d.maxsize - c.offset;
        // A chunk size of 0 is taken to mean the rest of the buffer, and a size beyond the end is
        // cut to what is there. With maxsize 8,294,400, offset 0 and size 0, the length is
        // 8,294,400 bytes, exactly one 1920x1080 frame.
        const std::size_t length = c.size ? std::min<std::size_t>(c.size, room) : room;
        // Without a positive stride the rows are taken as tightly packed at four bytes per pixel,
        // so a width of 1920 gives 7680.
        const std::int64_t stride = c.stride > 0 ? c.stride : std::int64_t(size.width) * 4;
        if (copy_frame_bgra(static_cast<const std::uint8_t*>(d.data) + c.offset, length, stride,
                            size, order, scratch_)) {
          std::lock_guard lock(mu_);
          // The lock is held just for the swap, and the previous frame's memory becomes the next
          // scratch space. If the copy was refused, the last good frame stays in place.
          frame_.swap(scratch_);
          ++state_.frames;
        }
      }
    }
    pw_stream_queue_buffer(stream_, newest);
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook core_listener_{};
  spa_hook stream_listener_{};
  // Guards state_, frame_, current_ and order_, which the loop's thread shares with the recorder's
  // calls. scratch_ is touched by on_process() alone and needs no lock.
  std::mutex mu_;
  State state_;
  FrameSize current_;
  PixelOrder order_ = PixelOrder::kBGRx;
  std::vector<std::uint8_t> frame_, scratch_;
};

// The running cast as the recorder sees it, built once the stream's size is known. That size holds
// for the object's whole life; a stream that changes is reported through grab() and not followed.
class PortalFrameSource final : public FrameSource {
 public:
  PortalFrameSource(std::unique_ptr<PortalBus> bus, std::string session,
                    std::unique_ptr<std::atomic<bool>> closed,
                    std::unique_ptr<PipeWireFrames> frames, FrameSize size)
      : bus_(std::move(bus)),
        session_(std::move(session)),
        closed_(std::move(closed)),
        frames_(std::move(frames)),
        size_(size) {}
  ~PortalFrameSource() override {
    // The consumer is stopped first, so it is gone before its session is closed. The bus has to be
    // alive for the close and is destroyed afterwards with the other members.
    frames_.reset();
    bus_->close_object(session_, "org.freedesktop.portal.Session");
  }

  std::uint32_t width() const override { return size_.width; }
  std::uint32_t height() const override { return size_.height; }

  Grab grab(std::vector<std::uint8_t>& out) override {
    // The session's closed flag is raised only while the bus is polled, so this has to come before
    // the flag is read.
    bus_->poll();
    const auto state = frames_->state();
    // Tested ahead of failure and of the frame itself, because after a change the newest frame may
    // no longer match width() and height().
    if (closed_->load() || state.changed) return Grab::kChanged;
    if (state.failed) return Grab::kFailed;
    // Before the first frame there is nothing to give yet; the recorder asks again.
    return frames_->latest(out) ? Grab::kFrame : Grab::kFailed;
  }
  // Nothing in this source watches the keyboard, so it neither takes a stop key nor reports one.
  bool grab_stop_key() override { return false; }
  bool stop_key_pressed() override { return false; }

 private:
  std::unique_ptr<PortalBus> bus_;
  std::string session_;
  std::unique_ptr<std::atomic<bool>> closed_;
  std::unique_ptr<PipeWireFrames> frames_;
  FrameSize size_;
};

// How long the portal's dialogs may wait for the user.
constexpr auto kChooserLimit = std::chrono::seconds(300);
constexpr auto kScreenshotLimit = std::chrono::seconds(120);
// How long the stream may take to settle its size once the cast started.
constexpr auto kNegotiationLimit = 10s;

}  // namespace

// The portal leaves the choice of screen or window to its own dialog, so there is a single fixed
// entry to offer. Its id is the one that portal_screenshot() and open_portal_source() accept.
std::vector<CaptureTarget> portal_targets() {
  CaptureTarget t;
  t.id = std::string(kPortalTargetId);
  t.name = "1";
  t.screen = true;
  t.primary = true;
  return {t};
}

// Blocks until the portal has answered, then goes from the URI in the answer to a local path, the
// file's bytes and the decoded picture. A failure in any of those later steps is reported as
// kCaptureFailed.
CaptureResult<Picture> portal_screenshot(std::string_view id) {
  if (id != kPortalTargetId) return std::unexpected(RecordingError::kTargetLost);
  auto bus = PortalBus::connect();
  if (!bus) return std::unexpected(bus.error());
  // A screenshot cannot be cancelled from here; this flag stays false and only kScreenshotLimit
  // ends the wait.
  const std::atomic<bool> never{false};
  auto results = (*bus)->request(
      kScreenshot, "Screenshot",
      [](const char* token) {
        GVariantBuilder options;
        init_options(&options, token);
        g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
        return g_variant_new("(sa{sv})", "", &options);
      },
      never, kScreenshotLimit);
  if (!results) return std::unexpected(results.error());
  const auto uri = vardict_text(results->get(), "uri");
  const auto path = uri ? file_uri_path(*uri) : std::nullopt;
  if (!path) return std::unexpected(RecordingError::kCaptureFailed);
  const auto bytes = read_screenshot_file(*path);
  if (!bytes) return std::unexpected(RecordingError::kCaptureFailed);
  auto picture = decode_screen_png(*bytes);
  if (!picture) return std::unexpected(RecordingError::kCaptureFailed);
  return std::move(*picture);
}

// Blocks through the portal's fixed sequence: create a session, select sources, start the cast,
// fetch the PipeWire descriptor, and wait for the stream's size. Raising `stop` ends the request
// waits and the final wait with kNoFrames.
CaptureResult<std::unique_ptr<FrameSource>> open_portal_source(std::string_view id,
                                                               const std::atomic<bool>& stop) {
  if (id != kPortalTargetId) return std::unexpected(RecordingError::kTargetLost);
  auto connected = PortalBus::connect();
  if (!connected) return std::unexpected(connected.error());
  auto bus = std::move(*connected);

  // Names the session object. It is separate from the token that request() makes for each call,
  // which names that call's request object.
  const std::string session_token = new_token();
  auto created = bus->request(
      kScreenCast, "CreateSession",
      [&](const char* token) {
        GVariantBuilder options;
        init_options(&options, token);
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      stop, kChooserLimit);
  if (!created) return std::unexpected(created.error());
  const auto session = vardict_text(created->get(), "session_handle");
  // The handle arrives as plain text, while the subscription and the "o" arguments below require a
  // valid object path.
  if (!session || !g_variant_is_object_path(session->c_str()))
    return std::unexpected(RecordingError::kCaptureFailed);
  auto closed = std::make_unique<std::atomic<bool>>(false);
  // Watched from the start, so a session closed while a dialog is open is noticed during the
  // requests and acted on in the final loop.
  bus->watch_session(*session, closed.get());
  // From here on a failure closes the session again.
  struct SessionGuard {
    // Declared after `bus`, `session` and `closed`, so on an early return it runs while all of
    // them still exist.
    PortalBus* bus;
    const std::string* path;
    bool armed = true;
    ~SessionGuard() {
      if (armed) bus->close_object(*path, "org.freedesktop.portal.Session");
    }
  } guard{bus.get(), &*session};

  // Monitors and windows, as offered; the pointer left out when the portal can.
  constexpr std::uint32_t kMonitor = 1, kWindow = 2, kCursorHidden = 1;
  // Keeps only the two kinds handled here. A portal reporting 7 gives 7 & 3 = 3, both kinds; one
  // reporting 4 gives 0, and the next line then asks for monitors.
  std::uint32_t types =
      uint_property(*bus, kScreenCast, "AvailableSourceTypes", kMonitor) & (kMonitor | kWindow);
  if (!types) types = kMonitor;
  // Falls back to 0, so for a portal that does not state its cursor modes the option is left out
  // below and the portal's own default applies.
  const std::uint32_t cursors = uint_property(*bus, kScreenCast, "AvailableCursorModes", 0);
  auto selected = bus->request(
      kScreenCast, "SelectSources",
      [&](const char* token) {
        GVariantBuilder options;
        init_options(&options, token);
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(types));
        // One source means one stream, which is why taking the first stream of the answer is
        // enough later.
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        if (cursors & kCursorHidden)
          g_variant_builder_add(&options, "{sv}", "cursor_mode",
                                g_variant_new_uint32(kCursorHidden));
        return g_variant_new("(oa{sv})", session->c_str(), &options);
      },
      stop, kChooserLimit);
  if (!selected) return std::unexpected(selected.error());
  auto started = bus->request(
      kScreenCast, "Start",
      [&](const char* token) {
        GVariantBuilder options;
        init_options(&options, token);
        return g_variant_new("(osa{sv})", session->c_str(), "", &options);
      },
      stop, kChooserLimit);
  if (!started) return std::unexpected(started.error());
  // The answer to Start lists the streams; the node id found here tells PipeWire which one to
  // connect to.
  const auto stream = first_portal_stream(started->get());
  if (!stream) return std::unexpected(RecordingError::kCaptureFailed);

  GVariantBuilder empty;
  g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  // Answered directly in the method's reply, so this goes through call() and its options carry no
  // request token.
  auto remote =
      bus->call(kScreenCast, "OpenPipeWireRemote",
                g_variant_new("(oa{sv})", session->c_str(), &empty), G_VARIANT_TYPE("(h)"), &fds);
  int fd = -1;
  if (remote && fds) {
    // The reply holds an index into the descriptor list that came with the message, not a
    // descriptor: 0 means the first entry. The index is checked against the list's length before
    // use.
    const gint32 index =
        g_variant_get_handle(VariantPtr(g_variant_get_child_value(remote.get(), 0)).get());
    if (index >= 0 && index < g_unix_fd_list_get_length(fds))
      fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  // g_unix_fd_list_get() returned a duplicate, so `fd` stays open after the list is released and
  // belongs to us until PipeWireFrames::open() takes it.
  if (fds) g_object_unref(fds);
  if (fd < 0) return std::unexpected(RecordingError::kCaptureFailed);
  auto frames = PipeWireFrames::open(fd, stream->node);
  if (!frames) return std::unexpected(RecordingError::kCaptureFailed);

  // The recorder needs the size before its first frame: the stream's negotiated one.
  const auto end = Clock::now() + kNegotiationLimit;
  for (;;) {
    bus->poll();
    const auto state = frames->state();
    // Covers a session closed during the dialogs as well as a stream that ended or changed size
    // before the recorder began. It comes before the size check, so such a stream is not handed
    // out.
    if (closed->load() || state.changed) return std::unexpected(RecordingError::kTargetLost);
    if (state.failed) return std::unexpected(RecordingError::kCaptureFailed);
    if (state.size) {
      // Both sides have to be at least 16 pixels; a 1920x12 window is refused.
      if (state.size->width < 16 || state.size->height < 16)
        return std::unexpected(RecordingError::kInvalidSize);
      // The session now belongs to the frame source, which closes it in its destructor. Left
      // armed, the guard would end the cast as this function returns.
      guard.armed = false;
      return std::unique_ptr<FrameSource>(new PortalFrameSource(
          std::move(bus), *session, std::move(closed), std::move(frames), *state.size));
    }
    if (stop.load()) return std::unexpected(RecordingError::kNoFrames);
    // A stream that settles on no size within kNegotiationLimit gives the same error as a stop.
    if (Clock::now() > end) return std::unexpected(RecordingError::kNoFrames);
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace tw::capture
