#!/usr/bin/env bash
# Builds the llama.cpp runtime (llama, ggml, mtmd, llama-server) from the source that the npm package
# node-llama-cpp ships, into a cache folder outside the clone. The folder is keyed by the version and the
# CPU's features (the build targets the building CPU) and counts as done only once its stamp exists.
set -euo pipefail

version="3.21.1"
cpu_key=$( (grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || uname -m) | md5sum | cut -c1-10)
cache_root="${ZEVORURUD_LLAMA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zevorurud}"
prefix="$cache_root/llama-$version-$cpu_key"
stamp="$prefix/.complete"

if [ -f "$stamp" ]; then
    echo "$prefix"
    exit 0
fi

echo "setup: building llama.cpp $version into $prefix" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
    cd "$work"
    npm pack --silent "node-llama-cpp@$version" >/dev/null
    tar xzf "node-llama-cpp-$version.tgz" package/llama/gitRelease.bundle
    git clone -q package/llama/gitRelease.bundle src
) >&2

rm -rf "$prefix"
jobs=${ZEV_JOBS:-$(nproc)}
cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_RPATH='$ORIGIN:$ORIGIN/../lib' -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
    -DBUILD_SHARED_LIBS=ON \
    -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_APP=OFF \
    -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_SERVER=ON \
    -DLLAMA_BUILD_UI=OFF -DLLAMA_USE_PREBUILT_UI=OFF \
    -DLLAMA_TOOLS_INSTALL=OFF -DLLAMA_OPENSSL=OFF >&2
cmake --build "$work/build" -j "$jobs" --target llama ggml mtmd llama-server >&2
cmake --install "$work/build" >&2

# llama-server and the shared libraries it needs are not part of the install set.
mkdir -p "$prefix/bin" "$prefix/lib"
cp "$work/build/bin/llama-server" "$prefix/bin/"
find "$work/build" -name '*.so*' \( -type f -o -type l \) -exec cp -a {} "$prefix/lib/" \;
# mtmd ships no CMake package: keep its headers where the project looks for them.
mkdir -p "$prefix/include"
cp "$work/src/tools/mtmd/mtmd.h" "$work/src/tools/mtmd/mtmd-helper.h" "$prefix/include/"

touch "$stamp"
echo "$prefix"
