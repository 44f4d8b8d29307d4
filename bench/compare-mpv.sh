#!/usr/bin/env bash
# This engine's trick-play figures beside mpv's, in one run on the same file
# and the same cores: step-back latency (mpv's frame-back-step, with its
# decoder threads and single-threaded) and backward playback rate (mpv's
# --play-dir=backward, untimed), next to `vqtool bench trick` and `vqtool
# bench reverse` (steps back one picture interval apart, as a held key).
# mpv is installed from Debian's archive for this comparison only; the engine
# never uses it.
# Usage: bench/compare-mpv.sh FILE [CPUS]   (CPUS as taskset takes it: 0-3;
# VQTOOL=PATH measures another build of vqtool)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
file=${1:?usage: bench/compare-mpv.sh FILE [CPUS]}
cpus=${2:-}
file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")

if ! command -v mpv >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y --no-install-recommends mpv >/dev/null
fi
vqtool=${VQTOOL:-$root/build/tools/vqtool} # VQTOOL: another build to compare
if [ ! -x "$vqtool" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target vqtool >/dev/null
fi

pinned() {
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}

echo "file: $file"
echo "cpus: ${cpus:-all}"
echo "== engine (vqtool bench trick)"
engine_trick=$(pinned "$vqtool" bench trick "$file")
echo "$engine_trick"
echo "== engine (vqtool bench reverse: held step back, reverse at 1x)"
engine_held=$(pinned "$vqtool" bench reverse "$file")
echo "$engine_held"

# Step-back latency through mpv's JSON IPC: from the command to the
# playback-restart event that follows the new picture (the engine's figures
# run from the request to the new picture's presentation), from the middle
# of the file: 30 single steps, then 100 steps one picture interval apart
# (a held key; a step that takes longer is followed at once).
step_back() {
  local threads=$1 socket
  socket=$(mktemp -u /tmp/vq-mpv-XXXXXX)
  pinned mpv --no-config --really-quiet --vo=null --ao=null --pause --hr-seek=yes \
    --vd-lavc-threads="$threads" --input-ipc-server="$socket" "$file" &
  local pid=$!
  python3 - "$socket" <<'EOF'
import json, socket, sys, time
path = sys.argv[1]
def percentile(v, p):
    v = sorted(v)
    return v[min(len(v), max(1, int(p * len(v) + 0.999999))) - 1]
for _ in range(200):
    try:
        s = socket.socket(socket.AF_UNIX); s.connect(path); break
    except OSError:
        time.sleep(0.05)
else:
    print("mpv_stepback: no IPC"); sys.exit(0)
f = s.makefile("rwb")
s.settimeout(10)
def send(*cmd):
    f.write((json.dumps({"command": list(cmd)}) + "\n").encode()); f.flush()
def wait(event, limit=10.0):
    end = time.time() + limit
    try:
        while time.time() < end:
            line = f.readline()
            if not line:
                return False
            if json.loads(line).get("event") == event:
                return True
    except (OSError, ValueError):
        pass
    return False
def duration():
    for _ in range(100):
        send("get_property", "duration")
        try:
            while True:
                msg = json.loads(f.readline())
                if "error" in msg:
                    break
        except (OSError, ValueError):
            return None
        if msg.get("error") == "success":
            return msg["data"]
        time.sleep(0.05)
    return None
total = duration()
if total is None:
    print("mpv_stepback: no duration"); send("quit"); sys.exit(0)
duration = total
send("seek", duration / 2, "absolute", "exact")
wait("playback-restart")
times = []
for _ in range(30):
    start = time.time()
    send("frame-back-step")
    if not wait("playback-restart"):
        break
    times.append((time.time() - start) * 1000)
    time.sleep(0.02) # as the engine's single steps
if times:
    print("mpv_stepback_mean: %.1f ms" % (sum(times) / len(times)))
    print("mpv_stepback_p95: %.1f ms" % percentile(times, 0.95))
    print("mpv_stepback_worst: %.1f ms" % max(times))
send("seek", duration / 2, "absolute", "exact")
wait("playback-restart")
time.sleep(0.3)
held = []
next_at = time.time()
for _ in range(100):
    now = time.time()
    if next_at > now:
        time.sleep(next_at - now)
    start = time.time()
    next_at = start + 0.040
    send("frame-back-step")
    if not wait("playback-restart"):
        break
    held.append((time.time() - start) * 1000)
send("quit")
if held:
    print("mpv_held_stepback_mean: %.1f ms" % (sum(held) / len(held)))
    print("mpv_held_stepback_p95: %.1f ms" % percentile(held, 0.95))
    print("mpv_held_stepback_worst: %.1f ms" % max(held))
EOF
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$socket"
}

# Pictures per second mpv shows playing backwards as fast as it can, from the
# end of the file.
backward_rate() {
  local threads=$1 frames=250 start end
  start=$(date +%s.%N)
  pinned mpv --no-config --really-quiet --vo=null --ao=null --untimed --play-dir=backward \
    --start=100% --frames=$frames --vd-lavc-threads="$threads" "$file" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  python3 -c "print('mpv_backward_rate: %.1f pictures/s' % ($frames / ($end - $start)))"
}

echo "== mpv with its decoder threads"
mpv_steps=$(step_back 0)
echo "$mpv_steps"
mpv_backward=$(backward_rate 0)
echo "$mpv_backward"
echo "== mpv single-threaded"
step_back 1
backward_rate 1

# The engine's step-back means over mpv's (with its threads), single steps
# and held, and its distinct pictures a second in reverse fast 16 over mpv's
# backward rate.
figure() { sed -n "s/^$1: \([0-9.]*\).*/\1/p" <<<"$2" | head -n 1; }
ratio() {
  local a b
  a=$(figure "$2" "$3")
  b=$(figure "$4" "$5")
  if [ -n "$a" ] && [ -n "$b" ]; then
    python3 -c "print('$1: %.2f x mpv' % ($a / $b if $b > 0 else 0))"
  fi
}
echo "== ratios"
ratio stepback_mean_ratio stepback_mean "$engine_trick" mpv_stepback_mean "$mpv_steps"
ratio held_stepback_mean_ratio held_stepback_mean "$engine_held" mpv_held_stepback_mean "$mpv_steps"
ratio reverse_rate_ratio reverse_fast16_distinct "$engine_trick" mpv_backward_rate "$mpv_backward"
