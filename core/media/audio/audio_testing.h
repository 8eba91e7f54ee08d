#pragma once
// Test support for the audio tests: files made by Debian's tools and facts read back by ffprobe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::media::audio::testing {

using tw::testing::TempDir;

// Runs `program` (a path under /usr/bin) with `args`; the test fails when it does not end well.
inline void tool(const TempDir& home, const std::string& program, std::vector<std::string> args) {
  std::string out;
  ASSERT_EQ(tw::testing::run_tool(program, args, home.path(), &out), 0) << program << ": " << out;
}

inline void ffmpeg(const TempDir& home, std::vector<std::string> args) {
  args.insert(args.begin(), {"-loglevel", "error", "-y"});
  tool(home, "/usr/bin/ffmpeg", std::move(args));
}

// One value of the first audio stream (`entry` "sample_rate", "channels", "bit_rate", ...) or of
// the format ("format=duration"), as ffprobe prints it.
inline std::string probe(const TempDir& home, const std::string& path, const std::string& entry) {
  const bool format = entry.starts_with("format=");
  std::vector<std::string> args = {"-v", "error"};
  if (!format) args.insert(args.end(), {"-select_streams", "a:0"});
  args.insert(args.end(), {"-show_entries", format ? entry : "stream=" + entry, "-of",
                           "default=noprint_wrappers=1:nokey=1", path});
  std::string out;
  const int code = tw::testing::run_tool("/usr/bin/ffprobe", args, home.path(), &out);
  if (code != 0) return "ffprobe failed: " + out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline double probe_seconds(const TempDir& home, const std::string& path) {
  return std::stod(probe(home, path, "format=duration"));
}

}  // namespace tw::media::audio::testing
