#include "core/imgedit/hdr/gain_map.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace tw::imgedit {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

TEST(HasGainMap, OnlyAJpegWithTheNamespaceInItsHead) {
  TempDir dir;
  const std::string xmp = "<rdf:Description hdrgm:Version=\"1.0\" hdrgm:GainMapMax=\"2\"/>";
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
  };
  const Case cases[] = {
      {"gain.jpg", "\xFF\xD8\xFF\xE1" + xmp, true},
      {"plain.jpg", std::string("\xFF\xD8\xFF\xE0") + std::string(200, 'x'), false},
      {"png.jpg", "\x89PNG" + xmp, false},
      // Past the first 128 KiB the namespace is not looked for.
      {"late.jpg", "\xFF\xD8" + std::string(kGainMapProbeBytes, 'x') + xmp, false},
      {"short.jpg", "\xFF\xD8", false},
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, c.bytes);
    EXPECT_EQ(has_gain_map(dir / c.name), c.found) << c.name;
  }
  EXPECT_FALSE(has_gain_map(dir / "missing.jpg"));
}

}  // namespace
}  // namespace tw::imgedit
