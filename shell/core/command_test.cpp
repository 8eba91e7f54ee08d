#include "shell/core/command.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/json.h"

namespace tw::shell {
namespace {

// Exception messages may quote the arguments (a password among them): the log line names the
// command and the exception's type only.
TEST(FailureLogText, NamesTheCommandAndTheTypeButNeverTheMessage) {
  const std::runtime_error runtime("secret=hunter2");
  std::string json_error;
  try {
    json parsed = json::parse(R"({"password": "hunter2")");
    ADD_FAILURE() << "parsed: " << parsed.dump();
  } catch (const std::exception& e) {
    json_error = failure_log_text("connect", &e);
  }
  struct Case {
    std::string name;
    const std::exception* e;
    std::string text;
  } cases[] = {
      {"sftp_connect", &runtime, "\"sftp_connect\" threw std::runtime_error"},
      {"x\r\ny\x1b", &runtime, "\"x??y?\" threw std::runtime_error"},
      {"open", nullptr, "\"open\" threw something that is no std::exception"},
  };
  for (const auto& k : cases) EXPECT_EQ(failure_log_text(k.name, k.e), k.text);
  EXPECT_TRUE(json_error.starts_with("\"connect\" threw nlohmann::")) << json_error;
  EXPECT_TRUE(json_error.ends_with("parse_error")) << json_error;
  EXPECT_EQ(json_error.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace tw::shell
