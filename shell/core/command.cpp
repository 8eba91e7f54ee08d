#include "shell/core/command.h"

#include <cxxabi.h>
#include <malloc.h>

#include <cstdlib>
#include <typeinfo>

namespace tw::shell {

WireResponse to_wire(Result<Reply>&& answer) {
  if (!answer) {
    Error& e = answer.error();
    if (e.detail) return {400, "application/json", to_json_text(*e.detail), {}};
    return {400, "text/plain; charset=utf-8", std::move(e.message), {}};
  }
  struct Visit {
    WireResponse operator()(json& v) const { return {200, "application/json", to_json_text(v), {}}; }
    WireResponse operator()(JsonText& t) const {
      return {200, "application/json", std::move(t.text), {}};
    }
    WireResponse operator()(BytesReply& b) const {
      return {200, std::move(b.content_type), std::move(b.data), {}};
    }
    WireResponse operator()(StreamReply& s) const {
      return {200, std::move(s.content_type), {}, std::move(s.reader)};
    }
  };
  return std::visit(Visit{}, *answer);
}

std::string failure_log_text(std::string_view name, const std::exception* e) {
  std::string text = "\"";
  for (char c : name) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  text += "\" threw ";
  if (!e) return text + "something that is no std::exception";
  const char* mangled = typeid(*e).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  text += status == 0 && readable ? readable : mangled;
  std::free(readable);
  return text;
}

WireResponse to_wire(const Result<Reply>& answer) {
  Result<Reply> copy = answer;
  return to_wire(std::move(copy));
}

void release_after_reply(std::size_t size) {
  // Small blocks freed with the answer (a listing's names) stay in the per-thread heaps
  // otherwise; the mapped blocks are gone already.
  if (size >= kLargeReplyBytes) malloc_trim(0);
}

void tune_allocator_for_replies() {
  // A fixed threshold also stops glibc from raising it after the first large block is freed,
  // which would put every later answer back into the heaps.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeReplyBytes));
}

}  // namespace tw::shell
