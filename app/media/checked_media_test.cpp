/*
 * Drives serve_checked_media with real files and compares each answer with the bytes on disk.
 * Command-line tools make the media once in a folder that the fixture's tests share, so a test
 * that changes a file has to leave it usable for the next. request() builds the target, serve()
 * hands it over with one own origin, and body_of() gives the body whether it is held or read
 * through a descriptor. Two tables cover local files and registered streams; further tests cover
 * file swaps, version tags, origins and the patched Matroska head. The tag formats are tested
 * without the fixture.
 */
#include "app/media/checked_media.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"
#include "core/fs/remote_stream.h"
#include "core/media/media_testing.h"
#include "core/media/mkv_hdr.h"

namespace tw::app {
namespace {

using shell::CheckedRequest;
using shell::CheckedResponse;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Returns void because ASSERT_EQ needs that. A failed tool ends this helper but not its caller, so
// the suite setup goes on to the next tool and the failure shows with the program's name and
// output.
void run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << program << ": " << child.output();
}

// serve() passes this one string as the whole list of own origins, through a span that points at
// it; it therefore has to outlive the calls, which a namespace constant does.
const std::string kOwnOrigin = "tw://localhost";

// The body an answer carries: held, or read from its file in pieces of an odd size.
std::string body_of(const CheckedResponse& r) {
  // A held body leaves the file unset, so the two forms never need to be joined.
  if (!r.file) return r.body;
  EXPECT_TRUE(r.body.empty()) << "a held body beside a file body";
  std::string got;
  char buf[333];
  for (;;) {
    // The bytes collected so far serve as the position inside the body, so no other counter is
    // kept. With full reads, a body of 4000 bytes comes in twelve pieces of 333 and a last one of
    // 4; a count of 0 ends the loop.
    auto n = shell::read_file_body(*r.file, r.file_offset, r.file_length, got.size(), buf);
    if (!n) {
      // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
      // and the part read so far goes back to the caller.
      ADD_FAILURE() << "reading the body failed";
      return got;
    }
    if (*n == 0) return got;
    got.append(buf, *n);
  }
}

// The media files every case reads, made once by the media tools.
class CheckedMedia : public ::testing::Test {
 protected:
  // Runs once before the first test of the fixture, which keeps the slow tools from running for
  // each test. It is static, so it has no fixture object to store the folder in.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    run("/usr/bin/convert", {"-size", "4x4", "xc:red", d / "pic.png"});
    run("/usr/bin/qpdf", {"--empty", d / "doc.pdf"});
    // Lossless, so that it is several mebibytes long: a range from 0 without an end is cut to
    // one mebibyte.
    run("/usr/bin/ffmpeg",
        {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=d=10:s=640x480", "-c:v", "libx264",
         "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", d / "clip.mp4"});
    run("/usr/bin/ffmpeg",
        {"-loglevel", "error", "-f", "lavfi", "-i", "sine=d=0.2", d / "tone.wav"});
    // Exactly 1000 bytes: a 44-byte head and 956 samples of one byte.
    run("/usr/bin/ffmpeg",
        {"-loglevel", "error", "-f", "lavfi", "-i", "sine=d=1:sample_rate=8000", "-c:a", "pcm_u8",
         "-bitexact", "-map_metadata", "-1", "-af", "atrim=end_sample=956", d / "short.wav"});
    write_text(d / "logo.svg",
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"></svg>\n");
    // From here on each entry has a name that fits a served kind while the thing behind it does
    // not: picture bytes under a PDF name, a pipe, a link and a folder. Nothing ever writes to the
    // pipe, so an ordinary blocking open for reading would hang there instead of giving the 403
    // the table wants.
    std::filesystem::copy_file(d / "pic.png", d / "png-named.pdf");
    ::mkfifo((d / "pipe.mp4").c_str(), 0600);
    std::filesystem::create_symlink(d / "pic.png", d / "link.png");
    std::filesystem::create_directory(d / "folder.mp4");
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Cleared after the delete so that no dangling pointer stays behind in the static member.
    dir_ = nullptr;
  }

  static std::string path(std::string_view name) { return *dir_ / name; }

  // The tag a view of the media file `name` carries: its size and modification second in hex.
  static std::string stream_tag(std::string_view name) {
    // The expected tag is worked out from stat() and not with format_size_mtime_tag, so that a
    // mistake there can't hide itself. The 1000 bytes of short.wav give "3e8" before the dash.
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0);
    return fmt::format("{:x}-{:x}", st.st_size, st.st_mtim.tv_sec);
  }

  // A request as the GTK shell hands it on: the URI path of checked://localhost/<encoded path>.
  static CheckedRequest request(std::string method, std::string_view file, std::string_view query,
                                shell::HeaderList headers = {}) {
    std::string target = shell::checked_host_target(file, query);
    // Cuts the eight characters of "/checked" from the front, so that the target begins with the
    // slash before the encoded path, as the handwritten targets in MalformedPathTextsAreRefused
    // do.
    target.erase(0, std::string_view("/checked").size());
    return {"viewer-1", std::move(method), std::move(target), std::move(headers)};
  }

  static CheckedResponse serve(const CheckedRequest& r) {
    return serve_checked_media(r, std::span(&kOwnOrigin, 1));
  }

  static inline TempDir* dir_ = nullptr;
};

// Each row is one request for a local file with the status and Content-Range it must get. A row
// without a Content-Range demands that the header is absent, since a missing header compares as
// nullopt.
TEST_F(CheckedMedia, StatusTable) {
  struct Case {
    std::string name;
    std::string method;
    std::string file;  // a name in the media folder, or a whole path text when it starts with '!'
    std::string query;
    std::optional<std::string> range;
    int status;
    // Expected, when the answer carries one; "{size}" stands for the file's size.
    std::optional<std::string> content_range;
    std::uint64_t body_from = 0;  // the file offset the body starts at
  };
  // Ranges are inclusive at both ends: "bytes=-500" of 1000 bytes starts at 1000 - 500 = 500 and
  // ends at 999, and an open range from 0 stops at 1048575, which makes exactly 1 MiB. Ranges that
  // can't be met get 416 with the size alone. Refused files and kinds get 403, whether the file is
  // missing or of the wrong type, while an unregistered stream path gets 404. Of several kind
  // parameters the first one counts.
  const Case cases[] = {
      {"open range on a long video", "GET", "clip.mp4", "kind=video", "bytes=0-", 206,
       "bytes 0-1048575/{size}", 0},
      {"suffix range", "GET", "short.wav", "kind=audio", "bytes=-500", 206, "bytes 500-999/1000",
       500},
      {"range past the end", "GET", "short.wav", "kind=audio", "bytes=2000-", 416, "bytes */1000"},
      {"two ranges", "GET", "short.wav", "kind=audio", "bytes=0-1,5-9", 416, "bytes */1000"},
      {"numbers with a leading plus", "GET", "short.wav", "kind=audio", "bytes=+5-+9", 206,
       "bytes 5-9/1000", 5},
      {"reversed range", "GET", "short.wav", "kind=audio", "bytes=9-5", 416, "bytes */1000"},
      {"range that is not ASCII", "GET", "short.wav", "kind=audio", "bytes=0-\xC3\xA9", 416,
       "bytes */1000"},
      {"post", "POST", "short.wav", "kind=audio", std::nullopt, 405, std::nullopt},
      {"no query", "GET", "short.wav", "", std::nullopt, 403, std::nullopt},
      {"kind with a capital", "GET", "clip.mp4", "kind=Video", "bytes=0-", 403, std::nullopt},
      {"unknown kind", "GET", "clip.mp4", "kind=movie", "bytes=0-", 403, std::nullopt},
      {"kind decided by its first parameter", "GET", "clip.mp4", "x=1&kind=video&kind=pdf",
       "bytes=0-9", 206, "bytes 0-9/{size}", 0},
      {"svg as an image", "HEAD", "logo.svg", "kind=image", std::nullopt, 200, std::nullopt},
      {"png asked as pdf", "HEAD", "pic.png", "kind=pdf", std::nullopt, 403, std::nullopt},
      {"png renamed to pdf", "HEAD", "png-named.pdf", "kind=pdf", std::nullopt, 403, std::nullopt},
      {"missing file", "HEAD", "gone.png", "kind=image", std::nullopt, 403, std::nullopt},
      {"named pipe", "GET", "pipe.mp4", "kind=video", std::nullopt, 403, std::nullopt},
      {"folder", "GET", "folder.mp4", "kind=video", std::nullopt, 403, std::nullopt},
      {"link to a picture", "GET", "link.png", "kind=image", std::nullopt, 403, std::nullopt},
      {"inside an archive", "GET", "!" + path("a.zip") + ">/pic.png", "kind=image", std::nullopt,
       403, std::nullopt},
      {"relative path", "GET", "!pic.png", "kind=image", std::nullopt, 403, std::nullopt},
      {"remote location", "GET", "!sftp://host/pic.png", "kind=image", std::nullopt, 403,
       std::nullopt},
      {"unregistered remote view", "GET", "!twstream-00000001", "kind=image", std::nullopt, 404,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The '!' is dropped and the rest goes out as it stands; other names are put under the media
    // folder first.
    const std::string file = c.file.starts_with('!') ? c.file.substr(1) : path(c.file);
    shell::HeaderList headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    const auto r = serve(request(c.method, file, c.query, headers));
    EXPECT_EQ(r.status, c.status);
    // Has to be an ASSERT, because the next lines index the first three headers directly. They are
    // expected in this order on every answer, refusals included.
    ASSERT_GE(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    EXPECT_EQ(r.headers[1].first, "X-Content-Type-Options");
    EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"Content-Security-Policy",
                                                                 "default-src 'none'; sandbox"}));
    std::optional<std::string> want_range = c.content_range;
    // The encoded length of the clip isn't known beforehand, so the six characters of "{size}" are
    // replaced by the length found on disk. Refused rows have no placeholder, so file_size is not
    // called on a missing file.
    if (want_range && want_range->ends_with("{size}"))
      want_range = want_range->substr(0, want_range->size() - 6) +
                   std::to_string(std::filesystem::file_size(file));
    EXPECT_EQ(r.header("Content-Range"), want_range);
    if (c.status == 206) {
      const std::string bytes = read_text(file);
      const std::string body = body_of(r);
      // The slice takes its length from the body received; the length itself is then held against
      // Content-Length.
      EXPECT_EQ(body, bytes.substr(c.body_from, body.size()));
      EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    } else {
      // The rows that land here are HEAD requests and refusals, so neither form of body may be
      // present.
      EXPECT_TRUE(r.body.empty());
      EXPECT_FALSE(r.file);
    }
    if (c.status >= 400) {
      EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    }
  }
}

// These targets are written by hand, since request() would encode the path properly. In turn they
// hold an escape cut short, an escape with a wrong digit, an encoded NUL, bytes that are not
// UTF-8, a path without its leading slash and an empty path.
TEST_F(CheckedMedia, MalformedPathTextsAreRefused) {
  for (std::string target :
       {"/%2Fpic.png%4?kind=image", "/%2Fpic%2.png?kind=image", "/%2Fa%00b.png?kind=image",
        "/%2F%FF%FE.png?kind=image", "nopath?kind=image", "/?kind=image"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(serve({"viewer-1", "GET", target, {}}).status, 403);
  }
}

// Both answers are obtained before the file is swapped and their bodies read only afterwards, so
// the comparison shows which file the descriptors refer to.
TEST_F(CheckedMedia, BodiesAreStreamedFromTheCheckedDescriptor) {
  const auto r = serve(request("GET", path("tone.wav"), "kind=audio"));
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  ASSERT_TRUE(r.file);
  const std::string bytes = read_text(path("tone.wav"));
  EXPECT_EQ(r.file_offset, 0u);
  EXPECT_EQ(r.file_length, bytes.size());
  EXPECT_EQ(r.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(r.header("Content-Type"), "audio/wav");
  const auto part =
      serve(request("GET", path("tone.wav"), "kind=audio", {{"Range", "bytes=7-4006"}}));
  ASSERT_EQ(part.status, 206);
  ASSERT_TRUE(part.file);
  // A file put in place of the checked one after the check is not what gets read.
  std::filesystem::rename(path("tone.wav"), path("tone.old"));
  // The rename above moved the checked file without touching its contents, so this write creates a
  // different file under the old name instead of overwriting the one that is open.
  write_text(path("tone.wav"), "RIFF-not-this");
  EXPECT_EQ(body_of(r), bytes);
  EXPECT_EQ(body_of(part), bytes.substr(7, 4000));
  // Puts the original back over the replacement, because the folder is shared with the other
  // tests.
  std::filesystem::rename(path("tone.old"), path("tone.wav"));
}

TEST_F(CheckedMedia, PdfTagFollowsTheFileVersion) {
  const auto head = serve(request("HEAD", path("doc.pdf"), "kind=pdf"));
  ASSERT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_FALSE(head.file);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(read_text(path("doc.pdf")).size()));
  const auto etag = head.header("ETag");
  ASSERT_TRUE(etag);
  // 64 hex digits and the two quotes around them. Checked with ASSERT before the tag is cut out by
  // position.
  ASSERT_EQ(etag->size(), 66u);
  const std::string tag = etag->substr(1, 64);
  EXPECT_EQ(*etag, "\"" + tag + "\"");
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);

  const shell::HeaderList range{{"Range", "bytes=0-99"}};
  // The version parameter takes the bare tag, without the quotes that the ETag header has around
  // it.
  EXPECT_EQ(serve(request("GET", path("doc.pdf"), "kind=pdf&version=" + tag, range)).status, 206);
  EXPECT_EQ(serve(request("HEAD", path("doc.pdf"), "kind=pdf&version=0123")).status, 409);
  // Pictures carry no tag.
  EXPECT_EQ(serve(request("HEAD", path("pic.png"), "kind=image")).header("ETag"), std::nullopt);

  // Rewritten between the HEAD and the range: the reader's tag no longer holds.
  const std::string bytes = read_text(path("doc.pdf"));
  ::usleep(20000);
  // The same bytes are written back, so the length can't give the change away and the tag has to
  // differ through the file's times or identity. The pause before it keeps the new time apart from
  // the old one on a file system with a coarse clock.
  write_text(path("doc.pdf"), bytes);
  EXPECT_EQ(serve(request("GET", path("doc.pdf"), "kind=pdf&version=" + tag, range)).status, 409);
}

TEST_F(CheckedMedia, CrossOriginReadsOnlyForOwnPages) {
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
  };
  // The comparison ignores case but must cover the whole origin: a longer host that begins with
  // the own one, or an added path, does not match. An Origin of "null" is what browsers send for
  // an opaque origin, and it gets nothing either.
  const Case cases[] = {
      {kOwnOrigin, true},
      {"TW://LOCALHOST", true},
      {"https://example.com", false},
      {"tw://localhost.evil", false},
      {"null", false},
      {"tw://localhost/x", false},
      {"tw://loc\xC3\xA9", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    shell::HeaderList headers;
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const auto r = serve(request("HEAD", path("pic.png"), "kind=image", headers));
    // A foreign origin doesn't change the status; the answer just lacks the headers that would let
    // the page read it.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"),
              c.allowed ? c.origin : std::optional<std::string>());
    EXPECT_EQ(r.header("Access-Control-Expose-Headers").has_value(), c.allowed);
    EXPECT_EQ(r.header("Vary").has_value(), c.allowed);
  }
}

TEST(SizeMtimeTag, SizeAndUnixSecondsInHex) {
  // File times count ticks of which 10,000,000 make a second, and this is the tick count at 1970.
  // The cases add to it or subtract from it: one second less would be negative in Unix time and
  // must give 0, the same as an unknown time.
  constexpr platform::FileTime kEpoch = 116444736000000000;
  const struct {
    std::uint64_t size;
    std::optional<platform::FileTime> modified;
    const char* tag;
  } cases[] = {
      {1048576, kEpoch + 1700000000LL * 10000000, "100000-6553f100"},
      // Parts of a second are dropped.
      {1048576, kEpoch + 1700000000LL * 10000000 + 9999999, "100000-6553f100"},
      {0, std::nullopt, "0-0"},
      {255, kEpoch, "ff-0"},
      {255, kEpoch - 10000000, "ff-0"},
      {0xFFFFFFFFFFFFFFFF, std::nullopt, "ffffffffffffffff-0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size_mtime_tag(c.size, c.modified), c.tag);
}

// Starts from a stamp with only the length set and changes one field at a time, so a field left
// out of the hash would leave the tag equal.
TEST(VersionToken, HashesTheStampFields) {
  journal::Version v;
  v.len = 1;
  const std::string plain = version_token(v);
  EXPECT_EQ(plain.size(), 64u);
  v.change_time = 5;
  EXPECT_NE(version_token(v), plain);
  journal::Version w;
  w.len = 1;
  // The identity here has only default values, so the tag must tell an identity that is present
  // from one that is absent.
  w.id = journal::FileId{};
  EXPECT_NE(version_token(w), plain);
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

// Remote views: streams registered under pseudo-paths are served range by range, checked for
// the kind asked as a local file is.
TEST_F(CheckedMedia, RegisteredStreamsAreServedInRanges) {
  struct Registered {
    std::string file;
    std::string name;  // the remote file name the stream is registered for
  };
  // The keys are the registered remote names, not the names in the media folder; pic.png is
  // registered twice and needs two entries.
  std::map<std::string, std::string> token;  // file -> pseudo-path
  for (const Registered& r : {Registered{"clip.mp4", "Clip.MP4"}, Registered{"short.wav", "s.wav"},
                              Registered{"pic.png", "pic.png"}, Registered{"doc.pdf", "d.pdf"},
                              Registered{"pic.png", "pic-as.mp4"}}) {
    // The stream reads through the local backend, so no server is needed and its bytes can be
    // compared with the file on disk.
    auto stream = fs::RemoteStream::open(fs::make_local_backend(), path(r.file), {});
    ASSERT_TRUE(stream) << stream.error().message;
    // The registry takes the stream over and hands back the pseudo-path under which requests reach
    // it. The kind is judged by the registered name together with the bytes, which is why
    // "Clip.MP4" passes as a video and "pic-as.mp4" does not.
    token[r.name] = fs::stream_registry_add(std::move(*stream), r.name);
  }
  struct Case {
    std::string name;
    std::string stream;  // registered name
    std::string query;
    std::optional<std::string> range;
    int status;
    std::optional<std::string> content_range;
    std::uint64_t body_from = 0;
    std::string file;  // whose bytes the body holds
  };
  const auto clip_size = std::to_string(std::filesystem::file_size(path("clip.mp4")));
  // Unlike a local file, a stream answers 206 even without a Range header, and cuts that answer to
  // 1 MiB. A range that can't be read as ASCII is treated as if none was given, and pictures are
  // refused. The middle range holds 31 bytes and crosses the 1 MiB mark at 1048576; an end too
  // large for 64 bits is cut to the last byte, 999.
  const Case cases[] = {
      {"open range of a video", "Clip.MP4", "kind=video", "bytes=0-", 206,
       "bytes 0-1048575/" + clip_size, 0, "clip.mp4"},
      {"middle range", "Clip.MP4", "kind=video", "bytes=1048570-1048600", 206,
       "bytes 1048570-1048600/" + clip_size, 1048570, "clip.mp4"},
      {"suffix range", "s.wav", "kind=audio", "bytes=-10", 206, "bytes 990-999/1000", 990,
       "short.wav"},
      {"short range", "s.wav", "kind=audio", "bytes=10-29", 206, "bytes 10-29/1000", 10,
       "short.wav"},
      {"small file without a range", "s.wav", "kind=audio", std::nullopt, 206, "bytes 0-999/1000",
       0, "short.wav"},
      {"a range that is not ASCII asks for the start", "s.wav", "kind=audio", "bytes=\xC3\xA9", 206,
       "bytes 0-999/1000", 0, "short.wav"},
      {"a leading plus", "s.wav", "kind=audio", "bytes=+5-+9", 206, "bytes 5-9/1000", 5,
       "short.wav"},
      {"a reversed range", "s.wav", "kind=audio", "bytes=9-5", 416, "bytes */1000"},
      {"large file without a range gets its first range", "Clip.MP4", "kind=video", std::nullopt,
       206, "bytes 0-1048575/" + clip_size, 0, "clip.mp4"},
      {"range past the end", "s.wav", "kind=audio", "bytes=1000-", 416, "bytes */1000"},
      {"two ranges", "s.wav", "kind=audio", "bytes=0-1,3-4", 416, "bytes */1000"},
      {"an end past the size is cut", "s.wav", "kind=audio", "bytes=900-99999999999999999999999",
       206, "bytes 900-999/1000", 900, "short.wav"},
      {"video asked as audio", "Clip.MP4", "kind=audio", "bytes=0-", 403, std::nullopt},
      {"a picture is not streamed", "pic.png", "kind=image", std::nullopt, 403, std::nullopt},
      {"a picture named as a video", "pic-as.mp4", "kind=video", "bytes=0-", 403, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::HeaderList headers;
    if (c.range) headers.emplace_back("Range", *c.range);
    // operator[] would add an empty path for an unknown name, so the stream names in the table
    // must match the registered ones exactly.
    const auto r = serve(request("GET", token[c.stream], c.query, headers));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    EXPECT_FALSE(r.file) << "a stream is no local file";
    if (c.status == 206) {
      const std::string bytes = read_text(path(c.file));
      // Without this an empty body would equal the empty slice it is compared with.
      ASSERT_FALSE(r.body.empty());
      EXPECT_EQ(r.body, bytes.substr(c.body_from, r.body.size()));
      EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
      EXPECT_EQ(r.header("ETag"), "\"" + stream_tag(c.file) + "\"");
      unsigned long long first = 0, last = 0;
      // The expected range itself supplies the length the body must have: "bytes 900-999/1000"
      // gives 999 - 900 + 1 = 100. Every row with status 206 therefore needs a Content-Range.
      ASSERT_EQ(std::sscanf(c.content_range->c_str(), "bytes %llu-%llu/", &first, &last), 2);
      EXPECT_EQ(r.body.size(), last - first + 1) << "the body is not the range it names";
    } else {
      EXPECT_TRUE(r.body.empty());
      EXPECT_EQ(r.header("ETag"), std::nullopt);
    }
  }
  // Every kind keeps the one tag of the version its view was opened on, and refuses another.
  for (const auto& [stream, kind, file] :
       {std::tuple{"d.pdf", "pdf", "doc.pdf"}, std::tuple{"s.wav", "audio", "short.wav"},
        std::tuple{"Clip.MP4", "video", "clip.mp4"}}) {
    SCOPED_TRACE(stream);
    const std::string query = std::string("kind=") + kind;
    const auto head = serve(request("HEAD", token[stream], query));
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.header("ETag"), "\"" + stream_tag(file) + "\"");
    const shell::HeaderList range{{"Range", "bytes=0-3"}};
    const auto same =
        serve(request("GET", token[stream], query + "&version=" + stream_tag(file), range));
    EXPECT_EQ(same.status, 206);
    EXPECT_EQ(same.body, read_text(path(file)).substr(0, 4));
    // Something that is no tag, a well-formed tag of another version, and the right tag with one
    // digit more, which a comparison by prefix would let through.
    const std::string others[] = {"x", "0-0", stream_tag(file) + "0"};
    for (const std::string& other : others) {
      const auto refused = serve(request("GET", token[stream], query + "&version=" + other, range));
      EXPECT_EQ(refused.status, 409) << other;
      EXPECT_TRUE(refused.body.empty());
      EXPECT_EQ(refused.header("ETag"), std::nullopt);
      // HEAD has to refuse as well, or a reader could take up a view whose ranges then all fail.
      EXPECT_EQ(serve(request("HEAD", token[stream], query + "&version=" + other)).status, 409);
    }
  }
  // A closed view is gone.
  fs::stream_registry_remove(token["s.wav"]);
  EXPECT_EQ(serve(request("GET", token["s.wav"], "kind=audio", {{"Range", "bytes=0-1"}})).status,
            404);
  // The registry is not part of the fixture, so the views are taken out by hand. The path of s.wav
  // comes up here a second time.
  for (const auto& [name, t] : token) fs::stream_registry_remove(t);
}

// A Matroska file whose HDR10 HEVC track declares no colour: every answer that starts below
// 256 KiB carries the patched track header where it overlaps it, whichever range is asked, and
// the bytes a player puts together equal the patched file.
TEST_F(CheckedMedia, MatroskaHeadsGetTheHdrTrackHeader) {
  using namespace media::testing;
  // The escape \x88 ends before the "m" because that is no hex digit; a following letter from a to
  // f would be swallowed into it.
  const std::string matroska_head = "\x1A\x45\xDF\xA3\x8B\x42\x82\x88matroska";
  // The large filler at the end takes the file well past 256 KiB, so that ranges both below and
  // above that mark exist. The track entry stands at the front, inside the head.
  const Bytes segment = cat(
      {el(0x1654AE6B, video_entry(1, hdr10_hvcc())), void_el(300),
       el(0x1F43B675, simple_block(1, frame({sei_unit({mdcv_message(), cll_message(1000, 400)})}))),
       void_el(700000)});
  const Bytes bytes = cat({text(matroska_head), el(0x18538067, segment)});
  const std::string file(bytes.begin(), bytes.end());
  write_text(path("hdr.mkv"), file);
  // The expected patch comes from the media code itself, so this test shows that the patch is laid
  // over the answers at the right place and takes its contents as given.
  const auto patch = media::mkv_find_hevc_track(bytes, bytes.size());
  ASSERT_TRUE(patch);
  std::string patched = file;
  // As many bytes are replaced as are put in, so the file's length and every offset behind the
  // patch stay the same and the ranges need no adjustment.
  patched.replace(patch->offset, patch->bytes.size(),
                  std::string(patch->bytes.begin(), patch->bytes.end()));
  // If the patch changed nothing, the comparisons below would pass for unpatched answers too.
  ASSERT_NE(patched, file);

  struct Case {
    std::string range;
    std::uint64_t first, length;
    // Whether the answer carries its bytes in memory rather than as a part of the open file.
    bool held;
  };
  const std::uint64_t size = file.size();
  // 262143 is the last start below 256 KiB and must still be held; 262144 is the first that is
  // streamed. Lengths count both ends, as in 300000 - 262143 + 1 = 37858. The last row sends no
  // Range header and gets the whole file with 200.
  const Case cases[] = {
      {"bytes=0-", 0, shell::kMaxRangeBytes < size ? shell::kMaxRangeBytes : size, true},
      {"bytes=30-60", 30, 31, true},
      {"bytes=30-49", 30, 20, true},  // shorter than a string's room when it first grows
      {"bytes=100-5000", 100, 4901, true},
      {"bytes=262143-300000", 262143, 37858, true},
      {"bytes=262144-", 262144, size - 262144, false},
      {"bytes=-1000", size - 1000, 1000, false},
      {"", 0, size, true},
  };
  for (const auto& c : cases) {
    shell::HeaderList headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    const auto r = serve(request("GET", path("hdr.mkv"), "kind=video", headers));
    ASSERT_EQ(r.status, c.range.empty() ? 200 : 206) << c.range;
    EXPECT_EQ(r.header("Content-Type"), "video/x-matroska") << c.range;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length)) << c.range;
    EXPECT_EQ(!r.file, c.held) << c.range << ": only the head's answers are held";
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print hundreds of kilobytes.
    EXPECT_TRUE(body_of(r) == patched.substr(c.first, c.length)) << c.range;
  }
}

}  // namespace
}  // namespace tw::app
