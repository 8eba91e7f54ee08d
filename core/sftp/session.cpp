/*
 * Builds the session a slot keeps: starts the channel, awaits the answer to INIT, and turns the
 * extension pairs of that answer into flags that later requests consult.
 */
#include "core/sftp/session.h"

namespace tw::sftp {

SftpExtensions sftp_extensions_from(const std::vector<std::pair<std::string, std::string>>& pairs) {
  SftpExtensions e;
  for (const auto& [name, version] : pairs) {
    // Unknown names are passed over, and a flag once set stays set even if a later pair repeats
    // the name with another version.
    if (name == "posix-rename@openssh.com") e.posix_rename = true;
    if (name == "lsetstat@openssh.com" && version == "1") e.lsetstat = true;
    if (name == "statvfs@openssh.com" && version == "2") e.statvfs = true;
    if (name == "copy-data" && version == "1") e.copy_data = true;
  }
  return e;
}

std::chrono::seconds sftp_layer_reply_timeout(TimeLimit request_timeout) {
  const std::uint64_t whole = request_timeout.seconds;
  // Ten times the seconds, kept within what the clock holds.
  constexpr std::uint64_t kMost = std::uint64_t(1) << 40;
  // The test comes before the multiplication, so a huge limit cannot wrap: 2 s gives 20 s, 0 s is
  // raised to 10 s, and from kMost / 10 upwards the result is kMost.
  const std::uint64_t tenfold = whole >= kMost / 10 ? kMost : whole * 10;
  return std::chrono::seconds(std::max<std::uint64_t>(tenfold, 10));
}

asio::awaitable<ClientResult<SftpSession>> sftp_session_start(std::shared_ptr<ByteChannel> channel,
                                                              TimeLimit request_timeout,
                                                              std::uint64_t connection_number) {
  auto sftp = SftpChannel::start(std::move(channel), sftp_layer_reply_timeout(request_timeout));
  auto version = co_await sftp->init();
  if (!version) co_return std::unexpected(std::move(version.error()));
  const SftpExtensions e = sftp_extensions_from(version->extensions);
  // `connection` and `code_login` keep their defaults here; this function knows neither.
  SftpSession session;
  session.sftp = std::move(sftp);
  session.connection_number = connection_number;
  session.posix_rename = e.posix_rename;
  session.lsetstat = e.lsetstat;
  session.statvfs = e.statvfs;
  session.copy_data = e.copy_data;
  co_return session;
}

}  // namespace tw::sftp
