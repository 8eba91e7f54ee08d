#!/usr/bin/env bash
# Downloads and uploads one large file through the WebDAV backend and through curl, and lists a
# folder of many files through the backend and through curl's PROPFIND, against the same nginx
# (DAV modules, Basic sign-in) on loopback, and prints the times and their ratios (goals: at
# most 1.0 x curl both ways, at most 1.2 x curl for the listing). Each side runs several times,
# alternating; the best run counts.
#   bench/dav/run.sh [BUILD_DIR] [MIB] [ENTRIES]
# Environment:
#   TW_BENCH_TINY=1   a smoke run at a tiny size (8 MiB, 200 entries, one run each)
#   TW_BENCH_RUNS=N   runs per side (default 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then
  mib="${2:-8}"; entries="${3:-200}"; runs="${TW_BENCH_RUNS:-1}"
else
  mib="${2:-1024}"; entries="${3:-10000}"; runs="${TW_BENCH_RUNS:-3}"
fi

cmake --build "$build" --target tw-bench-dav >/dev/null
source "$root/bench/lib.sh"
bench_work_folder dav

# A throw-away nginx: the served folder, a user file, a free port; its workers run as the
# caller, since the work folder is private.
mkdir -p "$work/data/up" "$work/data/list"
for t in body proxy fastcgi uwsgi scgi; do mkdir -p "$work/$t"; done
export TW_BENCH_PASSWORD="bench-$RANDOM-$RANDOM"
htpasswd -bc "$work/users" bench "$TW_BENCH_PASSWORD" 2>/dev/null
chmod 755 "$work"; chmod 644 "$work/users"; chmod 777 "$work/data/up"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
module=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so
cat > "$work/nginx.conf" <<CONF
$( [ -e "$module" ] && echo "load_module $module;" )
$( [ "$(id -u)" = 0 ] && echo "user root root;" )
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/data;
    client_max_body_size 0;
    # A request-body buffer of the size WebDAV deployments give nginx for uploads, instead of
    # its default of two pages. With the default, nginx takes an upload in 8 KiB buffers and
    # spends most of the time on them, a chunked body (as a streamed upload sends it) about a
    # tenth more than a sized one; the bench would time that instead of the two clients.
    client_body_buffer_size 512k;
    location / {
      dav_methods PUT DELETE MKCOL COPY MOVE;
      dav_ext_methods PROPFIND OPTIONS;
      auth_basic bench;
      auth_basic_user_file $work/users;
    }
  }
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1',$port)))" && break
  sleep 0.05
done

head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/data/big.bin"
cp "$work/data/big.bin" "$work/upload.bin"
python3 - "$work/data/list" "$entries" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    open(os.path.join(sys.argv[1], f"entry-{i:06d}.txt"), "wb").close()
PY
url="http://127.0.0.1:$port"
auth=(-u "bench:$TW_BENCH_PASSWORD")
propfind='<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getcontentlength/><d:getlastmodified/><d:getetag/></d:prop></d:propfind>'

# A run that fails (curl with --fail: an HTTP error too) ends the bench instead of counting as a
# fast run.
time_curl_down() { local t0; t0=$(now); curl -sf "${auth[@]}" -o "$work/curl.bin" "$url/big.bin" || return; since "$t0"; }
time_curl_up() { local t0; t0=$(now); curl -sf "${auth[@]}" -T "$work/upload.bin" "$url/up/curl-up.bin" || return; since "$t0"; }
time_curl_list() {
  local t0; t0=$(now)
  curl -sf "${auth[@]}" -X PROPFIND -H 'Depth: 1' -H 'Content-Type: application/xml' \
    --data "$propfind" -o "$work/list.xml" "$url/list/" || return
  since "$t0"
}
# Whole processes on both sides.
time_tw_down() { local t0; t0=$(now); "$build/bin/tw-bench-dav" down "$port" /big.bin "$work/tw.bin" >/dev/null || return; since "$t0"; }
time_tw_up() { local t0; t0=$(now); "$build/bin/tw-bench-dav" up "$port" /up/tw-up.bin "$work/upload.bin" >/dev/null || return; since "$t0"; }
time_tw_list() { local t0; t0=$(now); "$build/bin/tw-bench-dav" list "$port" /list - >"$work/tw-list.txt" || return; since "$t0"; }

for what in down up list; do
  curl_best=""; tw_best=""
  for _ in $(seq "$runs"); do
    # Each side starts with nothing left to write out: the last run's file (the server's copy
    # of an upload, the local copy of a download) is still going to disk after that run ended,
    # and the disk's work would otherwise be timed as part of whichever side runs next.
    sync; c=$(time_curl_$what)
    sync; t=$(time_tw_$what)
    curl_best=$(min "$c" "$curl_best"); tw_best=$(min "$t" "$tw_best")
  done
  case "$what" in
    down) cmp -s "$work/tw.bin" "$work/data/big.bin"; size="$mib MiB" ;;
    up) cmp -s "$work/data/up/tw-up.bin" "$work/upload.bin"; size="$mib MiB" ;;
    list) [ "$(cat "$work/tw-list.txt")" = "$entries" ]; size="$entries entries" ;;
  esac
  printf '%-4s %14s   curl %8.3f s   ours %8.3f s   ratio %s\n' \
    "$what" "$size" "$curl_best" "$tw_best" "$(ratio "$tw_best" "$curl_best")"
done
