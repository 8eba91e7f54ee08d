/*
 * Checks the content search of a single backend file against real files in a temporary folder. The
 * fixture lists a file and hands that listing to the search, as a walk would, while the tests look
 * at the outcome, the matching lines and what is left of the budget. A counting backend shows
 * whether a file was opened at all, and a second backend alters what it reports between the looks
 * at a file to imitate one that changes.
 */
#include "core/search/backend_content.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/fs/counting_testing.h"
#include "core/fs/forwarding_testing.h"
#include "core/fs/local_backend.h"

namespace tw::search {
namespace {

// The build gives a result that holds an optional, so both layers are checked and then unwrapped.
ContentMatcher content_matcher(std::string content) {
  SearchQuery q;
  q.content = std::move(content);
  auto m = ContentMatcher::build(q);
  EXPECT_TRUE(m && *m);
  return std::move(**m);
}

class BackendContentTest : public ::testing::Test {
 protected:
  // Searches the file `name` as its listing shows it, with `budget`.
  BackendContent search(const std::string& name, BackendReadBudget& budget,
                        const CancelToken& cancel = {}) {
    const std::string path = dir_ / name;
    fs::ItemMeta listed;
    // A file that cannot be listed keeps the default listing, so the failure has to come from the
    // search's own look at the path.
    if (auto st = backend_->stat(path, false, {})) listed = *st;
    return search_backend_file(*backend_, path, listed, matcher_, true, budget, cancel, pending_);
  }
  // Each match as "line:snippet"; the expected "2:a needle here" shows that the snippet comes
  // without the spaces and the carriage return around it.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& p : pending_) out.push_back(std::to_string(p.line) + ":" + p.snippet);
    return out;
  }

  tw::testing::TempDir dir_;
  std::shared_ptr<fs::testing::CountingBackend> backend_ =
      std::make_shared<fs::testing::CountingBackend>(fs::make_local_backend(), false);
  ContentMatcher matcher_ = content_matcher("needle");
  std::vector<LineMatch> pending_;
};

TEST_F(BackendContentTest, WhatIsReadAndWhatIsLeftOut) {
  using W = std::vector<std::string>;
  // The lengths are given because the text holds zero bytes: without the 12, the string would end
  // after its first "n".
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("n\0e\0e\0d\0l\0e\0", 12);
  std::string at_limit(kBackendFileBytes, 'x');
  at_limit.replace(at_limit.size() - 7, 7, "\nneedle");
  const struct {
    const char* name;
    std::string content;
    BackendContent outcome;
    W lines;
  } cases[] = {
      {"text.txt",
       "hay\n  a needle here \r\nhay\nneedle",
       BackendContent::Searched,
       {"2:a needle here", "4:needle"}},
      {"bom.txt", "\xEF\xBB\xBFneedle", BackendContent::Searched, {"1:needle"}},
      {"utf16.txt", utf16, BackendContent::Searched, {"1:needle"}},
      {"binary.bin", std::string("needle\0", 7), BackendContent::SkippedBinary, {}},
      {"none.txt", "hay", BackendContent::Searched, {}},
      {"empty.txt", "", BackendContent::Searched, {}},
      {"limit.txt", at_limit, BackendContent::Searched, {"2:needle"}},
      {"over.txt", at_limit + "x", BackendContent::NotSearched, {}},
  };
  for (const auto& c : cases) {
    tw::testing::write_text(dir_ / c.name, c.content);
    // A fresh budget for each case lets the cost be checked against the full amount.
    BackendReadBudget budget;
    EXPECT_EQ(search(c.name, budget), c.outcome) << c.name;
    // The cases share one list of matches, so an empty expectation also shows that the lines of
    // the case before were cleared.
    EXPECT_EQ(lines(), c.lines) << c.name;
    // A file left out for its size costs nothing; one read costs its size.
    const std::uint64_t cost = c.outcome == BackendContent::NotSearched ? 0 : c.content.size();
    EXPECT_EQ(budget.bytes_left, kBackendBudgetBytes - cost) << c.name;
  }
}

TEST_F(BackendContentTest, TheBudgetAndTheFileCountBoundASearch) {
  tw::testing::write_text(dir_ / "a.txt", "needle");
  BackendReadBudget budget;
  budget.bytes_left = 3;
  // Too large for what is left: not searched, and smaller files still are.
  EXPECT_EQ(search("a.txt", budget), BackendContent::NotSearched);
  tw::testing::write_text(dir_ / "b.txt", "ne");
  // Two of the three bytes are spent, which leaves one; a file without a match still counts as
  // searched.
  EXPECT_EQ(search("b.txt", budget), BackendContent::Searched);
  EXPECT_EQ(budget.bytes_left, 1u);

  // Restores the bytes, so that only the file count can end the next search.
  budget = {};
  budget.files_read = kBackendFiles;
  // The searches above may already have opened files, so the count is compared with its value here
  // and not with zero.
  const int opens = backend_->counts().opens;
  EXPECT_EQ(search("a.txt", budget), BackendContent::Exhausted);
  EXPECT_EQ(backend_->counts().opens, opens) << "nothing more is read";
}

TEST_F(BackendContentTest, LinksFailuresAndCancels) {
  tw::testing::write_text(dir_ / "a.txt", "needle");
  std::filesystem::create_symlink(dir_ / "a.txt", dir_ / "link.txt");
  BackendReadBudget budget;
  EXPECT_EQ(search("link.txt", budget), BackendContent::NotSearched);
  EXPECT_EQ(search("gone.txt", budget), BackendContent::Unreadable);
  CancelSource cancel;
  cancel.cancel();
  // The fixture lists the file with a token of its own, so the cancel reaches only the search.
  EXPECT_EQ(search("a.txt", budget, cancel.token()), BackendContent::Cancelled);
  EXPECT_TRUE(pending_.empty());
}

// A server whose file changes while the search reads it: the permission bits it reports change
// between the first look and the open, or the file is touched after the read. Each is left out,
// never searched with what was read.
class ChangingBackend final : public fs::testing::ForwardingBackend {
 public:
  enum class Change { None, ModeAtOpen, ModeAfterRead, SizeAfterRead, ModeUnknownAtOpen };
  ChangingBackend(fs::FileBackendPtr inner, Change change)
      : ForwardingBackend(std::move(inner)), change_(change) {}

  Result<fs::ItemMeta> stat(std::string_view path, bool follow_links,
                            const CancelToken& cancel) override {
    fs::ItemMeta meta = TW_TRY(inner_->stat(path, follow_links, cancel));
    // A fixed mode makes all looks agree whatever permissions the real file has, unless the chosen
    // change says otherwise.
    meta.unix_mode = 0644;
    // The listing and the first look come before the open and show the old state; only the look
    // after the read sees the change.
    if (opened_ && change_ == Change::ModeAfterRead) meta.unix_mode = 0600;
    // The file on disk keeps its 6 bytes and is read in full, so only the last look, which reports
    // 7, can reveal the change.
    if (opened_ && change_ == Change::SizeAfterRead) meta.size += 1;
    return meta;
  }
  Result<fs::OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                                   const CancelToken& cancel) override {
    fs::OpenedFile opened = TW_TRY(inner_->open_read(path, offset, cancel));
    opened_ = true;
    opened.meta.unix_mode = 0644;
    if (change_ == Change::ModeAtOpen) opened.meta.unix_mode = 0600;
    if (change_ == Change::ModeUnknownAtOpen) opened.meta.unix_mode.reset();
    return opened;
  }

 private:
  const Change change_;
  bool opened_ = false;
};

TEST_F(BackendContentTest, AFileThatChangesWhileReadIsNotSearched) {
  using Change = ChangingBackend::Change;
  tw::testing::write_text(dir_ / "a.txt", "needle");
  const struct {
    Change change;
    BackendContent outcome;
  } cases[] = {
      {Change::None, BackendContent::Searched},
      {Change::ModeAtOpen, BackendContent::NotSearched},
      {Change::ModeAfterRead, BackendContent::NotSearched},
      {Change::SizeAfterRead, BackendContent::NotSearched},
      // An open file that tells no permission bits is judged by its size and time alone.
      {Change::ModeUnknownAtOpen, BackendContent::Searched},
  };
  for (const auto& c : cases) {
    // A new server for each case, because opened_ stays set once a file was opened and would spoil
    // the first look of the next case.
    ChangingBackend server(fs::make_local_backend(), c.change);
    const std::string path = dir_ / "a.txt";
    fs::ItemMeta listed = *server.stat(path, false, {});
    BackendReadBudget budget;
    EXPECT_EQ(search_backend_file(server, path, listed, matcher_, true, budget, {}, pending_),
              c.outcome)
        << int(c.change);
    // The first case leaves one match behind, so the 0 expected next also proves that a file left
    // out does not keep older lines.
    EXPECT_EQ(pending_.size(), c.outcome == BackendContent::Searched ? 1u : 0u) << int(c.change);
  }
}

}  // namespace
}  // namespace tw::search
