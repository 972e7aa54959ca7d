#!/usr/bin/env bash
# Builds Korvane (installing what it needs on first use) and runs it with the
# given arguments: none opens the window; "--korvane-run ..." runs headless.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh" >&2
cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$here/build-release" -j "$(nproc)" --target korvane-gui >&2
exec "$here/build-release/gui/korvane-gui" "$@"
