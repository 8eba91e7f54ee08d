/*
 * Turns the sound of a media file into waveform peaks, or into a WAV, MP3 or AAC file that keeps
 * only the requested time ranges. The functions that take a path pass it through the format gate
 * and hand the opened file to their counterparts that take a File. Frames are then pulled one at a
 * time from an AudioSource and converted by a Resampler; the peaks are scanned straight from its
 * output, while decoding pushes it into a PcmSink. After the last frame the resampler must be
 * drained before the sink's finish(), which completes the output file.
 */
#include "core/media/audio/decode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/kinds/gate.h"
#include "core/media/audio/pcm_reader.h"
#include "core/media/ff/ff.h"

namespace tw::media::audio {

using detail::AudioSource;
using detail::Resampler;

namespace {

// Ticks are 100 ns long, 10,000,000 to the second. This largest value also serves as the end of a
// range that runs to the end of the source.
constexpr std::int64_t kTicksMax = std::numeric_limits<std::int64_t>::max();

// Appends the lowest `bytes` bytes of v, least significant first: 0x0102 in two bytes gives 02 01.
// Higher bytes are dropped without notice.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The nearest value of `list` to `v`, the lower one on a tie.
std::uint32_t nearest(std::initializer_list<std::uint32_t> list, std::uint32_t v) {
  // The strict comparison below keeps the earlier entry on a tie, so the lists must be in
  // ascending order for the lower value to win.
  std::uint32_t best = *list.begin();
  for (std::uint32_t c : list) {
    const auto d = [&](std::uint32_t x) { return x > v ? x - v : v - x; };
    if (d(c) < d(best)) best = c;
  }
  return best;
}

// Ranges keep the order they were given in and are not merged. A negative start becomes 0, and an
// empty list means the whole source.
std::vector<std::pair<std::int64_t, std::int64_t>> tick_ranges(
    const std::vector<TimeRange>& ranges) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& [s, e] : ranges) out.emplace_back(to_ticks(std::max(s, 0.0)), to_ticks(e));
  if (out.empty()) out.emplace_back(0, kTicksMax);
  return out;
}

// Returns the same open file that was checked, so the path is not opened a second time for
// decoding.
Result<platform::File> gate(std::string_view path) {
  auto checked =
      kinds::check_open_format(path, {kinds::ContentKind::Audio, kinds::ContentKind::Video});
  if (!checked) return fail(checked.error());
  return std::move(checked->file);
}

// 1152 samples at 44100 Hz give 261,224 ticks, the fraction being cut off. The count is widened
// first because the product would overflow an int.
std::int64_t frame_duration_ticks(const AVFrame* f) {
  if (f->sample_rate <= 0) return 0;
  return static_cast<std::int64_t>(f->nb_samples) * 10'000'000 / f->sample_rate;
}

// Where decoded PCM goes: our WAV writer or an encoder and muxer.
class PcmSink {
 public:
  virtual ~PcmSink() = default;
  // `samples` counts samples per channel. Interleaved formats use data[0] alone, planar ones a
  // pointer for each channel.
  virtual Result<void> write(std::uint8_t* const* data, int samples) = 0;
  virtual Result<void> finish() = 0;
};

// The data length is unknown until the end, so start() writes a header with length 0 and finish()
// overwrites it with the real one. start() must come before the first write() to reserve those
// bytes.
class WavSink final : public PcmSink {
 public:
  WavSink(platform::File file, std::uint32_t rate, std::uint32_t channels, std::uint64_t limit)
      : file_(std::move(file)), rate_(rate), channels_(channels), limit_(limit) {}

  Result<void> start() {
    auto w = file_.write_all(wav_header(rate_, static_cast<std::uint16_t>(channels_), 0));
    if (!w) return fail(w.error().message);
    return {};
  }

  Result<void> write(std::uint8_t* const* data, int samples) override {
    const std::size_t n = static_cast<std::size_t>(samples) * channels_ * 2;
    // Counts the bytes already in the file and those still buffered, and checks before appending,
    // so the data never grows past the limit.
    if (data_ + buffer_.size() + n > limit_) return fail(std::string(kWavTooLargeText));
    buffer_.append(reinterpret_cast<const char*>(data[0]), n);
    if (buffer_.size() >= (1u << 20)) return flush();
    return {};
  }

  Result<void> finish() override {
    // Must come before the header is rewritten: data_ counts flushed bytes only, so the length
    // would otherwise miss the buffered tail.
    TW_TRY(flush());
    auto s = file_.seek(0);
    if (!s) return fail(s.error().message);
    auto w = file_.write_all(wav_header(rate_, static_cast<std::uint16_t>(channels_),
                                        static_cast<std::uint32_t>(data_)));
    if (!w) return fail(w.error().message);
    auto c = file_.close();
    if (!c) return fail(c.error().message);
    return {};
  }

 private:
  Result<void> flush() {
    if (buffer_.empty()) return {};
    auto w = file_.write_all(buffer_);
    if (!w) return fail(std::string("無法寫入:") + w.error().message);
    data_ += buffer_.size();
    buffer_.clear();
    return {};
  }

  platform::File file_;
  std::uint32_t rate_;
  std::uint32_t channels_;
  std::uint64_t limit_;
  std::uint64_t data_ = 0;
  std::string buffer_;
};

// Samples arrive in blocks of whatever size the resampler gives, while the encoder wants frames of
// a fixed size. The FIFO between them regroups the samples; send() then moves the finished packets
// to the muxer.
class EncoderSink final : public PcmSink {
 public:
  static Result<std::unique_ptr<EncoderSink>> open(platform::File file, std::string_view name,
                                                   DecodeFormat format, std::uint32_t rate,
                                                   std::uint32_t channels, std::uint32_t kbps) {
    auto sink = std::unique_ptr<EncoderSink>(new EncoderSink());
    // The file moves into the sink before the muxer is opened on it, so that the muxer works on
    // the member that lives as long as it does.
    sink->file_ = std::move(file);
    int rc = ff::Output::open(sink->file_, name, sink->out_);
    if (rc < 0) return fail(mf_error(kCreateOutputText, rc));
    const AVCodec* codec = format == DecodeFormat::Mp3 ? avcodec_find_encoder_by_name("libmp3lame")
                                                       : avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return fail(mf_error(kNoEncoderText, AVERROR_ENCODER_NOT_FOUND));
    sink->enc_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = sink->enc_.get();
    if (!enc) return fail(mf_error(kSetFormatText, AVERROR(ENOMEM)));
    enc->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&enc->ch_layout, static_cast<int>(channels));
    enc->sample_fmt = pick_format(codec);
    const std::uint32_t rate_kbps =
        format == DecodeFormat::Mp3 ? mp3_kbps(kbps, channels) : aac_kbps(kbps);
    enc->bit_rate = static_cast<std::int64_t>(rate_kbps) * 1000;
    // One unit is one sample, which lets next_pts_ simply count samples.
    enc->time_base = AVRational{1, static_cast<int>(rate)};
    if (format == DecodeFormat::Aac) enc->profile = FF_PROFILE_AAC_LOW;
    // Containers with this flag keep the codec's setup data in their own header. The encoder has
    // to know before avcodec_open2, since it prepares that data there.
    if (sink->out_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(enc, codec, nullptr);
    if (rc < 0) return fail(mf_error(kEncoderInputText, rc));
    AVStream* st = avformat_new_stream(sink->out_.get(), nullptr);
    if (!st) return fail(mf_error(kNoEncoderText, AVERROR(ENOMEM)));
    st->time_base = enc->time_base;
    rc = avcodec_parameters_from_context(st->codecpar, enc);
    if (rc < 0) return fail(mf_error(kEncoderInputText, rc));
    sink->stream_ = st;
    rc = avformat_write_header(sink->out_.get(), nullptr);
    if (rc < 0) return fail(mf_error(kStartEncodingText, rc));
    // An encoder that accepts frames of any size reports 0; it is then fed 1152 samples at a time.
    sink->frame_size_ = enc->frame_size > 0 ? enc->frame_size : 1152;
    // Four frames is only the starting size, as the FIFO grows when a write needs more room.
    sink->fifo_.reset(
        av_audio_fifo_alloc(enc->sample_fmt, static_cast<int>(channels), sink->frame_size_ * 4));
    sink->frame_ = ff::make_frame();
    sink->packet_ = ff::make_packet();
    if (!sink->fifo_ || !sink->frame_ || !sink->packet_)
      return fail(mf_error(kStartEncodingText, AVERROR(ENOMEM)));
    return sink;
  }

  // Has to choose the same codec and format as open(): the resampler delivers this format, and the
  // FIFO was allocated for the encoder's.
  static AVSampleFormat sample_format_for(DecodeFormat format) {
    const AVCodec* codec = format == DecodeFormat::Mp3 ? avcodec_find_encoder_by_name("libmp3lame")
                                                       : avcodec_find_encoder(AV_CODEC_ID_AAC);
    return codec ? pick_format(codec) : AV_SAMPLE_FMT_S16;
  }

  // Less than a full frame stays in the FIFO for the next call. With frames of 1152, a block of
  // 2500 samples encodes two and leaves 196.
  Result<void> write(std::uint8_t* const* data, int samples) override {
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(const_cast<std::uint8_t**>(data)),
                            samples) < samples)
      return fail(mf_error(kEncodeFailedText, AVERROR(ENOMEM)));
    while (av_audio_fifo_size(fifo_.get()) >= frame_size_) TW_TRY(encode_from_fifo(frame_size_));
    return {};
  }

  // The order matters: the leftover samples go in first, the null frame then makes the encoder
  // give up what it still holds, and the trailer can be written only after the last packet.
  Result<void> finish() override {
    const int rest = av_audio_fifo_size(fifo_.get());
    if (rest > 0) TW_TRY(encode_from_fifo(rest));
    TW_TRY(send(nullptr));
    const int rc = av_write_trailer(out_.get());
    if (rc < 0) return fail(mf_error(kFinishOutputText, rc));
    auto c = file_.close();
    if (!c) return fail(std::string(kFinishOutputText) + c.error().message);
    return {};
  }

 private:
  EncoderSink() = default;

  // Takes the first 16-bit format the encoder lists, planar or interleaved, and otherwise its
  // first format of any kind, such as planar float.
  static AVSampleFormat pick_format(const AVCodec* codec) {
    if (!codec->sample_fmts) return AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == AV_SAMPLE_FMT_S16P || *f == AV_SAMPLE_FMT_S16) return *f;
    return codec->sample_fmts[0];
  }

  // The FIFO must hold at least `samples`. Only the leftover passed by finish() can be shorter
  // than a full frame.
  Result<void> encode_from_fifo(int samples) {
    AVFrame* f = frame_.get();
    av_frame_unref(f);
    f->nb_samples = samples;
    f->format = enc_->sample_fmt;
    f->sample_rate = enc_->sample_rate;
    av_channel_layout_copy(&f->ch_layout, &enc_->ch_layout);
    // A short last frame is padded with silence for an encoder that takes whole frames only.
    const bool pad =
        samples < frame_size_ && !(enc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    if (pad) f->nb_samples = frame_size_;
    int rc = av_frame_get_buffer(f, 0);
    if (rc < 0) return fail(mf_error(kEncodeFailedText, rc));
    // The whole frame is silenced first and the real samples then overwrite its beginning: 196
    // samples left for a frame of 1152 are followed by 956 of silence.
    if (pad)
      av_samples_set_silence(f->extended_data, 0, frame_size_, enc_->ch_layout.nb_channels,
                             enc_->sample_fmt);
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->extended_data), samples);
    f->pts = next_pts_;
    next_pts_ += samples;
    return send(f);
  }

  // A null frame tells the encoder that no more input follows. Each call takes out all packets
  // that are ready, so the encoder has room for the next frame.
  Result<void> send(AVFrame* f) {
    int rc = avcodec_send_frame(enc_.get(), f);
    if (rc < 0) return fail(mf_error(kEncodeFailedText, rc));
    for (;;) {
      rc = avcodec_receive_packet(enc_.get(), packet_.get());
      // Both are normal ends: the encoder wants more input, or it has been drained completely.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail(mf_error(kEncodeFailedText, rc));
      packet_->stream_index = stream_->index;
      // The muxer may have changed the stream's time base while writing the header, so the
      // encoder's sample counts cannot be used as they are.
      av_packet_rescale_ts(packet_.get(), enc_->time_base, stream_->time_base);
      // This call takes over the packet's data and leaves the packet blank, ready for the next
      // round.
      rc = av_interleaved_write_frame(out_.get(), packet_.get());
      if (rc < 0) return fail(mf_error(kEncodeFailedText, rc));
    }
  }

  // Declared before out_ so that it is destroyed after it, since members are destroyed in reverse
  // order.
  platform::File file_;
  ff::Output out_;
  ff::CodecPtr enc_;
  AVStream* stream_ = nullptr;
  ff::FifoPtr fifo_;
  ff::FramePtr frame_;
  ff::PacketPtr packet_;
  int frame_size_ = 1152;
  std::int64_t next_pts_ = 0;
};

}  // namespace

std::string mf_error(std::string_view context, int errnum) {
  return ff::context_error(context, errnum);
}

// Builds the 44-byte header for 16-bit PCM. The RIFF size leaves out its own first 8 bytes, hence
// 36 more than the data: 1000 bytes of data give 1036.
std::string wav_header(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_length) {
  std::string h;
  h.reserve(44);
  h += "RIFF";
  put_le(h, data_length + 36, 4);
  h += "WAVEfmt ";
  put_le(h, 16, 4);
  put_le(h, 1, 2);
  put_le(h, channels, 2);
  put_le(h, rate, 4);
  // Bytes per second, then bytes per sample frame: 176,400 and 4 for stereo at 44100 Hz.
  put_le(h, rate * channels * 2u, 4);
  put_le(h, channels * 2u, 2);
  put_le(h, 16, 2);
  h += "data";
  put_le(h, data_length, 4);
  return h;
}

// Casting a double that does not fit is undefined, so NaN becomes 0 and values out of range stop
// at the limits before the cast. 1.5 seconds give 15,000,000 ticks.
std::int64_t to_ticks(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double t = seconds * 1e7;
  if (t > 9.223372036854775e18) return kTicksMax;
  if (t < -9.223372036854775e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

// WAV keeps any rate. For the encoders 96000 becomes 44100, and 32000 is kept for MP3 but becomes
// 44100 for AAC.
std::uint32_t output_rate(DecodeFormat format, std::uint32_t native) {
  if (format == DecodeFormat::Wav) return native;
  if (native == 48000 || native == 44100) return native;
  if (native == 32000 && format == DecodeFormat::Mp3) return native;
  return 44100;
}

// Mono gets 128 whatever was requested. For stereo, 224 lies midway between 192 and 256 and gives
// 192.
std::uint32_t mp3_kbps(std::uint32_t requested, std::uint32_t channels) {
  if (channels < 2) return 128;
  return nearest({128, 160, 192, 256, 320}, requested);
}

std::uint32_t aac_kbps(std::uint32_t requested) { return nearest({96, 128, 160, 192}, requested); }

Result<std::vector<std::uint8_t>> audio_wave_peaks(std::string_view path) {
  auto file = gate(path);
  if (!file) return fail(file.error());
  return audio_wave_peaks(std::move(*file));
}

// Gives one byte for about every 10 ms: the loudest sample of any channel in that span, scaled to
// 0 to 255.
Result<std::vector<std::uint8_t>> audio_wave_peaks(platform::File source) {
  auto src = detail::open_audio_source(std::move(source));
  if (!src) return fail(src.error());
  // The floor also keeps the bucket below from becoming 0, which would divide by zero in the scan.
  const std::uint32_t rate = std::max<std::uint32_t>(src->native_rate, 8000);
  const std::uint64_t bucket = rate / 100;
  const std::uint32_t ch = src->channels;
  Resampler pcm(rate, ch, AV_SAMPLE_FMT_S16);
  auto packet = ff::make_packet();
  auto frame = ff::make_frame();
  std::vector<std::uint8_t> peaks;
  std::uint64_t f = 0;  // the running frame index
  // Cuts a block at the bucket borders. With buckets of 441, a first block of 1152 frames is split
  // into 441, 441 and 270, and the next block starts with the 171 that complete the third bucket.
  auto scan = [&](int samples) {
    const auto* s = reinterpret_cast<const std::int16_t*>(pcm.data()[0]);
    const std::uint64_t total = static_cast<std::uint64_t>(samples);
    std::uint64_t i = 0;
    while (i < total) {
      const std::uint64_t index = f / bucket;
      const std::uint64_t run = std::min(total - i, bucket - f % bucket);
      if (peaks.size() < index + 1) peaks.resize(index + 1, 0);
      int m = 0;
      const std::int16_t* p = s + i * ch;
      const std::uint64_t n = run * ch;
      for (std::uint64_t k = 0; k < n; ++k) {
        // Negated as an int because 32768, the size of the lowest sample, does not fit 16 bits.
        // Shifted by 7 it gives 256, which is why the result is capped at 255.
        const int v = p[k] < 0 ? -static_cast<int>(p[k]) : p[k];
        m = v > m ? v : m;
      }
      const auto v = static_cast<std::uint8_t>(std::min(m >> 7, 255));
      // A bucket may be filled by several blocks, so the earlier peak must not be overwritten by a
      // lower one.
      peaks[index] = std::max(peaks[index], v);
      i += run;
      f += run;
    }
  };
  for (;;) {
    auto got = detail::next_audio_frame(*src, packet.get(), frame.get());
    if (!got) return fail(got.error());
    if (!*got) break;
    const int n = pcm.convert(frame.get());
    av_frame_unref(frame.get());
    if (n < 0) return fail(mf_error(kReadAudioDataText, n));
    scan(n);
  }
  // A null frame draws out the samples the resampler still holds, so that the end of the sound is
  // scanned too.
  const int n = pcm.convert(nullptr);
  if (n > 0) scan(n);
  return peaks;
}

Result<void> decode_audio_mf(std::string_view source, std::string_view output, DecodeFormat format,
                             const std::vector<TimeRange>& ranges, std::uint32_t kbps) {
  auto file = gate(source);
  if (!file) return fail(file.error());
  return decode_audio_mf(std::move(*file), output, format, ranges, kbps);
}

Result<void> decode_audio_mf(platform::File source, std::string_view output, DecodeFormat format,
                             const std::vector<TimeRange>& ranges, std::uint32_t kbps) {
  return detail::decode_audio_mf(std::move(source), output, format, ranges, kbps, kWavDataLimit);
}

Result<void> detail::decode_audio_mf(platform::File source, std::string_view output,
                                     DecodeFormat format, const std::vector<TimeRange>& ranges,
                                     std::uint32_t kbps, std::uint64_t wav_data_limit) {
  const auto kept = tick_ranges(ranges);
  // The source is opened before the output is created, so a source that cannot be opened leaves an
  // existing output file as it was.
  auto src = detail::open_audio_source(std::move(source));
  if (!src) return fail(src.error());
  const std::uint32_t rate = output_rate(format, src->native_rate);
  const std::uint32_t ch = src->channels;

  std::unique_ptr<PcmSink> sink;
  AVSampleFormat sample_format = AV_SAMPLE_FMT_S16;
  if (format == DecodeFormat::Wav) {
    auto file = platform::File::create_or_truncate(output);
    if (!file) return fail(std::string(kCreateFileText) + file.error().message);
    auto wav = std::make_unique<WavSink>(std::move(*file), rate, ch, wav_data_limit);
    TW_TRY(wav->start());
    sink = std::move(wav);
  } else {
    auto file = platform::File::create_or_truncate(output);
    if (!file) return fail(std::string(kCreateOutputText) + file.error().message);
    auto enc = EncoderSink::open(std::move(*file), output, format, rate, ch, kbps);
    if (!enc) return fail(enc.error());
    sample_format = EncoderSink::sample_format_for(format);
    sink = std::move(*enc);
  }
  // One resampler serves all ranges, so the kept parts run on in the output without gaps between
  // them.
  Resampler pcm(rate, ch, sample_format);
  auto packet = ff::make_packet();
  auto frame = ff::make_frame();

  bool ended = false;
  std::int64_t expected = 0;  // where a frame without a time stamp starts
  // When one range reaches the end of the source, the ones after it are not read, which presumes
  // ranges in ascending order.
  for (std::size_t k = 0; k < kept.size() && !ended; ++k) {
    const auto [s, e] = kept[k];
    // A first range from 0 needs no seek, because the source is already at its start.
    if (!(k == 0 && s == 0)) seek_audio(*src, s);
    for (;;) {
      auto got = detail::next_audio_frame(*src, packet.get(), frame.get());
      if (!got) return fail(got.error());
      if (!*got) {
        ended = true;
        break;
      }
      const std::int64_t t = detail::frame_ticks(*src, frame.get(), expected);
      const std::int64_t d = frame_duration_ticks(frame.get());
      expected = t + d;
      // This frame lies wholly past the range, so it is dropped and the next range begins with its
      // own seek.
      if (t >= e) {
        av_frame_unref(frame.get());
        break;
      }
      // Frames are kept whole if any part lies in the range. For a start at 10,000,000 ticks, a
      // 1024-sample frame at 48000 Hz that begins at 9,900,000 ends at 10,113,333 and is kept, so
      // the cut can fall up to a frame early, and likewise late at the end.
      if (s < t + d) {
        const int n = pcm.convert(frame.get());
        if (n < 0) {
          av_frame_unref(frame.get());
          return fail(mf_error(kReadAudioDataText, n));
        }
        // Zero means that the resampler is holding the samples back for now, so there is nothing
        // to write.
        if (n > 0) TW_TRY(sink->write(pcm.data(), n));
      }
      av_frame_unref(frame.get());
    }
  }
  const int n = pcm.convert(nullptr);
  if (n > 0) TW_TRY(sink->write(pcm.data(), n));
  return sink->finish();
}

}  // namespace tw::media::audio
