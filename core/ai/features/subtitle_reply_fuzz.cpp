// Fuzz target: any text as the reply to a batch of three subtitle lines; an accepted reply has
// exactly the lines sent, in order, each with a text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "core/ai/features/subtitle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const std::vector<tw::ai::SubtitleLine> sent = {{1, "a"}, {2, "b"}, {5, "c"}};
  const auto got = tw::ai::parse_subtitle_reply(reply, sent);
  if (!got) return 0;
  if (got->size() != sent.size()) __builtin_trap();
  for (std::size_t i = 0; i < sent.size(); ++i)
    if ((*got)[i].id != sent[i].id || tw::trim_white_space((*got)[i].text).empty())
      __builtin_trap();
  return 0;
}
