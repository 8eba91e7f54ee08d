#include "core/extract/archive_source.h"

#include "core/archive/password.h"
#include "core/archive/rar_reader.h"
#include "core/fs/local_backend.h"

namespace tw::extract {

namespace {

// Milliseconds since 1970 as Windows file time (100 ns ticks since 1601).
platform::FileTime to_filetime_ms(std::int64_t ms) {
  constexpr std::int64_t kEpochDelta = 116'444'736'000'000'000;
  return ms * 10'000 + kEpochDelta;
}

class ReaderSource final : public MemberSource {
 public:
  ReaderSource(archive::ArchiveReaderPtr reader, bool password)
      : reader_(std::move(reader)), password_(password) {}

  Result<std::vector<SourceMember>> members(const CancelToken& cancel) override {
    const auto entries = TW_TRY(reader_->entries(cancel));
    // A wrong 7z password shows only when encrypted data is decoded: try it on one member
    // before the extraction writes anything.
    if (password_ && reader_->kind() == archive::ArchiveKind::SevenZip)
      TW_TRY(archive::check_reader_password(*reader_, cancel));
    std::vector<SourceMember> out;
    out.reserve(entries.size());
    // A gz member's size comes from its trailer, modulo 4 GiB: a hint only.
    const bool exact = reader_->kind() != archive::ArchiveKind::Gz;
    for (const auto& e : entries) {
      SourceMember m;
      m.name = e.name;
      m.size = e.size;
      m.size_exact = exact;
      if (e.modified) m.modified = to_filetime_ms(*e.modified);
      m.is_dir = e.is_dir;
      m.encrypted = e.encrypted;
      out.push_back(std::move(m));
    }
    // What the reader left out (links, devices, unsafe names) follows as special members: never
    // read or written, but counted among the skipped when the selection takes them in. They come
    // after the listed members, so the indexes of those stay the reader's.
    for (auto& name : TW_TRY(reader_->left_out(cancel))) {
      SourceMember m;
      m.name = std::move(name);
      m.is_special = true;
      out.push_back(std::move(m));
    }
    return out;
  }

  Result<void> read(const Want& want, const Take& take, const CancelToken& cancel) override {
    return reader_->for_each(
        [&](std::size_t index, const archive::ArchiveEntry&, fs::ByteReader& data) -> Result<bool> {
          if (!want(index)) return true;
          TW_TRY(take(index, data));
          return true;
        },
        cancel);
  }

  bool password_given() const override { return password_; }

  std::optional<Result<std::vector<std::string>>> write_selection(
      std::span<const std::string> selection, const OutputOf& output_of, std::string_view dest,
      const CancelToken& cancel, const std::function<void(int percent)>& percent) override {
    auto* tool = dynamic_cast<archive::ToolExtraction*>(reader_.get());
    if (!tool) return std::nullopt;
    return tool->extract_with_tool({selection.begin(), selection.end()}, output_of, dest, cancel,
                                   percent);
  }

 private:
  archive::ArchiveReaderPtr reader_;
  bool password_;
};

}  // namespace

MemberSourcePtr reader_source(archive::ArchiveReaderPtr reader, bool password_given) {
  return std::make_unique<ReaderSource>(std::move(reader), password_given);
}

SourceOpener archive_reader_opener(ArchiveOptionsOf options_of) {
  return archive_reader_opener(
      std::move(options_of), [](std::string_view path) -> Result<fs::ArchiveSource> {
        return fs::ArchiveSource{fs::make_local_backend(), std::string(path), std::string(path)};
      });
}

SourceOpener archive_reader_opener(ArchiveOptionsOf options_of, ArchiveFileOf file_of) {
  return [options_of = std::move(options_of),
          file_of = std::move(file_of)](std::string_view path) -> Result<MemberSourcePtr> {
    const fs::ArchiveSource source = TW_TRY(file_of(path));
    archive::ArchiveOptions options = options_of ? options_of(path) : archive::ArchiveOptions{};
    const bool password = options.password && !options.password->empty();
    auto reader = TW_TRY(archive::open_archive(source, std::move(options), {}));
    return reader_source(std::move(reader), password);
  };
}

}  // namespace tw::extract
