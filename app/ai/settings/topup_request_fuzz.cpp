// The top-up page's handler over any request, and the topup_at.txt reader over any text. The
// first byte picks the reader; a request is its method, target, Host value and body, one per
// line (the body is the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ai/settings/gateway_keys.h"
#include "app/ai/settings/topup_server.h"

namespace {

std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    (void)tw::app::parse_topup_at(text);
    return 0;
  }
  tw::app::TopupRequest request;
  request.method = take_line(text);
  request.target = take_line(text);
  request.headers.emplace_back("Host", std::string(take_line(text)));
  request.body = text;
  tw::app::TopupContext context;
  context.token = std::string(48, 'a');
  context.port = 39461;
  context.partner = "vdr-p-partner-credential";
  int stores = 0;
  context.store = [&](std::string_view key, bool) -> tw::Result<void> {
    if (!tw::app::gateway_key_form_ok(key)) std::abort();  // only well-formed keys are stored
    ++stores;
    return {};
  };
  tw::app::TopupResponse response;
  const bool stored = tw::app::topup_handle_request(request, context, response);
  if (stored != (stores == 1)) std::abort();
  if (response.status == 200 && request.body.size() > tw::app::kTopupBodyLimit) std::abort();
  return 0;
}
