#include "app/media/video_audio.h"

#include <mutex>

#include "app/cmds/locations.h"
#include "contract/video_audio.h"
#include "core/items/items.h"
#include "core/media/probe/probe.h"

namespace tw::app {

namespace {

// The one chunk decode allowed to keep running: its request id (from the page, never 0) and the
// token its ffmpeg run waits on. A new request raises the token of the one before it.
class AudioRequestSlot {
 public:
  CancelToken begin(std::uint32_t request) {
    std::lock_guard lock(mu_);
    source_.cancel();
    source_ = CancelSource();
    current_ = request;
    return source_.token();
  }
  // Withdraws `request` when it is still current.
  void cancel(std::uint32_t request) {
    std::lock_guard lock(mu_);
    if (current_ != request) return;
    current_ = 0;
    source_.cancel();
  }
  std::uint32_t current() {
    std::lock_guard lock(mu_);
    return current_;
  }

 private:
  std::mutex mu_;
  std::uint32_t current_ = 0;
  CancelSource source_;
};

AudioRequestSlot& audio_requests() {
  static AudioRequestSlot slot;
  return slot;
}

AudioTrackList track_list(media::AudioTrackList list) {
  AudioTrackList out;
  out.compatible = list.compatible;
  out.tracks.reserve(list.tracks.size());
  for (auto& t : list.tracks)
    out.tracks.push_back({t.index, std::move(t.codec_name), std::move(t.profile), t.channels,
                          AudioTrackTags{std::move(t.tags.title), std::move(t.tags.language)},
                          AudioTrackDisposition{t.disposition.is_default}});
  return out;
}

Result<AudioTrackList> video_audio_sources(Call&, const cmd::VideoAudioSources::Args& args) {
  const std::string path = TW_TRY(local_path_of_text(args.path, items::kRemoteUnsupportedText));
  return track_list(TW_TRY(media::probe_audio_tracks(path)));
}

Result<shell::BytesReply> video_audio_chunk(Call&, const cmd::VideoAudioChunk::Args& args) {
  // A remote path is refused before the current request is touched.
  const std::string path = TW_TRY(local_path_of_text(args.path, items::kRemoteUnsupportedText));
  const CancelToken superseded = audio_requests().begin(args.request);
  auto samples = TW_TRY(media::decode_audio_chunk(path, args.track, args.start, superseded));
  return shell::BytesReply{"application/octet-stream", std::move(samples)};
}

Result<std::nullptr_t> video_audio_cancel(Call&, const cmd::VideoAudioCancel::Args& args) {
  audio_requests().cancel(args.request);
  return nullptr;
}

}  // namespace

std::uint32_t current_audio_request() { return audio_requests().current(); }

std::vector<CommandRow> video_audio_command_rows() {
  return {typed_row<cmd::VideoAudioSources>(video_audio_sources),
          typed_row<cmd::VideoAudioChunk>(video_audio_chunk),
          typed_row<cmd::VideoAudioCancel>(video_audio_cancel)};
}

}  // namespace tw::app
