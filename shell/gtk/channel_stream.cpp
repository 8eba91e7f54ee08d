#include "shell/gtk/channel_stream.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::shell::gtk {
namespace {

// The main-loop sources waiting for the channel to become readable. The channel's producer
// wakes them from its own thread; a source leaves the list when it is finalised.
struct Waiters {
  std::mutex mu;
  std::vector<GSource*> sources;

  void wake_all() {
    std::lock_guard lock(mu);
    for (GSource* s : sources) g_source_set_ready_time(s, 0);
  }
};

// A source that is ready once its ready time is set; each dispatch clears it again.
struct WakeSource {
  GSource base;
  std::shared_ptr<Waiters>* waiters;
};

gboolean wake_dispatch(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_ready_time(source, -1);
  return callback ? callback(data) : G_SOURCE_CONTINUE;
}

void wake_finalize(GSource* source) {
  auto* self = reinterpret_cast<WakeSource*>(source);
  {
    std::lock_guard lock((*self->waiters)->mu);
    auto& list = (*self->waiters)->sources;
    list.erase(std::remove(list.begin(), list.end(), source), list.end());
  }
  delete self->waiters;
}

// The pollable source gives its child a dummy callback, which GLib makes through a closure:
// the child's funcs name the function that closure runs.
gboolean wake_closure_callback(gpointer) { return G_SOURCE_CONTINUE; }

GSourceFuncs kWakeFuncs = {nullptr, nullptr, wake_dispatch, wake_finalize, wake_closure_callback,
                           nullptr};

struct State {
  std::shared_ptr<ChannelReader> reader;
  std::shared_ptr<StreamCredit> credit;
  std::shared_ptr<Waiters> waiters = std::make_shared<Waiters>();

  // The part of a read of `count` bytes the page's credit allows now; 0: none.
  std::size_t allowed(std::size_t count) const {
    if (!credit) return count;
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, credit->available()));
  }
  // Whether a read would answer at once: the channel has something and the page has credit for
  // it. Without credit the stream waits even for the channel's end; the page grants credit long
  // before it has consumed all it was sent, so an end is never held back for good.
  bool ready() const { return allowed(1) > 0 && reader->ready(); }
  ChannelReader::ReadResult read(std::span<char> out,
                                 std::optional<std::chrono::milliseconds> timeout) {
    auto r = reader->read(out.first(allowed(out.size())), timeout);
    if (credit && r.status == ChannelReader::Status::Data) credit->sent(r.size);
    return r;
  }
};

}  // namespace
}  // namespace tw::shell::gtk

extern "C" {

struct TwChannelStream {
  GInputStream parent;
  tw::shell::gtk::State* state;
};
struct TwChannelStreamClass {
  GInputStreamClass parent_class;
};

static void tw_channel_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(TwChannelStream, tw_channel_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              tw_channel_stream_pollable_init))

}  // extern "C"

namespace tw::shell::gtk {
namespace {

using Status = ChannelReader::Status;

State& state_of(gpointer stream) { return *reinterpret_cast<TwChannelStream*>(stream)->state; }

// The answer of a read for GIO: bytes, 0 at the end, -1 with `error` set.
gssize gio_result(ChannelReader::ReadResult r, GError** error) {
  switch (r.status) {
    case Status::Data:
      return static_cast<gssize>(r.size);
    case Status::End:
      return 0;
    case Status::Failed:
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the stream failed");
      return -1;
    case Status::NotReady:
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no bytes yet");
      return -1;
  }
  return -1;
}

// A blocking read (GIO's own synchronous reads); waits in short steps so a cancellation is seen.
gssize stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                   GError** error) {
  State& state = state_of(stream);
  auto out = std::span(static_cast<char*>(buffer), count);
  for (;;) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    if (count > 0 && state.allowed(count) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    auto r = state.read(out, std::chrono::milliseconds(100));
    if (r.status != Status::NotReady) return gio_result(r, error);
  }
}

gboolean stream_close(GInputStream* stream, GCancellable*, GError**) {
  state_of(stream).reader->cancel();
  return TRUE;
}

gboolean stream_is_readable(GPollableInputStream* stream) { return state_of(stream).ready(); }

gssize stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                               GError** error) {
  State& state = state_of(stream);
  if (count > 0 && state.allowed(count) == 0) return gio_result({Status::NotReady}, error);
  return gio_result(
      state.read(std::span(static_cast<char*>(buffer), count), std::chrono::milliseconds(0)),
      error);
}

GSource* stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  State& state = state_of(stream);
  GSource* wake = g_source_new(&kWakeFuncs, sizeof(WakeSource));
  reinterpret_cast<WakeSource*>(wake)->waiters = new std::shared_ptr<Waiters>(state.waiters);
  {
    std::lock_guard lock(state.waiters->mu);
    state.waiters->sources.push_back(wake);
  }
  // Bytes that came before the source was listed woke nothing: look once now. (The channel's
  // lock is never taken while the list's is held, so the producer's wake cannot deadlock.)
  if (state.ready()) g_source_set_ready_time(wake, 0);
  GSource* source = g_pollable_source_new_full(stream, wake, cancellable);
  g_source_unref(wake);
  return source;
}

void stream_finalize(GObject* object) {
  State* state = reinterpret_cast<TwChannelStream*>(object)->state;
  state->reader->cancel();
  delete state;
  G_OBJECT_CLASS(tw_channel_stream_parent_class)->finalize(object);
}

}  // namespace

GInputStream* channel_input_stream_new(std::shared_ptr<ChannelReader> reader,
                                       std::shared_ptr<StreamCredit> credit) {
  auto* stream = static_cast<TwChannelStream*>(g_object_new(tw_channel_stream_get_type(), nullptr));
  stream->state->reader = std::move(reader);
  stream->state->credit = std::move(credit);
  // The producer's thread wakes the waiting sources when bytes come, the granting thread when
  // credit comes; neither touches the stream itself.
  stream->state->reader->set_readable_callback(
      [waiters = stream->state->waiters] { waiters->wake_all(); });
  if (stream->state->credit)
    stream->state->credit->set_credit_callback(
        [waiters = std::weak_ptr(stream->state->waiters)] {
          if (auto w = waiters.lock()) w->wake_all();
        });
  return G_INPUT_STREAM(stream);
}

}  // namespace tw::shell::gtk

extern "C" {

static void tw_channel_stream_init(TwChannelStream* self) {
  self->state = new tw::shell::gtk::State();
}

static void tw_channel_stream_class_init(TwChannelStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tw::shell::gtk::stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = tw::shell::gtk::stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = tw::shell::gtk::stream_close;
}

static void tw_channel_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = tw::shell::gtk::stream_is_readable;
  iface->read_nonblocking = tw::shell::gtk::stream_read_nonblocking;
  iface->create_source = tw::shell::gtk::stream_create_source;
}

}  // extern "C"
