#pragma once
// Reads the shared tables of cases in testdata/ (also read by the front end's tests).
// Each table is an array of rows {fn, input, expected[, note]}.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "base/json.h"

namespace tw::vpath::testing {

inline json load_table(const std::string& relative) {
  const std::string path = std::string(TW_SOURCE_DIR) + "/testdata/" + relative;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!parsed || !parsed->is_array()) {
    ADD_FAILURE() << "cannot read the table " << path;
    return json::array();
  }
  return *parsed;
}

using RowFn = std::function<json(const json& input)>;

// Runs every row of a table through the function its `fn` names and compares the answer with
// `expected`. A row naming an unknown function fails, so a misspelt row never passes silently.
inline void run_table(const std::string& relative, const std::map<std::string, RowFn>& fns) {
  const json rows = load_table(relative);
  EXPECT_FALSE(rows.empty()) << relative;
  for (const json& row : rows) {
    const std::string fn = row.value("fn", "");
    const auto it = fns.find(fn);
    if (it == fns.end()) {
      ADD_FAILURE() << relative << ": no function for row " << row.dump();
      continue;
    }
    EXPECT_EQ(it->second(row.at("input")), row.at("expected")) << relative << ": " << row.dump();
  }
}

inline json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace tw::vpath::testing
