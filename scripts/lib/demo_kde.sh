# shellcheck shell=bash
# The demonstration's KDE part, sourced by scripts/demo.sh kde after the
# build: a headless KWin session instead of Xvfb, with the grants installed
# for the build tree's programs, GTK 4 sample windows and the listing.
# Streaming, control and recording on KDE join here as they land; each has
# its hook below.

section "KDE Plasma session (KWin)"
ksession_start 1920x1080 "$build"
echo "headless KWin ($("$work/kde/bin/kwin_wayland" --version)) on $WAYLAND_DISPLAY, 1920x1080," \
  "with the grants of $build"

section "Sample windows"
demo_gtk_sample_windows

section "Listing"
# Chosen by itself: WAYLAND_DISPLAY is set, KWin is on the session bus and
# Mutter's screen cast is not ("--desktop kde" says the same). Ids are KWin's
# window numbers, the same in every process.
demo_listing

# Hooks of the parts still to come on KDE: each runs once its backend is
# there (its script beside this one).
for part in stream control recording; do
  if [ -f "$root/scripts/lib/demo_kde_$part.sh" ]; then
    # shellcheck disable=SC1090 # one of the parts above
    source "$root/scripts/lib/demo_kde_$part.sh"
  fi
done

section "Done"
echo "stopping the KDE session"
