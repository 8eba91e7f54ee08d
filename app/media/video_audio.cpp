/*
 * Answers the commands that list a video's audio tracks, decode one chunk of a track to raw bytes
 * and cancel that decode. A path must first come out of local_path_of_text as a local one; only
 * then does the media probe or decoder see it. The chunk and cancel handlers meet solely in the
 * shared ShellFlags state, where the request number says which decode a cancel is meant for.
 */
#include "app/media/video_audio.h"

#include "app/cmds/locations.h"
#include "app/state/app_state.h"
#include "app/state/managed.h"
#include "contract/video_audio.h"
#include "core/items/items.h"
#include "core/media/probe/probe.h"

namespace tw::app {

namespace {

Result<std::shared_ptr<ShellFlags>> shell_flags(const Call& call) {
  if (!call.context) return fail(std::string("no program state"));
  return call.context->states.get<ShellFlags>();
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

Result<shell::BytesReply> video_audio_chunk(Call& call, const cmd::VideoAudioChunk::Args& args) {
  // A remote path is refused before the current request is touched.
  const std::string path = TW_TRY(local_path_of_text(args.path, items::kRemoteUnsupportedText));
  // The token belongs to this request; the decoder gets it so that a later begin or a matching
  // cancel can end the decode midway.
  const CancelToken superseded = TW_TRY(shell_flags(call))->begin_audio_request(args.request);
  auto samples = TW_TRY(media::decode_audio_chunk(path, args.track, args.start, superseded));
  return shell::BytesReply{"application/octet-stream", std::move(samples)};
}

Result<std::nullptr_t> video_audio_cancel(Call& call, const cmd::VideoAudioCancel::Args& args) {
  // An already replaced request number changes nothing, so a late cancel cannot stop its
  // successor.
  TW_TRY(shell_flags(call))->cancel_audio_request(args.request);
  return nullptr;
}

}  // namespace

std::vector<CommandRow> video_audio_command_rows() {
  return {typed_row<cmd::VideoAudioSources>(video_audio_sources),
          typed_row<cmd::VideoAudioChunk>(video_audio_chunk),
          typed_row<cmd::VideoAudioCancel>(video_audio_cancel)};
}

}  // namespace tw::app
