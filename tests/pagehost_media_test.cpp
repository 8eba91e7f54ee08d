// The media route as the viewer pages reach it through the loopback page host: range bodies are
// the file's bytes as dd reads them, a whole large file is streamed without the host's memory
// growing with it, and only a known window's token is served.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "shell/core/checked.h"
#include "tools/pagehost/testing/scratch_host.h"

namespace {

using tw::testing::HostProcess;
using tw::testing::TempDir;

const HostProcess& hp() {
  static tw::testing::ScratchHost h(TW_PAGEHOST_BIN);
  return *h.process;
}

std::string run_output(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << program << ": " << child.output();
  return child.output();
}

// The host's resident memory in KiB, from its status file.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// A WAV as a recorder streams it (its sizes unknown), of `size` bytes: its head, a little sound,
// then nothing written (a sparse file).
void write_open_ended_wav(const std::string& path, std::uint64_t size) {
  {
    std::ofstream out(path, std::ios::binary);
    const unsigned char head[44] = {'R', 'I', 'F',  'F',  0xFF, 0xFF, 0xFF, 0xFF, 'W',  'A',  'V',
                                    'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                                    1,   0,   0x40, 0x1F, 0,    0,    0x40, 0x1F, 0,    0,    1,
                                    0,   8,   0,    'd',  'a',  't',  'a',  0xFF, 0xFF, 0xFF, 0xFF};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out << std::string(4096, '\x80');
  }
  std::filesystem::resize_file(path, size);
}

class MediaThroughPageHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hp().ready()) << hp().line();
    // Lossless, so that it runs to several mebibytes with bytes of its own everywhere.
    run_output("/usr/bin/ffmpeg",
               {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=d=10:s=640x480", "-c:v",
                "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", clip_});
    size_ = std::filesystem::file_size(clip_);
  }

  std::string target(const std::string& path, const std::string& token) const {
    return tw::shell::checked_host_target(path, "kind=video&token=" + token);
  }

  TempDir dir_;
  std::string clip_ = dir_ / "clip.mp4";
  std::uint64_t size_ = 0;
};

TEST_F(MediaThroughPageHost, RangeBodiesAreTheBytesDdReads) {
  auto client = hp().client();
  ASSERT_GT(size_, 4u << 20);
  const std::uint64_t size = size_;
  struct Case {
    std::string range;
    std::uint64_t first, count;
  };
  const Case cases[] = {
      {"bytes=0-", 0, 1048576},
      {"bytes=1048576-2097151", 1048576, 1048576},
      {"bytes=5000000-5000099", 5000000, 100},
      {"bytes=-1000", size - 1000, 1000},
      {"bytes=4000000-", 4000000, std::min<std::uint64_t>(size - 4000000, 1048576)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = client.Get(target(clip_, hp().token()), {{"Range", c.range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->get_header_value("Content-Range"),
              tw::shell::content_range({c.first, c.first + c.count - 1}, size));
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.count));
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    const std::string dd =
        run_output("/usr/bin/dd", {"if=" + clip_, "iflag=skip_bytes,count_bytes", "bs=65536",
                                   "skip=" + std::to_string(c.first),
                                   "count=" + std::to_string(c.count), "status=none"});
    EXPECT_TRUE(res->body == dd) << "body of " << res->body.size() << " bytes differs";
  }
}

// A video element reads its file in many ranges over the connections it keeps open; each range
// is still checked and answered alone.
TEST_F(MediaThroughPageHost, RangesFollowOneAnotherOnOneConnection) {
  auto client = hp().client();
  client.set_keep_alive(true);
  std::string bytes;
  for (std::uint64_t first = 0; first < 3 * 1048576; first += 1048576) {
    auto res = client.Get(target(clip_, hp().token()),
                          {{"Range", "bytes=" + std::to_string(first) + "-"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_FALSE(res->has_header("Connection")) << "the host closed after " << first;
    bytes += res->body;
  }
  const std::string dd =
      run_output("/usr/bin/dd", {"if=" + clip_, "bs=1048576", "count=3", "status=none"});
  EXPECT_TRUE(bytes == dd) << "the ranges' bodies differ from the file's head";
}

TEST_F(MediaThroughPageHost, AnswersHeadRefusalsAndUnknownTokens) {
  auto client = hp().client();
  auto head = client.Head(target(clip_, hp().token()));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(size_));
  EXPECT_EQ(head->get_header_value("Content-Type"), "video/mp4");

  auto past = client.Get(target(clip_, hp().token()), {{"Range", "bytes=99999999-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */" + std::to_string(size_));
  EXPECT_TRUE(past->body.empty());

  auto stranger = client.Get(target(clip_, std::string(32, '0')), {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 403);
  auto no_token = client.Get(tw::shell::checked_host_target(clip_, "kind=video"));
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
}

TEST_F(MediaThroughPageHost, WholeLargeFileStreamsWithFlatMemory) {
  // 1 GiB, sparse.
  const std::string big = dir_ / "big.wav";
  write_open_ended_wav(big, 1ull << 30);
  auto client = hp().client();
  const long before = resident_kib(hp().pid());
  long most = before;
  std::uint64_t got = 0;
  const std::string audio = tw::shell::checked_host_target(big, "kind=audio&token=" + hp().token());
  auto res = client.Get(audio, [&](const char*, std::size_t n) {
    got += n;
    if ((got >> 24) != ((got - n) >> 24)) most = std::max(most, resident_kib(hp().pid()));
    return true;
  });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(got, 1ull << 30);
  // A few buffers, never the file.
  EXPECT_LT(most - before, 64 * 1024)
      << "resident memory grew from " << before << " to " << most << " KiB";
}

// A file cut shorter after the check, while its body is on its way (the host sends it straight
// from the file's pages): the answer ends early, never padded to its Content-Length, and the
// host lives on to answer the next request.
TEST_F(MediaThroughPageHost, FileCutWhileItIsSentEndsTheAnswerEarly) {
  const std::string cut = dir_ / "cut.wav";
  const std::uint64_t size = 256ull << 20;
  write_open_ended_wav(cut, size);
  auto client = hp().client();
  std::uint64_t got = 0;
  bool was_cut = false;
  const std::string audio = tw::shell::checked_host_target(cut, "kind=audio&token=" + hp().token());
  auto res = client.Get(audio, [&](const char*, std::size_t n) {
    got += n;
    if (!was_cut) {
      // The host is still sending: far more than the connection holds is left.
      std::filesystem::resize_file(cut, 4096);
      was_cut = true;
    }
    return true;
  });
  ASSERT_TRUE(was_cut);
  EXPECT_FALSE(res) << "the answer looked complete after " << got << " bytes";
  EXPECT_LT(got, size);

  auto next = hp().client().Head(target(clip_, hp().token()));
  ASSERT_TRUE(next) << "the host stopped answering";
  EXPECT_EQ(next->status, 200);
}

}  // namespace
