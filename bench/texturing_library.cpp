// The texturing library's per-image and per-mesh work: loading a 640x480
// JPEG view image, its gradient magnitude (luminance desaturation and
// Sobel), and mesh info and mesh preparation on grid meshes of about 200 k
// and 800 k faces (the preparation should grow linearly with the faces).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Texturing/src/mesh/MeshPreparation.h"
#include "ivm/image_io.h"
#include "ivm/image_tools.h"
#include "ivm/mesh.h"
#include "ivm/mesh_info.h"

namespace {

const std::string kViewImage = "/usr/share/doc/opencv-doc/examples/data/aero1.jpg";  // 640 x 480 colour

void BM_JpegLoad640x480(benchmark::State& state) {
  for (auto _ : state) {
    ivm::Image<unsigned char>::Ptr image = ivm::image::load_jpg_file(kViewImage);
    benchmark::DoNotOptimize(image->get_data_pointer());
  }
}
BENCHMARK(BM_JpegLoad640x480)->Unit(benchmark::kMillisecond);

void BM_DesaturateSobel640x480(benchmark::State& state) {
  const ivm::Image<unsigned char>::Ptr image = ivm::image::load_jpg_file(kViewImage);
  for (auto _ : state) {
    const ivm::Image<unsigned char>::Ptr grey =
        ivm::image::desaturate<unsigned char>(image, ivm::image::DESATURATE_LUMINANCE);
    const ivm::Image<unsigned char>::Ptr edges = ivm::image::sobel_edge<unsigned char>(grey);
    benchmark::DoNotOptimize(edges->get_data_pointer());
  }
}
BENCHMARK(BM_DesaturateSobel640x480)->Unit(benchmark::kMillisecond);

// A wavy height field over an n × n vertex grid: 2·(n − 1)² faces.
ivm::TriangleMesh::Ptr grid_mesh(int n) {
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  auto& vertices = mesh->get_vertices();
  auto& faces = mesh->get_faces();
  vertices.reserve(static_cast<std::size_t>(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      vertices.emplace_back(static_cast<float>(x), static_cast<float>(y), std::sin(0.1f * x) * std::cos(0.1f * y));
  faces.reserve(6 * static_cast<std::size_t>(n - 1) * (n - 1));
  for (int y = 0; y + 1 < n; ++y) {
    for (int x = 0; x + 1 < n; ++x) {
      const unsigned int v = static_cast<unsigned int>(y * n + x);
      const unsigned int right = v + 1, down = v + static_cast<unsigned int>(n), diag = down + 1;
      faces.insert(faces.end(), {v, right, diag, v, diag, down});
    }
  }
  return mesh;
}

int grid_side(benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_MeshInfo(benchmark::State& state) {
  const ivm::TriangleMesh::Ptr mesh = grid_mesh(grid_side(state));
  for (auto _ : state) {
    ivm::MeshInfo info(mesh);
    benchmark::DoNotOptimize(info.size());
  }
  state.counters["faces"] = static_cast<double>(mesh->get_faces().size() / 3);
}
// 317² vertices: 199,712 faces; 633²: 798,848 faces.
BENCHMARK(BM_MeshInfo)->Arg(317)->Arg(633)->Unit(benchmark::kMillisecond);

// The mesh preparation of a texturing run, starting from the mesh info of
// the fresh mesh: redundant faces, normals, mesh info again.
void BM_PrepareMesh(benchmark::State& state) {
  const ivm::TriangleMesh::Ptr original = grid_mesh(grid_side(state));
  const ivm::MeshInfo original_info(original);
  for (auto _ : state) {
    state.PauseTiming();
    ivm::TriangleMesh::Ptr mesh = std::make_shared<ivm::TriangleMesh>(*original);
    ivm::MeshInfo info = original_info;
    state.ResumeTiming();
    tex::prepare_mesh(&info, mesh);
    benchmark::DoNotOptimize(info.size());
  }
  state.counters["faces"] = static_cast<double>(original->get_faces().size() / 3);
}
BENCHMARK(BM_PrepareMesh)->Arg(317)->Arg(633)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
