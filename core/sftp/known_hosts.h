#pragma once
// The host-key store: the SSH host keys of the servers the user trusts, kept in one text file
// (`known_hosts` in the data folder) in the OpenSSH known-hosts line format, so that lines can
// be copied to and from an OpenSSH installation. The program reads the subset below and writes
// plain lines; comments, marker lines ("@cert-authority", "@revoked") and hashed names ("|1|...")
// are kept as they are and never match.
//
// The file is shared with the suite's other programs that open SSH connections: every writer
// takes the lock file beside it (known_hosts.lock) and replaces the file in one move, so a reader
// needs no lock and sees the old or the new content, never a part line. Nothing is kept in
// memory: every lookup reads the file afresh.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// libssh's key handle, for the one conversion below; the store itself never needs libssh's
// headers.
struct ssh_key_struct;

namespace tw::sftp {

// An SSH public key as the store and the host-key question handle it.
struct PublicKey {
  // The algorithm name written before the key, e.g. "ssh-ed25519", "ecdsa-sha2-nistp256",
  // "ssh-rsa" (always equal to the name the blob starts with).
  std::string algorithm;
  // The public key blob (the bytes the Base64 text of a known-hosts line stands for).
  std::string blob;
  // The comment of the line the key came from; empty for a presented key.
  std::string comment;
};

// Two keys are the same key when their data is: the comment does not count.
bool same_key(const PublicKey& a, const PublicKey& b);

// Reads the key part of a known-hosts line or of an OpenSSH public-key file: the algorithm name,
// white space, the Base64 blob, and optionally white space and a comment. Fails when the Base64
// is malformed, the blob names another algorithm than the text before it, or the blob is not a
// key of that algorithm.
Result<PublicKey> parse_public_key_text(std::string_view text);

// The key in OpenSSH public-key form without a comment: "<algorithm> <Base64 blob>". Fails
// ("無法編碼主機金鑰:{}", kind other) for a key without algorithm name or blob.
Result<std::string> public_key_text(const PublicKey& key);

// The key of a libssh key handle (a server's presented key), its comment empty.
Result<PublicKey> public_key_of(ssh_key_struct* key);

// The name under which a server is stored: `host` without the "[" at its start and the "]" at its
// end, bare for port 22, else "[host]:port" (alpha on 2222 is "[alpha]:2222", ::1 on 22 is "::1").
std::string known_hosts_host_text(std::string_view host, std::uint16_t port);

// Refuses a host text that is empty or holds a comma or any white space, since it could not be
// told apart from other names in a line: "主機名稱無法記入已知主機檔:{}" (the text quoted),
// kind invalid-input.
Result<void> known_hosts_check_host(std::string_view host_text);

// "SHA256:" and the Base64 of the SHA-256 digest of the key's blob, without padding (43
// characters): the fingerprint OpenSSH shows.
std::string ssh_key_fingerprint_text(const PublicKey& key);

// What the store holds for one host text.
struct KnownHostKeys {
  // In file order, each with the comment of its line.
  std::vector<PublicKey> keys;
  // Lines naming the host whose key part could not be read: damaged records, which count
  // against any key the server presents.
  std::size_t unreadable = 0;
};

// The keys stored for `host_text` (matched byte for byte against each name of a line's host
// field: no wildcards, no case folding). A missing store holds nothing; a store that cannot be
// read, or is not UTF-8, fails with "無法讀取已知主機檔 {}:{}" under the failure's kind.
Result<KnownHostKeys> known_hosts_read(std::string_view store, std::string_view host_text);

// Adds `key` for `host_text` unless it is there already, under the store's lock: the folder, the
// file and the lock file are made when missing. When the host has other keys or unreadable lines
// by then (the store changed since the user was asked, or the record is damaged), nothing is
// written and it fails with "主機金鑰在確認後又改變了，請重新連線" (kind permission-denied). A
// failed addition leaves the store as it was.
Result<void> known_hosts_learn(std::string_view store, std::string_view host_text,
                               const PublicKey& key);

// Removes, under the store's lock, every host name of the store's lines equal to `label` (and,
// for a label not in brackets, equal to "[label]:22"), dropping lines left without a name, and
// answers how many names were removed. Comments, marker lines and hashed names stay untouched;
// a missing store, or nothing to remove, answers 0 and writes nothing.
Result<std::size_t> known_hosts_remove_lines(std::string_view store, std::string_view label);

// The reading of `known_hosts_read` over the store's text, for a host text already checked.
KnownHostKeys known_hosts_keys_in(std::string_view content, std::string_view host_text);

// The rewrite of `known_hosts_remove_lines` over the store's text: the new text and how many
// host names were removed (0: the text unchanged).
struct KnownHostsRewrite {
  std::string content;
  std::size_t removed = 0;
};
KnownHostsRewrite known_hosts_without(std::string_view content, std::string_view label);

// The store's lock file: the store path with the extension "lock" (known_hosts.lock).
std::string known_hosts_lock_path(std::string_view store);

}  // namespace tw::sftp
