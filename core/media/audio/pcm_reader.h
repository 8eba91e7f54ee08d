#pragma once
// The decoding side shared by the loudness curve and the re-encoder: the first audio stream of a
// source opened through the FFmpeg layer, its frames one by one, and their conversion to the
// sample format, rate and channel count a writer wants.

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "core/media/ff/ff.h"
#include "platform/fs.h"

namespace tw::media::audio::detail {

struct AudioSource {
  ff::Input input;
  int stream = -1;
  ff::CodecPtr decoder;
  std::uint32_t native_rate = 44100;  // the stream's rate (44,100 when it names none)
  std::uint32_t channels = 2;         // what the writer gets: 1 for a mono source, else 2
  std::int64_t start = 0;             // the stream's first time stamp, in its time base
  bool draining = false;              // the demuxer ended and the decoder is being emptied
};

// Opens `file` and the decoder of its first audio stream; the other streams are skipped.
Result<AudioSource> open_audio_source(platform::File file);

// The next decoded frame into `frame`: true, or false at the end of the stream.
Result<bool> next_audio_frame(AudioSource& src, AVPacket* packet, AVFrame* frame);

// Moves to `ticks` (100-ns units from the stream's start) or just before it; a failure is
// ignored, as the frames' own times decide what is kept.
void seek_audio(AudioSource& src, std::int64_t ticks);

// A frame's start in 100-ns units from the stream's start; `fallback` when it has no time.
std::int64_t frame_ticks(const AudioSource& src, const AVFrame* frame, std::int64_t fallback);

// Converts decoded frames to one sample format, rate and channel count; the converter is
// (re)made from the first frame and whenever the decoder's output changes.
class Resampler {
 public:
  Resampler(std::uint32_t rate, std::uint32_t channels, AVSampleFormat format);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts `frame` (null: what the converter still holds) and returns the number of samples
  // per channel now in `data()`, or a library error code. `first` and `count` take a part of the
  // frame's samples (count -1: to its end).
  int convert(const AVFrame* frame, int first = 0, int count = -1);
  std::uint8_t* const* data() const { return out_; }
  std::uint32_t channels() const { return channels_; }
  AVSampleFormat format() const { return format_; }

 private:
  int configure(const AVFrame* frame);
  int reserve(int samples);

  std::uint32_t rate_;
  std::uint32_t channels_;
  AVSampleFormat format_;
  ff::SwrPtr swr_;
  int in_rate_ = 0;
  int in_format_ = -1;
  AVChannelLayout in_layout_{};
  std::uint8_t** out_ = nullptr;
  int capacity_ = 0;
};

}  // namespace tw::media::audio::detail
