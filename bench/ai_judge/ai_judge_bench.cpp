// Times the judge preview of a file list as the page sends it (a JSON array of {path, size,
// modified}): reading it, the rows, their lengths and the snapshot. Prints the seconds it took;
// the counts and the snapshot go to the error stream.
//   tw-bench-ai-judge FILE.json

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ai/features/judge.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tw-bench-ai-judge FILE.json\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string bytes = text.str();
  const auto start = std::chrono::steady_clock::now();
  const tw::json list = tw::json::parse(bytes);
  std::vector<tw::ai::JudgeFile> files;
  files.reserve(list.size());
  for (const tw::json& f : list) {
    tw::ai::JudgeFile file;
    file.path = f.at("path").get<std::string>();
    file.size = f.at("size").get<std::uint64_t>();
    if (f.contains("modified")) file.modified = f.at("modified").get<std::int64_t>();
    files.push_back(std::move(file));
  }
  const tw::ai::JudgeItems items = tw::ai::build_judge_items(files);
  const std::string snapshot = tw::ai::judge_snapshot_digest(items);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%zu rows, %llu chars, %s\n", items.items.size(),
               static_cast<unsigned long long>(items.bytes), snapshot.c_str());
  std::printf("%.4f\n", took.count());
  return 0;
}
