// Fuzz target: any bytes as an otpauth URI, as the TimeOtp fields and as a key file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/kdbx/totp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::kdbx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto s = otpauth_parse(text)) (void)totp_code(*s, 1700000000);
  for (std::string_view name : {"TimeOtp-Secret-Base32", "TimeOtp-Secret-Hex",
                                "TimeOtp-Secret-Base64", "TimeOtp-Secret"}) {
    Entry e;
    e.fields.push_back({std::string(name), Field{tw::SecretString(text), false}});
    e.fields.push_back({"TimeOtp-Period", Field{tw::SecretString(text.substr(0, 4)), false}});
    if (auto s = kdbx_totp_settings(e)) (void)totp_code(*s, 59);
  }
  (void)key_file_part(text);
  return 0;
}
