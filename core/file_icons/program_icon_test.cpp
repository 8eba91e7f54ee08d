/*
 * Builds icon files, executable images and shortcuts byte by byte in a temporary folder and checks
 * the extractor's answer by the colour in the middle of the picture. The fixture makes red, lime
 * and blue squares of 16, 32 and 48 pixels, so the colour tells which stored image was chosen.
 * Those images go from the icon file into a resource tree, from there into an executable, and a
 * shortcut may then name that executable. The smaller parsers, path rules and refusals are checked
 * directly with tables of cases.
 */
#include "core/file_icons/program_icon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/file_icons/icon_formats.h"
#include "core/thumbs/image.h"

namespace tw::file_icons {
namespace {

using testing::TempDir;

// Writes the low 16 bits, low byte first, and grows the buffer with zero bytes when the place lies
// past its end. Callers can therefore append a field by writing at the current size.
void put16(std::string& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = char(v & 0xFF);
  b[at + 1] = char((v >> 8) & 0xFF);
}
// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
std::string u16(std::uint32_t v) {
  std::string b;
  put16(b, 0, v);
  return b;
}
std::string u32(std::uint32_t v) {
  std::string b;
  put32(b, 0, v);
  return b;
}

// An icon file made by ImageMagick from one square of a plain colour per size.
std::string make_ico(const TempDir& dir, const std::vector<std::pair<int, std::string>>& squares) {
  std::vector<std::string> args;
  // ImageMagick applies a -size setting to the xc: canvas that follows, so each square needs its
  // own size in front of its colour. The output path has to be the last argument.
  for (const auto& [px, colour] : squares) {
    args.push_back("-size");
    args.push_back(std::to_string(px) + "x" + std::to_string(px));
    args.push_back("xc:" + colour);
  }
  const std::string out = dir / "made.ico";
  args.push_back(out);
  testing::Child child("/usr/bin/convert", args, testing::environment_with({}));
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0) << child.output();
  return testing::read_text(out);
}

// The images of an icon file: its 8 directory bytes and the image bytes, in file order.
std::vector<std::pair<std::string, std::string>> ico_images(const std::string& ico) {
  std::vector<std::pair<std::string, std::string>> out;
  // The image count is the 16-bit value at byte 4, and the 16-byte directory entries start at byte
  // 6.
  const std::size_t count = std::uint8_t(ico[4]) | std::uint8_t(ico[5]) << 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string e = ico.substr(6 + i * 16, 16);
    auto le = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(e[at])) | std::uint32_t(std::uint8_t(e[at + 1])) << 8 |
             std::uint32_t(std::uint8_t(e[at + 2])) << 16 |
             std::uint32_t(std::uint8_t(e[at + 3])) << 24;
    };
    // Bytes 8 to 11 of an entry hold the image's length and bytes 12 to 15 its offset in the file.
    // The first 8 bytes are kept as they are because a group resource repeats them unchanged,
    // while its last field differs.
    out.emplace_back(e.substr(0, 8), ico.substr(le(12), le(8)));
  }
  return out;
}

// A resource tree: type -> ID -> data (one language each).
using ResourceTree = std::map<std::uint32_t, std::map<std::uint32_t, std::string>>;

// The resource section of `tree` placed at image address `base`.
std::string resource_section(const ResourceTree& tree, std::uint32_t base) {
  // Offsets are all settled before anything is written, because each directory points forward to
  // the next level. The order is root, type directories, ID directories, data entries, then data.
  // With one type and one ID the root takes 24 bytes, so the type directory is at 24, the ID
  // directory at 48, the data entry at 72 and the data at 88.
  auto dir_size = [](std::size_t n) { return 16 + 8 * n; };
  std::size_t at = dir_size(tree.size());
  std::map<std::uint32_t, std::size_t> type_at;
  for (const auto& [type, items] : tree) type_at[type] = at, at += dir_size(items.size());
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> name_at, data_at;
  for (const auto& [type, items] : tree)
    for (const auto& [id, _] : items) name_at[{type, id}] = at, at += dir_size(1);
  for (const auto& [type, items] : tree)
    for (const auto& [id, _] : items) data_at[{type, id}] = at, at += 16;
  std::string out(at, '\0');
  // The count of numbered entries sits at byte 14 of a directory. The count of named entries
  // before it stays zero, as this tree has none.
  auto directory = [&](std::size_t where, std::size_t count) { put16(out, where + 14, count); };
  directory(0, tree.size());
  std::size_t i = 0;
  for (const auto& [type, items] : tree) {
    put32(out, 16 + 8 * i, type);
    // The high bit marks the offset as leading to another directory; the offset itself counts from
    // the start of the section. The sorted maps give the ascending IDs that the format expects.
    put32(out, 16 + 8 * i + 4, 0x80000000u | type_at[type]);
    ++i;
    directory(type_at[type], items.size());
    std::size_t j = 0;
    for (const auto& [id, data] : items) {
      put32(out, type_at[type] + 16 + 8 * j, id);
      put32(out, type_at[type] + 16 + 8 * j + 4, 0x80000000u | name_at[{type, id}]);
      ++j;
      const std::size_t name = name_at[{type, id}];
      directory(name, 1);
      put32(out, name + 16, 1033);
      // Without the high bit this offset leads to a data entry, which ends the descent.
      put32(out, name + 20, data_at[{type, id}]);
      const std::size_t entry = data_at[{type, id}];
      // A data entry holds an image address, not a section offset, so the base is added. It must
      // be taken before the data is appended: the first item of a one-item tree at base 0x1000
      // starts at 0x1000 + 88 = 0x1058.
      put32(out, entry, base + out.size());
      put32(out, entry + 4, data.size());
      out += data;
    }
  }
  return out;
}

struct PeOptions {
  bool wide = false;  // a 64-bit image
  // Counts the resource section too, so 1 means that no empty section follows.
  std::uint32_t sections = 1;
};

// An executable image of one resource section (and empty sections after it when asked).
std::string make_pe(const ResourceTree& tree, PeOptions options = {}) {
  // The resource data entries, the resource directory and the section header must agree on this
  // address, or the data would be looked for in the wrong place.
  constexpr std::uint32_t kBase = 0x1000;
  const std::string rsrc = resource_section(tree, kBase);
  // The optional header is its fixed part plus 16 directories of 8 bytes: 96 + 128 = 224, or 112 +
  // 128 = 240 for the 64-bit layout.
  const std::uint32_t opt = options.wide ? 240 : 224;
  std::string b(64, '\0');
  b[0] = 'M', b[1] = 'Z';
  // The field at byte 60 says where the PE signature starts, here directly after the 64-byte DOS
  // header.
  put32(b, 60, 64);
  b += std::string("PE\0\0", 4) + u16(0x14C) + u16(options.sections) + std::string(12, '\0') +
       u16(opt) + u16(0x102);
  std::string header(opt, '\0');
  put16(header, 0, options.wide ? 0x20B : 0x10B);
  const std::size_t dirs = options.wide ? 112 : 96;
  // The number of directories stands just before the first of them. Resources are the third
  // directory, hence the address and size at 16 and 20 bytes further on.
  put32(header, dirs - 4, 16);
  put32(header, dirs + 16, kBase);
  put32(header, dirs + 20, rsrc.size());
  b += header;
  // The section's data starts at the next multiple of 512 after all the headers. With one section
  // and the 32-bit layout the headers end at 312 + 40 = 352, so the data starts at 512.
  const std::size_t raw = (b.size() + 40 * options.sections + 511) / 512 * 512;
  for (std::uint32_t s = 0; s < options.sections; ++s) {
    std::string section(40, '\0');
    put32(section, 8, s == 0 ? rsrc.size() : 0);
    // Sections are spaced 0x100000 apart in the image, so the empty ones lie clear of the small
    // resource section. Their sizes and file offsets are zero.
    put32(section, 12, kBase + s * 0x100000);
    put32(section, 16, s == 0 ? rsrc.size() : 0);
    put32(section, 20, s == 0 ? raw : 0);
    b += section;
  }
  b.resize(raw, '\0');
  return b + rsrc;
}

// A group of the images (their 8 directory bytes), numbered from `first_id`.
std::string group_of(const std::vector<std::pair<std::string, std::string>>& images,
                     std::uint32_t first_id) {
  // The 6-byte head is followed by entries of 14 bytes: the 8 directory bytes, the 32-bit length
  // and a 16-bit image ID where an icon file has a 32-bit offset. The IDs run upward from the
  // first one in the order of the images.
  std::string g = u16(0) + u16(1) + u16(images.size());
  for (std::size_t i = 0; i < images.size(); ++i)
    g += images[i].first + u32(images[i].second.size()) + u16(first_id + i);
  return g;
}

thumbs::Image decode_png(const std::string& png) {
  auto img = thumbs::decode_image({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  // A failed decode is recorded without leaving the function, since a fatal assertion cannot be
  // used where a value is returned. The empty picture that follows then reads as "none".
  EXPECT_TRUE(img);
  return img ? *img : thumbs::Image{};
}

// The colour in the middle of a picture as "r,g,b".
std::string middle(const thumbs::Image& img) {
  if (img.rgba.empty()) return "none";
  // Four bytes per pixel, row by row: for 32 x 32 the pixel is 16 * 32 + 16 = 528, at byte 2112.
  const std::size_t at = (std::size_t{img.height / 2} * img.width + img.width / 2) * 4;
  return std::to_string(img.rgba[at]) + "," + std::to_string(img.rgba[at + 1]) + "," +
         std::to_string(img.rgba[at + 2]);
}

// Lime is the full green 0,255,0; the colour name "green" stands for a darker one.
constexpr std::string_view kRed = "255,0,0", kLime = "0,255,0", kBlue = "0,0,255";

// A shortcut head with the given flags and optional parts.
struct Shortcut {
  std::int32_t icon_index = 0;
  std::optional<std::string> local_path;  // LinkInfo's base path
  std::optional<std::string> relative;
  // An empty string still sets its flag and writes a zero length, which is a different file from
  // one where the field is absent.
  std::optional<std::string> icon_location;
  // Chooses the width of the counted strings and the flag that announces it; the LinkInfo path is
  // written as single bytes either way.
  bool unicode = true;
};

std::string make_lnk(const Shortcut& s) {
  // The length is given because the bytes contain zeros. They are the header size 0x4C, which is
  // 76, and the 16-byte class ID; the rest of the head is filled with zeros.
  std::string b("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20);
  b.resize(76, '\0');
  std::uint32_t flags = s.unicode ? 0x80 : 0;
  // The parts after the head have no table of offsets: the flags alone say which are present. They
  // must therefore be added in the fixed order LinkInfo, relative path, icon location, and the
  // flags are written once all are known.
  std::string tail;
  if (s.local_path) {
    flags |= 2;
    // The base path starts right after this 28-byte head, and an empty suffix follows its closing
    // zero. For the path "/a" the suffix is at 28 + 3 = 31 and the whole block is 32 bytes long,
    // so the size at byte 0 is filled in last.
    std::string info(28, '\0');
    put32(info, 4, 28);
    put32(info, 8, 1);
    put32(info, 16, 28);
    info += *s.local_path + '\0';
    put32(info, 24, info.size());
    info += '\0';
    put32(info, 0, info.size());
    tail += info;
  }
  auto text = [&](const std::string& t) {
    // The length counts characters, not bytes, so "app.exe" stores 7 in both widths although its
    // wide form takes 14 bytes. Adding a zero byte to each character makes UTF-16 of ASCII text
    // only.
    std::string out = u16(t.size());
    for (char c : t) out += s.unicode ? std::string{c, '\0'} : std::string{c};
    return out;
  };
  if (s.relative) flags |= 8, tail += text(*s.relative);
  if (s.icon_location) flags |= 0x40, tail += text(*s.icon_location);
  put32(b, 20, flags);
  put32(b, 56, static_cast<std::uint32_t>(s.icon_index));
  return b + tail;
}

class ProgramIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fatal checks stop a test from running on a missing folder or on an icon file without its
    // three images, which the builders below index directly.
    ASSERT_TRUE(dir.ok());
    ico = make_ico(dir, {{16, "red"}, {32, "lime"}, {48, "blue"}});
    images = ico_images(ico);
    ASSERT_EQ(images.size(), 3u);
  }
  // An executable with group 101 of the three sizes and group 7 of only the 16-pixel one.
  std::string program(PeOptions options = {}) {
    ResourceTree tree;
    // Type 3 holds the single images under IDs 1 to 3 and type 14 the groups that refer to them.
    // Both groups share image 1. Sorted by ID, group 7 is at position 0 and group 101 at position
    // 1.
    for (std::size_t i = 0; i < images.size(); ++i) tree[3][1 + i] = images[i].second;
    tree[14][7] = group_of({images[0]}, 1);
    tree[14][101] = group_of(images, 1);
    return make_pe(tree, options);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    // Lets a test name a file in a subfolder such as "bin/tool.ico" without making the folder
    // first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing::write_text(path, bytes);
    return path;
  }
  std::string colour_of(const std::string& path, std::uint32_t size = 32) {
    // A refusal gives "none" rather than a failure, so tables can list refused files beside the
    // colours.
    const auto png = extract_program_icon(path, size, CancelToken());
    return png ? middle(decode_png(*png)) : "none";
  }

  TempDir dir;
  std::string ico;
  std::vector<std::pair<std::string, std::string>> images;
};

TEST(IconSourceKind, ByExtension) {
  const std::pair<std::string_view, std::optional<IconSourceKind>> cases[] = {
      {"/a/b.exe", IconSourceKind::Exe}, {"/a/B.EXE", IconSourceKind::Exe},
      {"/a/x.Dll", IconSourceKind::Dll}, {"/a/s.scr", IconSourceKind::Scr},
      {"/a/c.cpl", IconSourceKind::Cpl}, {"/a/i.ico", IconSourceKind::Ico},
      {"/a/l.lnk", IconSourceKind::Lnk}, {"/a/.lnk", std::nullopt},
      {"/a/run.sh", std::nullopt},       {"/a/exe", std::nullopt},
      {"/a/..", std::nullopt},           {"/a.exe/readme", std::nullopt},
      {"/a/\xFF.exe", std::nullopt},
  };
  // In "/a.exe/readme" the dot belongs to a folder, so the file name itself has no extension.
  for (const auto& [path, want] : cases) EXPECT_EQ(icon_source_kind(path), want) << path;
}

TEST(OnFixedVolume, TheLongestMountPointDecides) {
  using platform::VolumeKind;
  // The root comes first and "/mnt/nas" stands before "/mnt/nas/local", so taking the first mount
  // point that matches would give wrong answers. "/mnt/nasty" shares letters with "/mnt/nas" but
  // is not inside it, so the root decides.
  const std::vector<platform::Volume> volumes = {
      {.path = "/", .kind = VolumeKind::fixed},
      {.path = "/mnt/nas", .kind = VolumeKind::network},
      {.path = "/media/stick", .kind = VolumeKind::removable},
      {.path = "/mnt/nas/local", .kind = VolumeKind::fixed},
      {.path = "/run/ram", .kind = VolumeKind::ram},
  };
  const std::pair<std::string_view, bool> cases[] = {
      {"/home/u/app.exe", true},    {"/mnt/nas/app.exe", false},    {"/mnt/nas", false},
      {"/mnt/nasty/app.exe", true}, {"/mnt/nas/local/a.exe", true}, {"/media/stick/a.ico", false},
      {"/run/ram/a.lnk", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(on_fixed_volume(path, volumes), want) << path;
  // With no volume to hold the path the answer is no.
  EXPECT_FALSE(on_fixed_volume("/home/u/app.exe", {}));
}

TEST(IconTryOrder, LargerFirstThenNearestThenDeeper) {
  auto entry = [](std::uint8_t px, std::uint16_t bits) {
    IconEntry e;
    e.width = e.height = px;
    e.bit_count = bits;
    return e;
  };
  // 16, 32, 48 and 256 (stored as 0) pixels.
  const std::vector<IconEntry> sizes = {entry(16, 32), entry(32, 32), entry(48, 32), entry(0, 32)};
  // For 32 the order is 32, 48, 256, and then 16, the one that would have to be enlarged. For 64
  // just the 256-pixel image is large enough, and the smaller ones follow from the nearest down:
  // 48, 32, 16.
  EXPECT_EQ(icon_try_order(sizes, 32), (std::vector<std::size_t>{1, 2, 3, 0}));
  EXPECT_EQ(icon_try_order(sizes, 64), (std::vector<std::size_t>{3, 2, 1, 0}));
  // At one size the deeper image comes first.
  EXPECT_EQ(icon_try_order({entry(32, 4), entry(32, 32), entry(32, 8)}, 32),
            (std::vector<std::size_t>{1, 2, 0}));
}

TEST(LnkString, Utf16OrPlainAscii) {
  const std::tuple<std::string, bool, std::optional<std::string>> cases[] = {
      {std::string("a\0b\0", 4), true, "ab"},
      {std::string("\x3D\xD8\x00\xDE", 4), true, "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("a\0b", 3), true, std::nullopt},                    // odd length
      {std::string("\x00\xDC", 2), true, std::nullopt},                // a lone low surrogate
      {std::string("\x3D\xD8z\0", 4), true, std::nullopt},             // a high one unpaired
      {"prog.exe", false, "prog.exe"},
      {"caf\xE9", false, std::nullopt},
  };
  // Byte 0xE9 is a letter in some single-byte code pages, but narrow text is accepted as ASCII
  // alone, so it gives no string.
  for (const auto& [bytes, unicode, want] : cases) EXPECT_EQ(lnk_string(bytes, unicode), want);
}

TEST(ResolveLnkPath, RelativeJoinedAbsoluteKept) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"prog.exe", "/home/u/links/prog.exe"},
      {"..\\bin\\prog.exe", "/home/u/bin/prog.exe"},
      {"./sub/../x.ico", "/home/u/links/x.ico"},
      {"/opt/app/app.exe", "/opt/app/app.exe"},
      {"", std::nullopt},
      {"%SystemRoot%\\x.ico", std::nullopt},
      {"a*.exe", std::nullopt},
      {"C:\\Windows\\x.exe", std::nullopt},
      {"\\Windows\\x.exe", std::nullopt},
      {"a\\\\b.exe", std::nullopt},
      {std::string_view("a\0.exe", 6), std::nullopt},
  };
  // From "/home/u/links" the text "..\bin\prog.exe" goes up to "/home/u" and then down to "bin". A
  // leading "/" leaves the folder out of it, while a leading or doubled backslash is refused.
  for (const auto& [text, want] : cases)
    EXPECT_EQ(resolve_lnk_path("/home/u/links", text), want) << text;
}

TEST_F(ProgramIconTest, ExecutableGivesTheImageNearestTheSize) {
  const std::string exe = write("app.exe", program());
  // Group 7 is the first: it holds only the 16-pixel image, drawn larger for every size.
  EXPECT_EQ(colour_of(exe, 32), kRed);
  // The 64-bit layout puts the directories elsewhere.
  EXPECT_EQ(colour_of(write("wide.dll", program({.wide = true})), 32), kRed);

  // Through a shortcut the group is chosen by its ID (a negative index) or its position.
  const std::pair<std::int32_t, std::pair<std::uint32_t, std::string_view>> picks[] = {
      {-101, {16, kRed}},  {-101, {32, kLime}}, {-101, {40, kBlue}},
      {-101, {64, kBlue}}, {1, {32, kLime}},    {-7, {64, kRed}},
  };
  // Index -101 means the group with ID 101 and index 1 the second group, which is the same one.
  // Asked for 40 it takes the 48-pixel blue image, the nearest that need not be enlarged; asked
  // for 64 it takes blue again as the largest there is.
  for (const auto& [index, want] : picks) {
    const std::string lnk =
        write("to-app.lnk", make_lnk({.icon_index = index, .icon_location = "app.exe"}));
    const auto png = extract_program_icon(lnk, want.first, CancelToken());
    ASSERT_TRUE(png) << index << " " << want.first;
    const auto img = decode_png(*png);
    EXPECT_EQ(middle(img), want.second) << index << " " << want.first;
    // The picture has the size asked for even when the stored image is smaller, as with group 7 at
    // 64 pixels.
    EXPECT_EQ(img.width, std::clamp<std::uint32_t>(want.first, 16, 64));
    EXPECT_EQ(img.height, img.width);
  }
  // Two groups fill positions 0 and 1, so 2 is the first position past the end, and no group has
  // the ID 5. Neither falls back to another group.
  for (std::int32_t missing : {2, -5})
    EXPECT_EQ(
        colour_of(write("miss.lnk", make_lnk({.icon_index = missing, .icon_location = "app.exe"}))),
        "none")
        << missing;
}

TEST_F(ProgramIconTest, StructuresOutOfBoundsGiveNoIcon) {
  // The pair of files sits on both sides of the limit: 96 sections are read and 97 are refused.
  EXPECT_NE(colour_of(write("ok.exe", program({.sections = 96}))), "none");
  EXPECT_EQ(colour_of(write("many.exe", program({.sections = 97}))), "none");
  // No icon resources at all.
  EXPECT_EQ(colour_of(write("plain.exe", make_pe({{10, {{1, "data"}}}}))), "none");
  // A group that claims more entries than it holds.
  std::string group = group_of(images, 1);
  // Overwrites the count at byte 4 with 4 while the group still holds three entries.
  put16(group, 4, 4);
  ResourceTree tree{{3, {{1, images[0].second}}}, {14, {{1, group}}}};
  EXPECT_EQ(colour_of(write("group.exe", make_pe(tree))), "none");
  // A group whose images are all missing.
  tree = {{3, {{9, images[0].second}}}, {14, {{1, group_of(images, 1)}}}};
  // The group names images 1 to 3, but the tree holds just image 9.
  EXPECT_EQ(colour_of(write("noimage.exe", make_pe(tree))), "none");
  // Every cut of a real image is refused, or gives what the whole gives when the bytes it
  // needs lie before the cut; nothing is read past the end.
  const std::string whole = program();
  MemoryIconBytes all(whole);
  const auto full = executable_icon_file(all, 0, 32);
  ASSERT_TRUE(full);
  // Steps of 7 bytes keep the loop short, and as 7 shares no factor with the 8- and 16-byte
  // records the cuts fall at different places inside them.
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    MemoryIconBytes bytes(std::string_view(whole).substr(0, cut));
    const auto got = executable_icon_file(bytes, 0, 32);
    if (got) {
      EXPECT_EQ(*got, *full) << cut;
    }
  }
}

TEST_F(ProgramIconTest, IconFilesUpToOneMebibyte) {
  const std::pair<int, std::string_view> sizes[] = {
      {16, kRed}, {24, kLime}, {32, kLime}, {64, kBlue}};
  const std::string path = write("three.ico", ico);
  // 24 is served by the 32-pixel image made smaller, and 64 by the 48-pixel one made larger.
  for (const auto& [size, want] : sizes) EXPECT_EQ(colour_of(path, size), want) << size;
  // Bytes after the images count towards the limit.
  std::string padded = ico;
  // Padding to exactly the limit still gives the icon; the single byte added afterwards is what
  // turns it into a refusal.
  padded.resize(kMaxIconFileBytes, '\0');
  EXPECT_EQ(colour_of(write("full.ico", padded)), kLime);
  padded.push_back('\0');
  EXPECT_EQ(colour_of(write("over.ico", padded)), "none");
  // A PNG image inside is read as well: 256 pixels as ImageMagick stores them.
  TempDir big;
  // A separate folder is used because the maker writes to the same file name each time.
  const std::string large = make_ico(big, {{256, "blue"}});
  EXPECT_EQ(colour_of(write("large.ico", large), 64), kBlue);
  // Bytes the gate does not take as an icon file.
  EXPECT_EQ(colour_of(write("fake.ico", "not an icon at all, just text")), "none");
}

TEST_F(ProgramIconTest, ShortcutSources) {
  write("app.exe", program());
  write("bin/tool.ico", ico);
  // The index -101 in some cases shows that it is ignored without an icon location: group 101
  // would give lime at 32 pixels, whereas red proves that the first group was taken. The case with
  // both paths shows that LinkInfo wins, since the relative path would give lime.
  const std::pair<Shortcut, std::string_view> cases[] = {
      // Without an icon location the LinkInfo path, else the relative path, with index 0.
      {{.icon_index = -101, .local_path = dir / "app.exe"}, kRed},
      {{.icon_index = -101, .relative = "bin\\tool.ico"}, kLime},
      {{.local_path = dir / "app.exe", .relative = "bin/tool.ico"}, kRed},
      {{.icon_index = -101, .relative = "app.exe", .unicode = false}, kRed},
      {{.icon_location = "bin/tool.ico"}, kLime},
      // An empty icon location counts as none.
      {{.relative = "bin/tool.ico", .icon_location = ""}, kLime},
      {{.icon_location = "%SystemRoot%\\app.exe"}, "none"},
      {{.icon_location = "C:\\app.exe"}, "none"},
      {{.icon_location = "missing.exe"}, "none"},
      {{.icon_location = "readme.txt"}, "none"},
      {{}, "none"},
  };
  for (const auto& [shortcut, want] : cases)
    EXPECT_EQ(colour_of(write("s.lnk", make_lnk(shortcut))), want)
        << shortcut.icon_location.value_or("-") << " " << shortcut.relative.value_or("-");
  // A shortcut to a shortcut is not followed.
  write("inner.lnk", make_lnk({.icon_location = "app.exe"}));
  // The inner shortcut names a good executable, so "none" can come just from not following it.
  EXPECT_EQ(colour_of(write("outer.lnk", make_lnk({.relative = "inner.lnk"}))), "none");
  // A string running past the bytes ends the walk with nothing.
  std::string cut = make_lnk({.icon_location = "app.exe"});
  // Takes away the last wide character while the stored length still says 7.
  cut.resize(cut.size() - 2);
  EXPECT_EQ(colour_of(write("cut.lnk", cut)), "none");
  // One byte short of the 76-byte head is refused before any field matters.
  EXPECT_FALSE(shortcut_icon_source(make_lnk({.icon_location = "app.exe"}).substr(0, 75)));
}

TEST_F(ProgramIconTest, TheWalkRefusesLinksAndOtherItems) {
  const std::string exe = write("real/app.exe", program());
  namespace fs = std::filesystem;
  fs::create_directory_symlink(dir / "real", dir / "linked");
  fs::create_symlink(exe, dir / "real/alias.exe");
  fs::create_directory(dir / "folder.exe");
  // Opening a pipe for reading normally waits for a writer, and none comes here, so this case
  // would hang if the walk opened it in the ordinary way.
  ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
  const std::string refused[] = {
      dir / "linked/app.exe",       dir / "real/alias.exe", dir / "folder.exe",    dir / "pipe.exe",
      dir / "real/../real/app.exe", dir / "real/./app.exe", dir / "real//app.exe", "real/app.exe",
      dir / "real/missing.exe",
  };
  const auto start = std::chrono::steady_clock::now();
  // Each path is tried on the walk alone and through the whole extraction, so neither entry point
  // can skip the check.
  for (const auto& path : refused) {
    EXPECT_FALSE(open_fixed_drive_file(path, CancelToken())) << path;
    EXPECT_EQ(colour_of(path), "none") << path;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  auto opened = open_fixed_drive_file(exe, CancelToken());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, fs::file_size(exe));
  // The path has at least the temporary folder and "real" above the file.
  EXPECT_GE(opened->folders.size(), 2u);
  auto only = open_fixed_drive_file_only(exe, CancelToken());
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->folders.empty());
  // The same bytes under a name of another kind fail the gate.
  fs::copy_file(exe, dir / "real/app.ico");
  // The gate judges the bytes by the kind that the extension claims, so a valid executable is no
  // icon file.
  EXPECT_FALSE(open_fixed_drive_file(dir / "real/app.ico", CancelToken()));

  CancelSource cancel;
  // Cancelled before the calls, on a file that opened a moment ago, so nothing but the token can
  // explain the refusals.
  cancel.cancel();
  EXPECT_FALSE(open_fixed_drive_file(exe, cancel.token()));
  EXPECT_FALSE(extract_program_icon(exe, 32, cancel.token()));
}

}  // namespace
}  // namespace tw::file_icons
