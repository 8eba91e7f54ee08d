#pragma once
// The kinds of question about a server (a host key, a password, a code, a certificate) that the
// prompt of the asking window answers (the prompt broker, app/prompts), never the page of the job
// or command that asks. Jobs hand these to their window's prompt and keep every other kind (a
// conflict) to themselves, so the kinds sit below both.

#include <string_view>

namespace tw::app {

// The kinds of question the broker puts to the page. Others (a job's conflict question) are not
// its to ask.
inline constexpr std::string_view kHostKeyPrompt = "hostkey";
inline constexpr std::string_view kPasswordPrompt = "password";
inline constexpr std::string_view kCodePrompt = "code";
// A server certificate that is neither trusted nor pinned (answers "once", "always" or null).
inline constexpr std::string_view kCertPrompt = "cert";

constexpr bool is_prompt_kind(std::string_view kind) {
  return kind == kHostKeyPrompt || kind == kPasswordPrompt || kind == kCodePrompt ||
         kind == kCertPrompt;
}

}  // namespace tw::app
