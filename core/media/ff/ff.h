#pragma once
// The one layer over the FFmpeg libraries that every media reader and writer of the program goes
// through. It owns the library objects (closed when dropped), builds the error texts, and opens
// outside media safely: the demuxer reads only the descriptor the open gate handed over, only the
// container formats of `kDemuxerAllowList` are tried, and any attempt of a demuxer to open a
// second file or address (playlists, external data references) fails.
//
// Error texts: `error_text` is the library's description of an error code followed by the code in
// the form " (AVERROR(0xXXXXXXXX))"; an error that means a missing decoder or encoder carries the
// marker "CODECNOTFOUND" instead of its number, which the codec failure texts of the video export
// look for. `context_error` puts a context text that ends in an ASCII colon before it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tw::media::ff {

// The container formats a source may be read as (names as the demuxers call themselves).
inline constexpr const char* kDemuxerAllowList =
    "mov,matroska,avi,asf,mpeg,mpegts,flv,mp3,wav,ogg,flac,aac,aiff";

// The marker of a missing decoder or encoder in an error text.
inline constexpr std::string_view kCodecNotFound = "CODECNOTFOUND";

// The library's description of `errnum` and its code, as described at the top.
std::string error_text(int errnum);
// `context` (which ends in ":") + error_text(errnum).
std::string context_error(std::string_view context, int errnum);
// The same, as a failure value.
inline Error ff_failure(std::string_view context, int errnum) {
  return Error(context_error(context, errnum));
}

struct FormatInputCloser {
  void operator()(AVFormatContext* c) const;
};
struct FormatOutputCloser {
  void operator()(AVFormatContext* c) const;
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrCloser {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FifoCloser {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;
using SwsPtr = std::unique_ptr<SwsContext, SwsCloser>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoCloser>;

FramePtr make_frame();
PacketPtr make_packet();

// A demuxer over an open file. The file is read through its own positioned reads, so the
// descriptor's position is never moved.
class Input {
 public:
  Input();
  Input(Input&&) noexcept;
  Input& operator=(Input&&) noexcept;
  ~Input();

  // Opens the container in `file` and reads its stream information; a library error code
  // (negative) on failure.
  static int open(platform::File file, Input& out);

  AVFormatContext* get() const { return ctx_.get(); }
  AVFormatContext* operator->() const { return ctx_.get(); }
  // Index of the first stream of `type`, or -1.
  int first_stream(AVMediaType type) const;

 private:
  struct Source;
  std::unique_ptr<Source> source_;  // outlives ctx_ (declared first, destroyed last)
  std::unique_ptr<AVFormatContext, FormatInputCloser> ctx_;
};

// A muxer writing into an open file through positioned writes, the container chosen by the
// extension of `name` (".mp3", ".m4a", ".mp4").
class Output {
 public:
  Output();
  Output(Output&&) noexcept;
  Output& operator=(Output&&) noexcept;
  ~Output();

  static int open(platform::File& file, std::string_view name, Output& out);
  AVFormatContext* get() const { return ctx_.get(); }
  AVFormatContext* operator->() const { return ctx_.get(); }

 private:
  struct Sink;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<AVFormatContext, FormatOutputCloser> ctx_;
};

// A decoder for the stream's parameters, opened; CODECNOTFOUND-marked error code
// AVERROR_DECODER_NOT_FOUND when the library has none.
int open_decoder(const AVStream* stream, CodecPtr& out);

}  // namespace tw::media::ff
