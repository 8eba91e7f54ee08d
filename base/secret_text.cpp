#include "base/secret_text.h"

#include <string.h>

namespace tw {

SecretText& SecretText::operator=(const SecretText& o) {
  if (this != &o) {
    wipe();
    text_ = o.text_;
  }
  return *this;
}
SecretText::SecretText(SecretText&& o) noexcept : text_(o.text_) { o.wipe(); }
SecretText& SecretText::operator=(SecretText&& o) noexcept {
  if (this != &o) {
    wipe();
    text_ = o.text_;
    o.wipe();
  }
  return *this;
}
SecretText::~SecretText() { wipe(); }
void SecretText::wipe() {
  // The whole buffer, so a longer text that once stood there is gone too.
  if (text_.capacity()) explicit_bzero(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace tw
