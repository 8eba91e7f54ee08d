/*
 * Exports chosen time ranges of a video, optionally cropped, as an H.264 and AAC MP4, and reports
 * a clip's duration and size. An export opens the source, plans size and bit rate, checks the
 * output folder and then hands a transcode job to the shared runner. Within the job, packets are
 * read per range, decoded, trimmed to the range, scaled or resampled, encoded and muxed. Times are
 * held as 100-nanosecond ticks counted from the container's start, and a running offset joins the
 * ranges without gaps in the output.
 */
#include "core/media/video/export.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/kinds/gate.h"
#include "core/media/audio/decode.h"
#include "core/media/audio/pcm_reader.h"
#include "core/media/ff/ff.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tw::media::video {

namespace {

constexpr std::int64_t kTicksMax = std::numeric_limits<std::int64_t>::max();
// One tick is 100 ns. FFmpeg's container-level times are in microseconds, hence the factors of 10
// between the two.
constexpr AVRational kTick{1, 10'000'000};
constexpr int kAudioRate = 48000;
constexpr std::int64_t kAudioBitRate = 192'000;

// 1.5 seconds gives 15,000,000 ticks; fractions of a tick are cut off. NaN becomes 0, and values
// outside the 64-bit range are pinned to its ends first, because casting such a double is
// undefined behaviour.
std::int64_t to_ticks(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double t = seconds * 1e7;
  if (t > 9.223372036854775e18) return kTicksMax;
  if (t < -9.223372036854775e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

std::int64_t add_saturated(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A sum can overflow only when both operands have the same sign, so the sign of `b` tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? kTicksMax : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Clears the lowest bit after clamping, so 853.9 becomes 852. The 4:2:0 output halves the chroma
// planes in both directions, which calls for even sizes.
std::uint32_t to_even_u32(double v) {
  v = std::clamp(v, 0.0, 4294967295.0);
  auto u = static_cast<std::uint32_t>(v);
  return u & ~1u;
}

Error ff_error(std::string_view context, int rc) { return ff::ff_failure(context, rc); }

// A source opened for reading. The indexes are -1 for a missing stream, and the decoders stay null
// unless open_video is asked for them.
struct VideoSource {
  ff::Input input;
  int video = -1;
  int audio = -1;
  ff::CodecPtr vdec;
  ff::CodecPtr adec;
  std::int64_t origin = 0;  // the container's first time, in ticks
};

// A video stream is required and an audio stream is optional. An audio stream that is present must
// have a working decoder when `decoders` is set, or the open fails.
Result<VideoSource> open_video(platform::File file, bool decoders) {
  VideoSource src;
  int rc = ff::Input::open(std::move(file), src.input);
  if (rc < 0) return fail(ff_error(kReadVideoText, rc));
  src.video = src.input.first_stream(AVMEDIA_TYPE_VIDEO);
  if (src.video < 0) return fail(ff_error(kReadVideoText, AVERROR_STREAM_NOT_FOUND));
  src.audio = src.input.first_stream(AVMEDIA_TYPE_AUDIO);
  AVFormatContext* ctx = src.input.get();
  // Discarding the other streams lets the demuxer drop their packets, such as subtitles or second
  // audio tracks, before they reach the read loop.
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != src.video && static_cast<int>(i) != src.audio)
      ctx->streams[i]->discard = AVDISCARD_ALL;
  if (ctx->start_time != AV_NOPTS_VALUE) src.origin = ctx->start_time * 10;
  if (!decoders) return src;
  rc = ff::open_decoder(ctx->streams[src.video], src.vdec);
  if (rc < 0) return fail(ff_error(kReadVideoText, rc));
  if (src.audio >= 0) {
    rc = ff::open_decoder(ctx->streams[src.audio], src.adec);
    if (rc < 0) return fail(ff_error(kReadVideoText, rc));
  }
  return src;
}

// The source's duration in ticks, or none.
std::optional<std::int64_t> duration_ticks(const VideoSource& src) {
  // The container's duration, in microseconds, comes first; if it is unset or zero, the video
  // stream's own is converted from its time base.
  const AVFormatContext* ctx = src.input.get();
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) return ctx->duration * 10;
  const AVStream* st = ctx->streams[src.video];
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    return av_rescale_q(st->duration, st->time_base, kTick);
  return std::nullopt;
}

// Admits a path only if its content passes as video, and hands over the already open file, so the
// path is not opened a second time.
Result<platform::File> gate(std::string_view path) {
  auto checked = kinds::check_open_format(path, {kinds::ContentKind::Video});
  if (!checked) return fail(checked.error());
  return std::move(checked->file);
}

// The folder and the name of an output path; false when either is missing.
bool split_output_path(std::string_view path, std::string& folder) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  // "/a/b.mp4" gives "/a", while "/b.mp4" gives "/" instead of an empty folder.
  folder = slash == 0 ? "/" : std::string(path.substr(0, slash));
  return true;
}

// One encoder and its output stream.
struct Encoder {
  ff::CodecPtr ctx;
  // Belongs to the output context, so it must not be freed here or used after that context is
  // gone.
  AVStream* stream = nullptr;
};

// One export job. prepare() must succeed before run(), since run() uses the encoders, frames and
// muxer built there. Decoding pushes frames into on_video and on_audio, and both end in encode(),
// the one place that writes packets.
class VideoTranscode final : public Transcode {
 public:
  VideoTranscode(VideoSource& src, std::vector<std::pair<std::int64_t, std::int64_t>> ranges,
                 std::optional<VideoCrop> crop, VideoOutputPlan plan, std::int64_t duration)
      : src_(src),
        ranges_(std::move(ranges)),
        crop_(crop),
        plan_(plan),
        pcm_(kAudioRate, 2, AV_SAMPLE_FMT_FLTP),
        duration_(duration) {
    // Sums the kept time as the base for progress. In a 10-second clip, the ranges 0 to 2 and 5 to
    // 99 give 2 + 5 = 7 seconds; a range beyond the end adds nothing.
    for (const auto& [s, e] : ranges_)
      total_ = add_saturated(total_, std::max<std::int64_t>(0, std::min(e, duration) - s));
    // Keeps the progress division away from zero when no range keeps any time.
    if (total_ <= 0) total_ = 1;
  }

  // Has two failure paths: a missing encoder or refused settings come back as a reason value,
  // while memory and muxer failures come back as an error.
  Result<TranscodeFailureReason> prepare(platform::File& output) override {
    int rc = ff::Output::open(output, "output.mp4", out_);
    if (rc < 0) return fail(ff::error_text(rc));
    AVFormatContext* ictx = src_.input.get();
    const AVStream* vin = ictx->streams[src_.video];

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    // libx264 is preferred, and any other H.264 encoder of the linked FFmpeg serves as the
    // fallback.
    if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264) return TranscodeFailureReason::CodecNotFound;
    if (plan_.width < 2 || plan_.height < 2) return TranscodeFailureReason::InvalidProfile;
    venc_.ctx.reset(avcodec_alloc_context3(h264));
    if (!venc_.ctx) return fail(ff::error_text(AVERROR(ENOMEM)));
    AVCodecContext* v = venc_.ctx.get();
    v->width = static_cast<int>(plan_.width);
    v->height = static_cast<int>(plan_.height);
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->sample_aspect_ratio = AVRational{1, 1};
    // The source's own frame rate and time stamps carry over.
    AVRational rate = av_guess_frame_rate(ictx, const_cast<AVStream*>(vin), nullptr);
    // Used when the source gives no usable rate. The frames keep their own time stamps, so this
    // does not force a constant 30 fps.
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
    v->framerate = rate;
    // Sharing the source's time base lets its time stamps be expressed without a coarser rounding.
    v->time_base = vin->time_base;
    v->bit_rate = plan_.bit_rate;
    v->thread_count = 0;
    // MP4 keeps the codec's parameter sets in the file header rather than in the stream, and the
    // encoder has to know this before it is opened.
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The results are ignored, so an encoder that lacks these private options is still used with
    // its own defaults.
    av_opt_set(v->priv_data, "preset", "fast", 0);
    av_opt_set(v->priv_data, "profile", "high", 0);
    rc = avcodec_open2(v, h264, nullptr);
    if (rc == AVERROR_ENCODER_NOT_FOUND) return TranscodeFailureReason::CodecNotFound;
    if (rc < 0) return TranscodeFailureReason::InvalidProfile;
    venc_.stream = avformat_new_stream(out_.get(), nullptr);
    if (!venc_.stream) return fail(ff::error_text(AVERROR(ENOMEM)));
    // This is a wish: avformat_write_header may pick another time base, which is why encode()
    // rescales each packet.
    venc_.stream->time_base = v->time_base;
    venc_.stream->avg_frame_rate = rate;
    // Copied after the encoder is opened, because opening fills in the extradata that the header
    // needs.
    rc = avcodec_parameters_from_context(venc_.stream->codecpar, v);
    if (rc < 0) return fail(ff::error_text(rc));

    if (src_.audio >= 0) {
      const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
      if (!aac) return TranscodeFailureReason::CodecNotFound;
      aenc_.ctx.reset(avcodec_alloc_context3(aac));
      if (!aenc_.ctx) return fail(ff::error_text(AVERROR(ENOMEM)));
      AVCodecContext* a = aenc_.ctx.get();
      a->sample_rate = kAudioRate;
      av_channel_layout_default(&a->ch_layout, 2);
      a->sample_fmt = AV_SAMPLE_FMT_FLTP;
      a->bit_rate = kAudioBitRate;
      a->time_base = AVRational{1, kAudioRate};
      if (out_->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      rc = avcodec_open2(a, aac, nullptr);
      if (rc < 0) return TranscodeFailureReason::InvalidProfile;
      aenc_.stream = avformat_new_stream(out_.get(), nullptr);
      if (!aenc_.stream) return fail(ff::error_text(AVERROR(ENOMEM)));
      aenc_.stream->time_base = a->time_base;
      rc = avcodec_parameters_from_context(aenc_.stream->codecpar, a);
      if (rc < 0) return fail(ff::error_text(rc));
      // A frame size of 0 means that the encoder takes any count, so 1024 samples are used.
      frame_size_ = a->frame_size > 0 ? a->frame_size : 1024;
      fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, frame_size_ * 4));
      if (!fifo_) return fail(ff::error_text(AVERROR(ENOMEM)));
    }
    // Both streams must exist by now, as none can be added to the MP4 once its header is written.
    rc = avformat_write_header(out_.get(), nullptr);
    if (rc < 0) return fail(ff::error_text(rc));
    packet_ = ff::make_packet();
    in_packet_ = ff::make_packet();
    frame_ = ff::make_frame();
    scaled_ = ff::make_frame();
    audio_frame_ = ff::make_frame();
    if (!packet_ || !in_packet_ || !frame_ || !scaled_ || !audio_frame_)
      return fail(ff::error_text(AVERROR(ENOMEM)));
    scaled_->format = AV_PIX_FMT_YUV420P;
    scaled_->width = v->width;
    scaled_->height = v->height;
    // One picture buffer serves all scaled frames; on_video makes it writable again before each
    // use.
    rc = av_frame_get_buffer(scaled_.get(), 0);
    if (rc < 0) return fail(ff::error_text(rc));
    return TranscodeFailureReason::None;
  }

  Result<void> run(std::stop_token stop, const Progress& progress) override {
    // Points at the caller's object, so it is valid only while run() is active.
    progress_ = &progress;
    AVFormatContext* ictx = src_.input.get();
    for (std::size_t k = 0; k < ranges_.size(); ++k) {
      const auto [s, e] = ranges_[k];
      s_ = s;
      e_ = e;
      // The first range needs no seek when it starts at 0, since the demuxer is already there.
      // Later ranges seek even when they adjoin, because the previous range has read past its end.
      if (!(k == 0 && s == 0)) {
        // With stream -1 the seek time is in microseconds on the container's own clock, so the
        // origin is added back. Using it as the upper limit too lands at or before the start, and
        // on_video and on_audio drop what comes before `s_`.
        const std::int64_t ts = add_saturated(s / 10, src_.origin / 10);
        avformat_seek_file(ictx, -1, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
        // Drops frames and references from the old position. It also brings back a decoder that
        // was drained at the end of the file in an earlier range and would otherwise take no more
        // packets.
        avcodec_flush_buffers(src_.vdec.get());
        if (src_.adec) avcodec_flush_buffers(src_.adec.get());
      }
      video_done_ = false;
      // A source without audio counts as finished from the start, or the loop would wait for the
      // end of the file.
      audio_done_ = src_.audio < 0;
      while (!(video_done_ && audio_done_)) {
        if (stop.stop_requested()) return fail(cancelled_error());
        const int rc = av_read_frame(ictx, in_packet_.get());
        // The end of the file can come before the end of the range. A null packet makes each
        // decoder give out the frames it still holds for reordering or delay.
        if (rc == AVERROR_EOF) {
          TW_TRY(decode(src_.vdec.get(), nullptr, true));
          if (src_.adec) TW_TRY(decode(src_.adec.get(), nullptr, false));
          break;
        }
        if (rc < 0) return fail(ff_error(audio::kDecodeFailedText, rc));
        const int index = in_packet_->stream_index;
        Result<void> step;
        if (index == src_.video && !video_done_)
          step = decode(src_.vdec.get(), in_packet_.get(), true);
        else if (index == src_.audio && !audio_done_)
          step = decode(src_.adec.get(), in_packet_.get(), false);
        // Released before the result is checked, so a failed step does not leave the packet's data
        // behind.
        av_packet_unref(in_packet_.get());
        if (!step) return step;
      }
      // The next range follows the kept time of this one; a range that ends past the source or
      // before its own start adds no more than what it kept.
      offset_ = add_saturated(offset_, std::max<std::int64_t>(0, std::min(e, duration_) - s));
    }
    // Catches a stop that came after the last packet, before the output is completed.
    if (stop.stop_requested()) return fail(cancelled_error());
    // Both encoders have to be flushed before the trailer, which writes the index of all samples;
    // packets that came later would be missing from it.
    TW_TRY(finish_audio());
    TW_TRY(encode(venc_, nullptr));
    const int rc = av_write_trailer(out_.get());
    if (rc < 0) return fail(ff_error(audio::kFinishOutputText, rc));
    progress(100.0);
    return {};
  }

 private:
  // Gives the frame's time in ticks from the container's start; the minimum 64-bit value marks a
  // frame without a time, which callers drop. For example, 180000 in a 1/90000 time base is
  // 20,000,000 ticks, and an origin of 5,000,000 leaves 15,000,000.
  std::int64_t frame_ticks(const AVFrame* f, int stream) const {
    const std::int64_t pts =
        f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (pts == AV_NOPTS_VALUE) return std::numeric_limits<std::int64_t>::min();
    return av_rescale_q(pts, src_.input->streams[stream]->time_base, kTick) - src_.origin;
  }

  // Sends one packet, or null to drain, and passes on each frame that is ready. One packet may
  // give no frame or several, so receiving goes on until the decoder wants more input or has
  // ended.
  Result<void> decode(AVCodecContext* dec, const AVPacket* packet, bool video) {
    int rc = avcodec_send_packet(dec, packet);
    // A damaged packet is skipped, as a player would.
    if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
      return fail(ff_error(audio::kDecodeFailedText, rc));
    for (;;) {
      rc = avcodec_receive_frame(dec, frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail(ff_error(audio::kDecodeFailedText, rc));
      Result<void> step = video ? on_video(frame_.get()) : on_audio(frame_.get());
      // The handlers borrow the frame; it is released here on success and on failure alike.
      av_frame_unref(frame_.get());
      if (!step) return step;
    }
  }

  Result<void> on_video(AVFrame* f) {
    if (video_done_) return {};
    const std::int64_t t = frame_ticks(f, src_.video);
    if (t == std::numeric_limits<std::int64_t>::min()) return {};
    // Ranges are half-open: a frame exactly at `e_` is left out and one at `s_` is kept, so
    // adjoining ranges do not repeat a frame. Decoders give frames in display order, so the first
    // one past the end finishes the video side.
    if (t >= e_) {
      video_done_ = true;
      return {};
    }
    if (t < s_) return {};
    if (crop_) {
      const auto fw = static_cast<std::uint32_t>(f->width),
                 fh = static_cast<std::uint32_t>(f->height);
      // The crop was checked against the stream's declared size, but the decoded frame may differ.
      // Checking again also keeps the unsigned subtractions below from wrapping.
      if (!crop_is_valid(*crop_, fw, fh)) return fail(ff_error(kApplyCropText, AVERROR(EINVAL)));
      f->crop_left = crop_->x;
      f->crop_top = crop_->y;
      // The crop fields count pixels to remove at each edge: in a frame 1920 wide, x 100 and w
      // 1280 leave 540 to cut on the right.
      f->crop_right = fw - crop_->x - crop_->w;
      f->crop_bottom = fh - crop_->y - crop_->h;
      // Without the unaligned flag, FFmpeg may round the left edge to suit memory alignment and
      // shift the picture.
      const int rc = av_frame_apply_cropping(f, AV_FRAME_CROP_UNALIGNED);
      if (rc < 0) return fail(ff_error(kApplyCropText, rc));
    }
    // This call reuses or frees the context it is given, so ownership is released first and the
    // result is stored afterwards. A change of frame size or pixel format in mid-stream gives a
    // new scaler.
    SwsContext* sws = sws_getCachedContext(
        sws_.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format), scaled_->width,
        scaled_->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    sws_.reset(sws);
    if (!sws) return fail(ff_error(audio::kEncodeFailedText, AVERROR(EINVAL)));
    // The encoder may still hold a reference to the last picture; this takes a fresh buffer in
    // that case instead of overwriting it.
    int rc = av_frame_make_writable(scaled_.get());
    if (rc < 0) return fail(ff_error(audio::kEncodeFailedText, rc));
    sws_scale(sws, f->data, f->linesize, 0, f->height, scaled_->data, scaled_->linesize);
    // Moves the frame onto the output's clock: with 2 seconds already kept, a frame at 5.04 in a
    // range from 5 goes to 2.04.
    const std::int64_t out_ticks = add_saturated(t - s_, offset_);
    std::int64_t pts = av_rescale_q(out_ticks, kTick, venc_.ctx->time_base);
    // Encoder time stamps must rise strictly. Rounding or the join of two ranges can give a
    // repeat, so a second 500 becomes 501.
    if (last_video_pts_ != AV_NOPTS_VALUE && pts <= last_video_pts_) pts = last_video_pts_ + 1;
    last_video_pts_ = pts;
    scaled_->pts = pts;
    TW_TRY(encode(venc_, scaled_.get()));
    // Capped at 99.9, because flushing and the trailer are still to come; run() reports 100 once
    // they succeed.
    const double percent =
        std::min(99.9, 100.0 * static_cast<double>(out_ticks) / static_cast<double>(total_));
    // Limits calls to steps of at least 0.1 percent; since `reported_` starts at -1, the first
    // frame gets through.
    if (percent >= reported_ + 0.1) {
      reported_ = percent;
      (*progress_)(percent);
    }
    return {};
  }

  // Trims audio to the sample, unlike video, which is kept or dropped by whole frames. Converted
  // samples are queued until a full encoder frame is ready.
  Result<void> on_audio(AVFrame* f) {
    if (audio_done_ || f->sample_rate <= 0) return {};
    const std::int64_t t = frame_ticks(f, src_.audio);
    if (t == std::numeric_limits<std::int64_t>::min()) return {};
    // The frame's length in ticks: 1024 samples at 48000 Hz give 213,333.
    const std::int64_t d = static_cast<std::int64_t>(f->nb_samples) * 10'000'000 / f->sample_rate;
    if (t >= e_) {
      audio_done_ = true;
      return {};
    }
    if (t + d <= s_) return {};
    const double per_tick = static_cast<double>(f->sample_rate) / 1e7;
    // The start rounds up and the end rounds down, so no sample that begins outside the range is
    // kept. At 48000 Hz, a range starting 1,000 ticks into the frame is 4.8 samples in, so sample
    // 5 is the first.
    const int first =
        s_ > t ? static_cast<int>(std::ceil(static_cast<double>(s_ - t) * per_tick)) : 0;
    const int last = e_ < t + d
                         ? static_cast<int>(std::floor(static_cast<double>(e_ - t) * per_tick))
                         : f->nb_samples;
    // Rounding can leave nothing when the range covers less than a sample of this frame.
    if (last <= first) return {};
    const int n = pcm_.convert(f, first, last - first);
    if (n < 0) return fail(ff_error(audio::kReadAudioDataText, n));
    return push_audio(n);
  }

  // Regroups converted audio into the block size that the encoder wants. With blocks of 1024,
  // 1,500 queued samples give one block and leave 476 for the next call, even across ranges.
  Result<void> push_audio(int n) {
    if (n <= 0) return {};
    if (av_audio_fifo_write(
            fifo_.get(), reinterpret_cast<void**>(const_cast<std::uint8_t**>(pcm_.data())), n) < n)
      return fail(ff_error(audio::kEncodeFailedText, AVERROR(ENOMEM)));
    while (av_audio_fifo_size(fifo_.get()) >= frame_size_) TW_TRY(encode_audio(frame_size_));
    return {};
  }

  // Takes `samples` from the queue, which must hold at least that many. The frame gets a new
  // buffer each time, as the encoder may still refer to the previous one.
  Result<void> encode_audio(int samples) {
    AVFrame* a = audio_frame_.get();
    av_frame_unref(a);
    a->nb_samples = samples;
    a->format = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = kAudioRate;
    av_channel_layout_default(&a->ch_layout, 2);
    int rc = av_frame_get_buffer(a, 0);
    if (rc < 0) return fail(ff_error(audio::kEncodeFailedText, rc));
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(a->extended_data), samples);
    // Audio time is a plain count of the samples sent, in units of 1/48000 second, so joined
    // ranges follow each other without a gap: blocks of 1024 start at 0, 1024, 2048.
    a->pts = audio_pts_;
    audio_pts_ += samples;
    return encode(aenc_, a);
  }

  // The order matters: first the resampler's remaining samples, then the short last block, then
  // the null frame that flushes the encoder. An encoder with a fixed frame size accepts a short
  // frame only as its last.
  Result<void> finish_audio() {
    if (!aenc_.ctx) return {};
    TW_TRY(push_audio(pcm_.convert(nullptr)));
    const int rest = av_audio_fifo_size(fifo_.get());
    if (rest > 0) TW_TRY(encode_audio(rest));
    return encode(aenc_, nullptr);
  }

  // Sends one frame, or null to flush, and writes the packets that are ready. Encoders hold frames
  // back, so a call may write none and a flush many.
  Result<void> encode(Encoder& enc, AVFrame* f) {
    int rc = avcodec_send_frame(enc.ctx.get(), f);
    if (rc < 0 && rc != AVERROR_EOF) return fail(ff_error(audio::kEncodeFailedText, rc));
    for (;;) {
      rc = avcodec_receive_packet(enc.ctx.get(), packet_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail(ff_error(audio::kEncodeFailedText, rc));
      packet_->stream_index = enc.stream->index;
      // The encoder's time base may differ from the one the muxer settled on when the header was
      // written.
      av_packet_rescale_ts(packet_.get(), enc.ctx->time_base, enc.stream->time_base);
      // The muxer takes over the packet's data and leaves `packet_` blank, so it needs no unref
      // before the next receive.
      rc = av_interleaved_write_frame(out_.get(), packet_.get());
      if (rc < 0) return fail(ff_error(audio::kEncodeFailedText, rc));
    }
  }

  // Borrowed, so the opened source must outlive the job.
  VideoSource& src_;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;
  std::optional<VideoCrop> crop_;
  VideoOutputPlan plan_;
  audio::detail::Resampler pcm_;
  std::int64_t duration_;
  std::int64_t total_ = 0;
  ff::Output out_;
  Encoder venc_, aenc_;
  ff::SwsPtr sws_;
  ff::FifoPtr fifo_;
  ff::PacketPtr packet_, in_packet_;
  ff::FramePtr frame_, scaled_, audio_frame_;
  int frame_size_ = 1024;
  std::int64_t audio_pts_ = 0;
  // In the video encoder's time base; unset until the first frame, so that frame is never shifted.
  std::int64_t last_video_pts_ = AV_NOPTS_VALUE;
  // `s_` and `e_` bound the current range in source ticks, while `offset_` is the output time at
  // which that range begins.
  std::int64_t s_ = 0, e_ = 0, offset_ = 0;
  bool video_done_ = false, audio_done_ = false;
  double reported_ = -1;
  const Progress* progress_ = nullptr;
};

}  // namespace

// The size is compared before the position, so the unsigned subtractions cannot wrap. In a source
// 1920 wide, w 1280 allows x up to 640. Even sizes suit the 4:2:0 output.
bool crop_is_valid(const VideoCrop& c, std::uint32_t source_width, std::uint32_t source_height) {
  return c.w >= 16 && c.h >= 16 && c.w % 2 == 0 && c.h % 2 == 0 && c.w <= source_width &&
         c.h <= source_height && c.x <= source_width - c.w && c.y <= source_height - c.h;
}

// Chooses size, profile and bit rate. A crop keeps its own pixel size, while an uncropped source
// above the area of 3840×2160 is scaled down.
VideoOutputPlan plan_video_output(std::uint32_t source_width, std::uint32_t source_height,
                                  std::uint64_t source_bit_rate,
                                  const std::optional<VideoCrop>& crop, double quality) {
  VideoOutputPlan plan;
  const double p = crop ? crop->w : source_width;
  const double q = crop ? crop->h : source_height;
  // 2,073,600 is 1920×1080. The area is compared, not the sides, so upright video is treated like
  // wide video.
  plan.profile = p * q <= 2'073'600.0 ? VideoProfile::Hd1080p : VideoProfile::Uhd2160p;
  double w = p, h = q;
  if (!crop && p * q >= 8'294'401.0) {
    // The square root turns a ratio of areas into one for the sides: 7680×4320 gives 0.5 and so
    // 3840×2160, with the aspect ratio kept.
    const double f = std::sqrt(8'294'400.0 / (static_cast<double>(source_width) * source_height));
    w = source_width * f;
    h = source_height * f;
  }
  plan.width = to_even_u32(w);
  plan.height = to_even_u32(h);
  // A known source rate is used up to 80 Mbit/s. Otherwise 4 bits per output pixel are assumed, so
  // 1920×1080 gives 8,294,400 bits per second, with a limit of 40 Mbit/s.
  const double base =
      source_bit_rate != 0
          ? std::min<double>(static_cast<double>(source_bit_rate), 80'000'000.0)
          : std::min(static_cast<double>(plan.width) * plan.height * 4, 40'000'000.0);
  // NaN is replaced first, because clamp would let it through. A quality of 0.5 halves the rate,
  // though the result stays at 150,000 or more.
  const double factor = std::clamp(std::isnan(quality) ? 1.0 : quality, 0.1, 1.0);
  const double rate = std::clamp(base * factor, 0.0, 4294967295.0);
  plan.bit_rate = std::max<std::uint32_t>(static_cast<std::uint32_t>(rate), 150'000);
  return plan;
}

Result<ClipInfo> video_clip_info(std::string_view path) {
  auto file = gate(path);
  if (!file) return fail(file.error());
  return video_clip_info(std::move(*file));
}

Result<ClipInfo> video_clip_info(platform::File source) {
  // No decoders are opened, so a clip's details can be read even where its codec cannot be
  // decoded.
  auto src = open_video(std::move(source), false);
  if (!src) return fail(src.error());
  const auto d = duration_ticks(*src);
  if (!d) return fail(ff_error(kNoDurationText, AVERROR(EINVAL)));
  ClipInfo info;
  info.duration = static_cast<double>(*d) / 1e7;
  const AVCodecParameters* par = src->input->streams[src->video]->codecpar;
  info.width = static_cast<std::uint32_t>(std::max(par->width, 0));
  info.height = static_cast<std::uint32_t>(std::max(par->height, 0));
  return info;
}

Result<void> video_trim_export(std::string_view source, std::string_view output,
                               const std::vector<TimeRange>& ranges,
                               const std::optional<VideoCrop>& crop, const Progress& progress,
                               const CancelToken& cancel, double quality) {
  auto file = gate(source);
  if (!file) return fail(file.error());
  return video_trim_export(std::move(*file), output, ranges, crop, progress, cancel, quality);
}

Result<void> video_trim_export(platform::File source, std::string_view output,
                               const std::vector<TimeRange>& ranges,
                               const std::optional<VideoCrop>& crop, const Progress& progress,
                               const CancelToken& cancel, double quality) {
  auto src = open_video(std::move(source), true);
  if (!src) return fail(src.error());
  const AVStream* vin = src->input->streams[src->video];
  const auto width = static_cast<std::uint32_t>(std::max(vin->codecpar->width, 0));
  const auto height = static_cast<std::uint32_t>(std::max(vin->codecpar->height, 0));
  // Tested before the plan is made, which takes the crop's size as it is.
  if (crop && !crop_is_valid(*crop, width, height)) return fail(std::string(kBadCropText));
  const auto duration = duration_ticks(*src);
  if (!duration) return fail(ff_error(kNoDurationText, AVERROR(EINVAL)));

  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  // A negative start is moved to 0. An end past the source is left as it is, because reading stops
  // at the end of the file and the job caps the range where it adds up times.
  for (const auto& [s, e] : ranges)
    kept.emplace_back(std::max<std::int64_t>(to_ticks(s), 0), to_ticks(e));
  // An empty list of ranges means the whole clip.
  if (kept.empty()) kept.emplace_back(0, *duration);

  // Zero stands for an unknown rate and makes plan_video_output estimate one from the picture
  // size.
  std::uint64_t source_rate =
      vin->codecpar->bit_rate > 0 ? static_cast<std::uint64_t>(vin->codecpar->bit_rate) : 0;
  const VideoOutputPlan plan = plan_video_output(width, height, source_rate, crop, quality);

  std::string folder;
  if (!split_output_path(output, folder)) return fail(std::string(kBadOutputPathText));
  // The folder is checked before the job starts, so a bad destination fails before any encoding is
  // done.
  auto st = platform::stat_path(folder, true);
  if (!st) return fail(std::string(kOpenOutputFolderText) + st.error().message);
  if (!st->is_dir())
    return fail(std::string(kOpenOutputFolderText) + platform::os_error(ENOTDIR).message);

  // The job keeps a reference to `*src`, which lives until this function returns, after the
  // transcode has ended.
  VideoTranscode job(*src, std::move(kept), crop, plan, *duration);
  return run_media_transcode(job, progress, cancel, output);
}

}  // namespace tw::media::video
