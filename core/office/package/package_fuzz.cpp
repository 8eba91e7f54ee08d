// Fuzz target: any bytes as an office package (its main part, relationships and part trees),
// and split in two as the root relationships and the content types of a package around them.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs/positioned.h"
#include "core/office/package/package.h"

namespace {

// The type without its ending: find_main_part appends ".main+xml" before it compares with the
// Override.
constexpr std::string_view kWord =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Goes from the main part to its tree, its relationships and the relationship parts of their
// targets. Without a main part nothing further is read.
void walk(tw::office::OoxmlPackage& package) {
  if (auto main = package.find_main_part(kWord)) {
    (void)package.package_xml(*main);
    (void)package.rel_target_of_type(*main, "styles");
    for (const auto& [id, r] : *package.package_rels(*main)) {
      (void)package.rel_target(*main, id);
      // An empty target marks an external or unresolvable relationship. Passing it on would read
      // the package's root relationships instead, since "" names the root.
      if (!r.target.empty()) (void)package.read_part_rels(r.target);
    }
  }
}

// Low byte first, as zip fields are stored: 0x0403 becomes 03 04.
void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04, "PK" and two more.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A zip archive of stored members.
std::string stored_zip(const std::vector<std::pair<std::string_view, std::string_view>>& members) {
  // Local headers and data go to `out` while the central directory grows beside it, to be appended
  // once the members are written.
  std::string out, directory;
  for (const auto& [name, data] : members) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the local header is written, because the directory entry must point at that
    // header.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // The run of fields that local header and directory entry share. Method 0 means stored, so the
    // compressed and uncompressed sizes are the same number.
    auto common = [&](std::string& s) {
      put16(s, 20), put16(s, 0), put16(s, 0), put16(s, 0), put16(s, 0);
      put32(s, crc), put32(s, std::uint32_t(data.size())), put32(s, std::uint32_t(data.size()));
      put16(s, std::uint32_t(name.size())), put16(s, 0);
    };
    put32(out, 0x04034b50);
    common(out);
    out += name;
    out += data;
    put32(directory, 0x02014b50);
    put16(directory, 20);
    common(directory);
    put16(directory, 0), put16(directory, 0), put16(directory, 0), put32(directory, 0);
    put32(directory, offset);
    directory += name;
  }
  // Where the directory starts; the end record needs it along with the directory's size.
  const auto at = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  put16(out, std::uint32_t(members.size())), put16(out, std::uint32_t(members.size()));
  put32(out, std::uint32_t(directory.size())), put32(out, at), put16(out, 0);
  return out;
}

void open_and_walk(std::string_view bytes) {
  auto package = tw::office::OoxmlPackage::open(
      std::shared_ptr<tw::fs::RandomReader>(tw::fs::bytes_reader(bytes)));
  if (package) walk(**package);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  open_and_walk(bytes);
  // The first NUL splits the input: "A\0B" gives "A" as relationships and "B" as content types.
  // Later NULs stay in the second half.
  const auto cut = bytes.find('\0');
  if (cut != bytes.npos) {
    const std::string zip = stored_zip({{"_rels/.rels", bytes.substr(0, cut)},
                                        {"[Content_Types].xml", bytes.substr(cut + 1)},
                                        {"word/document.xml", "<document/>"}});
    open_and_walk(zip);
  }
  // Text before the first newline serves as the folder, the rest as the target.
  const auto line = bytes.find('\n');
  if (line != bytes.npos)
    (void)tw::office::resolve_part_target(bytes.substr(0, line), bytes.substr(line + 1));
  (void)tw::office::rels_part_name(bytes);
  return 0;
}
