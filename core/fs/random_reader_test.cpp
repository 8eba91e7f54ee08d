#include "core/fs/random_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/fs/counting_testing.h"
#include "core/fs/local_backend.h"

namespace tw::fs {
namespace {

using testing::CountingBackend;

constexpr std::size_t kBlock = 64;

// Bytes that differ at every offset within a block's reach, so a misplaced copy shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('!' + (i * 7 + i / 91) % 90);
  return out;
}

class RandomReaderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    data_ = pattern(1000);
    tw::testing::write_text(file_, data_);
  }
  bool positioned() const { return GetParam(); }

  std::unique_ptr<RandomReader> open(RandomReaderOptions options = {kBlock, 8 * kBlock}) {
    auto r = RandomReader::open(backend_, file_, {}, options);
    EXPECT_TRUE(r) << r.error().message;
    backend_->counts().reset();
    return r ? std::move(*r) : nullptr;
  }
  std::string read(RandomReader& r, std::uint64_t at, std::size_t n) {
    std::string out(n, '\0');
    auto got = r.read_at(at, out, {});
    EXPECT_TRUE(got) << got.error().message;
    out.resize(got ? *got : 0);
    return out;
  }

  tw::testing::TempDir dir_;
  std::string file_ = dir_ / "f.bin";
  std::string data_;
  std::shared_ptr<CountingBackend> backend_ =
      std::make_shared<CountingBackend>(make_local_backend(), GetParam());
};

INSTANTIATE_TEST_SUITE_P(Backends, RandomReaderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Positioned" : "Stream"; });

TEST_P(RandomReaderTest, ReadsAnyRangeAndStopsAtTheEnd) {
  auto r = open();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1000u);
  const struct {
    std::uint64_t at;
    std::size_t n;
  } cases[] = {
      {0, 10},     // inside the first block
      {60, 10},    // across a block end
      {100, 300},  // over several blocks, not aligned
      {128, 256},  // whole blocks, straight into the buffer
      {990, 50},   // past the end: only what is there
      {1000, 5},   // at the end: nothing
      {5000, 5},   // beyond it: nothing
      {0, 1000},   // everything
  };
  for (const auto& c : cases) {
    const std::string want = c.at < data_.size() ? data_.substr(c.at, c.n) : "";
    EXPECT_EQ(read(*r, c.at, c.n), want) << c.at << "+" << c.n;
  }
}

TEST_P(RandomReaderTest, CachedBlocksCostNoBackendRead) {
  auto r = open();
  ASSERT_TRUE(r);
  EXPECT_EQ(read(*r, 500, 20), data_.substr(500, 20));
  const int reads = backend_->counts().reads;
  EXPECT_GT(reads, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read(*r, 448 + i * 10, 10), data_.substr(448 + i * 10, 10));
  EXPECT_EQ(backend_->counts().reads, reads) << "block 7 was already held";
}

TEST_P(RandomReaderTest, ASequentialRunReadsAhead) {
  auto r = open();
  ASSERT_TRUE(r);
  // Block by block from the start: after the second block the run fetches blocks ahead, so the
  // next reads find theirs cached.
  EXPECT_EQ(read(*r, 0, kBlock), data_.substr(0, kBlock));
  EXPECT_EQ(read(*r, kBlock, 8), data_.substr(kBlock, 8));
  const int reads = backend_->counts().reads;
  EXPECT_EQ(read(*r, 2 * kBlock, 8), data_.substr(2 * kBlock, 8));
  EXPECT_EQ(backend_->counts().reads, reads) << "block 2 came with block 1";
  // A jump elsewhere fetches only its own block.
  EXPECT_EQ(read(*r, 900, 4), data_.substr(900, 4));
  const std::uint64_t fetched = backend_->counts().bytes;
  EXPECT_EQ(read(*r, 10 * kBlock, 4), data_.substr(10 * kBlock, 4));
  EXPECT_EQ(backend_->counts().bytes - fetched, kBlock) << "a jump reads one block";
}

TEST_P(RandomReaderTest, OneHandleAndReopensOnlyOutsideTheWindow) {
  auto r = open();
  ASSERT_TRUE(r);
  EXPECT_EQ(read(*r, 0, 4), data_.substr(0, 4));
  // Two blocks ahead of the stream: within the window, read on through the open stream.
  EXPECT_EQ(read(*r, 3 * kBlock, 4), data_.substr(3 * kBlock, 4));
  EXPECT_EQ(backend_->counts().opens, 0);
  // Back to the start is cached; far ahead and then back (uncached) need the file again, once
  // each on a stream and never with positioned reads.
  EXPECT_EQ(read(*r, 0, 4), data_.substr(0, 4));
  EXPECT_EQ(read(*r, 12 * kBlock, 4), data_.substr(12 * kBlock, 4));
  EXPECT_EQ(backend_->counts().opens, positioned() ? 0 : 1);
  EXPECT_EQ(read(*r, 6 * kBlock, 4), data_.substr(6 * kBlock, 4));
  EXPECT_EQ(backend_->counts().opens, positioned() ? 0 : 2);
}

TEST_P(RandomReaderTest, TheCacheStaysWithinItsCap) {
  // A file of 20 blocks of the largest size, read one byte a block: the options ask for far more
  // than the cap, and the cap holds.
  const std::string big = dir_ / "big.bin";
  tw::testing::write_text(big, std::string(20 * kReaderBlockBytes, 'b'));
  auto r = RandomReader::open(backend_, big, {}, {kReaderBlockBytes, std::size_t{1} << 40});
  ASSERT_TRUE(r) << r.error().message;
  char c = 0;
  for (std::uint64_t i = 0; i < 20; ++i) {
    ASSERT_EQ((*r)->read_at(i * kReaderBlockBytes, {&c, 1}, {}).value_or(0), 1u);
    EXPECT_LE((*r)->cached_bytes(), kReaderCacheBytes);
  }
  EXPECT_EQ((*r)->cached_bytes(), kReaderCacheBytes);
}

TEST_P(RandomReaderTest, ACancelStopsAReadAlsoOneThatWaits) {
  auto r = open();
  ASSERT_TRUE(r);
  CancelSource raised;
  raised.cancel();
  char buf[8];
  auto got = r->read_at(0, buf, raised.token());
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_cancelled(got.error()));

  backend_->counts().block_reads = true;
  CancelSource later;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    later.cancel();
  });
  got = r->read_at(300, buf, later.token());
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_cancelled(got.error()));
  // The reader is still sound afterwards.
  backend_->counts().block_reads = false;
  EXPECT_EQ(read(*r, 300, 8), data_.substr(300, 8));
}

TEST_P(RandomReaderTest, AFileThatChangesOrShrinksIsNotReadAsTheOldOne) {
  auto r = open();
  ASSERT_TRUE(r);
  EXPECT_EQ(read(*r, 0, 4), data_.substr(0, 4));
  // Cut to half its size: reading where it ended fails and names the offset and the old size.
  std::filesystem::resize_file(file_, 500);
  std::string buf(10, '\0');
  auto got = r->read_at(700, buf, {});
  ASSERT_FALSE(got);
  if (positioned()) {
    EXPECT_EQ(got.error().message, fmt::format(fmt::runtime(kFileEndedEarlyText), 640, 1000));
  } else {
    // A stream opened again reports the new size.
    EXPECT_EQ(got.error().message, kFileChangedText);
  }
  // Blocks already held are still served.
  EXPECT_EQ(read(*r, 0, 4), data_.substr(0, 4));
}

// Files joined one after another read as one: reads cross their ends, one handle is open at a
// time, and a file gone back to must still be the one first opened.
TEST_P(RandomReaderTest, JoinedFilesReadAsOne) {
  // Sizes that end inside blocks, so blocks span two files; an empty file among them counts
  // for nothing.
  const std::string second = pattern(150).substr(7), third = pattern(70);
  tw::testing::write_text(dir_ / "f.002", second);
  tw::testing::write_text(dir_ / "f.003", "");
  tw::testing::write_text(dir_ / "f.004", third);
  auto r = open();
  ASSERT_TRUE(r);
  // The first file's last block, cached short before the others are joined, grows with them.
  EXPECT_EQ(read(*r, 990, 100), data_.substr(990));
  for (const char* name : {"f.002", "f.003", "f.004"}) {
    auto joined = r->append(dir_ / name, {});
    ASSERT_TRUE(joined) << name << ": " << joined.error().message;
  }
  const std::string all = data_ + second + third;
  ASSERT_EQ(r->size(), all.size());
  const struct {
    std::uint64_t at;
    std::size_t n;
  } cases[] = {{990, 100}, {995, 10}, {1100, 100}, {0, all.size()}, {all.size() - 5, 50}};
  for (const auto& c : cases)
    EXPECT_EQ(read(*r, c.at, c.n), all.substr(c.at, c.n)) << c.at << "+" << c.n;

  // A missing file or a folder is not joined, and the reader stays as it was.
  EXPECT_FALSE(r->append(dir_ / "f.005", {}));
  auto folder = r->append(dir_.path(), {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, kNotAFileText);
  EXPECT_EQ(r->size(), all.size());

  // Going back to the first file opens it again: changed meanwhile, it is not read as the old
  // one.
  auto fresh = open({kBlock, 2 * kBlock});
  ASSERT_TRUE(fresh && fresh->append(dir_ / "f.002", {}));
  EXPECT_EQ(read(*fresh, 1000, 10), second.substr(0, 10));
  tw::testing::write_text(file_, pattern(999));
  std::string buf(10, '\0');
  auto got = fresh->read_at(0, buf, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kFileChangedText);
}

TEST(RandomReader, AFolderIsNotAFile) {
  tw::testing::TempDir dir;
  for (bool positioned : {true, false}) {
    auto backend = std::make_shared<CountingBackend>(make_local_backend(), positioned);
    auto r = RandomReader::open(backend, dir.path(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kNotAFileText);
    auto missing = RandomReader::open(backend, dir / "none", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message, kNotAFileText);
  }
}

}  // namespace
}  // namespace tw::fs
