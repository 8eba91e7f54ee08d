#pragma once
// Text that must not outlive its use (a password, a passphrase, a token). Its bytes live in
// pages of their own that a core dump leaves out and, where the limit of locked memory allows,
// that are locked in memory so they never reach the swap (a failed lock is no error); the pages
// are overwritten with zeros when they are given back, which also happens to the buffer a
// growing text leaves behind. It has no formatter, so it cannot reach a log by accident.

#include <cstddef>
#include <string>

namespace tw {

namespace detail {
void* secret_pages_allocate(std::size_t bytes);
void secret_pages_release(void* at, std::size_t bytes) noexcept;
}  // namespace detail

// Hands out whole pages kept out of core dumps and locked where allowed; wipes them on release.
template <class T>
struct SecretAllocator {
  using value_type = T;
  SecretAllocator() = default;
  template <class U>
  SecretAllocator(const SecretAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(detail::secret_pages_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { detail::secret_pages_release(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SecretAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretString = std::basic_string<char, std::char_traits<char>, SecretAllocator<char>>;

// Overwrites the whole buffer of `text` with zeros and empties it: a request body that may have
// carried a password, once its arguments are read.
void wipe_text(std::string& text) noexcept;

class SecretText {
 public:
  // Empty texts take no pages.
  SecretText() = default;
  // Takes the text and wipes the buffer it came in.
  explicit SecretText(std::string text);
  SecretText(const SecretText& o);
  SecretText& operator=(const SecretText& o);
  SecretText(SecretText&& o) noexcept;
  SecretText& operator=(SecretText&& o) noexcept;
  ~SecretText();
  // NUL-terminated; converts to std::string_view.
  const SecretString& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  void wipe() noexcept;
  void assign(std::string_view text);
  SecretString text_;
};

}  // namespace tw
