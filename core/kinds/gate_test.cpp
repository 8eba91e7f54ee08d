#include "core/kinds/gate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/kinds/probe.h"
#include "core/kinds/reader_probe.h"

namespace tw::kinds {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
using K = ContentKind;

constexpr K kEveryKind[] = {K::Image, K::Hdr,  K::Audio,    K::Video,   K::Pdf,
                            K::Html,  K::Svg,  K::Markdown, K::Archive, K::Office,
                            K::Epub,  K::Kdbx, K::External};

// One file of each checked format, written by the tools that make such files.
class GateCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    testing::Child maker("/bin/sh", {TW_KINDS_TESTDATA "/make_corpus.sh", dir_->path()},
                         testing::environment_with({}));
    const auto code = maker.wait(std::chrono::minutes(2));
    made_ = code == 0;
    if (!made_) ADD_FAILURE() << "the corpus was not made: " << maker.output();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP();
  }
  static std::string path(std::string_view name) { return *dir_ / name; }

  static inline TempDir* dir_ = nullptr;
  static inline bool made_ = false;
};

constexpr struct {
  std::string_view name;
  K kind;
  // Whether a copy cut to half its length must be refused: formats whose end the probe finds.
  bool cut_refused;
} kCorpus[] = {
    {"a.png", K::Image, true},
    {"a.jpg", K::Image, true},
    {"a.gif", K::Image, true},
    {"a.bmp", K::Image, true},
    {"a.tif", K::Image, false},
    {"a.webp", K::Image, true},
    {"a.ico", K::Image, true},
    {"a.ppm", K::Image, false},
    {"a.pgm", K::Image, false},
    {"a.tga", K::Image, false},
    {"a.pcx", K::Image, false},
    {"a.dds", K::Image, false},
    {"a.ff", K::Image, false},
    {"a.qoi", K::Image, false},
    {"a.svg", K::Svg, false},
    {"a.psd", K::Hdr, false},
    {"a.hdr", K::Hdr, false},
    {"a.wav", K::Audio, true},
    {"a.mp3", K::Audio, false},
    {"a.ogg", K::Audio, false},
    {"a.opus", K::Audio, false},
    {"a.flac", K::Audio, false},
    {"a.m4a", K::Audio, true},
    {"a.aac", K::Audio, false},
    {"a.wma", K::Audio, false},
    {"a.mp4", K::Video, true},
    {"a.mkv", K::Video, false},
    {"a.mov", K::Video, true},
    {"a.webm", K::Video, false},
    {"a.avi", K::Video, true},
    {"a.flv", K::Video, false},
    {"a.mpg", K::Video, false},
    {"a.ts", K::Video, false},
    {"a.wmv", K::Video, false},
    {"a.3gp", K::Video, true},
    {"a.pdf", K::Pdf, true},
    {"a.md", K::Markdown, false},
    {"a.html", K::Html, false},
    {"a.epub", K::Epub, true},
    {"a.docx", K::Office, true},
    {"a.zip", K::Archive, true},
    {"a.tar", K::Archive, false},
    {"a.tar.gz", K::Archive, false},
    {"a.gz", K::Archive, false},
    {"a.kdbx", K::Kdbx, false},
    // Mended refusals: a fragment per frame (hundreds of boxes), a WAV written to a pipe.
    {"fragmented.mp4", K::Video, true},
    {"streamed.wav", K::Audio, false},
};

TEST_F(GateCorpus, EachFileGetsItsKindAndReadsFromTheStart) {
  for (const auto& c : kCorpus) {
    auto checked = check_open_format(path(c.name), kEveryKind);
    ASSERT_TRUE(checked) << c.name;
    EXPECT_EQ(checked->kind, c.kind) << c.name;
    EXPECT_EQ(checked->mime, kind_by_extension(c.name)->mime) << c.name;
    EXPECT_EQ(checked->size, read_text(path(c.name)).size()) << c.name;
    // The opener reads the checked descriptor from its first byte.
    char first = 0;
    ASSERT_EQ(::read(checked->file.fd(), &first, 1), 1) << c.name;
    EXPECT_EQ(first, read_text(path(c.name))[0]) << c.name;
    EXPECT_EQ(open_for_view(path(c.name)).value_or(std::nullopt), c.kind) << c.name;
  }
}

TEST_F(GateCorpus, OtherExtensionsCutFilesAndSwappedHeadsAreRefused) {
  TempDir out;
  auto refused_as = [&](std::string_view name, std::string_view bytes, std::string_view as) {
    const std::string renamed = out / ("x." + std::string(as));
    write_text(renamed, bytes);
    return !check_open_format(renamed, kEveryKind);
  };
  for (const auto& c : kCorpus) {
    const std::string bytes = read_text(path(c.name));
    // The same bytes under the name of a picture and of a document.
    for (std::string_view as : {"png", "pdf"}) {
      if (kind_by_extension("x." + std::string(as))->mime != kind_by_extension(c.name)->mime) {
        EXPECT_TRUE(refused_as(c.name, bytes, as)) << c.name << " as ." << as;
      }
    }
    if (c.cut_refused) {
      EXPECT_TRUE(refused_as(c.name, bytes.substr(0, bytes.size() / 2), c.name.substr(2)))
          << "cut " << c.name;
    }
  }
  // Neighbours: formats that share a container or a signature with another.
  const struct {
    std::string_view name, as;
  } neighbours[] = {
      {"a.mkv", "webm"},  {"a.mp4", "avif"}, {"a.mp4", "3gp"},  {"a.wav", "avi"},
      {"a.avi", "wav"},   {"a.zip", "epub"}, {"a.gif", "jpg"},  {"a.tar", "tar.gz"},
      {"a.gz", "tar.gz"}, {"a.wma", "mp3"},  {"a.pdf", "html"}, {"a.png", "hdr"},
      {"a.ogg", "flac"},  {"a.mp3", "aac"},  {"a.aac", "mp3"},  {"a.tif", "jxr"},
  };
  for (const auto& n : neighbours)
    EXPECT_TRUE(refused_as(n.name, read_text(path(n.name)), n.as)) << n.name << " as ." << n.as;
  // Heads swapped: the structure of one format behind the signature of another.
  const std::string png = read_text(path("a.png")), jpg = read_text(path("a.jpg"));
  write_text(out / "swapped.png", png.substr(0, 8) + jpg.substr(8));
  write_text(out / "swapped.jpg", jpg.substr(0, 4) + png.substr(4));
  EXPECT_FALSE(check_open_format(out / "swapped.png", kEveryKind));
  EXPECT_FALSE(check_open_format(out / "swapped.jpg", kEveryKind));
}

TEST_F(GateCorpus, SoundFilesTheStrictChecksWouldRefusePass) {
  TempDir out;
  // A picture with other data after its end (a phone keeps the video of a motion photo there).
  write_text(out / "motion.jpg", read_text(path("a.jpg")) + std::string(20000, '\x55'));
  // A WAV whose writer left its RIFF size 0.
  std::string wav = read_text(path("streamed.wav"));
  wav.replace(4, 4, std::string(4, '\0'));
  write_text(out / "zero.wav", wav);
  for (std::string name : {"motion.jpg", "zero.wav"})
    EXPECT_TRUE(check_open_format(out / name, kEveryKind)) << name;
  // A picture cut inside its data still is refused.
  write_text(out / "cut.jpg", read_text(path("a.jpg")).substr(0, 200));
  EXPECT_FALSE(check_open_format(out / "cut.jpg", kEveryKind));
}

TEST_F(GateCorpus, FilesReadThroughABackendAreCheckedAlike) {
  // A file reached through a backend's reader (as a member of an archive or a file on a server
  // is) gets the kind the gate gives it, and the same bytes under another name are refused.
  const CancelToken never;
  for (std::string_view name : {"a.png", "a.mp4", "a.pdf", "a.docx", "a.epub", "fragmented.mp4"}) {
    auto reader =
        fs::RandomReader::open(fs::make_local_backend(), path(name), never, {.block_bytes = 4096});
    ASSERT_TRUE(reader) << name;
    EXPECT_EQ(sniff_reader(**reader, name, kEveryKind, never), kind_by_extension(name)->kind)
        << name;
    EXPECT_EQ(sniff_reader(**reader, "x.gif", kEveryKind, never), std::nullopt) << name;
    EXPECT_EQ(sniff_reader(**reader, name, std::span<const K>(), never), std::nullopt) << name;
  }
}

TEST(Gate, RefusesWhatTheOpenerDoesNotTake) {
  TempDir dir;
  write_text(dir / "a.txt", "text");
  write_text(dir / "a.md", "text");
  EXPECT_FALSE(check_open_format(dir / "a.txt", kEveryKind));  // no kind by its name
  EXPECT_FALSE(check_open_format(dir / "a.md", {K::Pdf}));     // a kind the opener does not take
  EXPECT_TRUE(check_open_format(dir / "a.md", {K::Markdown}));
  EXPECT_FALSE(check_open_format("a.md", {K::Markdown}));  // not an absolute path
  EXPECT_EQ(check_open_format(dir / "a.txt", kEveryKind).error().message, kOpenFormatRefusedText);
  // The viewer gets no kind for a name the table does not hold, and the file is not opened.
  EXPECT_EQ(open_for_view(dir / "missing.log").value(), std::optional<ContentKind>());
  EXPECT_EQ(open_for_view(dir / "missing.pdf").error().message, kOpenFormatRefusedText);
  EXPECT_TRUE(check_openable(dir / "a.txt"));
  EXPECT_FALSE(check_openable(dir / "missing.txt"));
}

TEST(Gate, PipesDevicesLinksAndFoldersAreRefusedAtOnce) {
  TempDir dir;
  write_text(dir / "real.md", "text");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "device.mp4").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "real.md").c_str(), (dir / "link.md").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder.png").c_str(), 0700), 0);
  for (std::string name : {"pipe.mp4", "device.mp4", "link.md", "folder.png"}) {
    const std::string p = dir / name;
    // Run on a thread of its own and left behind if it blocks, so a check that waited on the
    // pipe would show as a time-out here instead of hanging the test.
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    std::thread([p, done] {
      done->set_value(check_open_format(p, kEveryKind).has_value() ||
                      open_for_view(p).has_value() || check_openable(p).has_value());
    }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(1)), std::future_status::ready) << name;
    EXPECT_FALSE(answer.get()) << name;
  }
  EXPECT_FALSE(open_regular_file("/dev/null"));
}

TEST(Gate, TheCheckedFileIsTheOneReadWhateverTheNameBecomes) {
  TempDir dir;
  write_text(dir / "a.md", "checked");
  auto checked = check_open_format(dir / "a.md", {K::Markdown});
  ASSERT_TRUE(checked);
  write_text(dir / "other", "\x01\x02 not text");
  ASSERT_EQ(::rename((dir / "other").c_str(), (dir / "a.md").c_str()), 0);
  EXPECT_EQ(*checked->file.read_to_end(), "checked");
}

TEST(Gate, AFileOpenForWritingIsInUse) {
  TempDir dir;
  write_text(dir / "a.md", "text");
  {
    const int writer = ::open((dir / "a.md").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(check_open_format(dir / "a.md", {K::Markdown}).error().message,
              kOpenFormatRefusedText);
    EXPECT_EQ(open_for_view(dir / "a.md").error().message, kFileInUseText);
    EXPECT_EQ(check_openable(dir / "a.md").error().message, kFileInUseText);
    ::close(writer);
  }
  EXPECT_EQ(open_for_view(dir / "a.md").value_or(std::nullopt), K::Markdown);
  EXPECT_EQ(open_refusal_message(dir / "a.md"), kOpenFormatRefusedText);
}

// A Matroska file whose EBML header holds `header_bytes` (its DocType at their end), and
// `after` bytes of the segment.
std::string matroska_with_header(std::size_t header_bytes, std::size_t after) {
  std::string header(header_bytes - 11, '\xEC');
  header += std::string("\x42\x82\x88matroska", 11);
  std::string size;  // the header's length as an EBML number of 3 bytes
  size += char(0x20 | (header_bytes >> 16));
  size += char((header_bytes >> 8) & 0xFF);
  size += char(header_bytes & 0xFF);
  return "\x1A\x45\xDF\xA3" + size + header + "\x18\x53\x80\x67" + std::string(after, '\x01');
}

// An MPEG program stream whose first video packet starts at `video_at`, in `size` bytes.
std::string program_stream_with_video_at(std::size_t video_at, std::size_t size) {
  std::string bytes(size, '\x55');
  bytes.replace(0, 4, std::string("\0\0\x01\xBA", 4));
  bytes.replace(video_at, 4, std::string("\0\0\x01\xE0", 4));
  return bytes;
}

TEST(Gate, ProbesThatNeedMoreThanTheFirstBytesGetTheWholeHead) {
  // Audio and video are first probed on a few KiB of their head: a file whose structures lie
  // further in must still pass as it does on the whole head, and one whose structures lie
  // beyond the whole head must still be refused.
  struct Case {
    const char* name;
    std::string bytes;
    bool passes;
  };
  const Case cases[] = {
      {"short-header.mkv", matroska_with_header(64, 16384), true},
      {"long-header.mkv", matroska_with_header(6000, 16384), true},
      {"header-past-the-head.mkv", matroska_with_header(kProbeHeadBytes + 10, 16384), false},
      {"video-early.mpg", program_stream_with_video_at(100, 20000), true},
      {"video-late.mpg", program_stream_with_video_at(9000, 20000), true},
      {"video-past-the-head.mpg", program_stream_with_video_at(kProbeHeadBytes + 100, 140000),
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_text(dir / c.name, c.bytes);
    EXPECT_EQ(check_open_format(dir / c.name, {K::Video}).has_value(), c.passes) << c.name;
    EXPECT_EQ(open_for_view(dir / c.name).has_value(), c.passes) << c.name;
  }
}

TEST(Gate, KindNames) {
  EXPECT_EQ(content_kind_name(K::Image), "image");
  EXPECT_EQ(content_kind_name(K::Markdown), "markdown");
  EXPECT_EQ(content_kind_name(K::External), "external");
}

}  // namespace
}  // namespace tw::kinds
