/*
 * Three stateless helpers for the SSH sign-in: a word search over a prompt, a reordering of the
 * fixed host-key list by family, and a filter that logs a connection failure and hands back a
 * general text.
 */
#include "core/sftp/login_support.h"

#include <cstdio>

#include "core/vpath/unicase.h"

namespace tw::sftp {

bool is_code_prompt(std::string_view prompt) {
  static constexpr std::string_view kWords[] = {"verification code", "驗證碼", "one-time", "otp",
                                                "authenticator"};
  // Only the prompt is folded, so the entries of kWords must themselves stay lower case to match.
  std::string lower = vpath::unicode_lower(prompt);
  for (std::string_view word : kWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

std::string key_algorithm_family(std::string_view algorithm) {
  if (algorithm == "ssh-rsa" || algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512" ||
      algorithm == "rsa")
    return "rsa";
  return std::string(algorithm);
}

std::vector<std::string> preferred_algorithms(const std::vector<std::string>& known) {
  std::vector<std::string> first, rest;
  for (std::string_view algorithm : kHostKeyAlgorithms) {
    // Both sides are compared by family, so one recorded RSA name moves all three RSA entries
    // forward.
    std::string family = key_algorithm_family(algorithm);
    bool recorded = false;
    for (const std::string& k : known)
      if (key_algorithm_family(k) == family) recorded = true;
    (recorded ? first : rest).emplace_back(algorithm);
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::string redact_connect_error(std::string_view text) {
  // A failure is recognised by its wording alone; these phrases must stay in step with the
  // messages that report it.
  bool connection_failure =
      text.starts_with("無法連線到") || text.starts_with("無法在時限內連線") ||
      (text.starts_with("與 ") && text.find("的 SSH 連線失敗") != text.npos) ||
      text.find("無法啟動 SFTP") != text.npos;
  if (!connection_failure) return std::string(text);
  // The explicit length is needed because a string_view need not end in a null byte.
  std::fprintf(stderr, "[remote] %.*s\n", int(text.size()), text.data());
  return std::string(kRedactedConnectText);
}

}  // namespace tw::sftp
