/*
 * Checks the channel through its two public ends, with a real producer thread where waiting
 * matters and on one thread where callbacks are counted. The tests cover order and the size bound
 * under a slow reader, the difference between a closed and an abandoned stream, the release of a
 * blocked writer, and the calls that do not wait. drain() collects the rest of a stream together
 * with the status that ended it.
 */
#include "shell/core/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tw::shell {
namespace {

using namespace std::chrono_literals;
using Status = ChannelReader::Status;

// Reads to the end; the bytes and the last status.
std::pair<std::string, Status> drain(ChannelReader& reader, std::size_t step = 1000) {
  // Reads without a timeout, so NotReady cannot occur; the writer must be closed or dropped first,
  // or this waits forever.
  std::string got;
  std::vector<char> buf(step);
  for (;;) {
    auto r = reader.read(buf);
    if (r.status != Status::Data) return {got, r.status};
    got.append(buf.data(), r.size);
  }
}

TEST(ByteChannel, KeepsOrderAndStaysWithinItsCapacityWhileTheReaderIsSlow) {
  constexpr std::size_t kCapacity = 4096;
  constexpr std::uint32_t kWords = 50'000;
  auto [writer, reader] = make_byte_channel(kCapacity);
  std::thread producer([&w = *writer] {
    // Writes of odd sizes, so they wrap around the ring at every offset.
    std::string block;
    for (std::uint32_t i = 0; i < kWords; ++i) {
      block.append(reinterpret_cast<const char*>(&i), sizeof i);
      // Words are four bytes, so a block leaves at 780 bytes; the last one holds the remaining 80
      // words.
      if (block.size() >= 777 || i + 1 == kWords) {
        ASSERT_TRUE(w.write(block));
        block.clear();
      }
    }
    // The writer outlives this thread, so without the close the reading loop would never see an
    // end.
    w.close();
  });
  std::string got;
  std::vector<char> buf(333);
  for (int reads = 0;; ++reads) {
    if (reads % 50 == 0) std::this_thread::sleep_for(1ms);  // a slow page
    auto r = reader->read(buf);
    if (r.status == Status::End) break;
    ASSERT_EQ(r.status, Status::Data);
    got.append(buf.data(), r.size);
  }
  producer.join();
  ASSERT_EQ(got.size(), kWords * sizeof(std::uint32_t));
  for (std::uint32_t i = 0; i < kWords; ++i) {
    std::uint32_t v;
    // Copied out, since the text buffer promises no alignment for a 32-bit read.
    std::memcpy(&v, got.data() + i * sizeof v, sizeof v);
    ASSERT_EQ(v, i) << "at word " << i;
  }
  EXPECT_LE(reader->high_water(), kCapacity);
  EXPECT_EQ(reader->high_water(), kCapacity);  // the writer did run ahead and wait
}

TEST(ByteChannel, EndsCompleteOnlyWhenClosed) {
  {
    auto [writer, reader] = make_byte_channel(64);
    ASSERT_TRUE(writer->write("abc"));
    writer->close();
    EXPECT_FALSE(writer->write("late"));
    EXPECT_EQ(drain(*reader), (std::pair<std::string, Status>{"abc", Status::End}));
  }
  {
    // A producer that goes away without closing fails the stream, never truncates it silently.
    auto [writer, reader] = make_byte_channel(64);
    ASSERT_TRUE(writer->write("abc"));
    // The destructor ends the stream as failed, although "abc" is still buffered.
    writer.reset();
    EXPECT_EQ(drain(*reader).second, Status::Failed);
  }
}

TEST(ByteChannel, ReaderGoingAwayReleasesABlockedWriter) {
  auto [writer, reader] = make_byte_channel(16);
  // Starts true, so the false below must come from write().
  std::atomic<bool> result{true};
  std::thread producer([&, &w = *writer] { result = w.write(std::string(100, 'x')); });
  // Time for the writer to fill its 16 bytes and block; if it starts later, write() still returns
  // false.
  std::this_thread::sleep_for(20ms);
  reader.reset();  // the page left
  producer.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(writer->cancelled());
}

TEST(ByteChannel, NonBlockingEndsAndCallbacks) {
  auto [writer, reader] = make_byte_channel(8);
  std::vector<char> buf(8);
  EXPECT_EQ(reader->try_read(buf).status, Status::NotReady);
  EXPECT_EQ(reader->read(buf, 10ms).status, Status::NotReady);

  int readable = 0;
  reader->set_readable_callback([&] { ++readable; });
  EXPECT_EQ(writer->try_write("0123456789"), 8u);  // what fits
  EXPECT_EQ(readable, 1);
  EXPECT_EQ(writer->try_write("x"), 0u);

  bool writable = false;
  writer->when_writable([&] { writable = true; });
  EXPECT_FALSE(writable);
  // Freeing three bytes runs the stored callback inside this call, on this thread, so a plain bool
  // is enough.
  auto r = reader->try_read(std::span(buf).first(3));
  EXPECT_EQ(r.status, Status::Data);
  EXPECT_EQ(std::string(buf.data(), r.size), "012");
  EXPECT_TRUE(writable);

  writer->close();
  EXPECT_EQ(readable, 2);  // the end is news too
  EXPECT_EQ(drain(*reader), (std::pair<std::string, Status>{"34567", Status::End}));
}

}  // namespace
}  // namespace tw::shell
