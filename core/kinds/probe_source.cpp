#include "core/kinds/probe_source.h"

#include <algorithm>

namespace tw::kinds {

bool read_exact_at(ProbeSource& source, std::uint64_t offset, std::size_t len, std::string& out) {
  // Filled by the reads alone: the open gate reads a head for every range a video element asks
  // for, and zeroing it first would add half again to the cost of reading it. The room handed
  // to the filling may be larger than asked for (Debian 12's standard library hands a string
  // growing out of its inline buffer twice that buffer), so `len` bounds the reads.
  bool whole = false;
  out.resize_and_overwrite(len, [&](char* data, std::size_t) {
    std::size_t got = 0;
    while (got < len) {
      auto r = source.read_at(offset + got, std::span(data + got, len - got));
      if (!r || *r == 0) break;
      got += *r;
    }
    whole = got == len;
    return got;
  });
  return whole;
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
