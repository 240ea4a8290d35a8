# The control benchmarks' clock: a program's wall time beside the time it
# spends in its deliberate pauses, which a preloaded counter adds up
# (bench/tools/sleep_counter.c), so that what is left is its own work.
# Needs $root and $work; paused_runs_init builds the counter.

paused_runs_init() {
  cc -O2 -shared -fPIC -o "$work/sleeps.so" "$root/bench/tools/sleep_counter.c" -ldl
}

now_ns() { date +%s%N; }

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs the command once with standard input from the file and appends
# "wall pauses rest" in milliseconds to $work/runs. A failing run is
# measured like any other.
paused_run() {  # stdin file, command...
  local input=$1 t0 t1
  shift
  echo 0 >"$work/slept"
  t0=$(now_ns)
  SLEEP_TOTAL_FILE="$work/slept" LD_PRELOAD="$work/sleeps.so" "$@" <"$input" >/dev/null 2>&1 || true
  t1=$(now_ns)
  awk -v w="$(( t1 - t0 ))" -v p="$(cat "$work/slept")" \
    'BEGIN { printf "%.3f %.3f %.3f\n", w / 1e6, p / 1e6, (w - p) / 1e6 }' >>"$work/runs"
}
