#!/usr/bin/env bash
# Sets up the machine, builds a release and starts the application.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/setup.sh"
# Only the application and its companion program: the tests and benchmarks are scripts/test.sh's.
"$root/scripts/build.sh" Release "$root/build/release" zevorurud zevorurud-image-compress

# The configuration folder follows the working directory on Linux: start from the home folder so it
# never lands inside the clone.
cd "$HOME"
exec "$root/build/release/bin/zevorurud" "$@"
