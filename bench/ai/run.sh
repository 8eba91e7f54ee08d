#!/usr/bin/env bash
# Times 15 chat completions with 1 MiB replies through one client beside one curl run of the same
# 15 requests on one connection, against the same loopback HTTPS server (goal: at most 1.1 x
# curl), and reading the JSON object out of a 1 MiB answer beside `jq -c .` of the object alone
# (goal: at most 0.5 x jq).
#   bench/ai/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-ai >/dev/null
bench="$build/bin/tw-bench-ai"
[ -x "$bench" ] || bench="$(find "$build" -name tw-bench-ai -type f | head -1)"
bench_work_folder ai

# A certificate authority and a certificate for 127.0.0.1, made here.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=bench authority" -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/req.csr" 2>/dev/null
echo "subjectAltName=IP:127.0.0.1" > "$work/ext.cnf"
openssl x509 -req -in "$work/req.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 1 -extfile "$work/ext.cnf" -out "$work/cert.pem" 2>/dev/null

# A reply of 1 MiB: one answer text of JSON lines inside the chat form.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
rows, size = [], 0
while size < (1 << 20) - 4096:
    row = {"index": len(rows), "name": f"file-{len(rows):06d}.txt", "reason": "a duplicate of another"}
    rows.append(row)
    size += len(json.dumps(row, separators=(",", ":"))) + 1
obj = json.dumps({"matches": rows}, separators=(",", ":"))
open(f"{work}/object.json", "w").write(obj)
open(f"{work}/answer.txt", "w").write("Here is the answer:\n```json\n" + obj + "\n```\nDone.\n")
reply = {"choices": [{"message": {"content": obj}, "finish_reason": "stop"}]}
open(f"{work}/reply.json", "w").write(json.dumps(reply, separators=(",", ":")))
PY

coproc SERVER { "$bench" serve "$work/cert.pem" "$work/key.pem" "$work/reply.json"; }
read -r port <&"${SERVER[0]}"
url="https://127.0.0.1:$port/v1/chat/completions"
body='{"model":"m","messages":[{"role":"user","content":"hello"}],"max_completion_tokens":8100,"stream":false}'
args=()
for _ in $(seq 15); do
  args+=(--next -s -o /dev/null --cacert "$work/ca.pem" -H "Authorization: Bearer bench-key"
         -H "Content-Type: application/json" --data "$body" "$url")
done
ours=() theirs=()
for _ in 1 2 3; do
  ours+=("$("$bench" chat "https://127.0.0.1:$port/v1" "$work/ca.pem" 15)")
  t0=$(now); curl "${args[@]:1}"; theirs+=("$(since "$t0")")
done
exec {SERVER[1]}>&-
wait "$SERVER_PID" || true
read -r ours_med _ < <(median_min "${ours[@]}")
read -r curl_med _ < <(median_min "${theirs[@]}")
echo "15 chat requests with 1 MiB replies: ours ${ours_med} s, curl ${curl_med} s"
echo "ratio $(ratio "$ours_med" "$curl_med") (goal <= 1.1)"

ours=() theirs=()
for _ in 1 2 3; do
  ours+=("$("$bench" extract "$work/answer.txt")")
  t0=$(now); jq -c . "$work/object.json" >/dev/null; theirs+=("$(since "$t0")")
done
read -r ours_med _ < <(median_min "${ours[@]}")
read -r jq_med _ < <(median_min "${theirs[@]}")
echo "the JSON object of a 1 MiB answer: ours ${ours_med} s, jq -c . ${jq_med} s"
echo "ratio $(ratio "$ours_med" "$jq_med") (goal <= 0.5)"
