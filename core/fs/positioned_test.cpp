// Readers over positioned files that no backend opened: bytes in memory and open descriptors,
// read directly or through the block cache.
#include "core/fs/positioned.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "base/testing/temp_dir.h"
#include "core/fs/random_reader.h"

namespace tw::fs {
namespace {

// Folds a failure into the returned text, so one comparison checks either outcome. The string is
// cut to the count returned, which makes a short read visible.
std::string read(RandomReader& r, std::uint64_t offset, std::size_t len,
                 const CancelToken& cancel = {}) {
  std::string out(len, '\0');
  auto n = r.read_at(offset, out, cancel);
  if (!n) return "error: " + n.error().message;
  out.resize(*n);
  return out;
}

TEST(PositionedReaders, ReadDirectlyOrThroughTheCache) {
  const std::string bytes = "0123456789abcdef";
  auto direct = bytes_reader(bytes);
  auto cached = RandomReader::over(positioned_bytes(bytes), bytes.size(), {.block_bytes = 16});
  for (RandomReader* r : {direct.get(), cached.get()}) {
    EXPECT_EQ(r->size(), 16u);
    EXPECT_EQ(read(*r, 0, 4), "0123");
    EXPECT_EQ(read(*r, 14, 8), "ef");  // fewer only at the end
    EXPECT_EQ(read(*r, 16, 8), "");
    EXPECT_EQ(r->backend(), nullptr);
  }
  // A direct reader goes straight to `fetch` and never stores a block, while the small reads above
  // went through `load` in the other one.
  EXPECT_EQ(direct->cached_bytes(), 0u);
  EXPECT_GT(cached->cached_bytes(), 0u);
}

TEST(PositionedReaders, AShortFileAndARaisedTokenFail) {
  const std::string bytes = "0123";
  // The reader is told 8 bytes where 4 exist. The read at 2 gets "23", asks again at 4 and
  // receives nothing, so the message names 4 and 8.
  auto reader = direct_reader(positioned_bytes(bytes), 8);
  EXPECT_EQ(read(*reader, 2, 4), "error: " + fmt::format(fmt::runtime(kFileEndedEarlyText), 4, 8));
  CancelSource source;
  source.cancel();
  // An empty buffer would otherwise give 0 without touching the file, so the failure shows that
  // the token is tested first.
  auto n = reader->read_at(0, std::span<char>(), source.token());
  ASSERT_FALSE(n);
  EXPECT_TRUE(is_cancelled(n.error()));
}

TEST(PositionedReaders, AnOpenDescriptorBorrowedOrOwned) {
  ::tw::testing::TempDir dir;
  const std::string path = dir / "f.bin";
  ::tw::testing::write_text(path, "hello world");
  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file);
  auto borrowed = direct_reader(positioned_file(*file), 11);
  EXPECT_EQ(read(*borrowed, 6, 5), "world");
  // Moving `*file` leaves the borrowed reader referring to an emptied object, so its read has to
  // come before this line.
  auto owned = direct_reader(positioned_file_owned(std::move(*file)), 11);
  EXPECT_EQ(read(*owned, 0, 5), "hello");
}

}  // namespace
}  // namespace tw::fs
