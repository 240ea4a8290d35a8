#!/usr/bin/env bash
# How far apart sound and picture land in a recording with --system-audio.
#
# Runs the synchronisation case of the audio end-to-end test RUNS times: on
# an Xvfb and a PulseAudio server of its own, a fixture window changes
# colour the moment a tone burst starts playing (pacat into the default
# sink), once at the start of the recording and once after 30 s of
# continuous tone with a pause in between; ffmpeg then finds the colour
# change and the burst's onset in the file. Each run prints both offsets
# (positive: sound later than picture) and the player's own latency as the
# server reports it (its buffer and the sink's), which the offset includes:
# the sound really is heard that much after the colour changed. The pipe
# into pacat (at most 15 ms) is not part of the reported latency.
#
#   bench/audio_sync_bench.sh     (BUILD_DIR=build by default, an optimised
#                                  build with the tests; RUNS=3 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
test_binary=$build/tests/audio_e2e_test

[ -x "$test_binary" ] || {
  echo "missing $test_binary: build the audio_e2e_test target" >&2
  exit 1
}
unset DISPLAY WAYLAND_DISPLAY

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for run in $(seq "$runs"); do
  line=$("$test_binary" --gtest_filter='AudioRecordingTest.SoundAndPictureStayTogetherAcrossAPause' \
    2>&1 | grep 'audio/video offset' || true)
  if [ -z "$line" ]; then
    echo "run $run: no figure (the test did not get that far)"
    continue
  fi
  echo "run $run: ${line#audio/video offset (sound later when positive): }"
  # start, after the pause, player latency at each
  echo "$line" | sed -E 's/.*start (-?[0-9]+) ms, after the pause (-?[0-9]+) ms; player latency (-?[0-9]+) ms and (-?[0-9]+) ms.*/\1 \2 \3 \4/' >>"$results"
done

awk '
  function abs(x) { return x < 0 ? -x : x }
  { n++; s1 += $1; s2 += $2; p += $3 + $4
    m = abs($1) > abs($2) ? abs($1) : abs($2); if (m > worst) worst = m
    r1 += $1 - $3; r2 += $2 - $4 }
  END {
    if (n == 0) { print "no figures"; exit 1 }
    printf "mean offset: %.1f ms at the start, %.1f ms after the pause (worst %d ms)\n", s1 / n, s2 / n, worst
    printf "mean player latency: %.1f ms\n", p / (2 * n)
    printf "offset less the player latency: %.1f ms at the start, %.1f ms after the pause\n", r1 / n, r2 / n
  }' "$results"
