// Fuzz target: any text as a model's answer; what comes back is always an object.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ai/client/json_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto got = tw::ai::extract_json_object(answer);
  if (got && !got->is_object()) __builtin_trap();
  if (!got && got.error().kind != tw::ai::AiErrorKind::Parse) __builtin_trap();
  return 0;
}
