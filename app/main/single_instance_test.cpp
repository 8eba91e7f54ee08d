/*
 * Tests the hand-off of a path from a later start to the first instance at several levels: the
 * decision on one message, listeners and clients over real sockets, the check of the private
 * folder, and the event sent to the main window. Listener threads and direct calls write into one
 * record shared by the whole process, so a test that counts its items empties the record first.
 * The handler runs before the answer byte is sent, so a path is already recorded when its hand-off
 * returns true and no test has to wait for it.
 */
#include "app/main/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/testing/window_host.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;

// What the handler of the tests' listeners received.
struct Received {
  // Guards `items`: handlers append on a listener's side while the test thread takes the record.
  std::mutex mu;
  std::vector<std::pair<std::string, OpenAction>> items;
};
Received& received() {
  static Received r;
  return r;
}
// The handler captures nothing, so several listeners fill the same record and an item does not
// tell which of them took it.
OpenPathHandler recording_handler() {
  return [](const std::string& path, OpenAction action) {
    std::lock_guard lock(received().mu);
    received().items.emplace_back(path, action);
  };
}
// Reads and empties under one lock, so no item is lost between the two and the next call returns
// only what came since.
std::vector<std::pair<std::string, OpenAction>> take_received() {
  std::lock_guard lock(received().mu);
  return std::exchange(received().items, {});
}

// Writes the low byte first whatever the host's byte order: u"/a" becomes 2F 00 61 00. Surrogates
// are not checked, which lets the tests build malformed bodies.
std::string utf16(std::u16string_view s) {
  std::string out;
  for (char16_t u : s) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

TEST(OpenPathMessage, IsRefusedWithoutAHandler) {
  take_received();
  // The empty braces make an empty std::function. Code and path are valid, so the missing handler
  // alone causes the refusal.
  EXPECT_FALSE(take_open_path_message({}, open_action_code(OpenAction::Open), utf16(u"/home")));
  const OpenPathHandler handler = recording_handler();
  EXPECT_TRUE(take_open_path_message(handler, open_action_code(OpenAction::Open), utf16(u"/home")));
  EXPECT_TRUE(take_open_path_message(handler, open_action_code(OpenAction::View), utf16(u"/srv")));
  auto got = take_received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (std::pair<std::string, OpenAction>{"/srv", OpenAction::View}));
}

TEST(OpenPathMessage, CodesAreFourLettersFirstMostSignificant) {
  EXPECT_EQ(open_action_code(OpenAction::Open), 0x54574F50u);  // "TWOP"
  EXPECT_EQ(open_action_code(OpenAction::View), 0x54575657u);  // "TWVW"
  EXPECT_EQ(open_action_code(OpenAction::Edit), 0x54574544u);  // "TWED"
  // The length 12 keeps the zero bytes, at which the literal would otherwise end. The path is
  // three bytes of UTF-8 but two UTF-16 units, so the count is 4 and the body 2F 00 E9 00.
  EXPECT_EQ(encode_open_path_message(OpenAction::Edit, "/é"),
            std::string("TWED\0\0\0\4/\0\xE9\0", 12));
}

TEST(OpenPathMessage, TakesWellFormedPathsWithinTheLimits) {
  const OpenPathHandler handler = recording_handler();
  take_received();
  // Two bytes for "/" and 65532 more make exactly kMaxOpenPathBytes. Each pair of 'a' bytes is the
  // unit 0x6161, which is no surrogate, so the text is well formed.
  const std::string max_path = utf16(u"/") + std::string(65532, 'a');  // 65534 bytes: "/" + 'aa'...
  struct Case {
    std::uint32_t code;
    std::string body;
    bool taken;
  };
  // Each refused case breaks one rule while the rest of the message stays valid. The literal with
  // \xD800 is split because the following "a" would otherwise be read as another hex digit.
  const Case cases[] = {
      {open_action_code(OpenAction::Open), utf16(u"/home/a"), true},
      {open_action_code(OpenAction::Edit), utf16(u"/home/\U0001F600"), true},
      {open_action_code(OpenAction::Open), max_path, true},
      {open_action_code(OpenAction::Open), max_path + "aa", false},              // 65536 bytes
      {open_action_code(OpenAction::Open), utf16(u"/home/a").substr(1), false},  // odd
      {open_action_code(OpenAction::Open), "", false},
      {0x54574F51, utf16(u"/home/a"), false},  // "TWOQ"
      {0, utf16(u"/home/a"), false},
      {open_action_code(OpenAction::Open),
       utf16(u"/home/\xD800"
             u"a"),
       false},  // unpaired
      {open_action_code(OpenAction::Open), utf16(u"/home/\xDC00"), false},
      {open_action_code(OpenAction::Open), utf16(u"relative"), false},
      {open_action_code(OpenAction::Open), utf16(u"/a\u0007"), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(take_open_path_message(handler, cases[i].code, cases[i].body), cases[i].taken) << i;
  auto got = take_received();
  ASSERT_EQ(got.size(), 3u);
  // The surrogate pair D83D DE00 of the body reaches the handler as one UTF-8 sequence of four
  // bytes.
  EXPECT_EQ(got[1],
            (std::pair<std::string, OpenAction>{"/home/\xF0\x9F\x98\x80", OpenAction::Edit}));
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("tw-si-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // create_directories leaves the mode to the umask; this sets 0700 whatever the umask is.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    socket_ = (dir_ / std::string(kOpenPathChannel)).string();
    take_received();
  }
  void TearDown() override {
    // `run` returns only after `stop`, so joining first would wait forever, and the listener must
    // outlive its thread. A test may have stopped a listener already, so `stop` has to bear a
    // second call.
    for (auto& l : running_) {
      l.first->stop();
      l.second.join();
    }
    std::filesystem::remove_all(dir_);
  }
  OpenPathListener& start_listener() {
    auto listener = OpenPathListener::bind(socket_, recording_handler());
    EXPECT_TRUE(listener) << listener.error().message;
    // The thread works through this pointer while ownership moves into `running_`. The listener
    // itself stays at its address on the heap, even when the vector grows.
    auto* raw = listener->get();
    std::thread t([raw] { raw->run(); });
    running_.emplace_back(std::move(*listener), std::move(t));
    return *raw;
  }
  // A raw client: sends `bytes` and returns the one-byte answer, or -1.
  int raw_send(const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    // The listener may have refused and closed already; without MSG_NOSIGNAL such a send could end
    // the test process with SIGPIPE.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char answer;
    // A close without an answer gives -1, which keeps it apart from the refusal byte 0.
    int got = recv(fd, &answer, 1, 0) == 1 ? answer : -1;
    close(fd);
    return got;
  }

  std::filesystem::path dir_;
  std::string socket_;
  std::vector<std::pair<std::unique_ptr<OpenPathListener>, std::thread>> running_;
};

TEST_F(ChannelTest, ALaterStartHandsItsPathOver) {
  start_listener();
  EXPECT_TRUE(hand_off_open_path_at(socket_, "/home/a/目錄", OpenAction::Open));
  EXPECT_TRUE(hand_off_open_path_at(socket_, "/home/a/x.txt", OpenAction::Edit));
  EXPECT_FALSE(hand_off_open_path_at(socket_, "relative", OpenAction::Open));
  auto got = take_received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, OpenAction>{"/home/a/目錄", OpenAction::Open}));
  EXPECT_EQ(got[1], (std::pair<std::string, OpenAction>{"/home/a/x.txt", OpenAction::Edit}));
}

TEST_F(ChannelTest, StartsInQuickSuccessionAreEachHandled) {
  start_listener();
  std::vector<std::thread> starts;
  std::atomic<int> taken{0};
  for (int i = 0; i < 8; ++i)
    starts.emplace_back([&, i] {
      if (hand_off_open_path_at(socket_, "/p/" + std::to_string(i), OpenAction::Open)) ++taken;
    });
  for (auto& t : starts) t.join();
  EXPECT_EQ(taken, 8);
  // The order in which the eight threads arrive is open, so only the number is checked.
  EXPECT_EQ(take_received().size(), 8u);
}

TEST_F(ChannelTest, RefusesMalformedMessagesOnTheWire) {
  start_listener();
  // Writes the count most significant byte first, so 65536 becomes 00 01 00 00. It is independent
  // of the body that follows, so a header can announce a size that is never sent.
  auto header = [](const char* code, std::uint32_t size) {
    std::string h(code, 4);
    for (int shift = 24; shift >= 0; shift -= 8) h += char((size >> shift) & 0xFF);
    return h;
  };
  EXPECT_EQ(raw_send(header("TWOP", 4) + utf16(u"/a")), 1);
  // Refused at the header, before any body is read.
  EXPECT_EQ(raw_send(header("TWOP", 65536)), 0);
  EXPECT_EQ(raw_send(header("TWOP", 3) + "abc"), 0);
  EXPECT_EQ(raw_send(header("TWOP", 0)), 0);
  EXPECT_EQ(raw_send(header("XXXX", 4) + utf16(u"/a")), 0);
  // The listener still serves after the refusals.
  EXPECT_TRUE(hand_off_open_path_at(socket_, "/b", OpenAction::View));
  EXPECT_EQ(take_received().size(), 2u);
}

TEST_F(ChannelTest, NoFirstInstanceMeansNoHandOff) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hand_off_open_path_at(socket_, "/a", OpenAction::Open));
  // A socket left behind by an instance that ended.
  {
    auto stale = OpenPathListener::bind(socket_, recording_handler());
    ASSERT_TRUE(stale);
  }
  // The file outlives its listener here, so the next hand-off finds a name at which nobody
  // listens. That connection is refused at once, as a missing file is, without waiting for
  // kHandOffLimit.
  ASSERT_TRUE(std::filesystem::exists(socket_));
  EXPECT_FALSE(hand_off_open_path_at(socket_, "/a", OpenAction::Open));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(ChannelTest, AFirstInstanceThatDoesNotAnswerIsGivenUpAtTheLimit) {
  // Listening but never accepting: the connection waits in the backlog.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes a connection to a listening socket before it is accepted, so the client
  // gets through and then waits for the answer.
  ASSERT_EQ(listen(fd, 4), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hand_off_open_path_at(socket_, "/a", OpenAction::Open, 300ms));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 50 ms of slack below the limit of 300 ms; the upper one shows that the
  // default of 5 s was not used.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  close(fd);
}

TEST_F(ChannelTest, SilentConnectionsDoNotHoldUpALaterStart) {
  start_listener();
  // Connections that say nothing, or stop after the header, while a later start hands over.
  auto connect_raw = [&](const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!bytes.empty()) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
  };
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(connect_raw(""));
  // A valid header announcing four bytes of body that never come.
  silent.push_back(connect_raw(std::string("TWOP\0\0\0\x04", 8)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(hand_off_open_path_at(socket_, "/later", OpenAction::Open));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The silent ones are closed at the listener's short read limit, without an answer.
  for (int fd : silent) {
    char answer;
    // recv gives 0 for an orderly close, 1 for an answer byte and -1 for an error, so this also
    // proves that no answer was sent.
    EXPECT_EQ(recv(fd, &answer, 1, 0), 0);
    close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(take_received().size(), 1u);
}

TEST_F(ChannelTest, TheNewestInstanceTakesTheChannelOver) {
  auto& older = start_listener();
  start_listener();
  EXPECT_TRUE(hand_off_open_path_at(socket_, "/a", OpenAction::Open));
  // The older one no longer owns the name and leaves it alone when it stops.
  older.stop();
  EXPECT_TRUE(std::filesystem::exists(socket_));
  // With the older listener stopped, only the newer one can take this path; the hand-off before it
  // could not show that by itself.
  EXPECT_TRUE(hand_off_open_path_at(socket_, "/b", OpenAction::Open));
  EXPECT_EQ(take_received().size(), 2u);
}

TEST(PrivateDir, MustBeTheUsersOwnClosedFolder) {
  auto base = std::filesystem::temp_directory_path() / ("tw-pd-" + std::to_string(getpid()));
  std::filesystem::create_directories(base);
  // The umask can take bits away from mkdir's mode, so chmod sets the exact one.
  auto made = [&](const char* name, mode_t mode) {
    auto p = base / name;
    mkdir(p.c_str(), 0700);
    chmod(p.c_str(), mode);
    return p.string();
  };
  EXPECT_TRUE(check_private_dir(made("ok", 0700)));
  EXPECT_FALSE(check_private_dir(made("open", 0755)));
  // 0710 lets the group only pass through the folder, and that alone is enough for a refusal.
  EXPECT_FALSE(check_private_dir(made("group", 0710)));
  std::filesystem::create_directory_symlink(base / "ok", base / "link");
  EXPECT_FALSE(check_private_dir((base / "link").string()));
  std::ofstream(base / "file") << "x";
  EXPECT_FALSE(check_private_dir((base / "file").string()));
  EXPECT_FALSE(check_private_dir((base / "none").string()));
  if (geteuid() != 0) {
    // Someone else's folder (the root folder serves as one).
    EXPECT_FALSE(check_private_dir("/"));
  }

  // In the runtime folder when there is one, else in the cache folder; never in /tmp.
  setenv("XDG_RUNTIME_DIR", (base / "run").c_str(), 1);
  std::filesystem::create_directories(base / "run");
  EXPECT_EQ(private_runtime_dir(), (base / "run" / "tarnwright").string());
  EXPECT_EQ(std::filesystem::status(base / "run" / "tarnwright").permissions(),
            std::filesystem::perms::owner_all);
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
  EXPECT_EQ(private_runtime_dir(), (base / "cache" / "tarnwright" / "run").string());
  // A planted link in its place is refused, not followed.
  std::filesystem::remove(base / "cache" / "tarnwright" / "run");
  // The link leads to "ok", which passed the check under its own name, so being a link is the only
  // ground for refusing it.
  std::filesystem::create_directory_symlink(base / "ok", base / "cache" / "tarnwright" / "run");
  EXPECT_FALSE(private_runtime_dir());
  std::filesystem::remove_all(base);
}

TEST(OnOpenPath, SendsTheRequestToTheMainWindowAndBringsItForward) {
  testing::WindowHost host;
  host.add_window("main");
  on_open_path(host, "/", OpenAction::View);
  ASSERT_EQ(host.emitted.size(), 1u);
  EXPECT_EQ(host.emitted[0].window, "main");
  EXPECT_EQ(host.emitted[0].event, "open-path");
  // "/" is a folder, so it goes out as `dir` and there is no entry to select.
  EXPECT_EQ(host.emitted[0].payload, json::parse(R"({"dir":"/","select":null,"action":"view"})"));
  EXPECT_TRUE(host.logged("present main"));
}

}  // namespace
}  // namespace tw::app
