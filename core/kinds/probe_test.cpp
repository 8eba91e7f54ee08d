#include "core/kinds/probe.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::kinds {
namespace {

using namespace std::string_literals;

// The whole file's bytes as the probe sees them: head, tail and size.
bool probe(const std::string& bytes, std::string_view name) {
  const auto claimed = kind_by_extension(name);
  if (!claimed) return true;
  const std::string_view all(bytes);
  return content_matches(
      {all.substr(0, kProbeHeadBytes),
       all.substr(all.size() - std::min(all.size(), kProbeTailBytes)), bytes.size()},
      *claimed);
}

// A small PDF whose cross-reference offset points at its "xref" table.
std::string pdf() {
  std::string out = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
  const std::size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \ntrailer\n<<>>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

TEST(ContentProbe, BytesMustBeWhatTheExtensionClaims) {
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0"s;
  const std::string exe = "MZ\x90\0\x03\0\0\0"s + std::string(200, '\0');
  const struct {
    std::string bytes;
    std::string name;
    bool ok;
  } cases[] = {
      {pdf(), "a.pdf", true},
      {pdf(), "A.PDF", true},
      {exe, "a.pdf", false},
      {"%PDF-1.4\nno end", "a.pdf", false},
      {"%PDF-1.4\n" + std::string(20, 'x') + "\nstartxref\n99999\n%%EOF\n", "a.pdf", false},
      {"%PDF-3.0\n" + pdf().substr(9), "a.pdf", false},
      {png, "a.png", true},
      {png, "a.jpg", false},
      {"", "a.png", false},
      {"", "a.md", true},
      {"plain text\n", "a.md", true},
      {"bin\x01", "a.md", false},
      {"\n %PDF-1.4", "a.html", false},
      {exe, "a.exe", true},
      {"GIF89a\x01\0\x01\0;"s, "a.gif", true},
      {"GIF89a\x01\0\x01\0"s, "a.gif", false},
      {"PK\x03\x04"s + std::string(40, '\0'), "a.zip", true},
      {exe, "a.docx", false},
      {std::string(1024, '\0'), "a.tar", true},
      {std::string(512, '\0'), "a.tar", false},
      {exe, "a.unknownext", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probe(c.bytes, c.name), c.ok) << c.name << " " << c.bytes.size();
}

TEST(ContentProbe, KeepassAboveTheSizeCapIsRefusedUnread) {
  const std::string head = "\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5\0\0\x04\0"s;
  const auto claimed = kind_by_extension("a.kdbx");
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(content_matches({head, head, kMaxKdbxBytes}, *claimed));
  EXPECT_FALSE(content_matches({head, head, kMaxKdbxBytes + 1}, *claimed));
}

}  // namespace
}  // namespace tw::kinds
