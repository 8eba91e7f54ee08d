#include "core/kinds/probe_source.h"

#include <algorithm>

namespace tw::kinds {

bool read_exact_at(ProbeSource& source, std::uint64_t offset, std::size_t len, std::string& out) {
  out.resize(len);
  std::size_t got = 0;
  while (got < len) {
    auto n = source.read_at(offset + got, std::span(out.data() + got, len - got));
    if (!n || *n == 0) return false;
    got += *n;
  }
  return true;
}

Result<std::size_t> FileProbeSource::read_at(std::uint64_t offset, std::span<char> buf) {
  return file_.read_at(offset, buf);
}

Result<std::size_t> BytesProbeSource::read_at(std::uint64_t offset, std::span<char> buf) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(buf.size(), bytes_.size() - offset);
  std::copy_n(bytes_.data() + offset, n, buf.data());
  return n;
}

}  // namespace tw::kinds
