#pragma once
// Text that must not outlive its use (a password, a passphrase, a token): overwritten with zeros
// when it is dropped or replaced. It has no formatter, so it cannot reach a log by accident.

#include <string>

namespace tw {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText& o) : text_(o.text_) {}
  SecretText& operator=(const SecretText& o);
  SecretText(SecretText&& o) noexcept;
  SecretText& operator=(SecretText&& o) noexcept;
  ~SecretText();
  const std::string& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  void wipe();
  std::string text_;
};

}  // namespace tw
