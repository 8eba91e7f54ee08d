#pragma once
// An archive held in memory, for the tests of the extraction and of its callers: members with
// their data, an optional failure while a member's data is read, and a hook run before each
// member's data is handed out.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/extract/source.h"

namespace tw::extract::testing {

struct FakeMember {
  SourceMember meta;
  std::string data;
  // The data reads this far, then fails with `error`.
  std::optional<std::size_t> fail_after;
  std::string error = "damaged member";
};

inline FakeMember file(std::string name, std::string data) {
  FakeMember m;
  m.meta.name = std::move(name);
  m.meta.size = data.size();
  m.data = std::move(data);
  return m;
}
inline FakeMember folder(std::string name) {
  FakeMember m;
  m.meta.name = std::move(name);
  m.meta.is_dir = true;
  return m;
}
inline FakeMember link(std::string name) {
  FakeMember m;
  m.meta.name = std::move(name);
  m.meta.is_special = true;
  return m;
}

class FakeSource final : public MemberSource {
 public:
  explicit FakeSource(std::vector<FakeMember> members) : members_(std::move(members)) {}

  // Runs before each wanted member's data is handed out, with its name.
  std::function<void(const std::string&)> before_member;
  // The listing's answer instead of the members.
  std::optional<std::string> list_error;
  bool password = false;
  bool password_given() const override { return password; }

  Result<std::vector<SourceMember>> members(const CancelToken&) override {
    if (list_error) return fail(*list_error);
    std::vector<SourceMember> out;
    for (const auto& m : members_) out.push_back(m.meta);
    return out;
  }

  Result<void> read(const Want& want, const Take& take, const CancelToken& cancel) override {
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (cancel.cancelled()) return std::unexpected(cancelled_error());
      if (!want(i)) continue;
      if (before_member) before_member(members_[i].meta.name);
      Reader reader(members_[i]);
      TW_TRY(take(i, reader));
    }
    return {};
  }

 private:
  class Reader final : public fs::ByteReader {
   public:
    explicit Reader(const FakeMember& m) : m_(m) {}
    Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) override {
      if (cancel.cancelled()) return std::unexpected(cancelled_error());
      const std::size_t end = m_.fail_after.value_or(m_.data.size());
      if (at_ >= end && m_.fail_after) return fail(m_.error);
      const std::size_t n = std::min(buf.size(), end - at_);
      std::memcpy(buf.data(), m_.data.data() + at_, n);
      at_ += n;
      return n;
    }

   private:
    const FakeMember& m_;
    std::size_t at_ = 0;
  };

  std::vector<FakeMember> members_;
};

// An opener that hands out a fresh FakeSource of `members` for any archive path.
inline SourceOpener fake_opener(std::vector<FakeMember> members,
                                std::function<void(FakeSource&)> setup = {}) {
  return [members = std::move(members), setup](std::string_view) -> Result<MemberSourcePtr> {
    auto source = std::make_unique<FakeSource>(members);
    if (setup) setup(*source);
    return MemberSourcePtr(std::move(source));
  };
}

// Every path below `root`, relative to it, folders ending in '/', sorted: what a test compares a
// destination with.
inline std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    out.push_back(std::filesystem::relative(e.path(), root).string() +
                  (e.is_directory() && !e.is_symlink() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tw::extract::testing
