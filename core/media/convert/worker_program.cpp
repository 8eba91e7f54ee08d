// The conversion worker as a program of its own, for the runner's tests: the program's
// "--tw-convert" mode without the rest of it, with the test switches that only test builds read.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/media/convert/worker.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != tw::media::kConvertWorkerSwitch) return 2;
  tw::media::WorkerSwitches switches;
#ifdef TW_CONVERT_TEST_SWITCHES
  const char* test = std::getenv("TW_CONVERT_TEST");
  switches.hang = test && std::strcmp(test, "hang") == 0;
#endif
  return tw::media::convert_worker_main(argv[2], switches);
}
