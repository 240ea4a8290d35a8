#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Idempotent and non-interactive. Installing needs root: run as root, or as a
# user who may use sudo (it is called only then, and only when something is
# missing).
set -euo pipefail

packages=(
  # build, manual pages and the Debian package
  build-essential cmake pkg-config clang-format help2man dpkg-dev ccache
  # the package's own check: lintian, and the shells its completions serve
  lintian zsh bash-completion
  # X11 and its extensions
  libx11-dev libxext-dev libxcomposite-dev libxdamage-dev libxtst-dev
  libxres-dev libxfixes-dev libxi-dev libxrandr-dev
  libxcb1-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libx11-xcb-dev libxcb-res0-dev libxcb-randr0-dev libxcb-render0-dev
  libxcb-xinput-dev libxcb-xkb-dev libxcb-sync-dev libxkbcommon-dev libxkbcommon-x11-dev
  # media
  libturbojpeg0-dev libavformat-dev libavcodec-dev libavutil-dev
  libswscale-dev libswresample-dev libpulse-dev
  # GNOME Shell on Wayland: the session bus (GIO), PipeWire, and for the
  # tests a headless shell, PipeWire's daemons, a GTK 4 fixture and a
  # terminal fixture (VTE)
  libglib2.0-dev libpipewire-0.3-dev libgtk-4-dev libvte-2.91-gtk4-dev
  gnome-shell mutter pipewire pipewire-bin pipewire-pulse wireplumber dbus-x11 dbus-daemon gir1.2-gtk-4.0
  libglib2.0-bin
  # choosing the desktop: one question to the session bus without GLib
  libdbus-1-dev
  # KDE Plasma on Wayland: KWin's protocols (wayland-scanner makes their
  # client code), and for the tests a headless KWin (kwin-common holds its
  # screencast plugin, only recommended on newer releases)
  libwayland-dev libwayland-bin plasma-wayland-protocols kwin-wayland kwin-common
  # text and run loop
  libicu-dev libasio-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  xvfb openbox x11-utils x11-xkb-utils x11-xserver-utils xdotool wmctrl jq bc
  ffmpeg xcompmgr pulseaudio pulseaudio-utils procps time
  # the KDE control tests set and read KWin's clipboard with its own tools
  wl-clipboard
  gstreamer1.0-tools gstreamer1.0-pipewire gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-libav
  # the second desktop generation of the tests: a Debian testing root
  mmdebstrap
)

# KDE's service cache builder (kbuildsycoca), which makes KWin see a grant:
# Frameworks 5 on Debian 12, Frameworks 6 on later releases.
if grep -q '^VERSION_ID="12"' /etc/os-release 2>/dev/null; then
  packages+=(libkf5service-bin)
else
  packages+=(libkf6service-bin)
  # libei, for the benchmark that posts through Mutter's EIS socket (GNOME
  # 46 and later); packaged from Debian 13 on.
  packages+=(libei-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# Root installs directly; anyone else goes through sudo, when there is one.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "installing ${missing[*]} needs root: run this as root or install sudo" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
