#!/usr/bin/env bash
# Runs a command against a private PulseAudio server with a null sink, then stops the server.
set -uo pipefail
runtime=$(mktemp -d /tmp/drevlin-pulse.XXXXXX)
export PULSE_RUNTIME_PATH="$runtime" XDG_RUNTIME_DIR="$runtime" PULSE_STATE_PATH="$runtime" HOME="${HOME:-/root}"
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --system=false --disallow-exit=true \
  -L "module-native-protocol-unix auth-anonymous=1" \
  -L "module-null-sink sink_name=drevlin_null" \
  --log-target=file:"$runtime/pulse.log" >/dev/null 2>&1 || true
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink drevlin_null >/dev/null 2>&1 || true
export PULSE_SERVER="unix:$runtime/native"
"$@"
status=$?
pulseaudio --kill >/dev/null 2>&1 || true
rm -rf "$runtime"
exit $status
