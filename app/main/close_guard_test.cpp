/*
 * Drives the close guard with made-up situations and a fake window host that records emitted
 * events and destroyed windows. A table checks which obstacle wins when several hold at once, and
 * that an allowed close emits nothing. Further checks cover the event payloads, the viewers that
 * go with the main window, and sources that are left empty.
 */
#include "app/main/close_guard.h"

#include <gtest/gtest.h>

#include "app/testing/window_host.h"

namespace tw::app {
namespace {

using Kind = shell::WindowEvent::Kind;

// One state of the program, with defaults that hold nothing back, so that a case names only what
// differs.
struct Situation {
  bool recording = false;
  bool confirmed = false;
  std::vector<PendingEdit> edits;
  std::uint64_t queue = 0;

  // The functions capture this object and read its fields when called, so it must outlive the
  // sources made from it.
  CloseGuardSources sources() const {
    return {[this] { return recording; }, [this] { return confirmed; }, [this] { return edits; },
            [this] { return queue; }};
  }
};

TEST(CloseGuard, HoldsTheMainWindowBackInOrder) {
  // The values are, in order, the open editor, the file name and the unsynced mark, as the payload
  // check further down shows.
  const std::vector<PendingEdit> one_edit = {{true, "a.txt", false}};
  struct Case {
    const char* what;
    Situation s;
    shell::WindowEvent event;
    bool allowed;
    std::string event_name;  // emitted, or empty
  };
  const Case cases[] = {
      {"nothing running", {}, {Kind::CloseRequested, "main"}, true, ""},
      {"recording",
       {.recording = true},
       {Kind::CloseRequested, "main"},
       false,
       "screen-recording-close-blocked"},
      // The recording check comes before the exit confirmation.
      {"recording, confirmed",
       {.recording = true, .confirmed = true},
       {Kind::CloseRequested, "main"},
       false,
       "screen-recording-close-blocked"},
      {"edits", {.edits = one_edit}, {Kind::CloseRequested, "main"}, false, "confirm-exit-edits"},
      {"edits and queue",
       {.edits = one_edit, .queue = 2},
       {Kind::CloseRequested, "main"},
       false,
       "confirm-exit-edits"},
      {"queue", {.queue = 3}, {Kind::CloseRequested, "main"}, false, "confirm-exit-queue"},
      {"queue, confirmed",
       {.confirmed = true, .queue = 3},
       {Kind::CloseRequested, "main"},
       true,
       ""},
      // Its page can no longer answer: holding it back would keep it for ever.
      {"queue, page gone", {.queue = 3}, {Kind::CloseRequested, "main", true}, true, ""},
      {"recording, page gone", {.recording = true}, {Kind::CloseRequested, "main", true}, true, ""},
      // Closing a question or viewer window ends nothing.
      {"viewer", {.recording = true, .queue = 1}, {Kind::CloseRequested, "viewer-3"}, true, ""},
      {"confirm", {.queue = 1}, {Kind::CloseRequested, "confirm-1"}, true, ""},
  };
  for (const auto& c : cases) {
    testing::WindowHost host;
    EXPECT_EQ(window_close_guard(host, c.s.sources(), c.event), c.allowed) << c.what;
    if (c.event_name.empty()) {
      EXPECT_TRUE(host.emitted.empty()) << c.what;
    } else {
      // A refusal has to send exactly one event: with edits and a queue together, a second
      // question would fail here.
      ASSERT_EQ(host.emitted.size(), 1u) << c.what;
      EXPECT_EQ(host.emitted[0].window, "") << c.what;  // to every window
      EXPECT_EQ(host.emitted[0].event, c.event_name) << c.what;
    }
  }
  // One host collects the events of the next three calls, so each payload is found at the index of
  // its call: 0 for edits, 1 for the queue, 2 for the recording.
  testing::WindowHost host;
  Situation edits{.edits = one_edit};
  window_close_guard(host, edits.sources(), {Kind::CloseRequested, "main"});
  EXPECT_EQ(host.emitted.at(0).payload,
            json::parse(R"([{"name":"a.txt","editorOpen":true,"unsynced":false}])"));
  Situation queue{.queue = 3};
  window_close_guard(host, queue.sources(), {Kind::CloseRequested, "main"});
  EXPECT_EQ(host.emitted.at(1).payload, json(3));
  Situation recording{.recording = true};
  window_close_guard(host, recording.sources(), {Kind::CloseRequested, "main"});
  EXPECT_EQ(host.emitted.at(2).payload, json(nullptr));
}

TEST(CloseGuard, TheMainWindowTakesTheViewersWithIt) {
  testing::WindowHost host;
  // "viewer-x" resembles a viewer label but has no number, so it is not classed as a viewer and
  // must survive.
  for (const char* w : {"main", "viewer-1", "viewer-22", "viewer-x", "confirm-1"})
    host.add_window(w);
  Situation s;
  // Another window goes first, to show that the viewers are left alone until the main window is
  // destroyed.
  EXPECT_TRUE(window_close_guard(host, s.sources(), {Kind::Destroyed, "confirm-1"}));
  EXPECT_FALSE(host.logged("destroy viewer-1"));
  EXPECT_TRUE(window_close_guard(host, s.sources(), {Kind::Destroyed, "main"}));
  EXPECT_TRUE(host.logged("destroy viewer-1"));
  EXPECT_TRUE(host.logged("destroy viewer-22"));
  EXPECT_FALSE(host.logged("destroy viewer-x"));
  EXPECT_FALSE(host.logged("destroy confirm-1"));
}

// Calling an empty std::function would throw, so this also proves that the guard tests each source
// before calling it.
TEST(CloseGuard, EmptySourcesHoldNothing) {
  testing::WindowHost host;
  EXPECT_TRUE(window_close_guard(host, {}, {Kind::CloseRequested, "main"}));
}

}  // namespace
}  // namespace tw::app
