// Any bytes as the lines of an FTP listing, in the MLSD, Unix and DOS readings. Every entry that
// comes out has a name safe to use as a Windows file name, listed once, valid UTF-8; a directory
// has size 0 and a symbolic link no size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "core/ftp/listing_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::ftp;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (bool mlsd : {false, true}) {
    FtpListContext ctx;
    ctx.mlsd = mlsd;
    ctx.now = kUnixEpochTicks + 17000000000000000;
    std::vector<FtpListItem> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      std::size_t end = bytes.find('\n', pos);
      end = end == std::string_view::npos ? bytes.size() : end + 1;
      ftp_parse_list_line(ctx, bytes.substr(pos, end - pos), out);
      pos = end;
    }
    std::set<std::string> names;
    for (const FtpListItem& item : out) {
      const auto* e = std::get_if<FtpListEntry>(&item);
      if (!e) continue;
      if (!is_safe_windows_name(e->name) || !tw::utf8_valid(e->name)) std::abort();
      if (!names.insert(e->name).second) std::abort();
      if (e->is_dir && e->size != 0u) std::abort();
      if (e->is_symlink && e->size) std::abort();
      if (e->modified && !ftp_format_time(*e->modified)) std::abort();
    }
  }
  return 0;
}
