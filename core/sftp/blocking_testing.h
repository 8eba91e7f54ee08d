#pragma once
// Test support: an SFTP client operation run to its end on the calling thread.

#include <utility>

#include "core/sftp/runtime.h"
#include "core/sftp/session.h"

namespace tw::sftp::testing {

inline constexpr TimeLimit kLimit = TimeLimit{10, 0};

template <class T>
SftpResult<T> run(asio::awaitable<ClientResult<T>> op, TimeLimit limit = kLimit) {
  return sftp_outcome_result<T>(sftp_block_on<T>(std::move(op), limit));
}

}  // namespace tw::sftp::testing
