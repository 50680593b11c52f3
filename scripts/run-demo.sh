#!/usr/bin/env bash
# The main job: installs what is missing, builds in Release, renders the
# bundled sample sequence, runs the host program on it and compares the
# tracked trajectory with the ground truth; then scans a rendered colour
# orbit of the scene in scanner mode, at a camera's frame rate.
#
# Output: out/sample/ (frames, depth, groundtruth.txt, intrinsics.txt),
# out/trajectory.txt (the plug-in's camera poses in TUM format),
# out/trajectory.svg (top view of the true and the aligned estimated path),
# out/orbit/ (the scanned sequence), out/scan/ (keyframe images and depth
# files, camera files, the textured models "textured_<time>.obj" with their
# .mtl and .jpg atlases) and out/scan/mesh.ply (the mesh read out, with
# vertex colours).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target KestorNativePlugin kestor_host kestor_render kestor_evaluate

mkdir -p out
if [ ! -f out/sample/groundtruth.txt ]; then
  rm -rf out/sample
  build/tools/kestor_render --out out/sample --frames 300 --width 640 --height 480 --format rgb
fi
build/host/kestor_host --images out/sample --trajectory out/trajectory.txt "$@"
echo "trajectory written to $(pwd)/out/trajectory.txt; sample sequence in $(pwd)/out/sample"
echo "accuracy against the ground truth:"
build/tools/kestor_evaluate --trajectory out/trajectory.txt --groundtruth out/sample/groundtruth.txt \
  --plot out/trajectory.svg

# The scan: the keyframes of a 300-frame colour orbit, fed at 30 frames per
# second so that their depth converges. The engine runs at the frame's own
# size (--odometry-resize off): at the plug-in's default half size the
# keyframes carry too few points for a surface. The voxel filter is coarse
# enough for the points a rendered scan carries.
if [ ! -f out/orbit/groundtruth.txt ]; then
  rm -rf out/orbit
  build/tools/kestor_render --out out/orbit --frames 300 --width 640 --height 480 --format rgb --motion orbit
fi
rm -rf out/scan
mkdir -p out/scan
echo "scanning the orbit with SLAM off and the engine at the frame's size (--odometry-resize off)"
build/host/kestor_host --images out/orbit --trajectory out/scan-trajectory.txt --scanner out/scan --slam off \
  --odometry-resize off --realtime --quiet --voxel 100,0 --mesh out/scan/mesh.ply
echo "open the textured model (the .obj named on the line 'textured model:') or out/scan/mesh.ply in a mesh viewer"
