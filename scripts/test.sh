#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$(date +%s)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" Debug "$root/build/debug"

cd "$root/build/debug"
# Each test case runs in a process of its own; the engine's tests wait on loopback servers, so run more
# cases than there are cores.
ctest --output-on-failure --no-tests=error -j "$(( $(nproc) * 2 ))" ${ZEV_CTEST_ARGS:-}
echo "test.sh: done in $(( $(date +%s) - start )) s"
