#include "core/ocr/launch/launch.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <thread>

#include "platform/process.h"
#include "platform/this_process.h"

namespace tw::ocr {

namespace {

using std::chrono::steady_clock;

std::optional<icu::Locale> locale_of(const std::string& tag) {
  if (tag.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return std::nullopt;
  return locale;
}

// The capabilities' languages named in `display_language`; a name that cannot be had stays.
void name_languages(OcrCapabilities& caps, const std::string& display_language) {
  const auto in = locale_of(display_language);
  if (!in) return;
  for (auto& language : caps.languages) {
    const auto locale = locale_of(language.tag);
    if (!locale) continue;
    icu::UnicodeString name;
    locale->getDisplayName(*in, name);
    std::string text;
    name.toUTF8String(text);
    if (!text.empty()) language.name = std::move(text);
  }
}

struct Exchange {
  std::string reply;
  bool ok = false;
};

// The worker's side of the pipes: the whole request in, its input closed, then its output read
// to its end or to `cap` bytes (its standard error read and dropped alongside, so it can never
// fill up). Past the cap the output is closed: the worker's further writes fail.
void exchange(platform::PipedProgram& worker, const std::string& request, std::size_t cap,
              Exchange& out) {
  std::thread errors(platform::drain_pipe, std::move(worker.errors));
  bool wrote = static_cast<bool>(platform::write_program_input(worker.input, request));
  worker.input = platform::File();
  bool failed = false;
  char buf[65536];
  for (;;) {
    auto n = worker.output.read(buf);
    if (!n) failed = true;
    if (!n || *n == 0) break;
    const std::size_t room = cap - out.reply.size();
    out.reply.append(buf, std::min(*n, room));
    if (*n > room) {
      // One byte past the cap is kept, so the reply reads as cut.
      out.reply.push_back(buf[room]);
      break;
    }
  }
  worker.output = platform::File();
  errors.join();
  out.ok = wrote && !failed;
}

}  // namespace

std::expected<OcrOutput, OcrErrorKind> run_ocr_worker(const OcrRequest& request,
                                                      const CancelToken& cancel,
                                                      const OcrLaunchOptions& options) {
  const auto unavailable = std::unexpected(OcrErrorKind::kUnavailable);
  const bool subtitles = is_subtitle_request(request);
  const std::size_t cap = subtitles ? kOcrSubtitleReplyCap : kOcrReplyCap;
  const std::chrono::milliseconds limit = options.time_limit.value_or(
      subtitles ? std::chrono::seconds(1200) : std::chrono::seconds(30));

  auto text = ocr_request_json(request);
  if (!text) return unavailable;
  if (text->size() >= kOcrRequestLimit) return std::unexpected(OcrErrorKind::kInvalidImage);
  if (cancel.cancelled()) return unavailable;

  std::vector<std::string> argv = options.argv;
  if (argv.empty()) {
    auto self = platform::own_executable_path();
    if (!self) return unavailable;
    argv = {*self, "--tw-ocr"};
  }
  // Started on this thread: the worker is killed if this thread ends before it does.
  auto worker = platform::start_piped(argv, {.input = true});
  if (!worker) return unavailable;
  const pid_t pid = worker->pid;
  const auto deadline = steady_clock::now() + limit;

  Exchange result;
  std::thread io([&] { exchange(*worker, *text, cap, result); });
  auto ended = platform::wait_program_until(pid, deadline, cancel);
  bool run_ok = ended && ended->has_value() && **ended == 0;
  if (!ended || !ended->has_value()) {
    // Out of time, stopped, or the wait failed: the worker goes with its group.
    platform::kill_group(pid);
    (void)platform::wait_program(pid);
    run_ok = false;
  }
  io.join();
  if (!run_ok || !result.ok || result.reply.size() > cap) return unavailable;

  auto reply = read_ocr_reply(result.reply);
  if (!reply) return unavailable;
  if (!*reply) return std::unexpected(reply->error());
  OcrOutput output = std::move(**reply);
  if (auto* caps = std::get_if<OcrCapabilities>(&output))
    name_languages(*caps, options.display_language);
  return output;
}

CancelToken OcrRuns::begin(const std::string& key, const CancelToken& parent) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(key);
  if (it != runs_.end()) {
    it->second.cancel();
    runs_.erase(it);
  }
  return runs_.emplace(key, CancelSource({parent})).first->second.token();
}

void OcrRuns::end(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(key);
  if (it == runs_.end()) return;
  it->second.cancel();
  runs_.erase(it);
}

}  // namespace tw::ocr
