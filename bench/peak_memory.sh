#!/usr/bin/env bash
# Peak memory of the player on the bundled sample show at 1920 x 1080, beside vkcube in the same
# run: each program is started in a 1920 x 1080 X screen (xvfb-run), its peak resident set (VmHWM)
# is read every 0.2 s for the given seconds, then it is stopped.
#
#   bash bench/peak_memory.sh [seconds] [player...]
#
# seconds defaults to 90 (start-up, prewarm and the first frames on lavapipe); each player binary
# given is measured in turn (default: build/src/app/drevlin), so a build before a change and one
# after it can stand side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}
shift || true
players=("$@")
[ ${#players[@]} -eq 0 ] && players=(build/src/app/drevlin)

if [ -z "${DISPLAY:-}" ] && [ -z "${PEAK_MEMORY_IN_X:-}" ]; then
  exec env PEAK_MEMORY_IN_X=1 xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" "$seconds" "${players[@]}"
fi

# Prints the peak resident set in MiB of the command after `seconds` (or when it ends).
peak() {
  local secs=$1
  shift
  "$@" >/dev/null 2>&1 &
  local pid=$! hwm=0 h
  for ((i = 0; i < secs * 5; i++)); do
    sleep 0.2
    kill -0 "$pid" 2>/dev/null || break
    h=$(awk '/VmHWM/{print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$h" ] && hwm=$h
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $((hwm / 1024))
}

export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}
for player in "${players[@]}"; do
  mib=$(peak "$seconds" "$player" -assets assets/ -project titles -project sample -win -record)
  echo "peak memory, sample show at 1920x1080 ($player, ${seconds} s): ${mib} MiB"
done
if command -v vkcube >/dev/null; then
  echo "peak memory, vkcube in the same screen (5 s): $(peak 5 vkcube) MiB"
fi
