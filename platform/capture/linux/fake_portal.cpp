// A stand-in for the desktop's portal service, for the capture tests only. It owns the portal's
// bus name on the session bus it is started on and answers the screenshot and screen-cast
// requests the way the portal does: each request's reply names its request object, and the
// answer comes later as that object's Response signal. The screen cast is a video stream on
// the PipeWire daemon named by --pipewire, linked by this program itself to every video input
// stream that appears (there is no session manager in the tests).
//
// Options:
//   --png PATH          the screenshot answers file://PATH (escaped)
//   --uri TEXT          the screenshot answers this address as it stands
//   --code N            the answer code of Screenshot and of ScreenCast.Start (default 0)
//   --pipewire SOCKET   the PipeWire daemon's socket
//   --size WxH          the cast's frame size (default 320x240)
//   --format NAME       BGRx (default), BGRA, RGBx or RGBA
//   --close-after MS    the portal closes the cast session MS ms after Start
//   --early             the answer is sent before the method's own reply
//   --hold              ScreenCast.Start is never answered (its chooser stays open)
//
// It prints "ready" once it owns the name (and its stream has a node), and one line for every
// request it served, with the options that matter to the tests.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// main picks the interfaces by position, Screenshot as 0 and ScreenCast as 1, so their order here
// matters. GDBus also checks a call's arguments against these signatures before portal_method
// runs, which is why that function can unpack them unchecked.
const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.portal.Screenshot'>
    <method name='Screenshot'>
      <arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='o' direction='out'/>
    </method>
    <property name='version' type='u' access='read'/>
  </interface>
  <interface name='org.freedesktop.portal.ScreenCast'>
    <method name='CreateSession'>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='SelectSources'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='o' direction='out'/>
    </method>
    <method name='Start'>
      <arg type='o' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='o' direction='out'/>
    </method>
    <method name='OpenPipeWireRemote'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='h' direction='out'/>
    </method>
    <property name='AvailableSourceTypes' type='u' access='read'/>
    <property name='AvailableCursorModes' type='u' access='read'/>
    <property name='version' type='u' access='read'/>
  </interface>
</node>)";

// Each session is registered as an object of its own with this interface, at the path
// CreateSession returns.
const char* kSessionIntrospection = R"(<node>
  <interface name='org.freedesktop.portal.Session'>
    <method name='Close'/>
    <signal name='Closed'><arg type='a{sv}'/></signal>
    <property name='version' type='u' access='read'/>
  </interface>
</node>)";

// Filled by main before the PipeWire thread starts and not changed afterwards, so both threads can
// read it without a lock.
struct Options {
  std::string png, uri, pipewire;
  bool has_uri = false;
  std::uint32_t code = 0;
  std::uint32_t width = 320, height = 240;
  spa_video_format format = SPA_VIDEO_FORMAT_BGRx;
  // Negative means the portal does not end the session; 0 is a real delay that ends it on a later
  // turn of the main loop.
  int close_after = -1;
  bool early = false;
  bool hold = false;
};

Options options;
GDBusConnection* bus = nullptr;
GDBusNodeInfo* session_info = nullptr;
// Used only by the D-Bus handlers and the close timer, which all run on the main loop, so it has
// no lock. The registration number is needed to take the object off the bus again.
std::map<std::string, guint> sessions;  // path → registration

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Output to a pipe is buffered in blocks, so without the flush a test waiting for "ready" would
  // not see it in time.
  std::fflush(stdout);
}

std::string escaped_path_uri(const std::string& path) {
  // Gives null for a path that is not absolute, such as the empty default, and the result is then
  // an empty string.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Turns a unique bus name into a part of an object path, where ':' and '.' are not allowed:
// ":1.42" becomes "1_42". A client can work out the same path from its own name and subscribe
// before it calls.
std::string sender_part(const char* sender) {
  std::string s = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

// An option that is absent or of another type gives an empty string. The lookup only borrows the
// text from the dictionary, so it is copied on return.
std::string option_text(GVariant* dict, const char* key) {
  const char* text = nullptr;
  if (g_variant_lookup(dict, key, "&s", &text)) return text;
  return "";
}

std::string option_number(GVariant* dict, const char* key) {
  guint32 n = 0;
  if (g_variant_lookup(dict, key, "u", &n)) return std::to_string(n);
  // Keeps an absent option apart from one sent as 0 in the printed line.
  return "-";
}

std::string option_bool(GVariant* dict, const char* key) {
  // The lookup writes a gboolean, which is as wide as an int, so a C++ bool would be too small
  // here.
  gboolean b = FALSE;
  if (g_variant_lookup(dict, key, "b", &b)) return b ? "true" : "false";
  return "-";
}

// Replies with the request object's path and sends its answer (before the reply with --early).
void answer(GDBusMethodInvocation* inv, GVariant* dict, std::uint32_t code, GVariant* results) {
  const char* sender = g_dbus_method_invocation_get_sender(inv);
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_part(sender) + "/" +
                           option_text(dict, "handle_token");
  // Taking a full reference keeps the emit from consuming the value, so it stays valid in either
  // order of signal and reply and is released once at the end. The floating results are taken over
  // by the new tuple.
  GVariant* signal = g_variant_ref_sink(g_variant_new("(u@a{sv})", code, results));
  const auto emit = [&] {
    g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request",
                                  "Response", signal, nullptr);
  };
  // With --early, a client that subscribes only once it has the reply misses the answer.
  if (options.early) emit();
  g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
  if (!options.early) emit();
  g_variant_unref(signal);
}

GVariant* empty_results() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  return g_variant_builder_end(&b);
}

// The screen cast's video stream and the links to its consumers.
struct Cast {
  // The PipeWire callbacks run on this loop's thread. start_cast holds the loop's lock while it
  // fills in the other members, so no callback meets them half set.
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  pw_registry* registry = nullptr;
  spa_hook stream_listener{}, registry_listener{};
  spa_source* timer = nullptr;
  // Set once, by the first pause of the stream. start_cast does not return successfully before
  // that, so portal_method can read it without the lock.
  std::uint32_t node = SPA_ID_INVALID;
  struct Port {
    std::uint32_t node = 0;
    bool out = false;
  };
  std::map<std::uint32_t, Port> ports;
  // These hold different kinds of id: consumers are nodes, while linked are the input ports that
  // already have a link.
  std::set<std::uint32_t> consumers, linked;
  std::vector<pw_proxy*> links;
};
Cast cast;

// Opens a fresh connection on each call, one for this program's own stream and one for every
// client that asks for a remote, because a PipeWire connection carries its own protocol state. The
// caller owns the descriptor; -1 means failure.
int connect_pipewire() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", options.pipewire.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Nodes, ports and this stream's own node id become known in no fixed order, so this runs after
// each piece of news. It does nothing until the stream's output port is known, then links every
// waiting input port once.
void try_links() {
  std::uint32_t out_port = SPA_ID_INVALID;
  for (const auto& [id, p] : cast.ports)
    if (p.out && p.node == cast.node) out_port = id;
  if (out_port == SPA_ID_INVALID) return;
  for (const auto& [id, p] : cast.ports) {
    // Passes over output ports, ports of nodes that are not video inputs, and ports linked
    // earlier; without the last check each new global would add a second link.
    if (p.out || !cast.consumers.count(p.node) || cast.linked.count(id)) continue;
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", cast.node);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out_port);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", p.node);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", id);
    cast.links.push_back(static_cast<pw_proxy*>(pw_core_create_object(
        cast.core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0)));
    pw_properties_free(props);
    cast.linked.insert(id);
    say("linked " + std::to_string(p.node));
  }
}

// Called for the objects that exist when the registry is bound and for each one that appears
// later, so a consumer is found whether it starts before or after the cast.
void on_global(void*, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
               const spa_dict* props) {
  if (!props) return;
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    const char* cls = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (cls && std::strcmp(cls, "Stream/Input/Video") == 0) cast.consumers.insert(id);
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
    const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
    const char* dir = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
    if (!node || !dir) return;
    // Registry properties are text, so the owner's id has to be parsed before it can be compared
    // with node ids.
    cast.ports[id] = {std::uint32_t(std::strtoul(node, nullptr, 10)), std::strcmp(dir, "out") == 0};
  }
  try_links();
}

// The id may be a node's or a port's, and erasing an absent one does nothing. PipeWire reuses ids,
// so an entry left in linked would keep a later port with the same number from being linked.
void on_global_remove(void*, std::uint32_t id) {
  cast.ports.erase(id);
  cast.consumers.erase(id);
  cast.linked.erase(id);
}

// The first pause is where the node id is read. The signal wakes start_cast, which waits for it,
// and the links are tried again because ports may have been announced before the id was known.
void on_state(void*, pw_stream_state, pw_stream_state state, const char*) {
  if (state == PW_STREAM_STATE_PAUSED && cast.node == SPA_ID_INVALID) {
    cast.node = pw_stream_get_node_id(cast.stream);
    pw_thread_loop_signal(cast.loop, false);
    try_links();
  }
}

void on_param(void*, std::uint32_t id, const spa_pod* param) {
  // A null param means the format was cleared, which calls for no buffers.
  if (id != SPA_PARAM_Format || !param) return;
  std::uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // Every supported format has 4 bytes per pixel: 320 × 240 gives a stride of 1280 and a size of
  // 307,200.
  const int size = int(options.width * options.height * 4), stride = int(options.width * 4);
  const spa_pod* params[1];
  // Asks for one block per buffer and for memory backed by a file descriptor, which a consumer in
  // another process can map. The data type is a bit mask, hence the shift.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  pw_stream_update_params(cast.stream, params, 1);
}

// Every frame one colour, written as the bytes 0x20, 0x80, 0xE0, 0xFF in the negotiated order:
// orange in BGRx, blue in RGBx, so a recording shows which order was read.
void on_process(void*) {
  pw_buffer* b = pw_stream_dequeue_buffer(cast.stream);
  // No buffer is free while the consumers still hold them all; this frame is then skipped.
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  const std::uint32_t stride = options.width * 4, size = stride * options.height;
  if (d.data && d.maxsize >= size) {
    auto* p = static_cast<std::uint8_t*>(d.data);
    for (std::uint32_t i = 0; i < size; i += 4) {
      p[i] = 0x20;
      p[i + 1] = 0x80;
      p[i + 2] = 0xE0;
      p[i + 3] = 0xFF;
    }
    // Consumers find the pixels through the chunk, so it has to describe the frame just written.
    d.chunk->offset = 0;
    d.chunk->size = size;
    d.chunk->stride = std::int32_t(stride);
    d.chunk->flags = 0;
  }
  // Queued even if it was not filled, since a buffer kept back would be lost to the stream.
  pw_stream_queue_buffer(cast.stream, b);
}

// The stream drives its graph, so nothing else sets the pace: each tick starts one cycle, which
// calls on_process.
void on_tick(void*, std::uint64_t) { pw_stream_trigger_process(cast.stream); }

// Connects to the daemon, creates the stream and waits until it has a node. The loop's thread must
// be running before the wait, as it delivers the state change, and the wait gives up the lock
// while it sleeps so that on_state can run.
bool start_cast() {
  pw_init(nullptr, nullptr);
  cast.loop = pw_thread_loop_new("fake-portal-cast", nullptr);
  cast.context = pw_context_new(pw_thread_loop_get_loop(cast.loop), nullptr, 0);
  if (!cast.context || pw_thread_loop_start(cast.loop) < 0) return false;
  const int fd = connect_pipewire();
  if (fd < 0) return false;
  pw_thread_loop_lock(cast.loop);
  // The connection takes over the descriptor and closes it, so it is not closed here even on
  // failure.
  cast.core = pw_context_connect_fd(cast.context, fd, nullptr, 0);
  if (!cast.core) {
    pw_thread_loop_unlock(cast.loop);
    return false;
  }
  // Static because the listener keeps a pointer to the table after this function has returned; the
  // same goes for stream_events below.
  static pw_registry_events registry_events{};
  registry_events.version = PW_VERSION_REGISTRY_EVENTS;
  registry_events.global = on_global;
  registry_events.global_remove = on_global_remove;
  cast.registry = pw_core_get_registry(cast.core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(cast.registry, &cast.registry_listener, &registry_events, nullptr);

  cast.stream = pw_stream_new(cast.core, "tw-fake-screen",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  static pw_stream_events stream_events{};
  stream_events.version = PW_VERSION_STREAM_EVENTS;
  stream_events.state_changed = on_state;
  stream_events.param_changed = on_param;
  stream_events.process = on_process;
  pw_stream_add_listener(cast.stream, &cast.stream_listener, &stream_events, nullptr);
  std::uint8_t buffer[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_rectangle size{options.width, options.height};
  const spa_fraction rate{30, 1};
  const spa_pod* params[1];
  // Offers a single format, size and rate, so negotiation can end only in what the options named.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(options.format), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  // There is no autoconnect flag, as try_links makes the links. Mapped buffers are what give
  // on_process a data pointer to write through.
  pw_stream_connect(cast.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  cast.timer = pw_loop_add_timer(pw_thread_loop_get_loop(cast.loop), on_tick, nullptr);
  // The first tick comes after 33,333,333 ns and the rest follow at the same interval, about 30 a
  // second to match the offered rate. The false below makes the first time relative to now.
  timespec value{0, 33'333'333}, interval{0, 33'333'333};
  pw_loop_update_timer(pw_thread_loop_get_loop(cast.loop), cast.timer, &value, &interval, false);
  while (cast.node == SPA_ID_INVALID) pw_thread_loop_wait(cast.loop);
  pw_thread_loop_unlock(cast.loop);
  return true;
}

void session_method(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                    const gchar* method, GVariant*, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(method, "Close") == 0) {
    // The entry goes together with the object, so a later Start on this path is refused and a
    // pending close timer finds nothing to end.
    auto it = sessions.find(path);
    if (it != sessions.end()) {
      g_dbus_connection_unregister_object(bus, it->second);
      sessions.erase(it);
    }
    say("session closed");
  }
  // A null value is sent as an empty reply, which is what Close declares.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* session_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GError**, gpointer) {
  return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable session_vtable = {session_method, session_property, nullptr, {}};

// Runs once from the timer set at Start and owns its copy of the path, freed before either return.
// If the client has closed the session by then, no signal is sent.
gboolean close_session(gpointer data) {
  const std::string path = static_cast<const char*>(data);
  g_free(data);
  auto it = sessions.find(path);
  if (it == sessions.end()) return G_SOURCE_REMOVE;
  // Sent before the object leaves the bus, and to every listener, since no destination is given.
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "org.freedesktop.portal.Session",
                                "Closed", g_variant_new("(@a{sv})", empty_results()), nullptr);
  g_dbus_connection_unregister_object(bus, it->second);
  sessions.erase(it);
  say("session ended by the portal");
  return G_SOURCE_REMOVE;
}

// Serves both portal interfaces and picks the branch by method name. Each branch replies to the
// call exactly once and releases the dictionary it took; the printed line comes before the reply,
// so it is already out when the client goes on.
void portal_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                   const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  const std::string name = method;
  if (name == "Screenshot") {
    GVariant* dict = g_variant_get_child_value(params, 1);
    say("Screenshot interactive=" + option_bool(dict, "interactive"));
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    // An address given with --uri wins even when it is empty, which is why has_uri is kept apart
    // from the text.
    const std::string uri = options.has_uri ? options.uri : escaped_path_uri(options.png);
    if (options.code == 0)
      g_variant_builder_add(&b, "{sv}", "uri", g_variant_new_string(uri.c_str()));
    answer(inv, dict, options.code, g_variant_builder_end(&b));
    g_variant_unref(dict);
    return;
  }
  if (name == "CreateSession") {
    GVariant* dict = g_variant_get_child_value(params, 0);
    const std::string path = "/org/freedesktop/portal/desktop/session/" + sender_part(sender) +
                             "/" + option_text(dict, "session_handle_token");
    // The object is on the bus before the answer names it, so the client can call Close as soon as
    // it knows the path.
    sessions[path] = g_dbus_connection_register_object(
        bus, path.c_str(), session_info->interfaces[0], &session_vtable, nullptr, nullptr, nullptr);
    say("CreateSession");
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
    answer(inv, dict, 0, g_variant_builder_end(&b));
    g_variant_unref(dict);
    return;
  }
  if (name == "SelectSources" || name == "Start") {
    const char* session = nullptr;
    g_variant_get_child(params, 0, "&o", &session);
    // Start has the parent window's text between the session and the options, so its dictionary is
    // one place later.
    GVariant* dict = g_variant_get_child_value(params, name == "Start" ? 2 : 1);
    // Covers a session that was never created as well as one that has been closed since.
    if (!sessions.count(session)) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound",
                                                 "no such session");
      g_variant_unref(dict);
      return;
    }
    if (name == "SelectSources") {
      say("SelectSources types=" + option_number(dict, "types") + " cursor_mode=" +
          option_number(dict, "cursor_mode") + " multiple=" + option_bool(dict, "multiple"));
      answer(inv, dict, 0, empty_results());
    } else {
      say("Start");
      // The caller gets the request's path as usual but no Response follows, so it stays waiting
      // as if the user had not chosen yet.
      if (options.hold) {
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_part(sender) +
                                 "/" + option_text(dict, "handle_token");
        g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
        g_variant_unref(dict);
        return;
      }
      GVariantBuilder streams;
      g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "size",
                            g_variant_new("(ii)", gint32(options.width), gint32(options.height)));
      g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(1));
      // Passing the inner builder ends it and moves its contents into the entry, so props needs no
      // clearing of its own.
      g_variant_builder_add(&streams, "(ua{sv})", cast.node, &props);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      if (options.code == 0)
        g_variant_builder_add(&b, "{sv}", "streams", g_variant_builder_end(&streams));
      else
        g_variant_builder_clear(&streams);
      // On a non-zero code the result dictionary is empty; the unused stream list was cleared
      // above because only ending or clearing a builder frees what it holds.
      answer(inv, dict, options.code, g_variant_builder_end(&b));
      // The path is duplicated for the timer because session points into the call's parameters,
      // which may be gone when it fires.
      if (options.close_after >= 0)
        g_timeout_add(guint(options.close_after), close_session, g_strdup(session));
    }
    g_variant_unref(dict);
    return;
  }
  if (name == "OpenPipeWireRemote") {
    const int fd = connect_pipewire();
    if (fd < 0) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.Failed",
                                                 "no PipeWire");
      return;
    }
    // The list takes over the descriptor and closes it when released, so there is no close here.
    // The 0 in the reply is the position in this list, not a descriptor.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
    say("OpenPipeWireRemote");
    g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
    return;
  }
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                             "unknown method");
}

GVariant* portal_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError**, gpointer) {
  if (std::strcmp(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(1 | 2);
  if (std::strcmp(name, "AvailableCursorModes") == 0) return g_variant_new_uint32(1 | 2);
  // Any other property is a version, and both interfaces report the same one.
  return g_variant_new_uint32(4);
}

const GDBusInterfaceVTable portal_vtable = {portal_method, portal_property, nullptr, {}};

spa_video_format format_named(const std::string& name) {
  if (name == "BGRA") return SPA_VIDEO_FORMAT_BGRA;
  if (name == "RGBx") return SPA_VIDEO_FORMAT_RGBx;
  if (name == "RGBA") return SPA_VIDEO_FORMAT_RGBA;
  // An unknown name falls back to the default instead of stopping the program.
  return SPA_VIDEO_FORMAT_BGRx;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option at the very end gets an empty value, which atoi reads as 0. Options with a value
    // also move i past it, so the value is not taken for an option.
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--png")
      options.png = next, ++i;
    else if (a == "--uri")
      options.uri = next, options.has_uri = true, ++i;
    else if (a == "--code")
      options.code = std::uint32_t(std::atoi(next)), ++i;
    else if (a == "--pipewire")
      options.pipewire = next, ++i;
    else if (a == "--size") {
      std::sscanf(next, "%ux%u", &options.width, &options.height);
      ++i;
    } else if (a == "--format")
      options.format = format_named(next), ++i;
    else if (a == "--close-after")
      options.close_after = std::atoi(next), ++i;
    else if (a == "--early")
      options.early = true;
    else if (a == "--hold")
      options.hold = true;
  }
  // Done before the bus name is requested, so "ready" also means that Start has a node id to give
  // out.
  if (!options.pipewire.empty() && !start_cast()) {
    say("no PipeWire stream");
    return 1;
  }
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  // Ends this process with the test's bus, so it does not stay behind when a test stops.
  g_dbus_connection_set_exit_on_close(bus, TRUE);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  session_info = g_dbus_node_info_new_for_xml(kSessionIntrospection, nullptr);
  const char* path = "/org/freedesktop/portal/desktop";
  // The objects are registered before the name is requested, so a client that sees the name appear
  // can call at once. ScreenCast is offered only when there is a PipeWire daemon to serve it.
  g_dbus_connection_register_object(bus, path, info->interfaces[0], &portal_vtable, nullptr,
                                    nullptr, nullptr);
  if (!options.pipewire.empty())
    g_dbus_connection_register_object(bus, path, info->interfaces[1], &portal_vtable, nullptr,
                                      nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Without queueing, a name that is already owned reports as lost at once, and the program prints
  // that and ends instead of waiting for its turn.
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
      [](GDBusConnection*, const gchar*, gpointer l) {
        say("name taken");
        g_main_loop_quit(static_cast<GMainLoop*>(l));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
