#include "base/secret_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tw {
namespace {

// The flags ("VmFlags: rd wr mr mw me dd ...") of the mapping holding `at`, from
// /proc/self/smaps.
std::string mapping_flags(const void* at) {
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') > 8) {
      inside = from <= address && address < to;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line.substr(8) + " ";
  }
  return "";
}

// Short texts too, which a string would keep inside itself (on the stack, in a core dump).
TEST(SecretText, KeepsItsBytesInPagesLeftOutOfCoreDumps) {
  for (const std::string& text : {std::string("pw"), std::string(5000, 'k')}) {
    SecretText secret(text);
    const char* at = secret.reveal().data();
    EXPECT_EQ(std::string_view(secret.reveal()), text);
    EXPECT_FALSE(at >= reinterpret_cast<const char*>(&secret) &&
                 at < reinterpret_cast<const char*>(&secret + 1));
    EXPECT_NE(mapping_flags(at).find(" dd "), std::string::npos) << mapping_flags(at);

    // Copies and moves keep that; a moved-from text is empty.
    SecretText copy(secret);
    EXPECT_NE(mapping_flags(copy.reveal().data()).find(" dd "), std::string::npos);
    SecretText moved(std::move(copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(std::string_view(moved.reveal()), text);
    EXPECT_NE(mapping_flags(moved.reveal().data()).find(" dd "), std::string::npos);
    SecretText assigned;
    assigned = moved;
    EXPECT_EQ(std::string_view(assigned.reveal()), text);
    EXPECT_NE(mapping_flags(assigned.reveal().data()).find(" dd "), std::string::npos);
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(std::string_view(assigned.reveal()), text);
  }
}

// A database holds tens of thousands of small secrets: they share pages (a page each would take
// hundreds of megabytes and a system call per value), all of them left out of core dumps, and a
// block given back serves the next secret of its size.
TEST(SecretText, SmallTextsShareThePagesLeftOutOfCoreDumps) {
  std::vector<SecretText> many;
  for (int i = 0; i < 2000; ++i) many.emplace_back("value " + std::to_string(i));
  std::set<std::uintptr_t> pages;
  for (int i = 0; i < 2000; ++i) {
    const char* at = many[i].reveal().data();
    EXPECT_EQ(std::string_view(many[i].reveal()), "value " + std::to_string(i));
    pages.insert(reinterpret_cast<std::uintptr_t>(at) / 4096);
    if (i % 250 == 0) {
      EXPECT_NE(mapping_flags(at).find(" dd "), std::string::npos) << i;
    }
  }
  EXPECT_LT(pages.size(), 100u);
  const char* freed = many.back().reveal().data();
  many.pop_back();
  SecretText next("another");
  EXPECT_EQ(next.reveal().data(), freed);
  EXPECT_EQ(std::string_view(next.reveal()), "another");
}

// A request body, once its arguments are read: the whole buffer is zeroed, not just emptied.
TEST(WipeText, ZeroesTheWholeBuffer) {
  std::string body = R"({"password":"pw"})";
  const std::size_t capacity = body.capacity();
  const char* data = body.data();
  wipe_text(body);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(body.data(), data);
  EXPECT_EQ(std::string(data, capacity), std::string(capacity, '\0'));
}

}  // namespace
}  // namespace tw
