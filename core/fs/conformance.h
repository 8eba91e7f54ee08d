#pragma once
// The behaviours every `FileBackend` must show, as one table of GoogleTest cases that any
// backend's tests register against a factory of fresh backends: listing (names, kinds, sizes,
// times; a missing folder), stat (with and without following links, where the backend has
// them), reads from an offset to the end, writes committed without replacing, a writer dropped
// before its commit, rename, remove, the namesake refusals of `make_dir` and `rename_item`, errors
// by kind, cancel (listing and `walk`), and update sessions as the capabilities announce them.
//
//   static const bool registered = (tw::fs::register_backend_conformance("Local", [] {
//     ...return a ConformanceSubject rooted in a fresh empty folder...
//   }), true);
//
// The cases run as "<suite>Conformance.<case>". Expectations that depend on the backend are read
// from its capabilities (time granularity, batch updates), never from its kind.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/fs/backend.h"

namespace tw::fs {

// One backend under test, rooted in an empty folder of its own.
struct ConformanceSubject {
  FileBackendPtr backend;
  // The empty folder, in the backend's own form; the cases make everything below it.
  std::string root;
  // Makes a symbolic link `path` (backend form) pointing at `target` (as the link stores it);
  // empty for a backend without links, whose link cases are then skipped.
  std::function<Result<void>(const std::string& path, const std::string& target)> make_link;
  // Whatever must live as long as the subject (the scratch folder, a server).
  std::shared_ptr<void> keep;
};

using ConformanceFactory = std::function<ConformanceSubject()>;

// Registers the table for the backends `factory` makes, each case with a fresh one. Call before
// the tests run (from a static initialiser of the test file).
void register_backend_conformance(std::string_view suite, ConformanceFactory factory);

// --- read-only locations ---------------------------------------------------------------------

// One item of the tree a read-only location is made with: a folder (`is_dir`) or a file with its
// content and modification time. Paths are '/'-separated and relative to the subject's root.
struct ConformanceItem {
  std::string path;
  bool is_dir = false;
  std::string content;
  std::optional<FileTime> modified;
};

// Makes a read-only location (the inside of an archive) that holds exactly `tree` below the
// subject's root.
using ReadOnlyConformanceFactory =
    std::function<ConformanceSubject(const std::vector<ConformanceItem>& tree)>;

// Registers the cases a read-only location must pass, as "<suite>Conformance.<case>": listing,
// stat, reads from an offset, errors by kind, cancel, walk, and every change refused with the
// kind "unsupported" while its capabilities offer no writing.
void register_read_only_conformance(std::string_view suite, ReadOnlyConformanceFactory factory);

}  // namespace tw::fs
