/*
 * Checks what a cancel, a second registration and the FileBackend base do to a caller. Small fakes
 * replace real locations: one refuses its required calls so that the inherited answers show, one
 * waits on a socket pair that nobody answers, and one counts down a listing. Control runs from a
 * test through a fake and comes back as a Result, with a CancelSource raised on the way where
 * cancelling is tested. The session test uses the local backend in a temporary folder instead,
 * because there the effect on disk is what counts.
 */
#include "core/fs/backend.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "base/io_kind.h"
#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"

namespace tw::fs {
namespace {

// A remote-like backend that has nothing of its own beyond what every backend must have, so
// the defaults show.
class BareBackend : public FileBackend {
 public:
  explicit BareBackend(std::uint64_t id = 7) : id_(id) {}
  std::uint64_t location_id() const override { return id_; }
  BackendCaps capabilities() const override { return {std::chrono::seconds(1)}; }
  Result<DirIteratorPtr> read_dir(std::string_view, const CancelToken&) override {
    return fail("none");
  }
  Result<ItemMeta> stat(std::string_view, bool, const CancelToken&) override {
    return fail("none");
  }
  Result<ItemStamp> version_stamp(std::string_view, const CancelToken&) override {
    return fail("none");
  }
  Result<OpenedFile> open_read(std::string_view, std::uint64_t, const CancelToken&) override {
    return fail("none");
  }
  Result<BackendWriterPtr> create_write(std::string_view, bool, const CancelToken&) override {
    return fail("none");
  }
  Result<void> create_dir(std::string_view, const CancelToken&) override { return fail("none"); }
  Result<void> remove_file(std::string_view, const CancelToken&) override { return fail("none"); }
  Result<void> remove_tree(std::string_view, const CancelToken&) override { return fail("none"); }
  Result<void> rename(std::string_view, std::string_view, RenameMode, const CancelToken&) override {
    return fail("none");
  }
  Result<void> set_modified(std::string_view, FileTime, const CancelToken&) override {
    return fail("none");
  }

 private:
  std::uint64_t id_;
};

// A backend that talks to a server over one connection, as a remote backend does, where the
// server never answers: every call waits on the socket until a cancel closes it. Each wait holds
// a callback on the caller's token that shuts the socket down, which is how a real remote
// backend ends a call blocked on its connection.
class SilentServerBackend final : public BareBackend {
 public:
  // Nothing here writes to fds_[1], so a recv on fds_[0] finds no byte. The other end stays open
  // for the backend's whole life, since closing it would end the wait without a cancel. EXPECT is
  // used because ASSERT returns from the function, which a constructor does not allow.
  SilentServerBackend() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~SilentServerBackend() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  Result<ItemMeta> stat(std::string_view path, bool, const CancelToken& cancel) override {
    // The ItemMeta below is reached only if the server answered; a cancelled exchange leaves here
    // with its error.
    TW_TRY(exchange(path, cancel));
    return ItemMeta{};
  }
  // Opening asks nothing; each read of the reader waits for the server's bytes.
  Result<OpenedFile> open_read(std::string_view, std::uint64_t, const CancelToken&) override {
    // The reader refers back to this backend for its socket, so the backend must outlive each
    // reader it hands out.
    return OpenedFile{std::make_unique<Reader>(*this), {}};
  }

 private:
  class Reader final : public ByteReader {
   public:
    explicit Reader(SilentServerBackend& owner) : owner_(owner) {}
    Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
      TW_TRY(owner_.exchange("READ", cancel));
      return buf.size();
    }

   private:
    SilentServerBackend& owner_;
  };

  // Sends a request and waits for one byte of answer.
  Result<void> exchange(std::string_view request, const CancelToken& cancel) {
    const int fd = fds_[0];
    // Registered before the send and held until the function returns, so a cancel that comes while
    // recv blocks finds the callback in place. The shutdown makes the blocked recv return 0.
    auto closer = cancel.on_cancel([fd] { ::shutdown(fd, SHUT_RDWR); });
    // MSG_NOSIGNAL turns a send on a socket already shut down into an error instead of a SIGPIPE
    // that would end the test program. The second half of the test catches a raised token even
    // when the send went through, before recv could wait.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 || cancel.cancelled())
      return fail(cancelled_error());
    char answer = 0;
    const ssize_t got = ::recv(fd, &answer, 1, 0);
    // Asked before looking at `got`: a cancel also ends recv with 0, and would otherwise be
    // reported as a lost connection.
    if (cancel.cancelled()) return fail(cancelled_error());
    if (got <= 0) return fail("connection lost");
    return {};
  }

  int fds_[2] = {-1, -1};
};

// Runs each call on a second thread, proves that it is stuck, cancels from this thread and
// measures how long the call takes to come back. Then it repeats the call with the token already
// raised.
TEST(BackendCancel, ACallBlockedOnItsConnectionEndsSoonAfterACancel) {
  using Call = std::function<Result<void>(FileBackend&, const CancelToken&)>;
  const struct {
    const char* what;
    Call call;
  } cases[] = {
      {"stat",
       [](FileBackend& b, const CancelToken& c) -> Result<void> {
         TW_TRY(b.stat("/f", false, c));
         return {};
       }},
      {"read",
       [](FileBackend& b, const CancelToken& c) -> Result<void> {
         // The open returns at once in this fake, so the read two lines down is the call that
         // blocks.
         auto opened = TW_TRY(b.open_read("/f", 0, c));
         char buf[16];
         TW_TRY(opened.reader->read(buf, c));
         return {};
       }},
  };
  for (const auto& c : cases) {
    SilentServerBackend backend;
    CancelSource source;
    std::atomic<bool> returned{false};
    // Declared after the backend, the source and the flag, so it is destroyed first. The
    // destructor of a future from std::async waits for its task, which keeps those locals alive
    // for the task even when an ASSERT returns early.
    auto running = std::async(std::launch::async, [&] {
      auto r = c.call(backend, source.token());
      returned = true;
      return r;
    });
    // Still waiting on the server a while later: nothing but the cancel will end it.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << c.what;
    EXPECT_FALSE(returned) << c.what;
    const auto cancelled_at = std::chrono::steady_clock::now();
    source.cancel();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.what;
    // The five seconds above only bound the wait; this is the limit that says what soon means.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(2)) << c.what;
    const auto r = running.get();
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(is_cancelled(r.error())) << c.what << ": " << r.error().message;

    // A token raised before the call never lets it wait.
    SilentServerBackend fresh;
    // Called on this thread and on a new backend, because the cancel has already shut down the
    // socket of the first one.
    const auto early = c.call(fresh, source.token());
    ASSERT_FALSE(early) << c.what;
    EXPECT_TRUE(is_cancelled(early.error())) << c.what;
  }
}

class NullResolver : public BackendResolver {
 public:
  // The registry test never opens anything through it; only the resolver's lifetime and identity
  // matter there.
  Result<FileBackendPtr> open(const vpath::RemoteKey&, OpContext&) override { return nullptr; }
};

TEST(BackendRegistry, RegisteringAgainReleasesTheEarlierResolver) {
  BackendRegistry reg;
  auto first = std::make_shared<NullResolver>();
  std::weak_ptr<NullResolver> watch = first;
  // Moved in, so the registry holds the only owning reference and `watch` expires as soon as the
  // registry lets go. The second resolver is passed as a copy, which leaves one here to compare
  // with.
  reg.register_resolver(vpath::RemoteKind::Ftp, std::move(first));
  auto second = std::make_shared<NullResolver>();
  reg.register_resolver(vpath::RemoteKind::Ftp, second);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(reg.resolver(vpath::RemoteKind::Ftp), second);
  // Kinds are kept apart: registering for Ftp gives Ftps nothing.
  EXPECT_EQ(reg.resolver(vpath::RemoteKind::Ftps), nullptr);
}

class ListIterator : public DirIterator {
 public:
  explicit ListIterator(int n) : left_(n) {}
  // Counts down, so ListIterator(2) yields "item2", "item1" and then nullopt for the end.
  std::optional<Result<DirItem>> next() override {
    if (left_ == 0) return std::nullopt;
    return Result<DirItem>(DirItem{"item" + std::to_string(left_--), {}});
  }

 private:
  int left_;
};

TEST(Cancellable, YieldsOneCancelledErrorThenEnds) {
  CancelSource source;
  // Five items with two taken leave three, so the end seen after the cancelled error comes from
  // the wrapper and not from an exhausted source.
  auto it = cancellable(std::make_unique<ListIterator>(5), source.token());
  auto a = it->next(), b = it->next();
  ASSERT_TRUE(a && *a && b && *b);
  source.cancel();
  auto c = it->next();
  ASSERT_TRUE(c && !*c);
  EXPECT_TRUE(is_cancelled(c->error()));
  EXPECT_EQ(c->error().message, kCancelledText);
  EXPECT_FALSE(it->next());

  // Never cancelled: every item, then the end.
  auto all = cancellable(std::make_unique<ListIterator>(2), CancelToken());
  int n = 0;
  while (auto x = all->next()) n += x->has_value();
  // Only steps that hold an item add to the count, so an error in the listing would leave it short
  // of 2.
  EXPECT_EQ(n, 2);
}

TEST(FileBackendDefaults, WhatABackendWithoutItsOwnAnswers) {
  BareBackend b;
  EXPECT_EQ(b.probe_writable("/", true, {}).value(), Tristate::Unknown);
  EXPECT_FALSE(b.recycle_available("/x"));
  EXPECT_FALSE(b.names_fold_case("/"));
  EXPECT_TRUE(b.is_network_path("/"));
  EXPECT_EQ(b.seek_penalty("/"), Tristate::Unknown);
  EXPECT_FALSE(b.parallel_scan());
  EXPECT_EQ(b.recycle("/x", {}).error().message, "no recycle bin");
  // An empty batch succeeds although there is no recycle bin; one item is enough to fail.
  EXPECT_TRUE(b.recycle_many({}, {}));
  RecycleItem one{"/x", {}};
  auto r = b.recycle_many({&one, 1}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no recycle bin");
  EXPECT_EQ(r.error().kind, io_kind::kUnsupported);
}

TEST(FileBackendDefaults, CanonicalizeRebuildsComponentsWithoutAsking) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/a//b/./c/../d", "\\a\\b\\c\\..\\d"},
      {"/", "\\"},
      {"./x/.", ".\\x"},
      {"a\\b//", "a\\b"},
      {"C:/x/./y", "C:\\x\\y"},
      {"", ""},
  };
  // This backend's stat and read_dir always fail, so the answers can come only from the text of
  // the path. Doubled and trailing separators and inner "." parts go, while ".." and a leading "."
  // stay: "/a//b/./c/../d" keeps both "c" and "..".
  BareBackend b;
  for (const auto& c : cases) EXPECT_EQ(b.canonicalize(c.in, {}).value(), c.out) << c.in;
}

TEST(UpdateSession, WithoutSessionsOfItsOwnEveryChangeLandsAtOnce) {
  tw::testing::TempDir dir;
  auto local = make_local_backend();
  EXPECT_FALSE(local->capabilities().batch_update);
  tw::testing::write_text(dir / "old", "x");
  ASSERT_TRUE(local->create_dir(dir / "tree", {}));
  tw::testing::write_text(dir / "tree/in", "y");

  auto session = local->begin_update({}).value();
  auto writer = session->create_write(dir / "new").value();
  ASSERT_TRUE(writer->write("data"));
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(tw::testing::read_text(dir / "new"), "data");  // before any commit
  ASSERT_TRUE(session->create_dir(dir / "made"));
  ASSERT_TRUE(session->remove(dir / "old"));
  ASSERT_TRUE(session->remove(dir / "tree"));  // a folder goes with what it holds
  EXPECT_TRUE(local->stat(dir / "made", false, {}));
  EXPECT_FALSE(local->stat(dir / "old", false, {}));
  EXPECT_FALSE(local->stat(dir / "tree", false, {}));

  // An abort cannot take back what landed; the session is spent either way.
  session->abort();
  EXPECT_EQ(tw::testing::read_text(dir / "new"), "data");
  // The braced list is evaluated from left to right, so all three calls have been made on the
  // spent session before the first message is compared.
  for (auto r : {session->create_write(dir / "late").error(),
                 session->create_dir(dir / "late").error(), session->commit({}).error()})
    EXPECT_EQ(r.message, kSessionClosedText);
  EXPECT_FALSE(local->stat(dir / "late", false, {}));

  CancelSource cancelled;
  cancelled.cancel();
  EXPECT_TRUE(is_cancelled(local->begin_update(cancelled.token()).error()));
}

}  // namespace
}  // namespace tw::fs
