#pragma once
// The OCR launchers: one request in a fresh OCR worker process (this program started with
// `--tw-ocr`), its reply read back. The worker runs in a session and process group of its own
// and is killed with its group when the caller's token is raised (the request was superseded, or
// the window that asked is gone), when its time is up, or when the calling thread ends. Callers
// run this on a blocking pool thread, never on the user-interface thread.

#include <chrono>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "core/ocr/protocol/protocol.h"

namespace tw::ocr {

struct OcrLaunchOptions {
  // The worker's argument vector; empty: this program's own executable with `--tw-ocr`.
  std::vector<std::string> argv;
  // The language the capabilities name their languages in (a tag); empty: each in its own.
  std::string display_language;
  // The run's time limit; none: the request's own (30 s, 1200 s for the subtitle requests).
  std::optional<std::chrono::milliseconds> time_limit;
};

// Runs `request` in a worker: the reply's payload, or its error kind. The launcher's own
// failures are kUnavailable (the worker did not start, failed, ran out of time, was stopped by
// `cancel`, or wrote something that is no reply), and kInvalidImage for a request of
// kOcrRequestLimit bytes or more (no process is started for it).
std::expected<OcrOutput, OcrErrorKind> run_ocr_worker(const OcrRequest& request,
                                                      const CancelToken& cancel = {},
                                                      const OcrLaunchOptions& options = {});

// The runs of one kind of request (a window's page recognition, its subtitle preparation): a new
// run supersedes the one before it under the same key, whose token is raised.
class OcrRuns {
 public:
  // A token for a new run under `key`, raised when another run begins under it, when
  // `parent` is raised (the window's token) or when `end` is called.
  CancelToken begin(const std::string& key, const CancelToken& parent = {});
  // Stops the run under `key`, if any.
  void end(const std::string& key);

 private:
  std::mutex mu_;
  std::map<std::string, CancelSource> runs_;
};

}  // namespace tw::ocr
