#pragma once
// The server a question to the user is about, as the question's facts name it: its host and
// port, and the user when the connection names one.

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"
#include "core/vpath/vpath.h"

namespace tw::vpath {

struct ServerFacts {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> user;
};

inline auto record_fields(const ServerFacts*) {
  return record<ServerFacts>("ServerFacts", field("host", &ServerFacts::host),
                             field("port", &ServerFacts::port),
                             field("user", &ServerFacts::user, Absent::omit));
}

inline ServerFacts server_facts(const RemoteKey& key) { return {key.host, key.port, key.user}; }

}  // namespace tw::vpath
