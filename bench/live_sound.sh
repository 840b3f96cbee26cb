#!/usr/bin/env bash
# Plays the show live for a while, with the machine made busy, records what the
# sound server really played, and counts the gaps in it.
#
#   bench/live_sound.sh [BUILD_DIR] [--seconds N] [--busy K] [--paplay]
#
# The show runs windowed under Xvfb and plays through PulseAudio into a null
# sink (a private server is started when none answers); parec records the
# sink's monitor. K busy loops (default: one per core) compete for the
# processors the whole time. The recording is compared with a capture's
# audio.wav of the same music (bench/sound/sound_gaps.cpp): each gap is a jump
# of the offset at which the capture's samples appear in the recording.
# --paplay plays the capture's audio.wav with paplay instead of running the
# show: the sound server's own client under the same load, for comparison.
# Needs: xvfb, pulseaudio, pulseaudio-utils (scripts/setup installs them).
set -euo pipefail
build=build
seconds=60
busy=$(nproc)
player=show
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --paplay) player=paplay; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
    esac
done
bin=$(cd "$build" && pwd)/bin
run=$(cd "$build" && pwd)/run
for tool in Xvfb pulseaudio parec pactl paplay; do
    command -v "$tool" >/dev/null || { echo "live_sound: $tool is not installed (scripts/setup)" >&2; exit 2; }
done
[ -x "$bin/korvandelit" ] && [ -x "$bin/sound_gaps" ] || { echo "live_sound: build korvandelit and sound_gaps in $build first" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${own_pulse:-}" ] && pulseaudio --kill 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The reference: the same music, rendered by a capture (a low frame rate
# keeps the pictures few; the sound does not depend on it).
fps=5
"$bin/korvandelit" -C "$run" --capture "$work/ref" --fps $fps --frames $(( (seconds + 10) * fps )) >/dev/null
rm -f "$work"/ref/frame-*.png

if ! pactl info >/dev/null 2>&1; then
    export XDG_RUNTIME_DIR=$work/pulse
    mkdir -p "$XDG_RUNTIME_DIR"
    pulseaudio --daemonize=yes --exit-idle-time=-1 -n --load=module-native-protocol-unix 2>/dev/null
    own_pulse=1
fi
sink=korv_live_sound
module=$(pactl load-module module-null-sink sink_name=$sink rate=44100 channels=2)
pids_module=$module

display=:$(( 90 + RANDOM % 400 ))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp 2>/dev/null & pids+=($!)
sleep 1

for _ in $(seq "$busy"); do sh -c 'while :; do :; done' & pids+=($!); done

parec -d $sink.monitor --format=s16le --rate=44100 --channels=2 --raw > "$work/rec.raw" & parec_pid=$!
pids+=($parec_pid)
if [ "$player" = paplay ]; then
    paplay -d $sink "$work/ref/audio.wav" & show=$!
else
    DISPLAY=$display SDL_AUDIODRIVER=pulseaudio PULSE_SINK=$sink "$bin/korvandelit" --windowed -C "$run" & show=$!
fi
sleep "$seconds"
kill "$show" 2>/dev/null || true
wait "$show" 2>/dev/null || true
sleep 0.5
kill "$parec_pid" 2>/dev/null || true
pactl unload-module "$pids_module" 2>/dev/null || true

echo "live_sound: $player, $seconds s with $busy busy loops on $(nproc) cores"
"$bin/sound_gaps" "$work/ref/audio.wav" "$work/rec.raw"
