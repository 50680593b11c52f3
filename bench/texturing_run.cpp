// The whole texturing run of the mesh build (camera files, views, data
// costs, view selection, patches, atlases, OBJ/MTL/JPEG output) on rendered
// cube scenes: 12 k, 49 k and 197 k faces with 8 views and 49 k faces with
// 8, 16 and 32 views (goal: 197 k faces × 32 views under 30 s, patches and
// atlases under 20 % of it, cost linear in the faces), and the packing of
// 10 k small patches into atlases (goal: under 2 s).
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "Reconstruction/src/Texture.h"
#include "Texturing/src/atlas/TextureAtlasGeneration.h"
#include "ivm/image_io.h"
#include "tests/Reconstruction/ModelFromMesh.h"
#include "tests/Texturing/tex/CubeScene.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Silences the pipeline's lines on both streams while it lives.
struct Quiet {
  const kestor_test::ConsoleCapture out{std::cout};
  const kestor_test::ConsoleCapture err{std::cerr};
};

// A scan folder with a ring of rendered keyframes around the unit cube and
// the model's cameras for them.
class ScanFolder {
 public:
  explicit ScanFolder(int count) {
    path_ = temp_.str() + "/";
    const tex_test::Box cube{math::Vec3f(-1, -1, -1), math::Vec3f(1, 1, 1)};
    for (int i = 0; i < count; ++i) {
      const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(count);
      const float height = (i % 2 == 0) ? 2.0f : -1.0f;
      const math::Vec3f pos(6.0f * std::cos(angle), height, 6.0f * std::sin(angle));
      const ivm::CameraInfo info = tex_test::look_at(pos, math::Vec3f(0, 0, 0), math::Vec3f(0, 1, 0), 1.0f);
      CameraModel camera;
      camera.width = kWidth;
      camera.height = kHeight;
      camera.focal = info.focal_length * kWidth;
      for (int k = 0; k < 3; ++k) camera.translation[k] = info.translation[k];
      for (int k = 0; k < 9; ++k) camera.rotation[k / 3][k % 3] = info.rotation[k];
      camera.imageName = "keyframe_" + std::to_string(i) + ".jpg";
      const tex::TextureView view(i, info, "", kWidth, kHeight);
      ivm::image::save_jpg_file(tex_test::render(view, {cube}, 0.1f), path_ + camera.imageName, 100);
      cameras_.push_back(camera);
    }
  }

  void fill(int n, ModelObj* out) const {
    ModelObj& model = *out;
    model.folder = path_;
    model.cameras = cameras_;
    const ivm::TriangleMesh::Ptr mesh = tex_test::box_mesh({{math::Vec3f(-1, -1, -1), math::Vec3f(1, 1, 1)}}, n);
    reconstruction_test::appendMeshAsGroup(*mesh, model);
  }
  const std::string& path() const { return path_; }

 private:
  const kestor_test::TempFolder temp_{"kestor-bench-texturing"};
  std::string path_;
  std::vector<CameraModel> cameras_;
};

const ScanFolder& folder(int views) {
  static std::map<int, std::unique_ptr<ScanFolder>> folders;
  std::unique_ptr<ScanFolder>& f = folders[views];
  if (f == nullptr) f = std::make_unique<ScanFolder>(views);
  return *f;
}

// The relative wall milliseconds of an event in the run's timings file.
double event_ms(const std::string& file, const std::string& event) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(event + ",", 0) != 0) continue;
    std::istringstream s(line.substr(event.size() + 1));
    double abs_clocks, abs_ms, rel_clocks, rel_ms;
    char comma;
    s >> abs_clocks >> comma >> abs_ms >> comma >> rel_clocks >> comma >> rel_ms;
    return rel_ms;
  }
  return -1.0;
}

void run_texturing(benchmark::State& state, int grid, int view_count) {
  const ScanFolder& scan = folder(view_count);
  ModelObj model;
  scan.fill(grid, &model);
  Texture::prepareCamFiles(&model);
  double patches_ms = 0, atlases_ms = 0;
  for (auto _ : state) {
    Quiet quiet;
    Texture texture;
    texture.largeScaleProjection(&model, "textured_bench", kWidth, kHeight, false);
    const std::string timings = scan.path() + "textured_bench_timings.csv";
    patches_ms = event_ms(timings, "Calculating texture patch validity masks");
    atlases_ms = event_ms(timings, "Building OBJ model");
  }
  state.counters["faces"] = static_cast<double>(model.groups[0].faces.size());
  state.counters["views"] = view_count;
  state.counters["patches_ms"] = patches_ms;
  state.counters["atlases_obj_ms"] = atlases_ms;
}

// Faces 12·n²: n = 32, 64, 128 give 12 k, 49 k and 197 k.
void BM_TexturingRun8Views(benchmark::State& state) { run_texturing(state, static_cast<int>(state.range(0)), 8); }
BENCHMARK(BM_TexturingRun8Views)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TexturingRun49kFaces(benchmark::State& state) {
  run_texturing(state, 64, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_TexturingRun49kFaces)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TexturingRun197kFaces32Views(benchmark::State& state) { run_texturing(state, 128, 32); }
BENCHMARK(BM_TexturingRun197kFaces32Views)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Packing10kPatches(benchmark::State& state) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> side(3, 24);
  std::vector<TexturePatch::Ptr> source;
  for (int i = 0; i < 10000; ++i) {
    const int w = side(random), h = side(random);
    ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(w, h, 3);
    image->fill(static_cast<unsigned char>(i % 256));
    source.push_back(TexturePatch::create(1, {static_cast<std::size_t>(i)},
                                          {math::Vec2f(1, 1), math::Vec2f(w - 1.0f, 1), math::Vec2f(1, h - 1.0f)},
                                          image));
  }
  std::size_t atlases = 0;
  for (auto _ : state) {
    std::vector<TexturePatch::Ptr> patches = source;
    tex::TextureAtlases result;
    Quiet quiet;
    tex::generate_texture_atlases(&patches, &result);
    atlases = result.size();
  }
  state.counters["atlases"] = static_cast<double>(atlases);
}
BENCHMARK(BM_Packing10kPatches)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
