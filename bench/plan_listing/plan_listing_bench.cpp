// Times the planner's listing of one panel with every folder total asked (bytes and files,
// newest date, extensions) and prints the seconds it took; the figures go to the error stream.
//   tw-bench-plan-listing DIR

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "core/plans/listing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw-bench-plan-listing DIR\n");
    return 2;
  }
  const tw::ai::ScopeOpts scope{0, true, true, true};
  std::unordered_map<std::string, tw::plans::PlanItem> items;
  const auto start = std::chrono::steady_clock::now();
  const auto listing = tw::plans::plan_panel_listing('L', argv[1], {}, scope, false,
                                                     start + std::chrono::minutes(10), items);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%zu items listed%s\n", listing.count,
               listing.truncated ? " (cut at the item limit)" : "");
  std::printf("%.3f\n", took.count());
  return 0;
}
