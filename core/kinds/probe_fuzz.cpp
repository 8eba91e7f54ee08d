// Fuzz target: any bytes as a file claimed to be of every type the extension table gives, read
// through a source, so the checks that walk beyond the head walk these bytes too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/fs/positioned.h"
#include "core/kinds/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static constexpr std::string_view kNames[] = {
      "a.png", "a.jpg",    "a.gif", "a.bmp",    "a.webp", "a.ico",  "a.tif",  "a.avif", "a.jxr",
      "a.hdr", "a.exr",    "a.psd", "a.heic",   "a.mp3",  "a.wav",  "a.ogg",  "a.m4a",  "a.aac",
      "a.wma", "a.flac",   "a.mp4", "a.mov",    "a.mkv",  "a.wmv",  "a.avi",  "a.mpg",  "a.flv",
      "a.3gp", "a.webm",   "a.ts",  "a.pdf",    "a.html", "a.svg",  "a.md",   "a.zip",  "a.rar",
      "a.7z",  "a.7z.001", "a.tar", "a.tar.gz", "a.gz",   "a.docx", "a.epub", "a.kdbx", "a.exe",
      "a.lnk", "a.url",    "a.msi", "a.bat",    "a.hta"};
  auto source = tw::fs::bytes_reader(bytes);
  const tw::CancelToken never;
  const std::string_view head = bytes.substr(0, tw::kinds::kProbeHeadBytes);
  // The probe that reads its head itself, trying audio and video on a short head first, gives
  // the verdict of the probe over the whole head.
  for (auto name : kNames)
    if (auto claimed = tw::kinds::kind_by_extension(name))
      if (tw::kinds::sniff_content(*source, head, *claimed, never) !=
          tw::kinds::sniff_source(*source, *claimed, never))
        __builtin_trap();
  // The same bytes seen through the head and tail windows alone.
  const tw::kinds::ProbeInput in{
      head, bytes.substr(size - std::min(size, tw::kinds::kProbeTailBytes)), size};
  for (auto name : kNames)
    if (auto claimed = tw::kinds::kind_by_extension(name))
      (void)tw::kinds::content_matches(in, *claimed);
  return 0;
}
