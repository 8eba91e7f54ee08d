#pragma once
// `video_audio_sources`, `video_audio_chunk` and `video_audio_cancel`: the video view's
// compatible audio. Only one chunk decode may run at a time: a newer request supersedes the one
// before it, whose ffmpeg is killed at once.

#include <vector>

#include "app/dispatch/call.h"

namespace tw::app {

std::vector<CommandRow> video_audio_command_rows();

}  // namespace tw::app
