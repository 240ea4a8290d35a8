# shellcheck shell=bash
# Sourced inside a private session bus (dbus-run-session): starts PipeWire,
# WirePlumber and PipeWire's PulseAudio service in XDG_RUNTIME_DIR, logging
# into ORVEX_DIR, and makes a null sink the default speakers, as on a GNOME
# desktop without a sound card. Used by the test harness and the demo.
#
# Each service waits until the one it needs answers: pipewire-pulse started
# while PipeWire is not yet accepting connections keeps running without ever
# opening its socket, and every PulseAudio client is then refused.

# A PulseAudio client that finds no server must not start one of its own.
printf 'autospawn = no\n' >"$ORVEX_DIR/pulse-client.conf"
export PULSE_CLIENTCONFIG="$ORVEX_DIR/pulse-client.conf"

pipewire >"$ORVEX_DIR/pipewire.log" 2>&1 &
for _ in $(seq 200); do
  pw-cli info 0 >/dev/null 2>&1 && break
  sleep 0.05
done
wireplumber >"$ORVEX_DIR/wireplumber.log" 2>&1 &
for attempt in 1 2 3; do
  pipewire-pulse >>"$ORVEX_DIR/pipewire-pulse.log" 2>&1 &
  orvex_pulse=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break 2
    sleep 0.1
  done
  echo "PipeWire's PulseAudio service did not answer within 10 s (attempt $attempt)" \
    >>"$ORVEX_DIR/pipewire-pulse.log"
  kill "$orvex_pulse" 2>/dev/null
  wait "$orvex_pulse" 2>/dev/null
done
pactl load-module module-null-sink sink_name=orvex_speakers >/dev/null 2>&1 &&
  pactl set-default-sink orvex_speakers
