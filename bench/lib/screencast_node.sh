# shellcheck shell=bash
# The reference side of the Wayland benchmarks reads a screencast node that
# a helper of the benchmarks opens and names on its first line. Sourced once
# $work, $node_tool and the pids array (what the session's clean-up ends)
# are set.

# Starts "$node_tool" "$@" and waits for its node; sets node (the node's
# path) and node_pid. Ends the benchmark when no node comes.
start_screencast_node() {  # node tool arguments...
  "$node_tool" "$@" >"$work/node" 2>"$work/node.err" &
  node_pid=$!
  pids+=("$node_pid")
  for _ in $(seq 100); do [ -s "$work/node" ] && break; sleep 0.1; done
  node=$(head -n 1 "$work/node")
  [ -n "$node" ] || { echo "no screencast node: $(cat "$work/node.err")" >&2; exit 1; }
}
