#!/usr/bin/env bash
# The main job: installs what is missing, builds in Release, renders the
# bundled sample sequence, runs the host program on it and compares the
# tracked trajectory with the ground truth.
#
# Output: out/sample/ (frames, depth, groundtruth.txt, intrinsics.txt),
# out/trajectory.txt (the plug-in's camera poses in TUM format) and
# out/trajectory.svg (top view of the true and the aligned estimated path).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target KestorNativePlugin kestor_host kestor_render kestor_evaluate

mkdir -p out
if [ ! -f out/sample/groundtruth.txt ]; then
  rm -rf out/sample
  build/host/kestor_render --out out/sample --frames 300 --width 640 --height 480 --format rgb
fi
build/host/kestor_host --images out/sample --trajectory out/trajectory.txt "$@"
echo "trajectory written to $(pwd)/out/trajectory.txt; sample sequence in $(pwd)/out/sample"
echo "accuracy against the ground truth:"
build/host/kestor_evaluate --trajectory out/trajectory.txt --groundtruth out/sample/groundtruth.txt \
  --plot out/trajectory.svg
