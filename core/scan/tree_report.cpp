// Phase two of the tree scan: the report of a finished node table. One backward pass gives the
// subtree totals (parents have lower indices than their children); the findings come from one
// family of stable sorts over node indices; the summary tree is built without recursion.

#include <algorithm>
#include <numeric>

#include "core/scan/tree_scan.h"
#include "core/vpath/unicase.h"

namespace tw::scan {

namespace {

// Counts the root too, which sorts last, so a tree of three nodes lists only two folders.
constexpr std::size_t kDeepest = 5;
constexpr std::size_t kEmptyListed = 2000;
constexpr std::uint64_t kCrowdedFiles = 500;
constexpr std::size_t kListed = 10;
constexpr std::uint64_t kLongPath = 240;
constexpr std::size_t kBiggestFiles = 15;
constexpr std::size_t kErrorsListed = 20;
constexpr std::size_t kAlwaysShown = 8;

// Parallel arrays indexed like the node table. After subtree_totals each entry covers a folder
// with everything below it, except that dirs leaves out the folder itself.
struct Totals {
  std::vector<std::uint64_t> bytes, files, dirs, links;
  std::vector<std::array<std::uint64_t, kFileKinds>> kinds;
  std::vector<std::optional<std::uint64_t>> newest;
  std::vector<bool> err;
};

Totals subtree_totals(const std::vector<FolderNode>& nodes) {
  const std::size_t n = nodes.size();
  Totals t;
  t.bytes.resize(n);
  t.files.resize(n);
  t.dirs.assign(n, 0);
  t.links.resize(n);
  t.kinds.resize(n);
  t.newest.resize(n);
  t.err.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    t.bytes[i] = nodes[i].own_bytes;
    t.files[i] = nodes[i].own_files;
    t.links[i] = nodes[i].links;
    t.kinds[i] = nodes[i].kinds;
    t.newest[i] = nodes[i].newest;
    t.err[i] = nodes[i].err;
  }
  // When node i is reached, its descendants have already been added to it, so one step to the
  // parent is enough. The loop stops before node 0, whose parent is kNoParent and would index out
  // of range.
  for (std::size_t i = n; i-- > 1;) {
    const std::uint32_t p = nodes[i].parent;
    t.bytes[p] += t.bytes[i];
    t.files[p] += t.files[i];
    t.links[p] += t.links[i];
    for (std::size_t k = 0; k < kFileKinds; ++k) t.kinds[p][k] += t.kinds[i][k];
    // The 1 is the child itself: in the chain a/b/c, c gives 0, b 1, a 2 and the root 3.
    t.dirs[p] += t.dirs[i] + 1;
    // An absent time means no file below, which differs from a time of 0, so it never replaces or
    // lowers the parent's value.
    if (t.newest[i] && (!t.newest[p] || *t.newest[i] > *t.newest[p])) t.newest[p] = t.newest[i];
    if (t.err[i]) t.err[p] = true;
  }
  return t;
}

// Climbs the parent links from the folder, then joins the names in reverse. The root yields the
// empty string.
std::string relative_path(const std::vector<FolderNode>& nodes, std::uint32_t i) {
  std::vector<const std::string*> names;
  for (; i != 0 && i != kNoParent; i = nodes[i].parent) names.push_back(&nodes[i].name);
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out.push_back('/');
    out += **it;
  }
  return out;
}

// Node indices that pass `keep`, in a stable order by `key` descending.
template <class Keep, class Key>
std::vector<std::uint32_t> ordered(std::size_t n, Keep keep, Key key) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < n; ++i)
    if (keep(i)) out.push_back(i);
  // Equal keys keep ascending node index, because the comparison is strict and the sort stable.
  std::stable_sort(out.begin(), out.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key(a) > key(b); });
  return out;
}

// Paths are built only for the first `limit` entries; the rest of the order costs one index each.
std::vector<Finding> findings_of(const std::vector<FolderNode>& nodes,
                                 const std::vector<std::uint32_t>& order, std::size_t limit,
                                 const std::function<std::uint64_t(std::uint32_t)>& value) {
  std::vector<Finding> out;
  for (std::size_t i = 0; i < order.size() && out.size() < limit; ++i)
    out.push_back({relative_path(nodes, order[i]), value(order[i])});
  return out;
}

// Leaves children and the hidden counters empty; build_summary fills them when it reaches the
// folder.
SummaryNode summary_of(const std::vector<FolderNode>& nodes, const Totals& t, std::uint32_t i) {
  SummaryNode s;
  const FolderNode& n = nodes[i];
  s.name = n.name;
  s.bytes = t.bytes[i];
  s.files = t.files[i];
  s.dirs = t.dirs[i];
  s.own_files = n.own_files;
  s.own_bytes = n.own_bytes;
  s.kinds = t.kinds[i];
  s.newest = t.newest[i];
  s.err = t.err[i];
  s.links = t.links[i];
  s.depth = n.depth;
  s.top_files = n.top_files;
  return s;
}

SummaryNode build_summary(const std::vector<FolderNode>& nodes, const Totals& t,
                          std::size_t max_children) {
  // One part in 5000 of the whole tree: 1,000,020 bytes give 200. Below 5000 bytes it is 0 and no
  // child is too small. Node 0 must exist.
  const std::uint64_t threshold = t.bytes[0] / 5000;
  // Lower-cased names, made once per node that is compared.
  std::vector<std::optional<std::string>> lowered(nodes.size());
  // The returned reference survives the next call, since the vector is sized once; the sort below
  // holds two of them at a time.
  auto lower = [&](std::uint32_t i) -> const std::string& {
    if (!lowered[i]) lowered[i] = vpath::unicode_lower(nodes[i].name);
    return *lowered[i];
  };
  SummaryNode root = summary_of(nodes, t, 0);
  // Folders whose summary is made but whose children are not placed yet.
  std::vector<std::pair<std::uint32_t, SummaryNode*>> work{{0, &root}};
  while (!work.empty()) {
    // Copied out of the stack, because pop_back destroys the entry.
    auto [index, into] = work.back();
    work.pop_back();
    std::vector<std::uint32_t> children = nodes[index].children;
    std::stable_sort(children.begin(), children.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (t.bytes[a] != t.bytes[b]) return t.bytes[a] > t.bytes[b];
      return lower(a) < lower(b);
    });
    std::size_t shown = 0;
    for (std::uint32_t c : children) {
      // The first eight children are shown whatever their size, unless max_children is lower.
      // Sizes fall along the order, so after the first refusal every later child is refused too,
      // and the shown ones are exactly the first `shown` entries that the loops below take.
      const bool show = shown < max_children && (shown < kAlwaysShown || t.bytes[c] >= threshold);
      if (show) {
        ++shown;
      } else {
        into->hidden_dirs += t.dirs[c] + 1;
        into->hidden_bytes += t.bytes[c];
        into->hidden_files += t.files[c];
      }
    }
    into->children.reserve(shown);
    for (std::size_t k = 0; k < shown; ++k)
      into->children.push_back(summary_of(nodes, t, children[k]));
    // The vector no longer grows: pointers into it stay valid.
    for (std::size_t k = 0; k < shown; ++k) work.emplace_back(children[k], &into->children[k]);
  }
  return root;
}

}  // namespace

// Needs a table where each parent comes before its children and node 0 is the root. An empty table
// gives a report that carries only the cancelled flag.
TreeReport build_tree_report(const std::vector<FolderNode>& nodes, std::size_t max_children,
                             std::uint64_t now_ms, bool cancelled) {
  TreeReport r;
  r.cancelled = cancelled;
  if (nodes.empty()) return r;
  const std::size_t n = nodes.size();
  const Totals t = subtree_totals(nodes);

  // The deepest: the first five of the order, the root dropped when it is among them.
  {
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (nodes[a].depth != nodes[b].depth) return nodes[a].depth > nodes[b].depth;
      // Among equally deep folders the longer path wins, then the lower index.
      return nodes[a].path_length > nodes[b].path_length;
    });
    for (std::size_t i = 0; i < std::min(kDeepest, n); ++i)
      if (order[i] != 0)
        r.findings.deepest.push_back({relative_path(nodes, order[i]), nodes[order[i]].depth});
  }

  // Empty folders: no file below and nothing unreadable; the topmost ones listed.
  if (n > 1) {
    for (std::uint32_t i = 1; i < n; ++i) {
      // The error flag is that of the whole subtree: a folder with an unreadable descendant may
      // hold files, so it is not called empty.
      if (t.files[i] != 0 || t.err[i]) continue;
      ++r.findings.empty_count;
      const std::uint32_t p = nodes[i].parent;
      // A folder whose parent also has no files is counted but not listed. The count goes on past
      // the list's limit.
      if ((p == 0 || t.files[p] > 0) && r.findings.empty.size() < kEmptyListed)
        r.findings.empty.push_back({relative_path(nodes, i), 0});
    }
  }

  // Only files directly in the folder count, and exactly 500 is enough. The root can appear, with
  // an empty path.
  r.findings.crowded =
      findings_of(nodes,
                  ordered(
                      n, [&](std::uint32_t i) { return nodes[i].own_files >= kCrowdedFiles; },
                      [&](std::uint32_t i) { return nodes[i].own_files; }),
                  kListed, [&](std::uint32_t i) { return nodes[i].own_files; });

  {
    const auto long_order = ordered(
        n, [&](std::uint32_t i) { return nodes[i].path_length >= kLongPath; },
        [&](std::uint32_t i) { return nodes[i].path_length; });
    // Taken before the list is cut to ten. Lengths include the root's own path.
    r.findings.long_count = long_order.size();
    r.findings.long_paths = findings_of(nodes, long_order, kListed,
                                        [&](std::uint32_t i) { return nodes[i].path_length; });
  }

  {
    // Without this check a now_ms smaller than the stale span, such as the default 0, would wrap
    // around in the unsigned subtraction and make every dated folder stale. No folder is stale
    // then.
    const bool have_cutoff = now_ms >= kStaleMs;
    const std::uint64_t cutoff = have_cutoff ? now_ms - kStaleMs : 0;
    // Uses the newest file of the subtree, so one recent file deep down keeps all folders above it
    // off the list.
    const auto stale_below = [&](std::uint32_t i) { return t.newest[i] && *t.newest[i] < cutoff; };
    r.findings.stale =
        findings_of(nodes,
                    ordered(
                        n,
                        [&](std::uint32_t i) {
                          if (i == 0 || !have_cutoff || t.bytes[i] == 0 || !stale_below(i))
                            return false;
                          const std::uint32_t p = nodes[i].parent;
                          // Under a stale parent the folder is already covered by an ancestor's
                          // entry. Children of the root are judged alone, because the root is
                          // never listed.
                          return p == 0 || (t.newest[p] && *t.newest[p] >= cutoff);
                        },
                        [&](std::uint32_t i) { return t.bytes[i]; }),
                    kListed, [&](std::uint32_t i) { return t.bytes[i]; });
  }

  {
    struct Gathered {
      std::uint32_t node;
      const TopFile* file;
    };
    std::vector<Gathered> files;
    // The walk keeps at most kTopFiles per folder, so one folder can fill no more than five of the
    // fifteen places.
    for (std::uint32_t i = 0; i < n; ++i)
      for (const TopFile& f : nodes[i].top_files) files.push_back({i, &f});
    std::stable_sort(files.begin(), files.end(), [](const Gathered& a, const Gathered& b) {
      return a.file->bytes > b.file->bytes;
    });
    for (std::size_t i = 0; i < std::min(kBiggestFiles, files.size()); ++i) {
      std::string path = relative_path(nodes, files[i].node);
      // Files directly in the root get no leading slash.
      if (!path.empty()) path.push_back('/');
      path += files[i].file->name;
      r.findings.biggest_files.push_back(
          {std::move(path), files[i].file->bytes, files[i].file->kind});
    }
  }

  for (std::uint32_t i = 0; i < n; ++i) {
    r.max_depth = std::max(r.max_depth, nodes[i].depth);
    // Reads the node's own flag, not the subtree's, so the ancestors of an unreadable folder are
    // not counted as errors.
    if (!nodes[i].err) continue;
    ++r.error_count;
    if (r.errors.size() < kErrorsListed) r.errors.push_back(relative_path(nodes, i));
  }

  r.root = build_summary(nodes, t, max_children);
  return r;
}

ojson summary_tree_json(const SummaryNode& top) {
  ojson root = record_json(top);
  std::vector<std::pair<const SummaryNode*, ojson*>> work{{&top, &root}};
  while (!work.empty()) {
    auto [node, into] = work.back();
    work.pop_back();
    ojson& children = (*into)["children"];
    for (const SummaryNode& c : node->children) children.push_back(record_json(c));
    // Pointers are taken only after all children are appended, since a growing array may move its
    // elements.
    for (std::size_t k = 0; k < node->children.size(); ++k)
      work.emplace_back(&node->children[k], &children[k]);
  }
  return root;
}

// The record's computed "root" field calls summary_tree_json, which supplies the nested children.
ojson tree_report_json(const TreeReport& r) { return record_json(r); }

}  // namespace tw::scan
