// Fuzz target: any bytes as a file claimed to be of every type the extension table gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/kinds/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tw::kinds::ProbeInput in{bytes.substr(0, tw::kinds::kProbeHeadBytes),
                                 bytes.substr(size - std::min(size, tw::kinds::kProbeTailBytes)),
                                 size};
  static constexpr std::string_view kNames[] = {
      "a.pdf",    "a.png", "a.gif", "a.bmp",    "a.jpg",  "a.tif",  "a.webp", "a.zip", "a.7z",
      "a.7z.001", "a.gz",  "a.tar", "a.tar.gz", "a.kdbx", "a.docx", "a.epub", "a.txt", "a.html",
      "a.flac",   "a.wma", "a.flv", "a.mpg",    "a.msi",  "a.lnk",  "a.url",  "a.rar", "a.exe",
      "a.mp4",    "a.ts",  "a.mkv", "a.wav",    "a.avi",  "a.ogg"};
  for (auto name : kNames)
    if (auto claimed = tw::kinds::kind_by_extension(name))
      (void)tw::kinds::content_matches(in, *claimed);
  return 0;
}
