/*
 * Connects FFmpeg's demuxers, muxers and decoders to files the program has already opened. Input
 * and Output each pair a format context with a heap object, Source or Sink, whose static callbacks
 * do the reading, writing and seeking at a position kept there. The context's I/O points into that
 * object, so the context has to go first whenever the pair is replaced or destroyed. Functions
 * that can fail return 0 or a negative FFmpeg code, which error_text turns into words.
 */
#include "core/media/ff/ff.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace tw::media::ff {

namespace {

constexpr int kIoBuffer = 256 * 1024;

// Demuxers that would open another file or address ask through this; the answer is always no.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Reports success without closing, because the I/O context is freed by its owner here: Source for
// input, FormatOutputCloser for output.
int no_close(AVFormatContext*, AVIOContext*) { return 0; }

// The libraries write their remarks on damaged input and encoder statistics to stderr; the
// program reports failures through its own texts instead.
void quiet_libraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

std::string error_text(int errnum) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(errnum, buf, sizeof buf);
  std::string text = buf;
  if (errnum == AVERROR_DECODER_NOT_FOUND || errnum == AVERROR_ENCODER_NOT_FOUND)
    return text + " (" + std::string(kCodecNotFound) + ")";
  char code[32];
  // The negative code is shown as its unsigned bits: AVERROR(EPERM), which is -1 on Linux, ends in
  // (AVERROR(0xFFFFFFFF)).
  std::snprintf(code, sizeof code, " (AVERROR(0x%08X))", static_cast<unsigned>(errnum));
  return text + code;
}

std::string context_error(std::string_view context, int errnum) {
  return std::string(context) + error_text(errnum);
}

void FormatInputCloser::operator()(AVFormatContext* c) const {
  if (c) avformat_close_input(&c);
}

void FormatOutputCloser::operator()(AVFormatContext* c) const {
  if (!c) return;
  // The I/O context is reached through c, so it goes before c. Its buffer is freed by the current
  // pointer, since the library may have replaced the one first given. Nothing is flushed: bytes
  // still buffered are lost unless written out earlier, as av_write_trailer does.
  if (c->pb) {
    av_freep(&c->pb->buffer);
    avio_context_free(&c->pb);
  }
  avformat_free_context(c);
}

FramePtr make_frame() { return FramePtr(av_frame_alloc()); }
PacketPtr make_packet() { return PacketPtr(av_packet_alloc()); }

// --- input -----------------------------------------------------------------------------------

struct Input::Source {
  platform::File file;
  std::int64_t pos = 0;
  std::int64_t size = 0;
  AVIOContext* io = nullptr;

  // Frees the I/O context on the failure paths of open too; avformat_close_input leaves it alone
  // because of AVFMT_FLAG_CUSTOM_IO.
  ~Source() {
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  static int read(void* opaque, std::uint8_t* buf, int n) {
    auto* s = static_cast<Source*>(opaque);
    auto got =
        s->file.read_at(static_cast<std::uint64_t>(s->pos),
                        std::span<char>(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)));
    if (!got) return AVERROR(EIO);
    if (*got == 0) return AVERROR_EOF;
    s->pos += static_cast<std::int64_t>(*got);
    return static_cast<int>(*got);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<Source*>(opaque);
    // The force bit is only a hint and would spoil the comparisons below. With a size of 1000,
    // SEEK_END and -100 give 900; a negative target is refused and the position kept.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return s->size;
    std::int64_t to = offset;
    if (whence == SEEK_CUR) to = s->pos + offset;
    if (whence == SEEK_END) to = s->size + offset;
    if (to < 0) return AVERROR(EINVAL);
    s->pos = to;
    return to;
  }
};

Input::Input() = default;
// Moving hands over the pointer to the heap-held Source, so the address stored in the I/O context
// stays valid.
Input::Input(Input&&) noexcept = default;
Input& Input::operator=(Input&& o) noexcept {
  // The demuxer reads through the source: it goes first.
  ctx_.reset();
  source_ = std::move(o.source_);
  ctx_ = std::move(o.ctx_);
  return *this;
}
Input::~Input() { ctx_.reset(); }

int Input::open(platform::File file, Input& out) {
  quiet_libraries();
  auto source = std::make_unique<Source>();
  auto st = file.stat();
  if (!st) return AVERROR(EIO);
  source->size = static_cast<std::int64_t>(st->size);
  source->file = std::move(file);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
  if (!buffer) return AVERROR(ENOMEM);
  source->io =
      avio_alloc_context(buffer, kIoBuffer, 0, source.get(), &Source::read, nullptr, &Source::seek);
  // Until the I/O context exists nobody else owns the buffer; afterwards Source frees both.
  if (!source->io) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return AVERROR(ENOMEM);
  ctx->pb = source->io;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->io_open = &refuse_nested_open;
  ctx->io_close2 = &no_close;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kDemuxerAllowList, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int rc = avformat_open_input(&ctx, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return rc;  // the context is freed by the failed open
  // Up to here a failure leaves out untouched. The old context goes before the source it reads
  // through. If finding the stream details fails below, out already holds the new input although
  // an error is returned.
  out.ctx_.reset();
  out.source_ = std::move(source);
  out.ctx_.reset(ctx);
  const int info = avformat_find_stream_info(ctx, nullptr);
  return info < 0 ? info : 0;
}

int Input::first_stream(AVMediaType type) const {
  for (unsigned i = 0; i < ctx_->nb_streams; ++i)
    if (ctx_->streams[i]->codecpar->codec_type == type) return static_cast<int>(i);
  return -1;
}

// --- output ----------------------------------------------------------------------------------

struct Output::Sink {
  // Borrowed from the caller's file and not closed here, so that file must stay open as long as
  // the output writes.
  int fd = -1;
  std::int64_t pos = 0;
  std::int64_t end = 0;

  static int write(void* opaque, std::uint8_t* buf, int n) {
    auto* s = static_cast<Sink*>(opaque);
    int done = 0;
    while (done < n) {
      const ssize_t put = ::pwrite(s->fd, buf + done, static_cast<std::size_t>(n - done), s->pos);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return AVERROR(errno);
      done += static_cast<int>(put);
      s->pos += put;
    }
    // The end grows only when a write passes it: after 1000 bytes, going back to 0 and writing 40
    // leaves pos at 40 and end at 1000.
    if (s->pos > s->end) s->end = s->pos;
    return n;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<Sink*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return s->end;
    std::int64_t to = offset;
    if (whence == SEEK_CUR) to = s->pos + offset;
    if (whence == SEEK_END) to = s->end + offset;
    if (to < 0) return AVERROR(EINVAL);
    s->pos = to;
    return to;
  }
};

Output::Output() = default;
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&& o) noexcept {
  ctx_.reset();
  sink_ = std::move(o.sink_);
  ctx_ = std::move(o.ctx_);
  return *this;
}
Output::~Output() { ctx_.reset(); }

int Output::open(platform::File& file, std::string_view name, Output& out) {
  quiet_libraries();
  auto sink = std::make_unique<Sink>();
  sink->fd = file.fd();
  AVFormatContext* ctx = nullptr;
  const std::string n(name);
  int rc = avformat_alloc_output_context2(&ctx, nullptr, nullptr, n.c_str());
  if (rc < 0 || !ctx) return rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND;
  // Owned by out from here on, so the later error returns free it; the closer copes with a pb that
  // is still null.
  out.ctx_.reset(ctx);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
  if (!buffer) return AVERROR(ENOMEM);
  ctx->pb =
      avio_alloc_context(buffer, kIoBuffer, 1, sink.get(), nullptr, &Sink::write, &Sink::seek);
  if (!ctx->pb) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->io_open = &refuse_nested_open;
  ctx->io_close2 = &no_close;
  out.sink_ = std::move(sink);
  return 0;
}

int open_decoder(const AVStream* stream, CodecPtr& out) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return AVERROR(ENOMEM);
  int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
  if (rc < 0) return rc;
  ctx->pkt_timebase = stream->time_base;
  // 0 lets the library choose the number of threads; it has to be set before avcodec_open2.
  ctx->thread_count = 0;
  rc = avcodec_open2(ctx.get(), codec, nullptr);
  if (rc < 0) return rc;
  out = std::move(ctx);
  return 0;
}

}  // namespace tw::media::ff
