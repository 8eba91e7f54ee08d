#include "app/main/office_preview.h"

#include <mutex>
#include <thread>

#include "core/fs/positioned.h"
#include "core/kinds/gate.h"
#include "core/office/screen/screen.h"
#include "core/package/zip_package.h"
#include "platform/fs.h"
#include "platform/open_file.h"
#include "platform/this_process.h"

namespace tw::app {

namespace {

// Only the process that started this one, running this same program, may ask for a preview:
// a helper started by hand or by another program does nothing.
bool caller_is_parent_program(std::uint64_t owner, std::uint32_t caller) {
  return owner != 0 && caller != 0 && platform::parent_process_id() == caller &&
         platform::runs_same_executable(caller);
}

// The lifeline: the helper ends with the thread that started it (the system's parent-death
// signal) and as soon as its standard input ends or delivers anything, so no preview outlives
// its owner.
bool hold_lifeline(std::uint32_t caller) {
  if (!platform::end_with_parent(caller)) return false;
  std::thread([] {
    char byte;
    platform::File input(platform::kStandardInput);
    (void)input.read(std::span(&byte, 1));
    platform::exit_process_now(kPreviewRefused);
  }).detach();
  return true;
}

}  // namespace

Result<void> office_preview_window(const std::string&, std::uint64_t, office::OfficeKind,
                                   const std::string&) {
  return fail(std::string("no Office previewer is installed"));
}

Result<void> write_status_line(std::string_view word) {
  static std::mutex lock;
  std::lock_guard hold(lock);
  const std::string line = std::string(word) + "\n";
  platform::File output(platform::kStandardOutput);
  auto written = output.write_all(line);
  output.release();  // standard output stays open
  return written;
}

int run_office_preview_helper(const std::string& path, std::uint64_t owner, std::uint32_t caller,
                              const std::string& title, const PreviewWindow& window) {
  if (!caller_is_parent_program(owner, caller)) return kPreviewRefused;
  if (!hold_lifeline(caller)) return kPreviewRefused;
  const auto kind = office::office_kind_of(path);
  if (!kind) return kPreviewRefused;
  // The gate opens a plain local file of Office content; the descriptor stays open until the
  // window has returned, so what is shown is what was screened.
  auto checked = kinds::check_open_format(path, {kinds::ContentKind::Office});
  if (!checked) return kPreviewRefused;
  // A file downloaded from the web is not handed to an outside previewer.
  if (platform::has_web_origin_mark(checked->file) != false) return kPreviewRefused;
  {
    auto reader = fs::direct_reader(fs::positioned_file(checked->file), checked->size);
    auto archive = package::ZipPackage::open(*reader, false);
    if (!archive || office::screen_office_package(*archive) != office::Screening::Pass)
      return kPreviewRefused;
  }
  return window(path, owner, *kind, title) ? kPreviewShown : kPreviewRefused;
}

}  // namespace tw::app
