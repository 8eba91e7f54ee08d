#include "base/secret_text.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

// Blocks given back are marked unusable for AddressSanitizer until they are handed out again.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(at, size) ((void)(at), (void)(size))
#endif

namespace tw {

namespace {

// More than the string keeps inside itself, so that even a short text lives in our pages.
constexpr std::size_t kLeastRoom = 32;

std::size_t whole_pages(std::size_t bytes) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Pages kept out of core dumps and locked where the limit of locked memory (RLIMIT_MEMLOCK)
// allows; above it they merely stay unlocked.
void* secret_pages(std::size_t size) {
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  ::madvise(at, size, MADV_DONTDUMP);
  ::mlock(at, size);
  return at;
}

// Small secrets (a database holds tens of thousands of them) share such pages: blocks of 32,
// 64, ... 2048 bytes carved from arenas of 64 KiB, wiped when given back and kept for the next
// secret of their size. Larger ones get whole pages of their own. The arenas stay for the
// program's life, so a block is never handed to anything but another secret.
constexpr std::size_t kArenaBytes = 64 * 1024;
constexpr std::size_t kSmallestBlock = 32;
constexpr int kBlockSizes = 7;  // 32 ... 2048
constexpr std::size_t kLargestBlock = kSmallestBlock << (kBlockSizes - 1);

int block_size_index(std::size_t bytes) {
  int index = 0;
  while ((kSmallestBlock << index) < bytes) ++index;
  return index;
}

class SecretPool {
 public:
  void* take(int index) {
    const std::size_t block = kSmallestBlock << index;
    std::lock_guard lock(mu_);
    void* at;
    if (!free_[index].empty()) {
      at = free_[index].back();
      free_[index].pop_back();
    } else {
      if (left_ < block) {
        next_ = static_cast<char*>(secret_pages(kArenaBytes));
        left_ = kArenaBytes;
      }
      at = next_;
      next_ += block;
      left_ -= block;
    }
    ASAN_UNPOISON_MEMORY_REGION(at, block);
    return at;
  }

  void give_back(void* at, int index) noexcept {
    const std::size_t block = kSmallestBlock << index;
    explicit_bzero(at, block);
    std::lock_guard lock(mu_);
    try {
      free_[index].push_back(at);
    } catch (...) {
      // No room to note it: the wiped block is simply not used again.
      return;
    }
    ASAN_POISON_MEMORY_REGION(at, block);
  }

 private:
  std::mutex mu_;
  std::vector<void*> free_[kBlockSizes];
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// Never destroyed: secrets held by other static objects may be given back during exit.
SecretPool& secret_pool() {
  static SecretPool* pool = new SecretPool;
  return *pool;
}

}  // namespace

void* detail::secret_pages_allocate(std::size_t bytes) {
  if (bytes <= kLargestBlock) return secret_pool().take(block_size_index(bytes == 0 ? 1 : bytes));
  return secret_pages(whole_pages(bytes));
}

void detail::secret_pages_release(void* at, std::size_t bytes) noexcept {
  if (!at) return;
  if (bytes <= kLargestBlock) {
    secret_pool().give_back(at, block_size_index(bytes == 0 ? 1 : bytes));
    return;
  }
  const std::size_t size = whole_pages(bytes);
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
