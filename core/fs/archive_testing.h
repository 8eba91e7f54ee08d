/*
 * Turns a plain text file into something the archive seam can open, list, read and update. The
 * resolver fetches the file through the backend that holds it, parses it into a member list kept
 * in the shared cache, and hands out a backend over that list. Listings and stats are answered
 * from the list, while a member's content is parsed out of the file anew on each open. Changes go
 * through a session that gathers them in memory and rewrites the file on commit, then drops the
 * cached list. The resolver, its backends and their sessions share one state object, which holds
 * the cache and the counters.
 */
#pragma once
// Test support: a fake archive format behind the archive resolver, so the seam's archive frame
// (member-list cache, location chains, update sessions) can be driven before the real readers
// exist. A fake archive is a text file with one member a line: "name=content" for a file (the
// content percent-encoded, so a fake archive can hold another), "name/" for a folder. It is
// read through the backend that holds it, like a real archive, and counted.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/io_kind.h"
#include "core/fs/archive.h"

namespace tw::fs::testing {

// "a%3Db" <-> "a=b": '%', '=', '\n' and '\r' are escaped.
inline std::string fake_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // '%' has to be escaped as well, or content that already holds "%3D" would come back as "=".
    // It is written as "%253D" instead.
    if (c == '%' || c == '=' || c == '\n' || c == '\r') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      // High half first: '\n' is 0x0A and becomes "%0A".
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string fake_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' with fewer than two characters after it is kept as it stands, so "50%" comes back
    // unchanged. Otherwise hex digits must follow, as `fake_escape` writes them: `std::stoi`
    // throws on "%zz".
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The members of a fake archive: name (folders end in '/') and content.
using FakeMembers = std::map<std::string, std::string>;

// Names are written unescaped, so they must hold neither '=' nor a line end, or parsing would cut
// them there. The map's sorted order makes the text the same for equal members, which lets tests
// compare whole files.
inline std::string fake_archive_text(const FakeMembers& members) {
  std::string out;
  for (const auto& [name, content] : members) {
    out += name;
    // A folder's line is its name alone; content given for a folder is not written.
    if (!name.ends_with('/')) out += "=" + fake_escape(content);
    out += '\n';
  }
  return out;
}

inline FakeMembers parse_fake_archive(std::string_view text) {
  FakeMembers out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    // Without a final line end `nl` is npos, and the last line is simply the rest of the text.
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) continue;
    // The first '=' ends the name. Escaped content holds none, so the split is unambiguous. A line
    // without '=' gets empty content, and a repeated name keeps its last line.
    auto eq = line.find('=');
    if (eq == std::string_view::npos)
      out[std::string(line)];
    else
      out[std::string(line.substr(0, eq))] = fake_unescape(line.substr(eq + 1));
  }
  return out;
}

// Reads a whole file of `backend` (at most 1 MiB: these are small fixtures).
inline Result<std::string> read_whole(FileBackend& backend, std::string_view path,
                                      const CancelToken& cancel) {
  auto opened = TW_TRY(backend.open_read(path, 0, cancel));
  std::string out;
  char buf[4096];
  while (true) {
    const std::size_t n = TW_TRY(opened.reader->read(buf, cancel));
    // A read of zero bytes means the end of the file.
    if (n == 0) break;
    out.append(buf, n);
    // Checked after each chunk, so exactly 1 MiB passes and at most one buffer more is held before
    // giving up.
    if (out.size() > (1u << 20)) return fail("fake archive too large");
  }
  return out;
}

// What the fake resolver and its backends share: the member-list cache and the counters the
// tests look at.
struct FakeArchiveState {
  ArchiveMemberCache cache;
  std::atomic<int> list_reads{0};  // member lists read from an archive file
  std::atomic<int> commits{0};     // archive files written anew
  // Guards `opened`; the counters are atomic and the cache does its own locking.
  std::mutex mu;
  std::vector<std::string> opened;  // the `text` of every source opened, in order
};

class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    // `at_` never passes the end, so the subtraction cannot wrap; at the end it gives 0, which
    // callers take as the end of the data.
    const std::size_t n = std::min(buf.size(), data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t at_ = 0;
};

// A view of the archive as it was when opened: `members_` is never refreshed, so after a commit
// the path has to be resolved again to list the new members.
class FakeArchiveBackend final : public FileBackend {
 public:
  FakeArchiveBackend(ArchiveSource source, MemberListPtr members,
                     std::shared_ptr<FakeArchiveState> state)
      : source_(std::move(source)), members_(std::move(members)), state_(std::move(state)) {}

  BackendCaps capabilities() const override {
    BackendCaps caps;
    caps.time_granularity = std::chrono::seconds(2);
    // Tells callers that changes can be gathered through `begin_update`; the single write
    // operations below all refuse.
    caps.batch_update = true;
    caps.can_rename = false;
    return caps;
  }
  // Setting the lowest bit keeps the id from ever being 0.
  std::uint64_t location_id() const override { return std::hash<std::string>{}(source_.text) | 1; }

  // Builds the direct children from the flat list. For "/d" the prefix is "d/": the entry "d/"
  // itself is skipped, "d/b.txt" gives the file "b.txt", and "d/e/c.txt" is cut at its slash to
  // the folder "e". A folder without members lists as empty, not as an error.
  Result<DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) override {
    if (cancel.cancelled()) return fail(cancelled_error());
    const std::string prefix = prefix_of(path);
    std::map<std::string, ItemMeta> children;
    for (const auto& m : *members_) {
      if (!m.name.starts_with(prefix) || m.name.size() == prefix.size()) continue;
      std::string rest = m.name.substr(prefix.size());
      const auto slash = rest.find('/');
      ItemMeta meta;
      meta.size = m.size;
      meta.size_known = true;
      meta.is_dir = slash != std::string::npos || m.is_dir;
      if (slash != std::string::npos) rest.resize(slash);
      // For a cut name the size belongs to a file further down, not to the folder.
      if (meta.is_dir) meta.size = 0;
      auto [it, added] = children.emplace(rest, meta);
      // Several members can lead to the same child. If one of them shows it to be a folder, that
      // wins over an earlier file entry.
      if (!added && meta.is_dir) it->second = meta;
    }
    auto items = std::make_unique<ListIterator>();
    for (auto& [name, meta] : children) items->items.push_back(DirItem{name, meta});
    return DirIteratorPtr(std::move(items));
  }
  Result<ItemMeta> stat(std::string_view path, bool, const CancelToken& cancel) override {
    ItemMeta meta;
    meta.is_dir = true;
    const std::string prefix = prefix_of(path);
    // The root exists even in an archive without members.
    if (prefix.empty()) return meta;
    const std::string name = prefix.substr(0, prefix.size() - 1);
    for (const auto& m : *members_) {
      if (m.name == name) {
        meta.is_dir = false;
        meta.size = m.size;
        meta.size_known = true;
        return meta;
      }
      // A folder needs no entry of its own: "/d/e" is found because "d/e/c.txt" begins with
      // "d/e/".
      if (m.name.starts_with(prefix)) return meta;
    }
    return fail("no such member", std::string(io_kind::kNotFound));
  }
  Result<ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) override {
    return ItemStamp{TW_TRY(stat(path, true, cancel)), std::nullopt};
  }
  Result<OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                               const CancelToken& cancel) override {
    // The member list holds names and sizes but no content, so each open reads the whole archive
    // through the outer backend.
    const FakeMembers members =
        parse_fake_archive(TW_TRY(read_whole(*source_.outer, source_.path, cancel)));
    // The prefix without its final slash is the file's name. Folder names keep their slash in the
    // map, so opening a folder answers not found.
    auto it = members.find(prefix_of(path).substr(0, prefix_of(path).size() - 1));
    if (it == members.end()) return fail("no such member", std::string(io_kind::kNotFound));
    ItemMeta meta;
    meta.size = it->second.size();
    meta.size_known = true;
    // An offset past the end is cut to the size, because `substr` would throw; the reader is then
    // empty, while `meta.size` stays the full size.
    std::string data = it->second.substr(std::min<std::size_t>(offset, it->second.size()));
    return OpenedFile{std::make_unique<StringReader>(std::move(data)), meta};
  }
  Result<BackendWriterPtr> create_write(std::string_view, bool, const CancelToken&) override {
    return outside();
  }
  Result<void> create_dir(std::string_view, const CancelToken&) override { return outside(); }
  Result<void> remove_file(std::string_view, const CancelToken&) override { return outside(); }
  Result<void> remove_tree(std::string_view, const CancelToken&) override { return outside(); }
  Result<void> rename(std::string_view, std::string_view, RenameMode, const CancelToken&) override {
    return outside();
  }
  Result<void> set_modified(std::string_view, FileTime, const CancelToken&) override {
    return outside();
  }
  // Defined after `FakeSession`, which has to be a complete type to be created.
  Result<UpdateSessionPtr> begin_update(const CancelToken& cancel) override;

  const ArchiveSource& source() const { return source_; }

 private:
  friend class FakeSession;
  // Holds its own copies of the items, so it does not depend on the backend after `read_dir`
  // returns.
  struct ListIterator final : DirIterator {
    std::vector<DirItem> items;
    std::size_t at = 0;
    std::optional<Result<DirItem>> next() override {
      if (at == items.size()) return std::nullopt;
      return Result<DirItem>(items[at++]);
    }
  };
  // "d/" for "/d", "" for the root.
  static std::string prefix_of(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path.empty() ? std::string() : std::string(path) + "/";
  }
  // Returns the bare error, which converts to whatever `Result` the refusing operation declares.
  static std::unexpected<Error> outside() {
    return fail("a fake archive changes only through an update session",
                std::string(io_kind::kUnsupported));
  }

  ArchiveSource source_;
  MemberListPtr members_;
  std::shared_ptr<FakeArchiveState> state_;
};

// Collects the changes and writes the archive file anew, once, on commit.
class FakeSession final : public UpdateSession {
 public:
  FakeSession(ArchiveSource source, std::shared_ptr<FakeArchiveState> state)
      : source_(std::move(source)), state_(std::move(state)) {}

  Result<BackendWriterPtr> create_write(std::string_view path) override {
    std::lock_guard lock(mu_);
    TW_TRY(open());
    return BackendWriterPtr(std::make_unique<Writer>(*this, name_of(path)));
  }
  Result<void> create_dir(std::string_view path) override {
    std::lock_guard lock(mu_);
    TW_TRY(open());
    // The final slash marks a folder in the archive text, so the key needs it even though
    // `name_of` strips it.
    changes_[name_of(path) + "/"] = std::string();
    return {};
  }
  Result<void> remove(std::string_view path) override {
    std::lock_guard lock(mu_);
    TW_TRY(open());
    // Only noted here; whether the name exists is not checked, and a missing one changes nothing
    // on commit.
    removed_.insert(name_of(path));
    return {};
  }
  Result<void> commit(const CancelToken& cancel) override {
    std::lock_guard lock(mu_);
    TW_TRY(open());
    // Closed before anything can fail, so a cancelled or failed commit spends the session too. The
    // lock is held to the end, so a writer finishing meanwhile waits and then finds the session
    // closed.
    closed_ = true;
    if (cancel.cancelled()) return fail(cancelled_error());
    FakeMembers members =
        parse_fake_archive(TW_TRY(read_whole(*source_.outer, source_.path, cancel)));
    for (const auto& gone : removed_)
      std::erase_if(members, [&](const auto& m) {
        // The added slash keeps siblings: removing "d" takes "d/" and "d/b.txt" but not "d2.txt".
        return m.first == gone || m.first.starts_with(gone + "/");
      });
    // Applied after the removals, so a path both removed and written in one session ends up with
    // the written content.
    for (auto& [name, content] : changes_) members[name] = std::move(content);
    auto writer = TW_TRY(source_.outer->create_write(source_.path, false, cancel));
    TW_TRY(writer->write(fake_archive_text(members)));
    TW_TRY(writer->finish({}));
    // Dropped only once the new file is finished, since a list read before that would still
    // describe the old one. An error above returns early and leaves both the cache and `commits`
    // untouched.
    state_->cache.forget(source_.text);
    ++state_->commits;
    return {};
  }
  // The archive needs no undoing, because before a commit the changes exist only in memory.
  void abort() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    changes_.clear();
    removed_.clear();
  }

 private:
  // Gathers one file's content and hands it to the session in `finish`; data of a writer that was
  // never finished is not part of the commit. It holds a plain reference, so it must not outlive
  // its session.
  class Writer final : public BackendWriter {
   public:
    Writer(FakeSession& session, std::string name) : session_(session), name_(std::move(name)) {}
    Result<void> write(std::string_view data) override {
      data_ += data;
      return {};
    }
    Result<void> flush() override { return {}; }
    // Accepted and dropped, as the fake format has no place for times.
    Result<void> set_modified(FileTime) override { return {}; }
    Result<void> finish(const CommitOptions&) override {
      std::lock_guard lock(session_.mu_);
      TW_TRY(session_.open());
      // If two writers have the same name, the one finished last wins.
      session_.changes_[name_] = std::move(data_);
      return {};
    }

   private:
    FakeSession& session_;
    std::string name_;
    std::string data_;
  };

  // Call with `mu_` held. It does not lock by itself, because its callers already hold the mutex,
  // which cannot be taken twice by one thread.
  Result<void> open() const {
    if (closed_) return fail(std::string(kSessionClosedText));
    return {};
  }
  // Brings a path to the form of the member names: "/d/n1.txt" becomes "d/n1.txt".
  static std::string name_of(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
  }

  ArchiveSource source_;
  std::shared_ptr<FakeArchiveState> state_;
  std::mutex mu_;  // the copy workers finish their writers at once
  std::map<std::string, std::string> changes_;
  std::set<std::string> removed_;
  bool closed_ = false;
};

inline Result<UpdateSessionPtr> FakeArchiveBackend::begin_update(const CancelToken& cancel) {
  if (cancel.cancelled()) return fail(cancelled_error());
  // The session gets its own copy of the source and a share in the state, so it does not refer
  // back to this backend.
  return UpdateSessionPtr(std::make_unique<FakeSession>(source_, state_));
}

// Opens every archive as a fake one, its member list read through the cache.
class FakeArchiveResolver final : public ArchiveResolver {
 public:
  Result<FileBackendPtr> open(const ArchiveSource& source, OpContext& ctx) override {
    if (ctx.cancel.cancelled()) return fail(cancelled_error());
    {
      // The block releases the lock before the archive is read, so opens on other threads do not
      // wait for that. Every open is recorded here, cache hits included.
      std::lock_guard lock(state->mu);
      state->opened.push_back(source.text);
    }
    auto members = TW_TRY(state->cache.members(source, ctx.cancel, [&]() -> Result<MemberList> {
      // Runs only when the cache has no current list, and counts before reading, so a failed read
      // counts as well.
      ++state->list_reads;
      const FakeMembers parsed =
          parse_fake_archive(TW_TRY(read_whole(*source.outer, source.path, ctx.cancel)));
      MemberList out;
      for (const auto& [name, content] : parsed) {
        ArchiveMember m;
        m.is_dir = name.ends_with('/');
        m.name = name;
        // The size of the unescaped content, which is what a reader of the member will deliver.
        m.size = content.size();
        out.push_back(std::move(m));
      }
      return out;
    }));
    return FileBackendPtr(std::make_shared<FakeArchiveBackend>(source, std::move(members), state));
  }

  // Public so tests can look at the counters; backends and sessions hold shares of it and may
  // outlive the resolver.
  std::shared_ptr<FakeArchiveState> state = std::make_shared<FakeArchiveState>();
};

}  // namespace tw::fs::testing
