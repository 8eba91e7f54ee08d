#include "base/secret_text.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace tw {

namespace {

// More than the string keeps inside itself, so that even a short text lives in our pages.
constexpr std::size_t kLeastRoom = 32;

std::size_t whole_pages(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace
void* detail::secret_pages_allocate(std::size_t bytes) {
  const std::size_t size = whole_pages(bytes == 0 ? 1 : bytes);
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  ::madvise(at, size, MADV_DONTDUMP);
  // Above the limit of locked memory (RLIMIT_MEMLOCK) the pages merely stay unlocked.
  ::mlock(at, size);
  return at;
}

void detail::secret_pages_release(void* at, std::size_t bytes) noexcept {
  if (!at) return;
  const std::size_t size = whole_pages(bytes == 0 ? 1 : bytes);
  explicit_bzero(at, size);
  ::munlock(at, size);
  ::munmap(at, size);
}

void wipe_text(std::string& text) noexcept {
  if (text.capacity()) explicit_bzero(text.data(), text.capacity());
  text.clear();
}

SecretText::SecretText(std::string text) {
  assign(text);
  if (text.capacity()) explicit_bzero(text.data(), text.capacity());
}

SecretText::SecretText(const SecretText& o) { assign(o.text_); }

SecretText& SecretText::operator=(const SecretText& o) {
  if (this != &o) assign(o.text_);
  return *this;
}

// The buffer changes hands; the one left behind is empty, nothing of the text stays in it.
SecretText::SecretText(SecretText&& o) noexcept : text_(std::move(o.text_)) { o.wipe(); }

SecretText& SecretText::operator=(SecretText&& o) noexcept {
  if (this != &o) {
    wipe();
    text_.swap(o.text_);
    o.wipe();
  }
  return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() noexcept {
  // The whole buffer, so a longer text that once stood there is gone too.
  if (text_.capacity()) explicit_bzero(text_.data(), text_.capacity());
  text_.clear();
}

void SecretText::assign(std::string_view text) {
  wipe();
  text_.reserve(text.size() < kLeastRoom ? kLeastRoom : text.size());
  text_.assign(text);
}

}  // namespace tw
