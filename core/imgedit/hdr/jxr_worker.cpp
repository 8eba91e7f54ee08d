#include "core/imgedit/hdr/jxr_worker.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/this_process.h"

namespace tw::imgedit {

namespace {

constexpr std::string_view kMagic = "TWJX";

std::string read_error(std::string_view detail) {
  std::string out(kHdrReadFailedText.substr(0, kHdrReadFailedText.size() - 2));
  out.append(detail);
  return out;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Standard input or output, borrowed for the platform file's read and write loops.
struct StdStream {
  explicit StdStream(int fd) : file(fd) {}
  ~StdStream() { file.release(); }
  platform::File file;
};

// The decoder's refusal as the worker's answer, cut to the limit on a character boundary.
int refuse(std::string_view text) {
  std::size_t cut = std::min(text.size(), kJxrErrorTextLimit);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  StdStream out(platform::kStandardOutput);
  (void)out.file.write_all(text.substr(0, cut));
  return kJxrRefused;
}

// Reads until `n` bytes have come or the stream ends; none on a read failure.
std::optional<std::size_t> read_full(platform::File& file, char* to, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    auto got = file.read(std::span(to + have, n - have));
    if (!got) return std::nullopt;
    if (*got == 0) break;
    have += *got;
  }
  return have;
}

// What the launcher made of the worker's output.
enum class Output { Nothing, Pixels, SizeInvalid, Malformed, Short, Long, Text };

struct Answer {
  bool wrote = false;  // the whole file reached the worker
  Output output = Output::Nothing;
  HeifPixels pixels;
  std::string text;  // an output that is no header: at most one byte past the text limit
  std::optional<std::string> size_refused;  // the options' size check refused the header's size
};

// The launcher's side of the pipes: the file in, the worker's input closed, then its output read
// (its standard error read and dropped alongside, so it never fills up). A header is checked
// before the pixels are allocated, and only the bytes it implies are read. Closing the output
// early makes a worker still writing fail.
void exchange(platform::PipedProgram& worker, std::span<const std::uint8_t> bytes,
              HdrSizeCheck size_check, Answer& answer) {
  std::thread errors(platform::drain_pipe, std::move(worker.errors));
  answer.wrote = static_cast<bool>(platform::write_program_input(
      worker.input, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  worker.input = platform::File();
  char head[kJxrAnswerHeaderBytes];
  const auto got = read_full(worker.output, head, sizeof head);
  if (got && *got == sizeof head && std::string_view(head, kMagic.size()) == kMagic) {
    const std::uint32_t w = get_u32(head + 4), h = get_u32(head + 8), form = get_u32(head + 12);
    const std::uint64_t pixels = std::uint64_t(w) * h;
    if (w == 0 || h == 0 || pixels > kHdrPlatformMaxPixels) {
      answer.output = Output::SizeInvalid;
    } else if (size_check && (answer.size_refused = size_check(w, h)).has_value()) {
      answer.output = Output::SizeInvalid;
    } else if (form > 1) {
      answer.output = Output::Malformed;
    } else {
      HeifPixels& pic = answer.pixels;
      pic.width = w, pic.height = h, pic.high_range = form == 1;
      char* to = nullptr;
      std::size_t size = 0;
      if (pic.high_range) {
        pic.linear.resize(std::size_t(pixels) * 4);
        to = reinterpret_cast<char*>(pic.linear.data());
        size = pic.linear.size() * sizeof(float);
      } else {
        pic.rgba8.resize(std::size_t(pixels) * 4);
        to = reinterpret_cast<char*>(pic.rgba8.data());
        size = pic.rgba8.size();
      }
      const auto body = read_full(worker.output, to, size);
      char extra;
      if (!body || *body < size)
        answer.output = Output::Short;
      else if (const auto more = read_full(worker.output, &extra, 1); !more || *more != 0)
        answer.output = Output::Long;
      else
        answer.output = Output::Pixels;
      if (answer.output != Output::Pixels) answer.pixels = {};
    }
  } else if (got) {
    answer.text.assign(head, *got);
    if (*got == sizeof head) {
      answer.text.resize(kJxrErrorTextLimit + 1);
      const auto rest = read_full(worker.output, answer.text.data() + sizeof head,
                                  answer.text.size() - sizeof head);
      answer.text.resize(sizeof head + rest.value_or(0));
    }
    answer.output = answer.text.empty() ? Output::Nothing : Output::Text;
  }
  worker.output = platform::File();
  errors.join();
}

}  // namespace

int jxr_worker_main() {
  platform::forbid_core_dumps();
  // A launcher that went away makes the answer's write fail, which ends the worker.
  platform::ignore_broken_pipe_signal();
  std::string input;
  {
    StdStream in(platform::kStandardInput);
    char buf[65536];
    for (;;) {
      auto n = in.file.read(std::span(buf, sizeof buf));
      if (!n) return kJxrFailed;
      if (*n == 0) break;
      // The reader's limit on what it reads of a file holds here too.
      if (input.size() + *n > kHdrCodecMemoryLimit) return refuse(kHdrSizeInvalidText);
      input.append(buf, *n);
    }
  }
  auto pic = decode_jxr({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
  if (!pic) return refuse(pic.error().message);
  input = {};
  std::string header(kMagic);
  put_u32(header, pic->width);
  put_u32(header, pic->height);
  put_u32(header, pic->high_range ? 1 : 0);
  const std::string_view body =
      pic->high_range
          ? std::string_view(reinterpret_cast<const char*>(pic->linear.data()),
                             pic->linear.size() * sizeof(float))
          : std::string_view(reinterpret_cast<const char*>(pic->rgba8.data()), pic->rgba8.size());
  StdStream out(platform::kStandardOutput);
  if (!out.file.write_all(header) || !out.file.write_all(body)) return kJxrFailed;
  return 0;
}

Result<HeifPixels> decode_jxr_in_worker(std::span<const std::uint8_t> bytes,
                                        const JxrWorkerOptions& options) {
  std::vector<std::string> command = options.argv;
  if (command.empty()) {
    auto self = platform::own_executable_path();
    if (!self) return fail(read_error("the JPEG XR decoder could not be started"));
    command = {*self, "--tw-jxr"};
  }
  // Started on this thread: the worker is killed if this thread ends before it does.
  auto worker = platform::start_piped(command, {.input = true});
  if (!worker) return fail(read_error("the JPEG XR decoder could not be started"));
  const pid_t pid = worker->pid;
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  Answer answer;
  std::thread io([&] { exchange(*worker, bytes, options.size_check, answer); });
  auto ended = platform::wait_program_until(pid, deadline, {});
  if (!ended || !ended->has_value()) {
    // Out of time, or the wait failed: the worker goes with its group, which ends its pipes.
    platform::kill_group(pid);
    (void)platform::wait_program(pid);
  }
  io.join();
  if (!ended) return fail(read_error("the JPEG XR decoder could not be waited for"));
  if (!ended->has_value()) return fail(read_error("the JPEG XR decoder took too long"));
  const int code = **ended;
  // A size past the limit is refused whatever the worker did after claiming it.
  if (answer.output == Output::SizeInvalid)
    return fail(answer.size_refused ? std::move(*answer.size_refused) : std::string(kHdrSizeInvalidText));
  if (code == 0) {
    switch (answer.output) {
      case Output::Pixels:
        if (answer.wrote) return std::move(answer.pixels);
        return fail(read_error("the JPEG XR decoder did not read the whole file"));
      case Output::Short:
        return fail(read_error("the JPEG XR decoder's answer is cut short"));
      case Output::Long:
        return fail(read_error("the JPEG XR decoder's answer is too long"));
      default:
        return fail(read_error("the JPEG XR decoder's answer is malformed"));
    }
  }
  if (code == kJxrRefused) {
    if (answer.output == Output::Text && answer.text.size() <= kJxrErrorTextLimit)
      return fail(std::move(answer.text));
    return fail(read_error("JPEG XR"));
  }
  if (code > 128) return fail(read_error("the JPEG XR decoder stopped on this file"));
  return fail(read_error("the JPEG XR decoder failed"));
}

}  // namespace tw::imgedit
