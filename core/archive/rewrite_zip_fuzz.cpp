// Fuzz target: any bytes as the old archive of a zip rewrite that renames, drops and keeps
// members (the central directory and every local header it points to are read from them).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/archive/rewrite.h"
#include "platform/fs.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    static std::string tmpl = "/tmp/tw-rewrite-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return std::string();
    std::atexit([] {
      ::unlink((tmpl + "/in.zip").c_str());
      ::unlink((tmpl + "/.tw-new-in.zip").c_str());
      ::rmdir(tmpl.c_str());
    });
    return tmpl;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  const std::string& dir = scratch();
  if (dir.empty()) return 0;
  auto folder = platform::open_folder_without_links(dir);
  if (!folder) return 0;
  (void)platform::remove_file_at(*folder, "in.zip");
  (void)platform::remove_file_at(*folder, ".tw-new-in.zip");
  auto file = platform::create_file_at(*folder, "in.zip");
  if (!file || !file->write_all({reinterpret_cast<const char*>(data), size}) || !file->close())
    return 0;
  archive::ArchiveChangePlan plan;
  plan.rename = archive::RenamePair{"a", "b"};
  plan.removed_names = {"z.txt"};
  archive::RewriteInput in;
  in.kind = archive::WriteKind::Zip;
  in.archive = dir + "/in.zip";
  in.temp = dir + "/.tw-new-in.zip";
  in.folder = std::make_shared<const platform::File>(std::move(*folder));
  in.plan = &plan;
  archive::WriteHooks hooks;
  archive::WriteMeter meter(hooks);
  archive::WrittenNames written;
  (void)archive::rewrite_zip(in, meter, written);
  return 0;
}
