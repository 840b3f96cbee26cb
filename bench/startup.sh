#!/bin/sh
# The start-up benchmark both ways: offscreen, and live under Xvfb when
# xvfb-run is installed.
#   bench/startup.sh [BUILD_DIR] [bench_startup options, e.g. --rounds 7]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
bin=$(cd "$build" && pwd)/bin/bench_startup
"$bin" "$@"
if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 800x600x24" "$bin" --live "$@"
else
    echo "startup: xvfb-run not installed, no live run"
fi
