#include "shell/core/command.h"

namespace tw::shell {

WireResponse to_wire(const Result<Reply>& answer) {
  if (!answer) {
    const Error& e = answer.error();
    if (e.detail) return {400, "application/json", to_json_text(*e.detail)};
    return {400, "text/plain; charset=utf-8", e.message};
  }
  struct Visit {
    WireResponse operator()(const json& v) const { return {200, "application/json", to_json_text(v)}; }
    WireResponse operator()(const JsonText& t) const { return {200, "application/json", t.text}; }
    WireResponse operator()(const BytesReply& b) const { return {200, b.content_type, b.data}; }
  };
  return std::visit(Visit{}, *answer);
}

}  // namespace tw::shell
