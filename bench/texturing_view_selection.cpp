// Data costs and view selection on rendered cube scenes: data costs for 8
// views at 3 k, 12 k, 49 k and 197 k faces (should grow linearly with the
// faces) and for 49 k faces at 8, 16 and 32 views (linearly with the views,
// one view image held at a time), and view selection at 197 k faces (goal:
// under 1 s). Views are 640 x 480 JPEG files; their loading is part of the
// data costs.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "Texturing/src/graph/AdjacencyGraph.h"
#include "Texturing/src/selection/DataCostCalculation.h"
#include "Texturing/src/selection/ViewSelection.h"
#include "ivm/image_io.h"
#include "ivm/mesh_info.h"
#include "tests/Texturing/tex/CubeScene.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Silences the pipeline's progress lines while it lives.
using Quiet = kestor_test::ConsoleCapture;

// A folder of rendered views on a ring of cameras around the unit cube.
class ViewFolder {
 public:
  explicit ViewFolder(int count) {
    path_ = temp_.str();
    const tex_test::Box cube{math::Vec3f(-1, -1, -1), math::Vec3f(1, 1, 1)};
    for (int i = 0; i < count; ++i) {
      const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(count);
      const float height = (i % 2 == 0) ? 2.0f : -1.0f;
      const math::Vec3f pos(6.0f * std::cos(angle), height, 6.0f * std::sin(angle));
      cameras_.push_back(tex_test::look_at(pos, math::Vec3f(0, 0, 0), math::Vec3f(0, 1, 0), 1.0f));
      const std::string file = path_ + "/frame-" + std::to_string(i) + ".jpg";
      const tex::TextureView view(i, cameras_.back(), file, kWidth, kHeight);
      ivm::image::save_jpg_file(tex_test::render(view, {cube}, 0.1f), file, 100);
    }
  }

  std::vector<tex::TextureView> views() const {
    std::vector<tex::TextureView> list;
    for (std::size_t i = 0; i < cameras_.size(); ++i) {
      list.emplace_back(i, cameras_[i], path_ + "/frame-" + std::to_string(i) + ".jpg", kWidth, kHeight);
    }
    return list;
  }

 private:
  const kestor_test::TempFolder temp_{"kestor-bench-views"};
  std::string path_;
  std::vector<ivm::CameraInfo> cameras_;
};

const ViewFolder& folder(int views) {
  static std::map<int, std::unique_ptr<ViewFolder>> folders;
  std::unique_ptr<ViewFolder>& f = folders[views];
  if (f == nullptr) f = std::make_unique<ViewFolder>(views);
  return *f;
}

ivm::TriangleMesh::Ptr cube(int n) {
  return tex_test::box_mesh({{math::Vec3f(-1, -1, -1), math::Vec3f(1, 1, 1)}}, n);
}

void run_data_costs(benchmark::State& state, int grid, int view_count) {
  const ivm::TriangleMesh::Ptr mesh = cube(grid);
  const std::uint32_t faces = static_cast<std::uint32_t>(mesh->get_faces().size() / 3);
  const ViewFolder& views_folder = folder(view_count);
  std::size_t entries = 0;
  for (auto _ : state) {
    std::vector<tex::TextureView> views = views_folder.views();
    tex::DataCosts costs(faces, static_cast<std::uint16_t>(views.size()));
    Quiet quiet;
    tex::calculate_data_costs(mesh, &views, tex::Settings(), &costs);
    entries = costs.get_nnz();
  }
  state.counters["faces"] = faces;
  state.counters["views"] = view_count;
  state.counters["entries"] = static_cast<double>(entries);
}

// Faces 12·n²: n = 16, 32, 64, 128 give 3 k, 12 k, 49 k and 197 k.
void BM_DataCosts8Views(benchmark::State& state) { run_data_costs(state, static_cast<int>(state.range(0)), 8); }
BENCHMARK(BM_DataCosts8Views)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_DataCosts49kFaces(benchmark::State& state) { run_data_costs(state, 64, static_cast<int>(state.range(0))); }
BENCHMARK(BM_DataCosts49kFaces)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_ViewSelection197kFaces(benchmark::State& state) {
  const ivm::TriangleMesh::Ptr mesh = cube(128);
  const std::uint32_t faces = static_cast<std::uint32_t>(mesh->get_faces().size() / 3);
  std::vector<tex::TextureView> views = folder(8).views();
  tex::DataCosts costs(faces, static_cast<std::uint16_t>(views.size()));
  UniGraph graph(faces);
  {
    Quiet quiet;
    tex::calculate_data_costs(mesh, &views, tex::Settings(), &costs);
    const ivm::MeshInfo info(mesh);
    tex::build_adjacency_graph(mesh, info, &graph);
  }
  for (auto _ : state) {
    UniGraph labelled(graph);
    Quiet quiet;
    tex::view_selection(costs, &labelled, tex::Settings());
    benchmark::DoNotOptimize(labelled.get_label(0));
  }
  state.counters["faces"] = faces;
}
BENCHMARK(BM_ViewSelection197kFaces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
