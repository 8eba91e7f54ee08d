#include "core/kdbx/kdf_worker.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/this_process.h"

namespace tw::kdbx {

namespace {

constexpr std::string_view kMagic = "TWKDF1";

void put_u64(SecretString& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put_bytes(SecretString& out, std::string_view bytes) {
  put_u64(out, bytes.size());
  out.append(bytes.data(), bytes.size());
}

// Reads the request back; every length is checked against what is left before it is used.
struct RequestReader {
  std::string_view rest;
  bool ok = true;

  std::uint64_t u64() {
    if (rest.size() < 8) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(rest[i])) << (8 * i);
    rest.remove_prefix(8);
    return v;
  }
  std::string_view bytes() {
    const std::uint64_t n = u64();
    if (!ok || n > rest.size()) {
      ok = false;
      return {};
    }
    std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  }
};

// Standard input or output, borrowed for the platform file's read and write loops.
struct StdStream {
  explicit StdStream(int fd) : file(fd) {}
  ~StdStream() { file.release(); }
  platform::File file;
};

int refuse(const char* why) {
  // Standard output stays empty: the launcher takes that as a failed worker.
  std::fprintf(stderr, "key derivation worker: %s\n", why);
  return 1;
}

}  // namespace

SecretString kdf_request_bytes(std::string_view key, const crypto::Argon2Params& p) {
  SecretString out(kMagic);
  put_u64(out, p.id ? 1 : 0);
  put_u64(out, p.version);
  put_u64(out, p.memory);
  put_u64(out, p.iterations);
  put_u64(out, p.parallelism);
  put_bytes(out, p.salt);
  put_bytes(out, p.secret);
  put_bytes(out, p.associated);
  put_bytes(out, key);
  return out;
}

int kdf_worker_main() {
  platform::forbid_core_dumps();
  // A launcher that went away makes the result's write fail, which ends the worker with 1.
  platform::ignore_broken_pipe_signal();
  SecretString request(kKdfRequestLimit + 1, '\0');
  std::size_t have = 0;
  {
    StdStream in(platform::kStandardInput);
    while (have < request.size()) {
      auto n = in.file.read(std::span(request.data() + have, request.size() - have));
      if (!n) return refuse("cannot read the request");
      if (*n == 0) break;
      have += *n;
    }
  }
  if (have > kKdfRequestLimit) return refuse("the request is too large");
  RequestReader r{std::string_view(request.data(), have)};
  if (!r.rest.starts_with(kMagic)) return refuse("not a key derivation request");
  r.rest.remove_prefix(kMagic.size());
  crypto::Argon2Params p;
  const std::uint64_t kind = r.u64();
  const std::uint64_t version = r.u64();
  p.memory = r.u64();
  p.iterations = r.u64();
  const std::uint64_t lanes = r.u64();
  p.salt = r.bytes();
  p.secret = r.bytes();
  p.associated = r.bytes();
  const std::string_view key = r.bytes();
  if (!r.ok || !r.rest.empty() || kind > 1 || version > 0xFFFFFFFFu)
    return refuse("the request is malformed");
  // The viewer's own limits hold here too: the worker never takes more than a database may ask.
  if (p.memory < 8192 || p.memory > (std::uint64_t(4) << 30) || p.iterations < 1 ||
      p.iterations > 100000 || lanes < 1 || lanes > 256)
    return refuse("the parameters are outside the limits");
  p.id = kind == 1;
  p.version = static_cast<std::uint32_t>(version);
  p.parallelism = static_cast<std::uint32_t>(lanes);
  const auto out = crypto::argon2(key, p);
  if (!out) return refuse("the key derivation failed");
  StdStream stdout_stream(platform::kStandardOutput);
  if (!stdout_stream.file.write_all(std::string_view(out->data(), out->size())))
    return refuse("cannot write the result");
  return 0;
}

std::optional<SecretString> argon2_in_worker(std::string_view key,
                                             const crypto::Argon2Params& params,
                                             const CancelToken& cancel,
                                             const std::vector<std::string>& argv) {
  if (cancel.cancelled()) return std::nullopt;
  std::vector<std::string> command = argv;
  if (command.empty()) {
    auto self = platform::own_executable_path();
    if (!self) return std::nullopt;
    command = {*self, "--tw-kdf"};
  }
  const SecretString request = kdf_request_bytes(key, params);
  if (request.size() > kKdfRequestLimit) return std::nullopt;
  // Started on this thread: the worker is killed if this thread ends before it does.
  auto worker = platform::start_piped(command, {.input = true});
  if (!worker) return std::nullopt;
  // The request and the result fit in the pipes' buffers, and the worker writes at most one
  // line of errors: nothing here can block on the worker.
  const bool wrote = static_cast<bool>(platform::write_program_input(
      worker->input, std::string_view(request.data(), request.size())));
  worker->input = platform::File();
  // No time limit of its own: a heavy derivation the user confirmed may take many minutes, and
  // the token ends it when the window goes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
  auto ended = platform::wait_program_until(worker->pid, deadline, cancel);
  if (!ended || !ended->has_value()) {
    platform::kill_group(worker->pid);
    (void)platform::wait_program(worker->pid);
    return std::nullopt;
  }
  if (!wrote || **ended != 0) return std::nullopt;
  SecretString out(33, '\0');
  std::size_t have = 0;
  while (have < out.size()) {
    auto n = worker->output.read(std::span(out.data() + have, out.size() - have));
    if (!n || *n == 0) break;
    have += *n;
  }
  if (have != 32) return std::nullopt;
  out.resize(32);
  return out;
}

}  // namespace tw::kdbx
