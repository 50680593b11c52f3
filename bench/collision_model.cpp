// The collision layer on a closed, bumpy sphere of about 200 k triangles:
// building the hierarchy, and any-hit queries shaped like the texturing's
// visibility rays (from a surface point towards a camera outside, starting
// just off the surface) on one thread. Goals: build under 0.2 s, at least
// 2 M rays per second.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "coldet/CollisionModel3D.h"

namespace {

// A latitude-longitude sphere with a radial bump pattern: 2·rings·segments faces.
std::vector<float> bumpySphere(int rings, int segments) {
  const double pi = 3.14159265358979323846;
  std::vector<float> grid;
  auto vertex = [&](int r, int s, float* p) {
    const double theta = pi * r / rings, phi = 2 * pi * s / segments;
    const double radius = 1.0 + 0.05 * std::sin(7 * theta) * std::cos(9 * phi);
    p[0] = static_cast<float>(radius * std::sin(theta) * std::cos(phi));
    p[1] = static_cast<float>(radius * std::sin(theta) * std::sin(phi));
    p[2] = static_cast<float>(radius * std::cos(theta));
  };
  std::vector<float> soup;
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      float p[4][3];
      vertex(r, s, p[0]);
      vertex(r + 1, s, p[1]);
      vertex(r + 1, s + 1, p[2]);
      vertex(r, s + 1, p[3]);
      for (int k : {0, 1, 2, 0, 2, 3}) soup.insert(soup.end(), p[k], p[k] + 3);
    }
  }
  return soup;
}

const std::vector<float>& mesh200k() {
  static const std::vector<float> soup = bumpySphere(250, 400);  // 200 000 faces
  return soup;
}

std::unique_ptr<coldet::CollisionModel3D> build(const std::vector<float>& soup) {
  std::unique_ptr<coldet::CollisionModel3D> model(coldet::newCollisionModel3D(true));
  model->setTriangleNumber(static_cast<int>(soup.size() / 9));
  for (std::size_t i = 0; i < soup.size(); i += 9) model->addTriangle(&soup[i], &soup[i + 3], &soup[i + 6]);
  model->finalize();
  return model;
}

void BM_CollisionBuild200k(benchmark::State& state) {
  const std::vector<float>& soup = mesh200k();
  for (auto _ : state) {
    std::unique_ptr<coldet::CollisionModel3D> model = build(soup);
    benchmark::DoNotOptimize(model.get());
  }
  state.counters["triangles"] = static_cast<double>(soup.size() / 9);
}
BENCHMARK(BM_CollisionBuild200k)->Unit(benchmark::kMillisecond);

struct Query {
  float origin[3];
  float dir[3];
  float segmin, segmax;
};

void setQuery(const float* v, int c, Query* q) {
  const float cam[3] = {(c & 1) ? 3.0f : -3.0f, (c & 2) ? 3.0f : -3.0f, (c & 4) ? 3.0f : -3.0f};
  float d[3], len = 0;
  for (int k = 0; k < 3; ++k) {
    q->origin[k] = v[k];
    d[k] = cam[k] - v[k];
    len += d[k] * d[k];
  }
  len = std::sqrt(len);
  for (int k = 0; k < 3; ++k) q->dir[k] = d[k] / len;
  q->segmin = 1e-4f * len;
  q->segmax = len;
}

// The order of the texturing's visibility test: camera by camera, the
// first corner of every face in face order (neighbouring rays follow each
// other, as they do there).
std::vector<Query> coherentQueries(const std::vector<float>& soup) {
  std::vector<Query> queries;
  for (int c = 0; c < 8; ++c) {
    for (std::size_t f = 0; f < soup.size(); f += 9) {
      Query q;
      setQuery(&soup[f], c, &q);
      queries.push_back(q);
    }
  }
  return queries;
}

// The same kind of rays in random order (face corners towards one of 8
// cameras at distance 3): the worst case for the caches.
std::vector<Query> visibilityQueries(const std::vector<float>& soup, int count) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, soup.size() / 3 - 1);
  std::uniform_int_distribution<int> camera(0, 7);
  std::vector<Query> queries(count);
  for (Query& q : queries) {
    setQuery(&soup[3 * pick(rng)], camera(rng), &q);
  }
  return queries;
}

void runQueries(benchmark::State& state, const std::vector<Query>& queries) {
  const std::unique_ptr<coldet::CollisionModel3D> model = build(mesh200k());
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Query& q = queries[i];
    if (++i == queries.size()) i = 0;
    hits += model->rayCollision(q.origin, q.dir, false, q.segmin, q.segmax) ? 1 : 0;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
  state.counters["hit_fraction"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_CollisionRaysInFaceOrder200k(benchmark::State& state) { runQueries(state, coherentQueries(mesh200k())); }
BENCHMARK(BM_CollisionRaysInFaceOrder200k);

void BM_CollisionRaysInRandomOrder200k(benchmark::State& state) {
  runQueries(state, visibilityQueries(mesh200k(), 1 << 16));
}
BENCHMARK(BM_CollisionRaysInRandomOrder200k);

}  // namespace

BENCHMARK_MAIN();
