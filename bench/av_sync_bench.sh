#!/usr/bin/env bash
# How far apart sound and picture land in a recording, ours beside its
# peers, against orvex-av-reference, which knows when both really changed.
#
#   bench/av_sync_bench.sh x11|gnome   (BUILD_DIR=build by default;
#                                       BURSTS=10, EVERY=6 seconds;
#                                       PEERS="ours ..." for fewer recorders)
#
# x11: an Xvfb with PipeWire, WirePlumber and PipeWire's PulseAudio service
# of its own (a null sink as the speakers), as X11 desktops of today run
# them. gnome: a headless GNOME Shell session of its own (the same services).
# The reference's window (320x240) is recorded at 30 fps with the sink's
# sound, BURSTS bursts EVERY seconds apart, by each recorder in turn:
#
#   ours       orvex-capture --window-id W --fps 30 --system-audio
#   GStreamer  gst-launch-1.0 -e  VIDEO ! videoconvert ! x264enc
#                speed-preset=ultrafast tune=zerolatency ! queue ! mp4mux name=mux
#                ! filesink  pulsesrc device=SINK.monitor ! audioconvert ! audioresample
#                ! audio/x-raw,rate=48000,channels=2 ! avenc_aac bitrate=192000 ! aacparse
#                ! queue ! mux.
#              VIDEO: x11 ximagesrc xid=W use-damage=false ! video/x-raw,framerate=30/1;
#                     gnome pipewiresrc path=NODE (the monitor's screen cast, from
#                     orvex-screencast-node --monitor Meta-0: pipewiresrc ignores the crop
#                     region of a window's cast, whose buffers are monitor-sized; the
#                     colour is read inside the window's frame)
#   ffmpeg     (x11 only) ffmpeg -f x11grab -framerate 30 -window_id W -i DISPLAY
#                -f pulse -i SINK.monitor -c:v libx264 -preset ultrafast
#                -tune zerolatency -c:a aac -b:a 192k
#
# Per recorder, bench/tools/av_sync.py prints each burst's error (the
# offset in the movie against the reference's), their mean and standard
# deviation. Goal: |mean| <= 20 ms, sd <= 10 ms.
#
# On GNOME the picture's truth is the shell's own: orvex-screencast-node
# --colours watches the window through a screen cast of its own for the
# whole run, and each burst's picture time is the time the shell stamped on
# the first cast frame showing its colour (the presentation time GTK is told comes 20-60 ms after
# that on a headless shell, once the software renderer is done). The
# figures against GTK's time follow, as before.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/virtual_screen.sh"
source "$root/scripts/lib/gnome_session.sh"
desktop=${1:-x11}
build=${BUILD_DIR:-$root/build}
capture=$build/orvex-capture/orvex-capture
reference=$build/bench/orvex-av-reference
node_tool=$build/bench/orvex-screencast-node
bursts=${BURSTS:-10}
every=${EVERY:-6}
for program in "$capture" "$reference" "$node_tool"; do
  [ -x "$program" ] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
done
for tool_name in pipewire wireplumber pactl gst-launch-1.0 ffmpeg ffprobe python3; do
  command -v "$tool_name" >/dev/null || { echo "missing $tool_name (scripts/install-deps.sh)" >&2; exit 1; }
done

vscreen_init
case "$desktop" in
  x11)
    vscreen_start_xvfb 1280x800x24 Composite DAMAGE XTEST RANDR
    # The sound services in a session bus and runtime directory of their own.
    mkdir -p "$work/sound/runtime"
    chmod 700 "$work/sound/runtime"
    # shellcheck disable=SC2016,SC2030,SC2031 # the inner script expands its own variables
    (
      export XDG_RUNTIME_DIR="$work/sound/runtime" ORVEX_DIR="$work/sound" ORVEX_OWNER=$$
      exec setsid dbus-run-session -- bash -c '
        . "$1"
        printf "%s" "$DBUS_SESSION_BUS_ADDRESS" >"$ORVEX_DIR/bus.tmp" && mv "$ORVEX_DIR/bus.tmp" "$ORVEX_DIR/bus"
        while kill -0 "$ORVEX_OWNER" 2>/dev/null; do sleep 1; done
        kill -KILL 0' _ "$root/scripts/lib/sound_services.sh"
    ) >"$work/sound.log" 2>&1 &
    sound_group=$!
    trap 'kill -TERM -- "-$sound_group" 2>/dev/null || true; vscreen_cleanup' EXIT
    for _ in $(seq 300); do [ -s "$work/sound/bus" ] && break; sleep 0.1; done
    [ -s "$work/sound/bus" ] || { echo "the sound services did not start: $(cat "$work/sound.log")" >&2; exit 1; }
    DBUS_SESSION_BUS_ADDRESS=$(cat "$work/sound/bus")
    # shellcheck disable=SC2031 # set here for what the script starts next
    export DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work/sound/runtime"
    export PULSE_CLIENTCONFIG="$work/sound/pulse-client.conf"
    reference_args=(--x11)
    peers=(ours gstreamer ffmpeg)
    ;;
  gnome)
    gsession_start 1280x800
    reference_args=()
    peers=(ours gstreamer)
    ;;
  *)
    echo "usage: bench/av_sync_bench.sh x11|gnome" >&2
    exit 2
    ;;
esac
for _ in $(seq 100); do pactl get-default-sink 2>/dev/null | grep -q orvex_speakers && break; sleep 0.1; done
sink=$(pactl get-default-sink)

mkfifo "$work/reference.in"
"$reference" "${reference_args[@]}" --title "Sync reference" --size 320x240 \
  <"$work/reference.in" >"$work/reference.out" 2>"$work/reference.err" &
pids+=("$!")
exec {reference_fd}>"$work/reference.in"
for _ in $(seq 200); do grep -q '^ready' "$work/reference.out" && break; sleep 0.1; done
grep -q '^ready' "$work/reference.out" || { echo "the reference did not start: $(cat "$work/reference.err")" >&2; exit 1; }
sleep 1
read -r window crop < <("$capture" --list | python3 -c 'import json,sys
w = next(w for w in json.load(sys.stdin)["windows"] if w["title"] == "Sync reference")
r = w["rect"] if "rect" in w else w
print(w["id"], "%d:%d:%d:%d" % (r["w"] // 2, r["h"] // 2, r["x"] + r["w"] // 4, r["y"] + r["h"] // 4))')
if [ "$desktop" = gnome ]; then
  # The shell starts in its Overview, where a monitor's cast shows the
  # window as a thumbnail: the window is brought forward, which leaves it.
  gdbus call --session -d org.orvex.Shell -o /org/orvex/Shell \
    -m org.orvex.Shell.ActivateWindow "$window" >/dev/null
  "$node_tool" --colours "$window" >"$work/cast.colours" 2>"$work/cast.err" &
  pids+=("$!")
  for _ in $(seq 100); do grep -q '^node' "$work/cast.colours" && break; sleep 0.1; done
  grep -q '^node' "$work/cast.colours" || { echo "the cast watch did not start: $(cat "$work/cast.err")" >&2; exit 1; }
  sleep 1
fi

# Runs one recorder in the background with its standard input on a pipe;
# "stop" on the pipe (ours), or SIGINT (the peers), ends it.
record() {  # name command...
  local name=$1
  shift
  rm -f "$work/$name.in"
  mkfifo "$work/$name.in"
  "$@" <"$work/$name.in" >"$work/$name.status" 2>"$work/$name.err" &
  recorder_pid=$!
  pids+=("$recorder_pid")
  exec {recorder_fd}>"$work/$name.in"
}

[ -z "${PEERS:-}" ] || read -r -a peers <<<"$PEERS"
for peer in "${peers[@]}"; do
  out="$work/$peer.mp4"
  case "$peer" in
    ours)
      record ours "$capture" --window-id "$window" --fps 30 --system-audio --out "$out"
      for _ in $(seq 300); do grep -q '"started"' "$work/ours.status" && break; sleep 0.1; done
      ;;
    gstreamer)
      if [ "$desktop" = gnome ]; then
        "$node_tool" --monitor Meta-0 >"$work/node" 2>"$work/node.err" &
        node_pid=$!
        pids+=("$node_pid")
        for _ in $(seq 100); do [ -s "$work/node" ] && break; sleep 0.1; done
        video=(pipewiresrc path="$(head -n 1 "$work/node")")
      else
        video=(ximagesrc xid="$window" use-damage=false show-pointer=false ! "video/x-raw,framerate=30/1")
      fi
      record gstreamer gst-launch-1.0 -e "${video[@]}" ! videoconvert ! x264enc speed-preset=ultrafast \
        tune=zerolatency ! queue ! mp4mux name=mux ! filesink location="$out" \
        pulsesrc device="$sink.monitor" ! audioconvert ! audioresample \
        ! audio/x-raw,rate=48000,channels=2 ! avenc_aac bitrate=192000 ! aacparse ! queue ! mux.
      sleep 2
      ;;
    ffmpeg)
      record ffmpeg ffmpeg -nostdin -y -f x11grab -framerate 30 -window_id "$window" -i "$DISPLAY" \
        -f pulse -i "$sink.monitor" -c:v libx264 -preset ultrafast -tune zerolatency \
        -c:a aac -b:a 192k "$out"
      sleep 2
      ;;
  esac
  sleep 1
  first=$(grep -c '^burst' "$work/reference.out" || true)
  for _ in $(seq "$bursts"); do
    echo burst >&"$reference_fd"
    sleep "$every"
  done
  if [ "$peer" = ours ]; then echo stop >&"$recorder_fd"; else kill -INT "$recorder_pid" 2>/dev/null || true; fi
  vscreen_wait "$recorder_pid" || true
  exec {recorder_fd}>&-
  if [ -n "${node_pid:-}" ]; then vscreen_stop "$node_pid"; node_pid=; fi
  grep '^burst' "$work/reference.out" | tail -n +"$((first + 1))" >"$work/$peer.bursts"
  echo "== $peer ($desktop, load $(cut -d' ' -f1 /proc/loadavg))"
  region=iw/2:ih/2
  [ "$desktop-$peer" = gnome-gstreamer ] && region=$crop
  if [ "$desktop" = gnome ]; then
    python3 "$root/bench/tools/av_sync.py" recast "$work/$peer.bursts" "$work/cast.colours" \
      >"$work/$peer.cast-bursts" 2>"$work/$peer.recast" || true
    echo "-- against the shell's stamp on the cast ($(awk '/picture time/ {print $(NF-4)}' "$work/$peer.recast" | tr '\n' ' ')ms: GTK's time from it)"
    python3 "$root/bench/tools/av_sync.py" measure "$out" "$work/$peer.cast-bursts" 0 "$region" ||
      { echo "(no figures: $(tail -n 3 "$work/$peer.err"))"; }
    echo "-- against GTK's presentation time"
  fi
  python3 "$root/bench/tools/av_sync.py" measure "$out" "$work/$peer.bursts" 0 "$region" ||
    { echo "(no figures: $(tail -n 3 "$work/$peer.err"))"; }
done
echo quit >&"$reference_fd"
