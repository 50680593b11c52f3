#!/usr/bin/env bash
# The main job: installs what is missing, builds in Release, renders the
# bundled sample sequence and runs the host program on it.
#
# Output: out/sample/ (frames, depth, groundtruth.txt, intrinsics.txt) and
# out/trajectory.txt (the plug-in's camera poses in TUM format).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target KestorNativePlugin kestor_host kestor_render

mkdir -p out
if [ ! -f out/sample/groundtruth.txt ]; then
  rm -rf out/sample
  build/host/kestor_render --out out/sample --frames 300 --width 640 --height 480 --format rgb
fi
build/host/kestor_host --images out/sample --trajectory out/trajectory.txt "$@"
echo "trajectory written to $(pwd)/out/trajectory.txt; sample sequence in $(pwd)/out/sample"
