// The recorder on Linux: frames from the X display, sound from PulseAudio, H.264 and AAC in MP4
// through the FFmpeg libraries, written to a temporary file beside the destination.

#include "platform/capture/recorder.h"

#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/capture/linux/x11_frames.h"
#include "platform/capture/recording_timing.h"

namespace tw::capture {

// Records a screen or window with sound into an MP4 file. record_screen opens the frame source,
// the sound, a temporary file and the writer in turn, then hands them to run_loop, which writes
// each video frame and sound block once its interval has passed on the clock. The sound reader
// runs on its own thread and meets the loop in a locked ring and atomic flags. The writer borrows
// the temporary file's descriptor, and the file gets its final name only after the loop has
// finished the MP4; on earlier failures the destructors remove it.
std::string_view stop_reason_name(StopReason reason) {
  return reason == StopReason::kTargetChanged ? "targetChanged" : "stopped";
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 100-ns units between two instants.
std::int64_t ticks(Clock::duration d) {
  // One millisecond is 1,000,000 ns and so 10,000 ticks, which is why run_loop divides by 10'000
  // for milliseconds. A remainder under 100 ns is dropped.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

// The sound of the monitor source, read on a thread of its own into a ring of at most one
// second; the recording takes 10 ms blocks off its front.
class SoundCapture {
 public:
  static std::unique_ptr<SoundCapture> open(const std::string& source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kAudioRate, 2};
    pa_buffer_attr attr{};
    // The largest value leaves the buffer limit to the server. The fragment size asks for sound in
    // pieces of two blocks, about 20 ms; the fields left at zero matter to playback streams only.
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = kAudioBlockBytes * 2;
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "Tarnwright Desk", PA_STREAM_RECORD,
                                 source.empty() ? nullptr : source.c_str(), "Screen recording",
                                 &spec, nullptr, &attr, &err);
    if (!s) return nullptr;
    auto out = std::unique_ptr<SoundCapture>(new SoundCapture(s));
    // The thread starts after construction because run() uses the flags, the mutex and the ring,
    // which are declared after reader_ and would not exist yet in its initializer. The raw pointer
    // stays valid because the destructor joins the thread.
    out->reader_ = std::thread([p = out.get()] { p->run(); });
    return out;
  }
  ~SoundCapture() {
    // The flag is looked at between reads, so the join can wait for one read to return. The stream
    // is freed after the join because the reader may still be using it.
    done_ = true;
    if (reader_.joinable()) reader_.join();
    pa_simple_free(s_);
  }
  bool failed() const { return failed_; }
  void clear() {
    std::lock_guard lock(mu_);
    ring_.clear();
  }
  // The next 10 ms block; what is missing is silence at its end.
  void take_block(std::uint8_t* block) {
    // Clearing the block first makes a short ring harmless: with half a block waiting, the first
    // half is sound, the second half silence, and the ring is left empty. The caller never waits
    // for sound to arrive.
    std::memset(block, 0, kAudioBlockBytes);
    std::lock_guard lock(mu_);
    const std::size_t n = std::min<std::size_t>(ring_.size(), kAudioBlockBytes);
    std::copy(ring_.begin(), ring_.begin() + std::ptrdiff_t(n), block);
    ring_.erase(ring_.begin(), ring_.begin() + std::ptrdiff_t(n));
  }

 private:
  explicit SoundCapture(pa_simple* s) : s_(s) {}
  void run() {
    std::uint8_t buf[kAudioBlockBytes];
    while (!done_) {
      int err = 0;
      // This blocks until a whole block has arrived or the stream fails. The lock is not held
      // here, so take_block and clear do not have to wait for the sound server.
      if (pa_simple_read(s_, buf, sizeof buf, &err) < 0) {
        failed_ = true;
        return;
      }
      std::lock_guard lock(mu_);
      ring_.insert(ring_.end(), buf, buf + sizeof buf);
      // When the recording falls behind, the oldest bytes go and the newest stay.
      if (ring_.size() > kAudioRingBytes)
        ring_.erase(ring_.begin(), ring_.begin() + std::ptrdiff_t(ring_.size() - kAudioRingBytes));
    }
  }
  pa_simple* s_;
  std::thread reader_;
  // The destructor sets done_ for the reader, and the reader sets failed_ for the recording loop.
  // Neither is ever reset.
  std::atomic<bool> done_{false}, failed_{false};
  std::mutex mu_;
  std::deque<std::uint8_t> ring_;
};

// The MP4 file: H.264 video of width × height at fps, AAC stereo at 48 kHz, written onto an
// open descriptor.
class Mp4Writer {
 public:
  ~Mp4Writer() {
    // Each pointer is tested because open() may have stopped halfway and leaves its cleanup to
    // this destructor. Nothing is flushed to the descriptor here, so it may already be closed.
    if (frame_) av_frame_free(&frame_);
    if (audio_frame_) av_frame_free(&audio_frame_);
    if (packet_) av_packet_free(&packet_);
    if (sws_) sws_freeContext(sws_);
    if (video_) avcodec_free_context(&video_);
    if (audio_) avcodec_free_context(&audio_);
    if (oc_) {
      if (oc_->pb) {
        // The I/O context was supplied by open(), so avformat_free_context does not release it.
        // Its buffer is freed through the context because the library may have replaced the one
        // first allocated.
        av_freep(&oc_->pb->buffer);
        avio_context_free(&oc_->pb);
      }
      avformat_free_context(oc_);
    }
  }

  // False when an encoder or the container cannot be set up.
  bool open(int fd, std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    // The encoders' chatter is not the program's output; real errors are reported as results.
    av_log_set_level(AV_LOG_QUIET);
    // The callbacks use the descriptor, so it is set before anything can be written. The width and
    // height must be even for 4:2:0 video and fps must not be zero; record_screen sees to both.
    fd_ = fd;
    w_ = w;
    h_ = h;
    if (avformat_alloc_output_context2(&oc_, nullptr, "mp4", nullptr) < 0 || !oc_) return false;
    constexpr int kIoBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (!buffer) return false;
    // The callbacks get this object's address, so the writer must not move while the container
    // exists. Seeking is needed because the MP4 muxer goes back to fill in sizes it learns at the
    // end.
    oc_->pb = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &Mp4Writer::write_cb,
                                 &Mp4Writer::seek_cb);
    if (!oc_->pb) {
      // The context never took the buffer over, so the destructor could not find it.
      av_free(buffer);
      return false;
    }
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!h264 || !aac) return false;

    video_ = avcodec_alloc_context3(h264);
    if (!video_) return false;
    video_->width = int(w);
    video_->height = int(h);
    // One time unit is one frame, so a frame's number is its timestamp: at 30 fps, frame 45 is
    // shown at 1.5 s.
    video_->time_base = {1, int(fps)};
    video_->framerate = {int(fps), 1};
    video_->sample_aspect_ratio = {1, 1};
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    video_->bit_rate = std::int64_t(video_bit_rate(w, h, fps));
    // A key frame comes at least every two seconds, for example every 60 frames at 30 fps, which
    // bounds how far a player must decode after a seek.
    video_->gop_size = int(fps) * 2;
    video_->max_b_frames = 0;
    // MP4 keeps the codec headers once in the file header instead of in the stream. The encoder
    // reads this flag when it is opened, so it has to be set before avcodec_open2.
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video_->priv_data, "preset", "veryfast", 0);
    if (avcodec_open2(video_, h264, nullptr) < 0) return false;

    audio_ = avcodec_alloc_context3(aac);
    if (!audio_) return false;
    // The AAC encoder takes floats with each channel in its own plane, which is why write_audio
    // splits the interleaved samples.
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio_->sample_rate = int(kAudioRate);
    av_channel_layout_default(&audio_->ch_layout, 2);
    audio_->bit_rate = 128'000;
    audio_->time_base = {1, int(kAudioRate)};
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(audio_, aac, nullptr) < 0) return false;

    vs_ = avformat_new_stream(oc_, nullptr);
    as_ = avformat_new_stream(oc_, nullptr);
    if (!vs_ || !as_) return false;
    // The parameters are copied after the encoders are opened, since opening fills in the codec
    // headers that the container needs.
    if (avcodec_parameters_from_context(vs_->codecpar, video_) < 0 ||
        avcodec_parameters_from_context(as_->codecpar, audio_) < 0)
      return false;
    vs_->time_base = video_->time_base;
    vs_->avg_frame_rate = video_->framerate;
    vs_->sample_aspect_ratio = video_->sample_aspect_ratio;
    as_->time_base = audio_->time_base;

    frame_ = av_frame_alloc();
    audio_frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !audio_frame_ || !packet_) return false;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = int(w);
    frame_->height = int(h);
    if (av_frame_get_buffer(frame_, 0) < 0) return false;
    audio_frame_->format = AV_SAMPLE_FMT_FLTP;
    audio_frame_->sample_rate = int(kAudioRate);
    // The encoder sets its frame size when opened. AAC normally takes 1024 samples, about 21 ms at
    // 48 kHz, so frames do not line up with the 10 ms blocks.
    audio_frame_->nb_samples = audio_->frame_size > 0 ? audio_->frame_size : 1024;
    if (av_channel_layout_copy(&audio_frame_->ch_layout, &audio_->ch_layout) < 0 ||
        av_frame_get_buffer(audio_frame_, 0) < 0)
      return false;
    // Source and destination sizes are equal, so this converts the colour format without scaling,
    // and the cheapest filter is enough. BGR0 ignores the fourth byte of each pixel.
    sws_ = sws_getContext(int(w), int(h), AV_PIX_FMT_BGR0, int(w), int(h), AV_PIX_FMT_YUV420P,
                          SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    // The header comes last because it needs both streams complete. It may also change the
    // streams' time bases, so send() converts timestamps for every packet.
    return avformat_write_header(oc_, nullptr) >= 0 && !io_error_;
  }

  // One video frame from BGRA rows of `sw` × `sh` (at most the video size; the last column and
  // row are repeated into the even padding). A picture of the video's own size is converted
  // where it lies.
  bool write_video(const std::vector<std::uint8_t>& bgra, std::uint32_t sw, std::uint32_t sh,
                   std::int64_t pts) {
    const std::uint8_t* rows = bgra.data();
    // A 1365 × 767 picture in a 1366 × 768 video gets its row 766 again as row 767, and its column
    // 1364 again as column 1365. The source must have at least one row and one column.
    if (sw != w_ || sh != h_) {
      padded_.resize(std::size_t(w_) * h_ * 4);
      for (std::uint32_t y = 0; y < h_; ++y) {
        const std::uint8_t* src = bgra.data() + std::size_t(std::min(y, sh - 1)) * sw * 4;
        std::uint8_t* dst = padded_.data() + std::size_t(y) * w_ * 4;
        std::memcpy(dst, src, std::size_t(sw) * 4);
        for (std::uint32_t x = sw; x < w_; ++x) std::memcpy(dst + x * 4, src + (sw - 1) * 4, 4);
      }
      rows = padded_.data();
    }
    // The encoder may still hold a reference to the previous picture's buffer. This gives the
    // frame a buffer of its own in that case, so that the conversion does not overwrite a picture
    // still in use.
    if (av_frame_make_writable(frame_) < 0) return false;
    const std::uint8_t* planes[1] = {rows};
    const int strides[1] = {int(w_ * 4)};
    sws_scale(sws_, planes, strides, 0, int(h_), frame_->data, frame_->linesize);
    frame_->pts = pts;
    return send(video_, vs_, frame_);
  }

  // One 10 ms block of 16-bit stereo; whole encoder frames are sent as they fill.
  bool write_audio(const std::uint8_t* block) {
    const auto* s = reinterpret_cast<const std::int16_t*>(block);
    for (std::size_t i = 0; i < kAudioBlockBytes / 4; ++i) {
      // Each group of four bytes is a left and a right sample, scaled to the range from -1 to just
      // under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
      pending_[0].push_back(float(s[2 * i]) / 32768.0f);
      pending_[1].push_back(float(s[2 * i + 1]) / 32768.0f);
    }
    const auto n = std::size_t(audio_frame_->nb_samples);
    // With 480 samples a block and 1024 a frame, the third block brings the queue to 1440: one
    // frame is sent and 416 samples wait for the next block.
    while (pending_[0].size() >= n)
      if (!send_audio_frame(n)) return false;
    return true;
  }

  // Flushes both encoders and writes the index; false on any failure.
  bool finish() {
    // What is left is less than one frame and goes out padded with silence. The null frames then
    // drain the encoders, after which they accept no more input, so this is called once and last.
    if (!pending_[0].empty() && !send_audio_frame(pending_[0].size())) return false;
    if (!send(video_, vs_, nullptr) || !send(audio_, as_, nullptr)) return false;
    if (av_write_trailer(oc_) < 0) return false;
    // The last bytes may still sit in the I/O buffer. Flushing before the final check lets a
    // failed write show up in io_error_.
    avio_flush(oc_->pb);
    return !io_error_;
  }

 private:
  bool send_audio_frame(std::size_t n) {
    if (av_frame_make_writable(audio_frame_) < 0) return false;
    const auto full = std::size_t(audio_frame_->nb_samples);
    for (int c = 0; c < 2; ++c) {
      auto* out = reinterpret_cast<float*>(audio_frame_->data[c]);
      std::copy(pending_[c].begin(), pending_[c].begin() + std::ptrdiff_t(n), out);
      // A short final frame is filled up with silence. The caller must pass no more samples than a
      // frame holds or than are pending.
      std::fill(out + n, out + full, 0.0f);
      pending_[c].erase(pending_[c].begin(), pending_[c].begin() + std::ptrdiff_t(n));
    }
    audio_frame_->pts = samples_;
    // The timestamp counts samples, so frames of 1024 start at 0, 1024, 2048 and so on.
    samples_ += std::int64_t(full);
    return send(audio_, as_, audio_frame_);
  }

  bool send(AVCodecContext* ctx, AVStream* st, AVFrame* f) {
    // A null frame starts the flush. Taking out every ready packet after each frame leaves the
    // encoder able to accept the next one; the loop ends when it wants more input or is fully
    // drained.
    if (avcodec_send_frame(ctx, f) < 0) return false;
    for (;;) {
      const int r = avcodec_receive_packet(ctx, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) return false;
      // Encoder and container may count time differently: frame 3 at 30 fps is 0.1 s, which
      // becomes 1536 if the stream counts in 1/15360 s.
      av_packet_rescale_ts(packet_, ctx->time_base, st->time_base);
      packet_->stream_index = st->index;
      // This takes over the packet's data and leaves the packet empty for reuse. It also holds
      // packets back as needed to put video and sound in time order.
      if (av_interleaved_write_frame(oc_, packet_) < 0) return false;
    }
    return !io_error_;
  }

  static int write_cb(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<Mp4Writer*>(opaque);
    int done = 0;
    while (done < size) {
      // A write may take only part of the buffer, so the rest is tried again, as is a call
      // interrupted by a signal. Zero bytes written counts as an error, which keeps the loop from
      // running forever.
      const ssize_t n = ::write(self->fd_, buf + done, std::size_t(size - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        self->io_error_ = true;
        return AVERROR(EIO);
      }
      done += int(n);
    }
    return size;
  }
  static std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Mp4Writer*>(opaque);
    // The library asks for the file's size this way, and the file position must not move.
    if (whence & AVSEEK_SIZE) {
      struct stat st;
      return ::fstat(self->fd_, &st) == 0 ? st.st_size : -1;
    }
    const off_t at = ::lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

  int fd_ = -1;
  // Once set by a failed write it stays set, so a failure that a library call did not return still
  // makes the next check fail.
  bool io_error_ = false;
  std::uint32_t w_ = 0, h_ = 0;
  AVFormatContext* oc_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  // Both streams belong to oc_ and are freed with it.
  AVStream* vs_ = nullptr;
  AVStream* as_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* audio_frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<std::uint8_t> padded_;
  // Left and right samples not yet encoded; both queues always grow and shrink by the same number.
  std::vector<float> pending_[2];
  std::int64_t samples_ = 0;
};

// The temporary file beside the destination: made new, removed again unless it was placed.
class TempRecording {
 public:
  ~TempRecording() {
    if (fd_ >= 0) ::close(fd_);
    // A name is kept only while the file is still temporary. The folder's descriptor is closed
    // last because the removal needs it.
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    if (dir_ >= 0) ::close(dir_);
  }
  bool create(const std::string& folder) {
    // The file is made in the destination folder because a rename cannot cross file systems.
    // Holding the folder open keeps every later step in the same folder even if its path changes.
    dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return false;
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
      unsigned char random[6];
      if (::getrandom(random, sizeof random, 0) != sizeof random) return false;
      std::string name = ".tw-record-";
      for (unsigned char r : random) name += kAlphabet[r % 36];
      name += ".mp4";
      // O_EXCL refuses a name that already exists, even as a symbolic link, so no other file is
      // opened or emptied. Only that refusal leads to another random name; other errors end the
      // search.
      fd_ = ::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        // The name is stored only once the file was created here, so the destructor cannot delete
        // someone else's file.
        name_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  int fd() const { return fd_; }
  // Flushes the file and moves it to `name` (or "stem (2).mp4", ... when that is taken)
  // without replacing anything. The name it got, or none.
  std::optional<std::string> place(const std::string& name) {
    // The data reaches the disk before the file gets its final name, so that name does not appear
    // on contents that are still unwritten.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return std::nullopt;
    }
    fd_ = -1;
    // The split is at the last dot: "talk.v2.mp4" gives "talk.v2" and ".mp4", so the second try is
    // "talk.v2 (2).mp4".
    const auto dot = name.rfind('.');
    const std::string stem = name.substr(0, dot), ext = name.substr(dot);
    for (unsigned n = 1; n < 10'000; ++n) {
      const std::string want = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
      // The kernel checks for an existing file and renames in one step, so a file created by
      // another program in between is not overwritten. Only a taken name moves on to the next
      // number.
      if (::renameat2(dir_, name_.c_str(), dir_, want.c_str(), RENAME_NOREPLACE) == 0) {
        // With the name cleared, the destructor leaves the placed file alone.
        name_.clear();
        ::fsync(dir_);
        return want;
      }
      if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  int dir_ = -1;
  int fd_ = -1;
  std::string name_;
};

// The recording once everything is open: paces video and sound to the clock from the first
// frame, ends both streams at the stop point and finishes the file.
std::expected<StopReason, RecordingError> run_loop(const RecorderRequest& req, FrameSource& src,
                                                   SoundCapture& sound, Mp4Writer& out,
                                                   RecorderProgress progress, bool hotkey) {
  const std::uint32_t fps = req.fps, sw = src.width(), sh = src.height();
  // The picture being encoded and the one read next: both kept for the whole recording, so that
  // a frame costs no fresh memory.
  std::vector<std::uint8_t> frame, next;
  const auto t0 = Clock::now();
  // The first frame starts the timeline.
  for (;;) {
    const auto g = src.grab(frame);
    if (g == FrameSource::Grab::kFrame) break;
    if (g == FrameSource::Grab::kChanged) return std::unexpected(RecordingError::kTargetLost);
    // A failed grab is tried again here, unlike later in the recording, until 10 s have passed.
    if (Clock::now() - t0 > 10s) return std::unexpected(RecordingError::kNoFrames);
    std::this_thread::sleep_for(3ms);
  }
  const auto first = Clock::now();
  // Sound gathered while waiting for the picture is dropped, so that both streams start at the
  // same moment.
  sound.clear();
  if (req.progress) req.progress(progress);
  // Each counter is both the number written so far and the index of the next interval.
  std::uint64_t videos = 0, blocks = 0;
  auto last_video = first, last_progress = first;
  std::optional<Clock::time_point> stop_at;
  StopReason reason = StopReason::kStopped;
  bool video_done = false, audio_done = false, changed = false;
  std::uint8_t block[kAudioBlockBytes];

  for (;;) {
    if (!progress.finishing &&
        ((req.stop && req.stop->load()) || (hotkey && src.stop_key_pressed()))) {
      if (videos == 0) return std::unexpected(RecordingError::kNoFrames);
      // An earlier stop point, set when the target changed, is kept along with its reason.
      if (!stop_at) stop_at = Clock::now();
    }
    // Once a stop point is set, lost sound no longer ends the recording; take_block fills the
    // remaining blocks with silence.
    if (!stop_at && sound.failed()) return std::unexpected(RecordingError::kAudioUnavailable);
    // This is read after the stop time, so elapsed is never less than the stop point and every
    // interval up to that point can be written in this round.
    const auto now = Clock::now();
    const std::int64_t elapsed = ticks(now - first);
    std::optional<std::int64_t> stop_point;
    if (stop_at) {
      stop_point = ticks(*stop_at - first);
      if (!progress.finishing) {
        progress.elapsed_ms = std::uint64_t(*stop_point / 10'000);
        progress.finishing = true;
        if (req.progress) req.progress(progress);
      }
    }

    // Video: every frame whose interval has ended on the clock, from the newest picture.
    bool grabbed = false;
    while (!video_done) {
      const auto iv = video_interval(videos, fps);
      // An interval that is cut by the stop point is left out. Stopping at 1.01 s at 30 fps gives
      // 30 frames and 101 sound blocks, so the streams end less than a frame apart.
      if (stop_point && iv.end > *stop_point) {
        video_done = true;
        break;
      }
      if (iv.end > elapsed) break;
      // Once the target changed, the last picture fills the frames up to the stop point.
      if (!grabbed && !changed) {
        // There is one grab per round: after a 100 ms delay at 30 fps, the same picture fills the
        // three frames that are due, which keeps the video in step with the clock.
        grabbed = true;
        const auto g = src.grab(next);
        if (g == FrameSource::Grab::kFailed) return std::unexpected(RecordingError::kCaptureFailed);
        if (g == FrameSource::Grab::kFrame) {
          // The new picture replaces the old one only after a successful grab, so the last good
          // picture is still there if the target changes.
          frame.swap(next);
        } else {
          if (videos == 0) return std::unexpected(RecordingError::kTargetLost);
          changed = true;
          if (!stop_at) {
            // If a stop was already requested, this is skipped: the reason stays kStopped and the
            // last picture fills the remaining frames.
            stop_at = now;
            reason = StopReason::kTargetChanged;
            break;  // the stop point is fixed at the top of the next round
          }
        }
      }
      if (!out.write_video(frame, sw, sh, std::int64_t(videos)))
        return std::unexpected(RecordingError::kWriteFailed);
      ++videos;
      last_video = Clock::now();
    }
    // Sound: every 10 ms block that has ended.
    while (!audio_done) {
      const auto ia = audio_interval(blocks);
      if (stop_point && ia.end > *stop_point) {
        audio_done = true;
        break;
      }
      if (ia.end > elapsed) break;
      sound.take_block(block);
      if (!out.write_audio(block)) return std::unexpected(RecordingError::kWriteFailed);
      ++blocks;
    }
    if (video_done && audio_done) {
      if (!out.finish()) return std::unexpected(RecordingError::kWriteFailed);
      if (videos == 0) return std::unexpected(RecordingError::kNoFrames);
      return reason;
    }

    const auto after = Clock::now();
    if (!stop_at) {
      // Ten seconds without a written frame end the recording as a write failure.
      if (after - last_video > 10s) return std::unexpected(RecordingError::kWriteFailed);
      if (after - last_progress >= 500ms) {
        progress.elapsed_ms = std::uint64_t(ticks(after - first) / 10'000);
        progress.frames_behind = frames_behind(progress.elapsed_ms, videos, fps);
        if (req.progress) req.progress(progress);
        last_progress = after;
      }
    } else if (after - *stop_at > 15s) {
      return std::unexpected(RecordingError::kWriteFailed);
    }
    std::this_thread::sleep_for(3ms);
  }
}

}  // namespace

RecorderOutcome record_screen(const RecorderRequest& req) {
  RecorderOutcome outcome;
  outcome.path = req.path;
  // The path in a failed outcome stays the requested one, as it is replaced only after the file
  // was placed.
  const auto failed = [&](RecordingError e) {
    outcome.error = e;
    return outcome;
  };
  if (req.fps != 30 && req.fps != 60) return failed(RecordingError::kEncoderUnavailable);
  const std::atomic<bool> never{false};
  auto src = FrameSource::open(req.target, req.exclude_taskbar, req.stop ? *req.stop : never);
  if (!src) return failed(src.error());
  auto sound = SoundCapture::open(req.audio_source);
  if (!sound) return failed(RecordingError::kAudioUnavailable);
  // 4:2:0 video stores colour for blocks of two by two pixels, so odd sizes are rounded up and
  // write_video fills the extra column or row.
  const std::uint32_t w = even_up((*src)->width()), h = even_up((*src)->height());

  const auto slash = req.path.rfind('/');
  // The path needs a slash and a file name after it; "/videos/" is refused. A slash at position 0
  // means the root folder, which would otherwise come out as an empty string.
  if (slash == std::string::npos || slash + 1 == req.path.size())
    return failed(RecordingError::kWriteFailed);
  TempRecording temp;
  if (!temp.create(slash == 0 ? "/" : req.path.substr(0, slash)))
    return failed(RecordingError::kWriteFailed);
  Mp4Writer out;
  if (!out.open(temp.fd(), w, h, req.fps)) return failed(RecordingError::kEncoderUnavailable);

  // Failing to get the key is no error: the recording runs without it, and the progress reports
  // tell the caller whether it works.
  const bool hotkey = req.grab_hotkey && (*src)->grab_stop_key();
  RecorderProgress progress;
  progress.width = w;
  progress.height = h;
  progress.hotkey = hotkey;
  auto ran = run_loop(req, **src, *sound, out, progress, hotkey);
  if (!ran) return failed(ran.error());
  outcome.reason = *ran;
  auto placed = temp.place(req.path.substr(slash + 1));
  if (!placed) return failed(RecordingError::kWriteFailed);
  // The name may differ from the requested one: if "/a.mp4" was taken, the result is "/a (2).mp4".
  outcome.path = (slash == 0 ? "" : req.path.substr(0, slash)) + "/" + *placed;
  return outcome;
}

}  // namespace tw::capture
