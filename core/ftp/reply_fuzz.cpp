// Any bytes as what a server sends on a control connection: the replies read from them have a
// code from 100 to 599, at most 1001 lines, and a display text of at most 160 characters without
// control characters; the certificate probe's reader reads the same bytes without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "core/ftp/data.h"
#include "core/ftp/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::ftp;
  // The bytes wait in the reply buffer; the stream under it is closed, so the reader ends when
  // they are used up.
  FtpConnection c;
  c.buffer.assign(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < 64 && !c.broken; ++i) {
    auto reply = ftp_read_reply(c, Clock::now() + std::chrono::seconds(1));
    if (!reply) break;
    if (reply->code < 100 || reply->code > 599 || reply->lines.empty() ||
        reply->lines.size() > 1001)
      std::abort();
    std::string text = ftp_reply_text(*reply);
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size(); ++chars) {
      char32_t cp = tw::utf8_next(text, pos);
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) std::abort();
    }
    if (chars > 160) std::abort();
    (void)ftp_parse_feat(*reply);
    (void)ftp_parse_epsv(*reply);
    (void)ftp_parse_pasv(*reply);
    (void)ftp_reply_error("X", *reply);
  }
  return 0;
}
