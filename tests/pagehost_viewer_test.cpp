// The viewer windows as the main page opens them through the loopback page host: viewer_open
// opens a window on viewer.html titled after the file, and the window's page takes its request
// with viewer_ready once.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "tools/pagehost/testing/scratch_host.h"

namespace {

using tw::json;
using tw::testing::HostProcess;

const HostProcess& hp() {
  static tw::testing::ScratchHost h(TW_PAGEHOST_BIN);
  return *h.process;
}

json window_named(const std::string& label) {
  auto r = hp().get("/test/windows");
  if (r.status != 200) return json();
  for (const auto& w : json::parse(r.body))
    if (w.value("label", "") == label) return w;
  return json();
}

TEST(ViewerWindowsThroughPageHost, OpenThenReadyOnce) {
  ASSERT_TRUE(hp().ready()) << hp().line();
  const std::string request =
      R"({"request":{"path":"/srv/logs/app.log","list":["/srv/logs/a.log","/srv/logs/app.log"]}})";
  auto opened = hp().call("viewer_open", request);
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string label = json::parse(opened.body).get<std::string>();
  EXPECT_TRUE(label.starts_with("viewer-"));

  const json w = window_named(label);
  ASSERT_TRUE(w.is_object());
  EXPECT_EQ(w["page"], "viewer.html");
  EXPECT_EQ(w["title"], "app.log - F3");

  // Another window may not take it; the viewer window takes it once.
  EXPECT_EQ(hp().call("viewer_ready", "null", "main").status, 400);
  auto ready = hp().call("viewer_ready", "null", label);
  ASSERT_EQ(ready.status, 200) << ready.body;
  EXPECT_EQ(
      ready.body,
      R"({"type":"viewer","path":"/srv/logs/app.log","list":["/srv/logs/a.log","/srv/logs/app.log"]})");
  auto again = hp().call("viewer_ready", "null", label);
  EXPECT_EQ(again, (HostProcess::Answer{400, "沒有要檢視的檔案"}));

  EXPECT_EQ(hp().call("viewer_open", R"({"request":{"path":"  "}})"),
            (HostProcess::Answer{400, "沒有要檢視的檔案"}));
}

}  // namespace
