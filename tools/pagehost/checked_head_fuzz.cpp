// Request heads of any bytes: a head the media route's own reading takes ends in its blank line
// within the bytes, names a target under the route with the token inside it, and gets an answer
// head that ends in a blank line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/pagehost/checked_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::pagehost;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto head = read_checked_head(bytes);
  if (!head) return 0;
  const auto inside = [&](std::string_view part) {
    return part.empty() ||
           (part.data() >= bytes.data() && part.data() + part.size() <= bytes.data() + head->size);
  };
  if (head->size < 4 || head->size > size || bytes.substr(head->size - 4, 4) != "\r\n\r\n" ||
      !head->target.starts_with(kCheckedPrefix) || !inside(head->target) || !inside(head->token) ||
      (head->range && !inside(*head->range)))
    std::abort();
  tw::shell::CheckedResponse answer;
  answer.status = 206;
  answer.headers = {{"Cache-Control", "no-store"}, {"Content-Type", "audio/wav"}};
  if (head->origin) answer.headers.emplace_back("Access-Control-Allow-Origin", *head->origin);
  answer.body = "body";
  std::string out;
  const AnswerBody body =
      write_checked_answer_head(answer, *head, AnswerTerms{false, "timeout=5, max=5"}, out);
  if (!out.ends_with("\r\n\r\n") || (head->head_method && body.kind != AnswerBody::Kind::None))
    std::abort();
  return 0;
}
