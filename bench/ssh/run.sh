#!/usr/bin/env bash
# Connects and signs in to a throw-away OpenSSH server on loopback COUNT times, with an Ed25519
# key, and prints the time beside `ssh -o BatchMode=yes ... true` doing the same on the same
# server (goal: at most 1.0 x). Ours opens the "sftp" subsystem after the sign-in; the OpenSSH
# client runs `true` in a session.
#   bench/ssh/run.sh [BUILD_DIR] [COUNT]
# Environment:
#   TW_BENCH_TINY=1   a smoke run of 3 connections
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
if [ "${TW_BENCH_TINY:-}" = 1 ]; then count="${2:-3}"; else count="${2:-50}"; fi
. "$root/bench/lib.sh"

cmake --build "$build" --target tw-bench-ssh >/dev/null
bench_work_folder ssh
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=$(id -un)
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
cat > "$work/sshd_config" <<CFG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
Subsystem sftp internal-sftp
CFG
# The server wants its privilege-separation folder /run/sshd: where the machine has none, it runs
# in a mount namespace of its own with a private /run, so the machine itself stays as it is.
if [ -d /run/sshd ]; then
  /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
else
  unshare -m -- sh -c 'mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd &&
    exec /usr/sbin/sshd -D -f "$1" -E "$2"' sh "$work/sshd_config" "$work/sshd.log" &
fi
sshd_pid=$!
trap 'kill "$sshd_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q "Server listening" "$work/sshd.log" 2>/dev/null && break; sleep 0.05; done
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_key.pub")" > "$work/known_hosts"

ours=$("$build/bin/tw-bench-ssh" 127.0.0.1 "$port" "$user" "$work/user_key" "$work/host_key.pub" "$count")
t0=$(now)
for _ in $(seq "$count"); do
  ssh -F none -o BatchMode=yes -o IdentitiesOnly=yes -i "$work/user_key" \
    -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes \
    -p "$port" "$user@127.0.0.1" true
done
theirs=$(since "$t0")
echo "connect and sign in, $count times: ours ${ours} s, ssh -o BatchMode=yes true ${theirs} s"
echo "ratio connect $(ratio "$ours" "$theirs") (goal <= 1.0)"
