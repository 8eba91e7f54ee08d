/*
 * Keeps the cancel sources and the recording status that separate commands share, each group under
 * its own mutex, so a comparison, a subtitle load and an audio decode never wait for each other
 * here. Work that starts leaves a source here or takes a token from one; a later command finds the
 * source by request number, job id or window and raises it. Dropping a source does not raise its
 * tokens, so code that must stop old work cancels before it replaces or erases.
 */
#include "app/state/app_state.h"

namespace tw::app {

CancelToken ShellFlags::start_binary_diff() {
  std::lock_guard lock(binary_diff_mu_);
  // Not cancelled first: a comparison still running keeps its old token, out of reach of later
  // cancels.
  binary_diff_ = CancelSource();
  return binary_diff_.token();
}

void ShellFlags::cancel_binary_diff() {
  std::lock_guard lock(binary_diff_mu_);
  binary_diff_.cancel();
}

bool ShellFlags::binary_diff_cancelled() const {
  std::lock_guard lock(binary_diff_mu_);
  return binary_diff_.cancelled();
}

void ShellFlags::set_subtitle_load(std::uint32_t request, CancelSource source) {
  std::lock_guard lock(subtitle_mu_);
  // Only one load runs: the one it replaces stops, whatever its number.
  if (subtitle_load_) subtitle_load_->second.cancel();
  subtitle_load_.emplace(request, std::move(source));
}

void ShellFlags::clear_subtitle_load(std::uint32_t request) {
  std::lock_guard lock(subtitle_mu_);
  // A load that ends late must not drop its successor: after 5 is replaced by 6, clearing 5
  // changes nothing.
  if (subtitle_load_ && subtitle_load_->first == request) subtitle_load_.reset();
}

void ShellFlags::cancel_subtitle_load(std::uint32_t request) {
  std::lock_guard lock(subtitle_mu_);
  if (subtitle_load_ && subtitle_load_->first == request) subtitle_load_->second.cancel();
}

CancelToken ShellFlags::begin_audio_request(std::uint32_t request) {
  std::lock_guard lock(audio_mu_);
  audio_source_.cancel();
  audio_source_ = CancelSource();
  audio_request_ = request;
  return audio_source_.token();
}

void ShellFlags::cancel_audio_request(std::uint32_t request) {
  std::lock_guard lock(audio_mu_);
  // A late cancel for 7 while 8 decodes leaves both the id and the token of 8 alone.
  if (audio_request_ != request) return;
  audio_request_ = 0;
  audio_source_.cancel();
}

std::uint32_t ShellFlags::current_audio_request() const {
  std::lock_guard lock(audio_mu_);
  return audio_request_;
}

bool ShellFlags::add_subtitle_preparation(std::string job_id, CancelSource source) {
  std::lock_guard lock(prepare_mu_);
  // A cancelled preparation still counts towards the limit until it is removed.
  if (job_id.size() > kMaxPreparationIdBytes || preparations_.size() >= kMaxPreparations ||
      preparations_.contains(job_id))
    return false;
  preparations_.emplace(std::move(job_id), std::move(source));
  return true;
}

void ShellFlags::remove_subtitle_preparation(std::string_view job_id) {
  std::lock_guard lock(prepare_mu_);
  if (auto it = preparations_.find(job_id); it != preparations_.end()) preparations_.erase(it);
}

void ShellFlags::cancel_subtitle_preparation(std::string_view job_id) {
  std::lock_guard lock(prepare_mu_);
  if (auto it = preparations_.find(job_id); it != preparations_.end()) it->second.cancel();
}

void ShellFlags::set_recording_status(std::optional<ojson> status) {
  std::lock_guard lock(recording_mu_);
  recording_ = std::move(status);
}

std::optional<ojson> ShellFlags::recording_status() const {
  std::lock_guard lock(recording_mu_);
  return recording_;
}

bool ShellFlags::recording_active() const {
  std::lock_guard lock(recording_mu_);
  if (!recording_ || !recording_->is_object()) return false;
  auto phase = recording_->find("phase");
  if (phase == recording_->end() || !phase->is_string()) return false;
  // A reference into `recording_`, valid only while the lock is held.
  const auto& p = phase->get_ref<const std::string&>();
  return p == "starting" || p == "recording" || p == "finishing";
}

CancelToken WindowTokens::token(std::string_view window) {
  std::lock_guard lock(mu_);
  auto it = sources_.find(window);
  if (it == sources_.end()) it = sources_.emplace(std::string(window), CancelSource()).first;
  return it->second.token();
}

void WindowTokens::window_gone(std::string_view window) {
  std::lock_guard lock(mu_);
  if (auto it = sources_.find(window); it != sources_.end()) {
    // Raised before the erase, which alone would leave the window's work running.
    it->second.cancel();
    sources_.erase(it);
  }
}

}  // namespace tw::app
