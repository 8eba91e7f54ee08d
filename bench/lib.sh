# What the benchmark scripts share: a private work folder, a tree of small files, a folder of
# camera-roll files and the arithmetic of times. Sourced by a run.sh after its `set -euo pipefail`.

# Sets `work` to a new folder under PARENT (default: the user's cache folder), removed when the
# script exits.
#   bench_work_folder NAME [PARENT]
bench_work_folder() {
  local parent="${2:-}"
  if [ -z "$parent" ]; then
    parent="${XDG_CACHE_HOME:-$HOME/.cache}/tarnwright"
    mkdir -p -m 0700 "$parent"
  fi
  work="$(mktemp -d "$parent/bench-$1-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
}

# COUNT small files in 100 folders under DIR, sizes 0 to 8 KiB, flushed to the disk; with LIST,
# their paths one a line in that file.
#   make_small_tree DIR COUNT [LIST]
make_small_tree() {
  python3 - "$1" "$2" "${3:-}" <<'PY'
import os, sys
root, count, listing = sys.argv[1], int(sys.argv[2]), sys.argv[3]
paths = []
for i in range(count):
    folder = os.path.join(root, f"d{i % 100:03d}")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"f{i:05d}.txt")
    with open(path, "wb") as f:
        f.write(bytes((i + k) % 251 for k in range((i * 37) % 8193)))
    paths.append(path)
if listing:
    with open(listing, "w") as out:
        out.writelines(p + "\n" for p in paths)
PY
  sync
}

# COUNT files in DIR named like a camera roll (IMG_000000.jpg, ...), with sizes and times that
# differ.
#   make_camera_roll DIR COUNT
make_camera_roll() {
  mkdir -p "$1"
  python3 - "$1" "$2" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    path = os.path.join(folder, f"IMG_{i:06d}.jpg")
    with open(path, "wb") as f:
        f.write(b"x" * (i % 97))
    os.utime(path, (1_600_000_000 + i, 1_600_000_000 + i))
PY
}

now() { date +%s.%N; }
# Seconds since a time of `now`, to the millisecond.
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
# "MEDIAN FASTEST" of the numbers given.
median_min() {
  printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)], t[1] }'
}
# A / B to two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# A + B.
sum() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }
# The smaller of A and B; an empty B counts as none.
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
