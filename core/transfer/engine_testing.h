#pragma once
// Test support shared by the engines' tests: a conflict asker that answers from a script, and
// a folder made with its parents.

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/ask.h"
#include "base/error.h"
#include "base/json.h"

namespace tw::transfer::testing {

// Answers the conflict questions from a script; `on_ask` runs while the question is open. An
// empty script answers as a cancelled question.
class ScriptedAsker : public AskDelegate {
 public:
  std::deque<json> answers;
  int asked = 0;
  std::function<void()> on_ask;
  Result<json> ask(std::string_view, const json&, const CancelToken&) override {
    ++asked;
    if (on_ask) on_ask();
    if (answers.empty()) return std::unexpected(cancelled_error());
    json a = answers.front();
    answers.pop_front();
    return a;
  }
};

inline void mkdirs(const std::string& p) { std::filesystem::create_directories(p); }

}  // namespace tw::transfer::testing
