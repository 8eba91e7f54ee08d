/*
 * Checks the request, title, label and placement rules of the viewer windows as plain functions,
 * and the ViewerHub by calling it directly; no window is opened. The hub tests play the host's
 * part: they pass the list of open labels themselves and call built or drop after reserve where it
 * matters. Label numbers depend on the calls made on one hub, so each test makes its own.
 */
#include "app/cmds/viewer_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tw::app {
namespace {

TEST(ViewerPayload, KeepsThePathItsListAndStringEntries) {
  struct Case {
    std::string name;
    std::string request;
    std::string want;  // the payload's JSON text, or the error text
  };
  const Case cases[] = {
      {"not an object", R"(["/a"])", std::string(kNoFileToViewText)},
      {"no path", R"({"list":["/a"]})", std::string(kNoFileToViewText)},
      {"path not a text", R"({"path":5})", std::string(kNoFileToViewText)},
      {"blank path", "{\"path\":\" \\u3000\\t\"}", std::string(kNoFileToViewText)},
      {"path alone", R"({"path":"/a","other":1})",
       R"({"type":"viewer","path":"/a","list":["/a"]})"},
      {"list holding the path", R"({"path":"/b","list":["/a",3,"/b",null]})",
       R"({"type":"viewer","path":"/b","list":["/a","/b"]})"},
      {"list without the path", R"({"path":"/c","list":["/a","/b"]})",
       R"({"type":"viewer","path":"/c","list":["/c"]})"},
      {"list not a list", R"({"path":"/c","list":"/c"})",
       R"({"type":"viewer","path":"/c","list":["/c"]})"},
      {"string entries in key order",
       R"({"path":"/a","names":{"z":"Z","a":"A"},"labels":{"n":1,"t":true,"x":"X"}})",
       R"({"type":"viewer","path":"/a","list":["/a"],"labels":{"x":"X"},"names":{"a":"A","z":"Z"}})"},
      {"entries without texts", R"({"path":"/a","labels":{"n":1},"names":[]})",
       R"({"type":"viewer","path":"/a","list":["/a"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_viewer_payload(*parse_json(c.request));
    EXPECT_EQ(got ? to_json_text(record_json(*got)) : got.error().message, c.want);
  }
}

TEST(ViewerPayload, LongListsKeepTheirFirstItems) {
  json list = json::array();
  // Items /f0 to /f199999 fill the limit of 200,000, and /f200000 is the first one cut.
  for (int i = 0; i < 250000; ++i) list.push_back("/f" + std::to_string(i));
  auto kept = build_viewer_payload(json{{"path", "/f7"}, {"list", list}});
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->list.size(), kMaxViewerList);
  EXPECT_EQ(kept->list.back(), "/f199999");
  // The path lies among the items dropped: the list is the path alone.
  auto alone = build_viewer_payload(json{{"path", "/f200000"}, {"list", list}});
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->list, std::vector<std::string>{"/f200000"});
}

TEST(ViewerWindows, TitlesAndLabels) {
  const std::pair<std::string_view, std::string_view> titles[] = {
      {"C:\\a\\b.zip>docs/readme.txt", "readme.txt - F3"},
      {"/home/a/x.zip>/d/e.log", "e.log - F3"},
      {"sftp://host/dir/", "dir - F3"},
      {"plain", "plain - F3"},
      {"///", "/// - F3"},
  };
  for (auto [path, title] : titles) EXPECT_EQ(viewer_title(path), title) << path;
  const std::pair<std::string_view, bool> labels[] = {
      {"viewer-1", true},   {"viewer-12", true}, {"viewer-", false},
      {"viewer-1a", false}, {"main", false},     {"xviewer-1", false},
  };
  for (auto [label, ok] : labels) EXPECT_EQ(is_viewer_label(label), ok) << label;
}

TEST(ViewerWindows, GeometryCascadesAndFitsTheMonitor) {
  using P = std::pair<double, double>;
  ViewerScreen main_at_100_50{P{100, 50}, 1.0, std::nullopt};
  // 200 / 2 = 100 and 100 / 2 = 50, the same logical place as the screen above.
  ViewerScreen doubled{P{200, 100}, 2.0, std::nullopt};
  ViewerScreen small = main_at_100_50;
  // The size is 1024 - 56 = 968 by 600 - 56 = 544. The place 128, 78 is then pulled back to 1024 -
  // 968 and 600 - 544, both 56.
  small.monitor = ViewerScreen::Monitor{0, 0, 1024, 600, 1};
  ViewerScreen tiny = main_at_100_50;
  // 444 x 244 would fit and the floor makes it 480 x 320, but the place is still bound by 500 -
  // 444 and 300 - 244, both 56.
  tiny.monitor = ViewerScreen::Monitor{0, 0, 500, 300, 1};
  // With 0.5 in place of 0.25, the size is 500 / 0.5 - 56 = 944 by 300 / 0.5 - 56 = 544. No main
  // window place is known, so none is given.
  ViewerScreen quarter{std::nullopt, std::nullopt, ViewerScreen::Monitor{0, 0, 500, 300, 0.25}};
  struct Case {
    std::string name;
    ViewerScreen screen;
    std::uint64_t n;
    ViewerGeometry want;
  };
  const Case cases[] = {
      {"no main window", {}, 1, {1100, 760, std::nullopt}},
      {"first window", main_at_100_50, 1, {1100, 760, P{128, 78}}},
      {"eighth window", main_at_100_50, 8, {1100, 760, P{324, 274}}},
      {"ninth window starts again", main_at_100_50, 9, {1100, 760, P{128, 78}}},
      {"scaled main window", doubled, 1, {1100, 760, P{128, 78}}},
      {"small monitor", small, 1, {968, 544, P{56, 56}}},
      {"tiny monitor: the floor, clamped by the size before it", tiny, 1, {480, 320, P{56, 56}}},
      {"a scale below one half counts as one half", quarter, 1, {944, 544, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(viewer_window_geometry(c.screen, c.n), c.want);
  }
}

ViewerPayload payload_of(std::string path) { return {"viewer", path, {path}, {}, {}}; }

TEST(ViewerHub, ReservesUnderItsLockAndHandsEachRequestOnce) {
  ViewerHub hub;
  std::vector<std::string> open;
  for (int i = 0; i < 20; ++i) {
    auto label = hub.reserve(open, payload_of("/n" + std::to_string(i)));
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, "viewer-" + std::to_string(i + 1));
    hub.built(*label);
    // A built window has to be listed from now on, or the next reserve would clear its request.
    open.push_back(*label);
  }
  auto refused = hub.reserve(open, ViewerPayload{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "已開啟 20 個檢視器視窗,請先關閉一些");
  // Windows of other kinds do not count; a refused call took no number, a failed build did.
  open.erase(open.begin());
  // Without viewer-1 there are 19 viewer windows. Neither main nor viewer-x is a viewer label, so
  // one place is left.
  open.push_back("main");
  open.push_back("viewer-x");
  auto next = hub.reserve(open, ViewerPayload{});
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "viewer-21");
  // The drop frees the place again: with viewer-21 still marked as building, the next reserve
  // would count 20 and refuse.
  hub.drop(*next);
  EXPECT_EQ(hub.take("viewer-21"), std::nullopt);
  EXPECT_EQ(*hub.reserve(open, ViewerPayload{}), "viewer-22");

  // viewer-2 was in every list of open labels passed since it was built, so its request is still
  // there. Paths count from /n0 and labels from 1, hence /n1.
  auto second = hub.take("viewer-2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, "/n1");
  EXPECT_EQ(hub.take("viewer-2"), std::nullopt);
}

TEST(ViewerHub, WindowsClosedUnreadLoseTheirRequests) {
  ViewerHub hub;
  auto label = *hub.reserve({}, ViewerPayload{});
  hub.built(label);
  // Still being built, a window is not listed yet: its request stays.
  auto building = *hub.reserve({label}, ViewerPayload{});
  (void)hub.reserve({building}, ViewerPayload{});
  // The last reserve did not list this window, which was already built, so its request was
  // cleared.
  EXPECT_EQ(hub.take(label), std::nullopt);
  EXPECT_NE(hub.take(building), std::nullopt);
}

TEST(ViewerHub, ConcurrentOpensNeverPassTheLimit) {
  ViewerHub hub;
  std::atomic<int> granted = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // built is not called for any of the 80 tries, so granted entries stay marked as building
      // and are counted although the list of open labels is empty. The total is therefore exactly
      // 20, whatever the order of the threads.
      for (int i = 0; i < 10; ++i)
        if (hub.reserve({}, ViewerPayload{})) ++granted;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(granted, 20);
}

}  // namespace
}  // namespace tw::app
