#!/usr/bin/env bash
# Downloads and uploads one large file through the FTP client and through curl, and mirrors a
# tree of small files down through the client (4 leases) and through lftp's mirror, against the
# same vsftpd server on loopback (anonymous, plain FTP), and prints the times and their ratios
# (goals: at most 1.0 x curl both ways, at most 0.7 x lftp for the tree). Each side runs several
# times, alternating. Printed are the best run of each side and their ratio, and the median of
# the ratios of the runs made one right after the other: on a machine whose speed drifts from
# minute to minute (by up to 2x on a shared virtual one), a pair of runs is made under the same
# conditions, while the two best runs may come from different ones.
#   bench/ftp/run.sh [BUILD_DIR] [MIB] [SMALL_FILES]
# Environment:
#   TW_BENCH_TINY=1   a smoke run at a tiny size (8 MiB, 100 files, one run each)
#   TW_BENCH_RUNS=N   runs per side (default 5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  mib="${2:-8}"; files="${3:-100}"; runs="${TW_BENCH_RUNS:-1}"
else
  mib="${2:-1024}"; files="${3:-2000}"; runs="${TW_BENCH_RUNS:-5}"
fi

cmake --build "$build" --target tw-bench-ftp >/dev/null
source "$root/bench/lib.sh"
bench_work_folder ftp

# A throw-away vsftpd: anonymous, the root read-only, uploads below pub, a free port.
mkdir -p "$work/root/pub" "$work/empty"
chmod 755 "$work/root"; chmod 777 "$work/root/pub"
read -r port pasv < <(python3 - <<'PY'
import socket, random
def free(p):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); return True
    except OSError:
        return False
    finally:
        s.close()
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
while True:
    base = random.randint(30000, 55000)
    if all(free(base + i) for i in range(20)):
        break
print(port, base)
PY
)
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
seccomp_sandbox=NO
anonymous_enable=YES
anon_root=$work/root
no_anon_password=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
pasv_min_port=$pasv
pasv_max_port=$((pasv + 19))
max_clients=50
max_per_ip=50
secure_chroot_dir=$work/empty
xferlog_enable=NO
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1',$port)))" && break
  sleep 0.05
done

head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/root/big.bin"
cp "$work/root/big.bin" "$work/upload.bin"
url="ftp://127.0.0.1:$port"

# A run that fails ends the bench instead of counting as a fast run.
time_curl_down() { local t0; t0=$(now); curl -s -o "$work/curl.bin" "$url/big.bin" || return; since "$t0"; }
time_curl_up() { local t0; t0=$(now); curl -s -T "$work/upload.bin" "$url/pub/curl-up.bin" || return; since "$t0"; }
# Whole processes on both sides. Each upload makes a new file: the copy a side left on the server
# in the run before is removed before it runs (untimed). Replacing it would time the server's
# file system rather than the clients: freeing the old gigabyte, and writing the new one out at
# once (ext4 does so when a file is truncated and rewritten, as curl's STOR does, or renamed over
# another, as the client's upload does); and the client's upload, which puts the new file beside
# the old one until its rename, would wait for ext4 to find room for a second gigabyte on a full,
# worn disk (runs of 2-4 s, the server busy all the while).
time_tw_down() {
  local t0; t0=$(now)
  "$build/bin/tw-bench-ftp" down 127.0.0.1 "$port" /big.bin "$work/tw.bin" >/dev/null || return
  since "$t0"
}
time_tw_up() {
  local t0; t0=$(now)
  "$build/bin/tw-bench-ftp" up 127.0.0.1 "$port" /pub/tw-up.bin "$work/upload.bin" >/dev/null || return
  since "$t0"
}

for what in down up; do
  curl_best=""; tw_best=""; pair_ratios=()
  for _ in $(seq "$runs"); do
    # Each side starts with nothing left to write out: the last run's file (the server's copy
    # of an upload, the local copy of a download) is still going to disk after that run ended,
    # and the disk's work would otherwise be timed as part of whichever side runs next.
    [ "$what" = up ] && rm -f "$work/root/pub/curl-up.bin"
    sync; c=$(time_curl_$what)
    [ "$what" = up ] && rm -f "$work/root/pub/tw-up.bin"
    sync; t=$(time_tw_$what)
    curl_best=$(min "$c" "$curl_best"); tw_best=$(min "$t" "$tw_best")
    pair_ratios+=("$(ratio "$t" "$c")")
  done
  if [ "$what" = down ]; then cmp -s "$work/tw.bin" "$work/root/big.bin"; fi
  if [ "$what" = up ]; then cmp -s "$work/root/pub/tw-up.bin" "$work/upload.bin"; fi
  printf '%-4s %5d MiB   curl %8.3f s   ours %8.3f s   ratio %s   median of %d pairs %s\n' \
    "$what" "$mib" "$curl_best" "$tw_best" "$(ratio "$tw_best" "$curl_best")" "$runs" \
    "$(median_min "${pair_ratios[@]}" | cut -d' ' -f1)"
done

# The tree of small files, mirrored down into fresh folders.
make_small_tree "$work/root/tree" "$files"
lftp_best=""; tw_best=""; pair_ratios=()
for _ in $(seq "$runs"); do
  rm -rf "$work/lftp" "$work/twtree"; mkdir -p "$work/lftp" "$work/twtree"
  sync; t0=$(now)
  lftp -e "set net:max-retries 1; mirror --no-perms /tree $work/lftp; quit" "$url" >/dev/null
  l=$(since "$t0")
  sync; t0=$(now)
  "$build/bin/tw-bench-ftp" mirror 127.0.0.1 "$port" /tree "$work/twtree" >/dev/null
  t=$(since "$t0")
  lftp_best=$(min "$l" "$lftp_best"); tw_best=$(min "$t" "$tw_best")
  pair_ratios+=("$(ratio "$t" "$l")")
done
diff -r "$work/twtree" "$work/root/tree" >/dev/null
printf 'tree %5d files   lftp %8.3f s   ours %8.3f s   ratio %s   median of %d pairs %s\n' \
  "$files" "$lftp_best" "$tw_best" "$(ratio "$tw_best" "$lftp_best")" "$runs" \
  "$(median_min "${pair_ratios[@]}" | cut -d' ' -f1)"
