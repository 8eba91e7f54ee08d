/*
 * Tests the watching chain from single steps up to real folders. The lower tests feed the channel
 * or the handler directly, with no file system involved; the `FolderWatch` tests create files in a
 * temporary folder and look at what arrives. `Events` stands in for the page and records what the
 * callbacks emit, with times. Tests that run the coalescer on its own thread must let go of every
 * sending end before joining it, since the loop ends only when the channel closes.
 */
#include "core/watch/watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace tw::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the coalescer and the handler emitted, with the time of each event.
struct Events {
  struct Event {
    std::string name;
    json payload;
    Clock::time_point at;
  };
  std::mutex mu;
  std::vector<Event> list;

  // Called from the coalescer's or the watcher's thread while the test reads on its own, hence the
  // lock. The time is taken here, so it marks the emission and not the moment the test looks.
  void add(std::string name, json payload) {
    std::lock_guard lock(mu);
    list.push_back({std::move(name), std::move(payload), Clock::now()});
  }
  // The function keeps a pointer to this object, so the object must outlive the thread or watcher
  // that holds the function; the same goes for `badge`.
  ChangedFn changed() {
    return [this](const std::vector<std::string>& paths) { add("dir-changed", json(paths)); };
  }
  BadgeFn badge() {
    return [this](const std::string& path) { add("scan-badge-invalidated", json(path)); };
  }
  std::vector<Event> take() {
    std::lock_guard lock(mu);
    // Leaves the list empty, so each check sees only the events since the one before.
    return std::exchange(list, {});
  }
};

// The set makes the comparison independent of order, but it also hides duplicates; a test that
// cares about those checks the payload's size as well.
std::set<std::string> paths_of(const json& payload) {
  std::set<std::string> out;
  for (const json& p : payload) out.insert(p.get<std::string>());
  return out;
}

// Three of the eleven texts remain: "/data/" loses its trailing slash, while "/" and "/home/a "
// stay as they are. The rest are remote addresses, a path into an archive, drive or relative
// paths, and texts that begin with a space, one of them the wide U+3000.
TEST(WatchTargets, KeepsAbsoluteLocalFoldersOnly) {
  // Folder paths come from listings, so their outer spaces are part of the names: " /data" is
  // no absolute path, and "/home/a " is the folder "a " beside "a".
  EXPECT_EQ(watch_targets(tw::fs::parse_places({"/data/", " /data", "sftp://host/x", "/",
                                                "/pack.zip>docs", "C:/Data/", "D:", "relative/dir",
                                                "DAV://h/x", "/home/a ", "\u3000/home/b"})),
            (std::vector<std::string>{"/data", "/", "/home/a "}));
  EXPECT_TRUE(watch_targets({}).empty());
}

TEST(Coalescer, OneEventPerWindowEachPathOnce) {
  auto [sender, receiver] = make_change_channel();
  Events events;
  // The receiver is moved into the lambda and moved again into the call, which is why the lambda
  // has to be mutable.
  std::thread coalescer([&, rx = std::move(receiver)]() mutable {
    change_coalescer(std::move(rx), events.changed(), {250ms, 20ms});  // idle wake-ups every 20 ms
  });
  const auto start = Clock::now();
  sender.send("/d/a");
  for (int i = 0; i < 5; ++i) sender.send("/d/b");  // changed five times in the window
  // The first window opens at about 0 ms and closes at 250 ms, so a path sent at 300 ms falls
  // outside it.
  std::this_thread::sleep_until(start + 300ms);
  sender.send("/d/c");  // after the first emit: a new batch
  // The second window runs from 300 to about 550 ms. The channel must stay open past that, because
  // the coalescer returns on closing without emitting a batch still pending.
  std::this_thread::sleep_until(start + 700ms);
  { ChangeSender last = std::move(sender); }  // the channel closes and the thread ends
  coalescer.join();

  auto got = events.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "dir-changed");
  EXPECT_EQ(paths_of(got[0].payload), (std::set<std::string>{"/d/a", "/d/b"}));
  // `paths_of` would hide a repeated "/d/b"; the size shows that its five sends gave one entry.
  EXPECT_EQ(got[0].payload.size(), 2u);
  // `start` is taken before the first send, so a window cannot end less than 250 ms after it. No
  // upper limit is checked, as a busy machine may delay the thread.
  EXPECT_GE(got[0].at - start, 250ms);
  EXPECT_EQ(paths_of(got[1].payload), (std::set<std::string>{"/d/c"}));
}

TEST(WatchEventHandler, BadgesForProgramFilesOnlyWhenWanted) {
  auto [sender, receiver] = make_change_channel();
  Events events;
  struct Case {
    std::string_view name;
    platform::ChangeKind kind;
    bool wanted;
    bool badge;
  };
  // The badge depends on the last extension in either case: "tool.exe.bak" ends in "bak", and the
  // only dot of ".exe" is its first character, so neither counts. The third case is a program file
  // whose badge is held back only because badges are not wanted.
  const Case cases[] = {
      {"Setup.EXE", platform::ChangeKind::create, true, true},
      {"tool.exe", platform::ChangeKind::remove, true, true},
      {"tool.exe", platform::ChangeKind::modify, false, false},
      {".exe", platform::ChangeKind::create, true, false},
      {"tool.exe.bak", platform::ChangeKind::create, true, false},
      {"notes.txt", platform::ChangeKind::create, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/w/" + std::string(c.name);
    watch_event_handler({c.kind, path, false}, sender, events.badge(), c.wanted);
    // The handler calls the badge function on this thread, so the event is already there without
    // waiting.
    auto got = events.take();
    ASSERT_EQ(got.size(), c.badge ? 1u : 0u);
    if (c.badge) {
      EXPECT_EQ(got[0].name, "scan-badge-invalidated");
      EXPECT_EQ(got[0].payload, path);
    }
    // Every path also goes into the channel.
    auto r = receiver.receive_until(Clock::now() + 1s);
    // The send has finished by now, so the path is taken at once and the one second is only a
    // limit.
    EXPECT_EQ(r.path, path);
  }
  // A notification that reports an error is dropped.
  watch_event_handler({platform::ChangeKind::other, "", true}, sender, events.badge(), true);
  // A time-out rather than a closed channel, because `sender` is still alive.
  EXPECT_EQ(receiver.receive_until(Clock::now() + 10ms).status,
            ChangeReceiver::Received::Status::timeout);
}

TEST(FolderWatch, BurstGivesOneEventAndUnwatchEndsEvents) {
  // `mkdtemp` writes the chosen name over the six X characters, so it needs a string that can be
  // changed.
  std::string tmpl = (fs::temp_directory_path() / "tw-folderwatch-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  auto [sender, receiver] = make_change_channel();
  Events events;
  std::thread coalescer([&, rx = std::move(receiver)]() mutable {
    change_coalescer(std::move(rx), events.changed());
  });

  {
    // The block ends the watcher and the `channel` copy, both of which hold sending ends. Without
    // it the move of `sender` below would not close the channel, and the join would wait for good.
    FolderWatch slot;
    std::optional<ChangeSender> channel = sender;
    // The remote place is left out without being an error, so the call succeeds.
    EXPECT_TRUE(slot.watch_dirs(tw::fs::parse_places({dir.string() + "/", "sftp://host/dir"}),
                                channel, events.badge()));

    const auto start = Clock::now();
    std::set<std::string> created;
    for (int i = 0; i < 10; ++i) {
      const fs::path p = dir / ("file" + std::to_string(i) + ".txt");
      // The temporary stream closes at the end of the statement. Creating, writing and closing may
      // each notify, and the batch reduces that to one path per file.
      std::ofstream(p) << "content";
      created.insert(p.string());
    }
    // Long enough for the 250 ms window that the first file opens, with room for slow delivery.
    std::this_thread::sleep_for(600ms);
    auto got = events.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "dir-changed");
    EXPECT_EQ(paths_of(got[0].payload), created);
    EXPECT_GE(got[0].at - start, 250ms);

    // Without a channel a call changes nothing: the folder is still watched.
    slot.watch_dirs({}, std::nullopt, events.badge());
    std::ofstream(dir / "still.txt") << "x";
    std::this_thread::sleep_for(500ms);
    got = events.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(paths_of(got[0].payload), std::set<std::string>{(dir / "still.txt").string()});

    // An empty list ends all watching.
    slot.watch_dirs({}, channel, events.badge());
    std::ofstream(dir / "late.txt") << "x";
    std::this_thread::sleep_for(500ms);
    // The wait is twice the window, so a path that had reached the channel would have been emitted
    // by now.
    EXPECT_TRUE(events.take().empty());
  }
  { ChangeSender last = std::move(sender); }
  // Joined before `events` goes out of scope, since the thread's callback writes to it.
  coalescer.join();
  fs::remove_all(dir);
}

// Folders that cannot be watched are named in the call's error; the others are watched anyway.
TEST(FolderWatch, AFolderThatCannotBeWatchedIsReportedAndTheOthersAreWatched) {
  std::string tmpl = (fs::temp_directory_path() / "tw-folderwatch-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  std::ofstream(dir / "plain.txt") << "x";
  auto [sender, receiver] = make_change_channel();
  Events events;
  // Declared after `events` and so destroyed before it: the watcher ends while the object its
  // badge function points to still exists.
  FolderWatch slot;
  auto watched = slot.watch_dirs(tw::fs::parse_places({(dir / "missing").string(), dir.string(),
                                                       (dir / "plain.txt").string()}),
                                 sender, events.badge());
  // The call reports failure although one of the three folders is being watched; the checks below
  // tell the two apart.
  ASSERT_FALSE(watched);
  const std::string& text = watched.error().message;
  EXPECT_NE(text.find("cannot watch " + (dir / "missing").string() + ": "), std::string::npos)
      << text;
  EXPECT_NE(text.find("cannot watch " + (dir / "plain.txt").string() + ": "), std::string::npos)
      << text;
  // The colon matters: the entry for "missing" also begins with "cannot watch" and this folder's
  // path, but goes on with a slash.
  EXPECT_EQ(text.find("cannot watch " + dir.string() + ":"), std::string::npos) << text;

  std::ofstream(dir / "new.txt") << "x";
  // No coalescer runs here, so the test reads the channel itself. "plain.txt" was written before
  // the watch began, which makes "new.txt" the first path to arrive.
  auto r = receiver.receive_until(Clock::now() + 5s);
  EXPECT_EQ(r.path, (dir / "new.txt").string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw::watch
