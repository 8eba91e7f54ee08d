#pragma once
// The behaviours every `FileBackend` must show, as one table of GoogleTest cases that any
// backend's tests register against a factory of fresh backends: listing (names, kinds, sizes,
// times; a missing folder), stat (with and without following links, where the backend has
// them), reads from an offset to the end, writes committed without replacing, a writer dropped
// before its commit, rename, remove, the namesake refusals of `make_dir` and `rename_item`, errors
// by kind, cancel (listing and `walk`), update sessions as the capabilities announce them, guarded
// commits (replace-if-version), version stamps, resumed writes, calls from several threads at
// once, and, where the subject can show the fault, a cancel that ends a blocked read and the
// reconnect after a dropped connection.
//
//   static const bool registered = (tw::fs::register_backend_conformance("Local", [] {
//     ...return a ConformanceSubject rooted in a fresh empty folder...
//   }), true);
//
// The cases run as "<suite>Conformance.<case>". Expectations that depend on the backend are read
// from its capabilities (time granularity, batch updates) or from what the subject declares, never
// from its kind.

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
  // The version a guarded commit (CommitMode::ReplaceIfVersion) expects of the file `path`, as a
  // caller takes it when it looks at the file; empty for a backend without guarded commits, whose
  // case is then skipped.
  std::function<Result<platform::FileStamp>(const std::string& path)> commit_version;
  // `create_write` with resume continues the file at its size; without it the backend refuses
  // resume with the kind "unsupported" and leaves the file as it was.
  bool resumes_writes = false;
  // The backend gives files the modification times it is told (`set_modified`, a writer's
  // time). Without it (a server that keeps its own times) the cases only ask that items have a
  // time, and `set_modified` fails with the kind "unsupported".
  bool sets_times = true;
  // `remove_tree` takes a folder with everything in it. Without it (a server, whose trees the
  // delete engine walks) only an empty folder goes, and one that holds anything is refused whole.
  bool removes_trees = true;

  // The faults the subject can be made to show (a server on a poor line); each is empty where it
  // cannot, and the case that needs it is skipped.
  // The next call (an operation, a reader's read, a writer's write or commit) fails as a lost
  // connection (io_kind::kConnectionAborted).
  std::function<void()> drop_next_call;
  // The next read under a token that can be raised waits as on a server that stopped answering,
  // until the token is; `on_blocked` is called once it is about to wait.
  std::function<void(std::function<void()> on_blocked)> block_next_read;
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
// stat, reads from an offset, errors by kind, cancel, walk, version stamps, reads from several
// threads at once, and every change refused with the kind "unsupported" while its capabilities
// offer no writing.
void register_read_only_conformance(std::string_view suite, ReadOnlyConformanceFactory factory);

}  // namespace tw::fs
