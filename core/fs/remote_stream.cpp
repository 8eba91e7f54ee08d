#include "core/fs/remote_stream.h"

#include <fmt/format.h>

#include <array>
#include <deque>
#include <mutex>
#include <utility>

#include "base/utf8.h"
#include "platform/fs.h"

namespace tw::fs {

Result<std::shared_ptr<RemoteStream>> RemoteStream::open(FileBackendPtr backend, std::string path,
                                                         const CancelToken& cancel,
                                                         const RandomReaderOptions& options) {
  // A jump to another block opens the file again at that block rather than reading on to it: a
  // player seeking near the end of a large video would otherwise wait for everything between.
  RandomReaderOptions own = options;
  own.read_on_blocks = 0;
  auto reader = TW_TRY(RandomReader::open(std::move(backend), std::move(path), cancel, own));
  return std::shared_ptr<RemoteStream>(new RemoteStream(std::move(reader)));
}

Result<std::size_t> RemoteStream::read_at(std::uint64_t offset, std::span<char> buf,
                                          const CancelToken& cancel) {
  if (buf.empty() || offset >= size()) return std::size_t{0};
  return reader_->read_at(offset, buf, cancel);
}

Result<std::size_t> StreamCursor::read(std::span<char> buf, const CancelToken& cancel) {
  const std::size_t got = TW_TRY(stream_->read_at(position_, buf, cancel));
  position_ += got;
  return got;
}

std::string stream_path_suffix(std::string_view file_name) {
  // The last component, as a path names it: empty components and "." are no components.
  std::string_view last;
  std::string_view rest = file_name;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return {};
  const auto dot = last.rfind('.');
  // A leading dot makes a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = last.substr(dot + 1);
  if (ext.size() > 10) return {};
  for (const char c : ext)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
  return "." + ascii_lowered(ext);
}

namespace {

// A fresh unguessable 64-bit value for a name.
std::uint64_t random_u64() {
  std::array<unsigned char, 8> bytes{};
  platform::secure_random_bytes(bytes);
  std::uint64_t value = 0;
  for (const unsigned char b : bytes) value = (value << 8) | b;
  return value;
}

struct Entry {
  std::string name;
  RemoteStreamPtr stream;
};

struct Registry {
  std::mutex mu;
  std::deque<Entry> entries;  // the oldest first
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

std::string stream_registry_add(RemoteStreamPtr stream, std::string_view file_name) {
  std::string name =
      fmt::format("{}{:016x}{}", kStreamPathPrefix, random_u64(), stream_path_suffix(file_name));
  std::deque<Entry> gone;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.entries.push_back({name, std::move(stream)});
    while (r.entries.size() > kMaxRegisteredStreams) {
      gone.push_back(std::move(r.entries.front()));
      r.entries.pop_front();
    }
  }
  // A stream dropped here may be the last hold on its reader: it is closed outside the lock.
  return name;
}

void stream_registry_remove(std::string_view name) {
  std::deque<Entry> gone;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    if (it->name == name) {
      gone.push_back(std::move(*it));
      it = r.entries.erase(it);
    } else {
      ++it;
    }
  }
}

RemoteStreamPtr stream_registry_get(std::string_view name) {
  if (name.size() < kStreamPathPrefix.size() || !name.starts_with(kStreamPathPrefix)) return {};
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (const Entry& e : r.entries)
    if (e.name == name) return e.stream;
  return {};
}

bool is_stream_path(std::string_view bytes) {
  return bytes.size() >= kStreamPathPrefix.size() && bytes.starts_with(kStreamPathPrefix) &&
         utf8_valid(bytes);
}

}  // namespace tw::fs
