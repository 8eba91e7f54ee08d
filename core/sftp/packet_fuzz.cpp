// Feeds arbitrary server bytes through the packet reader: framing, then every reply reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sftp/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::sftp;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FrameReader frames;
  // Split the input in two so that packets also arrive across chunks.
  frames.append(bytes.substr(0, size / 2));
  for (int round = 0; round < 2; ++round) {
    for (;;) {
      auto f = frames.next();
      if (!f || !*f) break;
      const std::string& packet = **f;
      (void)read_version(packet);
      auto reply = split_reply(packet);
      if (!reply) continue;
      (void)expect_ok(*reply);
      (void)expect_handle(*reply);
      (void)expect_data(*reply);
      (void)view_data(*reply);
      (void)expect_names(*reply);
      (void)expect_attrs(*reply);
      (void)expect_statvfs(*reply);
    }
    frames.append(bytes.substr(size / 2));
  }
  // The reader of the protocol layer, which cuts replies out of the stream directly.
  FrameReader stream;
  stream.append(bytes);
  for (;;) {
    auto reply = next_reply(stream);
    if (!reply || !*reply) break;
    (void)view_data(**reply);
  }
  return 0;
}
