// Handing files to other programs, on real processes: a stub program made the desktop's default
// for text/plain in a scratch data and configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/testing/temp_dir.h"
#include "platform/desktop/open_with.h"

namespace tw::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

using tw::testing::write_program;

// Waits until `path` holds a whole record (its last line is "end").
std::string wait_for_record(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) {
      std::string text = testing::read_text(path);
      if (text.ends_with("end\n")) return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<nothing recorded>";
}

// GIO reads the desktop entries and the default-application lists once per process, so this is
// the only test here that opens a file with the associated program.
TEST(OpenWith, StartsTheDefaultProgramOfTheFilesTypeWithThePath) {
  TempDir dir;
  const std::string bin = dir / "bin";
  const std::string record = dir / "argv.txt";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(dir / "data/applications");
  std::filesystem::create_directories(dir / "config");
  write_program(bin + "/tw-stub-open", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                           record + ".part'\necho end >> '" + record +
                                           ".part'\nmv '" + record + ".part' '" + record + "'\n");
  testing::write_text(dir / "data/applications/tw-stub-open.desktop",
                      "[Desktop Entry]\nType=Application\nName=Stub\nExec=tw-stub-open %f\n"
                      "MimeType=text/plain;\n");
  testing::write_text(dir / "config/mimeapps.list",
                      "[Default Applications]\ntext/plain=tw-stub-open.desktop\n");
  ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").c_str());
  ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").c_str());
  ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").c_str());
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir / "none").c_str());
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);

  // A name a shell would act on reaches the program as one argument, unchanged.
  const std::string file = dir / "notes $(touch x) 'q'.txt";
  testing::write_text(file, "plain text\n");
  ASSERT_TRUE(open_with_default(file)) << open_with_default(file).error().message;
  EXPECT_EQ(wait_for_record(record), file + "\nend\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));

  auto missing = open_with_default(dir / "none/such.txt");
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace tw::platform
