/*
 * Turns a command's outcome into text: the status, content type and body a page receives, and the
 * log line for a command that threw.
 */
#include "shell/core/command.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace tw::shell {

WireResponse to_wire(const Result<Reply>& answer) {
  if (!answer) {
    const Error& e = answer.error();
    if (e.detail) return {400, "application/json", to_json_text(*e.detail)};
    return {400, "text/plain; charset=utf-8", e.message};
  }
  struct Visit {
    WireResponse operator()(const json& v) const {
      return {200, "application/json", to_json_text(v)};
    }
    WireResponse operator()(const JsonText& t) const { return {200, "application/json", t.text}; }
    WireResponse operator()(const BytesReply& b) const { return {200, b.content_type, b.data}; }
  };
  return std::visit(Visit{}, *answer);
}

std::string failure_log_text(std::string_view name, const std::exception* e) {
  std::string text = "\"";
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and also
  // become '?'.
  for (char c : name) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  text += "\" threw ";
  if (!e) return text + "something that is no std::exception";
  // Dereferencing a polymorphic object makes typeid yield the thrown type, so a std::runtime_error
  // is not logged as std::exception.
  const char* mangled = typeid(*e).name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  text += status == 0 && readable ? readable : mangled;
  std::free(readable);
  return text;
}

}  // namespace tw::shell
