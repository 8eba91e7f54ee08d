/*
 * Decodes the first audio stream of a file and converts its frames with libswresample. A caller
 * opens the source, may seek, pulls frames until false comes back, converts each one, and passes a
 * null frame at the end for the tail. The draining flag links reading and seeking: the reader sets
 * it when the input ends and a seek clears it. The resampler owns a single output buffer, so its
 * samples must be used before the next conversion.
 */
#include "core/media/audio/pcm_reader.h"

#include <algorithm>
#include <limits>

#include "core/media/audio/decode.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace tw::media::audio::detail {

namespace {
constexpr AVRational kTickBase{1, 10'000'000};
}  // namespace

Result<AudioSource> open_audio_source(platform::File file) {
  AudioSource src;
  int rc = ff::Input::open(std::move(file), src.input);
  if (rc < 0) return fail(mf_error(kOpenAudioText, rc));
  src.stream = src.input.first_stream(AVMEDIA_TYPE_AUDIO);
  if (src.stream < 0) return fail(mf_error(kNoAudioStreamText, AVERROR_STREAM_NOT_FOUND));
  AVFormatContext* ctx = src.input.get();
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != src.stream) ctx->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* st = ctx->streams[src.stream];
  rc = ff::open_decoder(st, src.decoder);
  if (rc < 0) return fail(mf_error(kCannotDecodeText, rc));
  if (st->codecpar->sample_rate > 0)
    src.native_rate = static_cast<std::uint32_t>(st->codecpar->sample_rate);
  src.channels = st->codecpar->ch_layout.nb_channels <= 1 ? 1 : 2;
  src.start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  return src;
}

// Asks the decoder first and reads a packet only when it wants input, since one packet may yield
// several frames or none.
Result<bool> next_audio_frame(AudioSource& src, AVPacket* packet, AVFrame* frame) {
  AVCodecContext* dec = src.decoder.get();
  for (;;) {
    int rc = avcodec_receive_frame(dec, frame);
    if (rc == 0) return true;
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) return fail(mf_error(kDecodeFailedText, rc));
    if (src.draining) return false;
    rc = av_read_frame(src.input.get(), packet);
    if (rc == AVERROR_EOF) {
      src.draining = true;
      // The null packet puts the decoder into draining mode, so the frames it still holds come out
      // before it reports its end.
      avcodec_send_packet(dec, nullptr);
      continue;
    }
    if (rc < 0) return fail(mf_error(kDecodeFailedText, rc));
    if (packet->stream_index != src.stream) {
      av_packet_unref(packet);
      continue;
    }
    rc = avcodec_send_packet(dec, packet);
    av_packet_unref(packet);
    // A damaged packet is skipped, as a player would; anything else ends the decoding.
    if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN))
      return fail(mf_error(kDecodeFailedText, rc));
  }
}

void seek_audio(AudioSource& src, std::int64_t ticks) {
  const AVStream* st = src.input->streams[src.stream];
  const double seconds = static_cast<double>(ticks) / 1e7;
  const double units = seconds * st->time_base.den / st->time_base.num;
  // Written as a negation so that NaN is turned away too, as casting it or a value beyond 64 bits
  // is undefined. With a time base of 1/44100, 15,000,000 ticks give 66150 units.
  if (!(units < 9.0e18)) return;
  const std::int64_t ts = static_cast<std::int64_t>(units) + src.start;
  // The target is also the upper bound, so the seek does not land past it and no wanted sound is
  // lost.
  avformat_seek_file(src.input.get(), src.stream, std::numeric_limits<std::int64_t>::min(), ts, ts,
                     0);
  // Drops what was buffered from the old position and lets a drained decoder take packets again.
  avcodec_flush_buffers(src.decoder.get());
  src.draining = false;
}

std::int64_t frame_ticks(const AudioSource& src, const AVFrame* frame, std::int64_t fallback) {
  const std::int64_t pts =
      frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  if (pts == AV_NOPTS_VALUE) return fallback;
  // With a time base of 1/44100, a frame 1152 units after the start gives 261224 ticks.
  return av_rescale_q(pts - src.start, src.input->streams[src.stream]->time_base, kTickBase);
}

Resampler::Resampler(std::uint32_t rate, std::uint32_t channels, AVSampleFormat format)
    : rate_(rate), channels_(channels), format_(format) {}

Resampler::~Resampler() {
  // The samples are one block, held by out_[0], and the pointer array is another; the samples go
  // first, while the array can still be read.
  if (out_) av_freep(&out_[0]);
  av_freep(&out_);
  av_channel_layout_uninit(&in_layout_);
}

int Resampler::configure(const AVFrame* frame) {
  if (swr_ && frame->sample_rate == in_rate_ && frame->format == in_format_ &&
      av_channel_layout_compare(&frame->ch_layout, &in_layout_) == 0)
    return 0;
  AVChannelLayout out_layout;
  av_channel_layout_default(&out_layout, static_cast<int>(channels_));
  AVChannelLayout in_layout{};
  // The converter needs a definite layout, so a frame that gives only a channel count gets the
  // default for that count, and a count of zero is taken as mono.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
    av_channel_layout_default(&in_layout,
                              frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1);
  else
    av_channel_layout_copy(&in_layout, &frame->ch_layout);
  SwrContext* swr = nullptr;
  int rc = swr_alloc_set_opts2(&swr, &out_layout, format_, static_cast<int>(rate_), &in_layout,
                               static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                               nullptr);
  if (rc >= 0) rc = swr_init(swr);
  if (rc < 0) {
    swr_free(&swr);
    av_channel_layout_uninit(&in_layout);
    return rc;
  }
  swr_.reset(swr);
  in_rate_ = frame->sample_rate;
  in_format_ = frame->format;
  // Records the frame's own layout, not the default used in its place; otherwise a frame without a
  // channel order would never match and the converter would be rebuilt for each one.
  av_channel_layout_uninit(&in_layout_);
  av_channel_layout_copy(&in_layout_, &frame->ch_layout);
  av_channel_layout_uninit(&in_layout);
  return 0;
}

int Resampler::reserve(int samples) {
  if (samples <= capacity_) return 0;
  if (out_) av_freep(&out_[0]);
  av_freep(&out_);
  // Cleared before allocating, so that after a failure the next call allocates again instead of
  // counting on the freed buffer.
  capacity_ = 0;
  const int rc = av_samples_alloc_array_and_samples(&out_, nullptr, static_cast<int>(channels_),
                                                    samples, format_, 0);
  if (rc < 0) return rc;
  capacity_ = samples;
  return 0;
}

int Resampler::convert(const AVFrame* frame, int first, int count) {
  if (frame) {
    if (frame->sample_rate <= 0) return AVERROR_INVALIDDATA;
    const int rc = configure(frame);
    if (rc < 0) return rc;
  }
  if (!swr_) return 0;
  int in = 0;
  // The input planes, moved on to the first sample taken.
  const std::uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
  const std::uint8_t** input = nullptr;
  if (frame) {
    // Limits the part to what the frame has: first 1000 and count 500 of 1152 samples take 152.
    first = std::clamp(first, 0, frame->nb_samples);
    in = count < 0 ? frame->nb_samples - first : std::min(count, frame->nb_samples - first);
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const int bytes = av_get_bytes_per_sample(fmt);
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int plane_count = planar ? channels : 1;
    if (plane_count > AV_NUM_DATA_POINTERS) {
      // Many planes: only whole frames are taken.
      input = const_cast<const std::uint8_t**>(frame->extended_data);
      first = 0;
      in = frame->nb_samples;
    } else {
      // A planar plane holds one channel, while interleaved data has all channels in one plane.
      // Skipping 100 stereo float samples moves each planar pointer by 400 bytes, or the single
      // interleaved one by 800.
      const std::size_t step = static_cast<std::size_t>(first) * bytes * (planar ? 1 : channels);
      for (int i = 0; i < plane_count; ++i) planes[i] = frame->extended_data[i] + step;
      input = planes;
    }
  }
  // An upper bound that also counts samples held back from earlier calls, so the buffer has room
  // for them too.
  const int want = swr_get_out_samples(swr_.get(), in);
  if (want < 0) return want;
  int rc = reserve(want + 32);
  if (rc < 0) return rc;
  // For a null frame, input is null and in is 0, which makes the converter give out its remaining
  // samples.
  return swr_convert(swr_.get(), out_, capacity_, input, in);
}

}  // namespace tw::media::audio::detail
