// View selection on hand-made data-cost tables: unseen faces, the Potts
// preference for a common view, ties, and the iteration table of large
// components; and the fields of a rendered cube scene giving the same
// labels and energies as a plain belief propagation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Texturing/src/graph/AdjacencyGraph.h"
#include "Texturing/src/selection/DataCostCalculation.h"
#include "Texturing/src/selection/ViewSelection.h"
#include "Texturing/src/selection/mrf/LBPGraph.h"
#include "Texturing/tex/CubeScene.h"
#include "Texturing/tex/ReferenceBeliefPropagation.h"
#include "ivm/image_io.h"
#include "ivm/mesh_info.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"

namespace {

using tex::DataCosts;

struct Entry {
  std::uint32_t face;
  std::uint16_t view;
  float cost;
};

std::vector<std::uint64_t> select(UniGraph graph, std::uint16_t views, const std::vector<Entry>& entries,
                                  std::string* console = nullptr) {
  DataCosts costs(static_cast<std::uint32_t>(graph.num_nodes()), views);
  for (const Entry& e : entries) costs.set_value(e.face, e.view, e.cost);
  kestor_test::ConsoleCapture capture;
  tex::view_selection(costs, &graph, tex::Settings());
  if (console != nullptr) *console = capture.text();
  std::vector<std::uint64_t> labels;
  for (std::size_t i = 0; i < graph.num_nodes(); ++i) labels.push_back(graph.get_label(i));
  return labels;
}

UniGraph chain(std::size_t n) {
  UniGraph graph(n);
  for (std::size_t i = 0; i + 1 < n; ++i) graph.add_edge(i, i + 1);
  return graph;
}

using Labels = std::vector<std::uint64_t>;

TEST(ViewSelection, Potts) {
  EXPECT_EQ(tex::potts(0, 1, 2, 2), 0.0f);
  EXPECT_EQ(tex::potts(0, 1, 0, 0), 1e7f) << "two unseen neighbours still pay";
  EXPECT_EQ(tex::potts(0, 1, 1, 2), 1e7f);
}

TEST(ViewSelection, Cases) {
  struct Case {
    const char* name;
    std::size_t faces;
    std::uint16_t views;
    std::vector<Entry> entries;
    Labels expected;
  };
  const Case cases[] = {
      {"neighbours prefer a common view", 2, 2, {{0, 0, 0.0f}, {1, 0, 5e6f}, {1, 1, 0.0f}}, {1, 1}},
      {"all faces seen by view 0 only", 4, 1, {{0, 0, 3.0f}, {1, 0, 9e6f}, {2, 0, 0.0f}, {3, 0, 1e7f}}, {1, 1, 1, 1}},
      {"unseen faces get 0", 3, 2, {{1, 1, 0.0f}}, {0, 2, 0}},
      {"ties keep the first view", 1, 3, {{0, 2, 7.0f}, {0, 1, 7.0f}}, {2}},
      {"no views at all", 2, 0, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select(chain(c.faces), c.views, c.entries), c.expected) << c.name;
  }
}

TEST(ViewSelection, ReportsUnseenFacesAndLeavesTheCallersEdges) {
  UniGraph graph = chain(3);
  DataCosts costs(3, 1);
  costs.set_value(0, 0, 0.0f);
  kestor_test::ConsoleCapture capture;
  tex::view_selection(costs, &graph, tex::Settings());
  EXPECT_EQ(capture.text(), "\t2 faces have not been seen by a view.\n");
  EXPECT_EQ(graph.num_edges(), 2u);
  EXPECT_EQ(graph.get_label(0), 1u);
}

TEST(ViewSelection, OnlyComponentsAboveTenThousandSitesPrintTheirIterations) {
  // Every face seen by view 0 at cost 0: the energy is 0 from the start.
  for (std::size_t n : {10000u, 10001u}) {
    std::vector<Entry> entries;
    for (std::uint32_t f = 0; f < n; ++f) entries.push_back({f, 0, 0.0f});
    std::string console;
    const Labels labels = select(chain(n), 1, entries, &console);
    EXPECT_EQ(labels, Labels(n, 1)) << n;
    std::string expected = "\t0 faces have not been seen by a view.\n";
    if (n > 10000) expected += "\tComp\tIter\tEnergy\t\tRuntime\n\t0000\t0\t0\n\t0000\tConverged\n";
    EXPECT_EQ(console, expected) << n;
  }
}

TEST(ViewSelection, IterationTableOfALargeComponent) {
  // Every face prefers view 0 except face 0, whose own choice (view 1)
  // costs a Potts penalty; belief propagation moves it over to view 0.
  const std::uint32_t n = 10001;
  std::vector<Entry> entries;
  for (std::uint32_t f = 0; f < n; ++f) {
    entries.push_back({f, 0, f == 0 ? 1000.0f : 0.0f});
    entries.push_back({f, 1, f == 0 ? 0.0f : 1000.0f});
  }
  std::string console;
  const Labels labels = select(chain(n), 2, entries, &console);
  EXPECT_EQ(labels, Labels(n, 1)) << "view 0 for the whole chain";
  std::istringstream lines(console);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "\t0 faces have not been seen by a view.");
  std::getline(lines, line);
  EXPECT_EQ(line, "\tComp\tIter\tEnergy\t\tRuntime");
  int iterationLines = 0;
  std::string last;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.rfind("\t0000\t", 0), 0u) << line;
    ++iterationLines;
    last = line;
  }
  // Iteration 0 at 2e7 (the penalty counted both ways), iteration 1 at the
  // optimum 1000, then the final line (iteration 2, unchanged) and the stop.
  EXPECT_EQ(iterationLines, 4) << console;
  EXPECT_NE(console.find("\t0000\t0\t2e+07\t"), std::string::npos) << console;
  EXPECT_NE(console.find("\t0000\t2\t1000\n"), std::string::npos) << console;
  EXPECT_EQ(last, "\t0000\tConverged");
}

// The fields of view selection for a cube of 3 k faces seen by a ring of 8
// cameras, as the view-selection benchmark sets them up: each component
// once with the solver and once with the plain reference.
TEST(ViewSelection, RingSceneFieldsMatchThePlainBeliefPropagation) {
  constexpr int kWidth = 640, kHeight = 480, kViews = 8;
  kestor_test::TempFolder folder;
  const tex_test::Box cube{math::Vec3f(-1, -1, -1), math::Vec3f(1, 1, 1)};
  std::vector<tex::TextureView> views;
  for (int i = 0; i < kViews; ++i) {
    const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(kViews);
    const float height = (i % 2 == 0) ? 2.0f : -1.0f;
    const math::Vec3f pos(6.0f * std::cos(angle), height, 6.0f * std::sin(angle));
    const ivm::CameraInfo camera = tex_test::look_at(pos, math::Vec3f(0, 0, 0), math::Vec3f(0, 1, 0), 1.0f);
    const std::string file = folder.file("frame-" + std::to_string(i) + ".jpg");
    views.emplace_back(i, camera, file, kWidth, kHeight);
    ivm::image::save_jpg_file(tex_test::render(views.back(), {cube}, 0.1f), file, 100);
  }
  const ivm::TriangleMesh::Ptr mesh = tex_test::box_mesh({cube}, 16);
  const std::uint32_t faces = static_cast<std::uint32_t>(mesh->get_faces().size() / 3);
  DataCosts costs(faces, static_cast<std::uint16_t>(views.size()));
  UniGraph graph(faces);
  kestor_test::ConsoleCapture capture;
  tex::calculate_data_costs(mesh, &views, tex::Settings(), &costs);
  tex::build_adjacency_graph(mesh, ivm::MeshInfo(mesh), &graph);
  tex::isolate_unseen_faces(&graph, costs);

  std::vector<std::vector<std::uint64_t>> components;
  graph.get_subgraphs(0, &components);
  std::vector<tex::FaceInfo> face_infos(faces);
  std::vector<mrf::Graph::Ptr> fields, references;
  for (std::size_t c = 0; c < components.size(); ++c) {
    for (std::size_t j = 0; j < components[c].size(); ++j) face_infos[components[c][j]] = {c, j};
    const int sites = static_cast<int>(components[c].size());
    fields.push_back(mrf::Graph::create(sites, kViews + 1, mrf::LBP));
    references.push_back(std::make_shared<tex_test::ReferenceBeliefPropagation>(sites));
  }
  for (const auto* list : {&fields, &references}) {
    tex::set_neighbors(graph, face_infos, *list);
    tex::set_data_costs(face_infos, costs, *list);
  }
  int iterations = 0;
  for (std::size_t c = 0; c < components.size(); ++c) {
    // As view selection hands it over.
    dynamic_cast<mrf::LBPGraph&>(*fields[c]).set_potts_smooth_cost(&tex::potts);
    references[c]->set_smooth_cost(&tex::potts);
    ASSERT_EQ(fields[c]->compute_energy(), references[c]->compute_energy()) << "component " << c;
    // Past the point where view selection stops (the energy no longer falls).
    for (int iteration = 1; iteration <= 12; ++iteration, ++iterations) {
      ASSERT_EQ(fields[c]->optimize(1), references[c]->optimize(1)) << "component " << c << ", iteration " << iteration;
      for (int s = 0; s < fields[c]->num_sites(); ++s) {
        ASSERT_EQ(fields[c]->what_label(s), references[c]->what_label(s))
            << "component " << c << ", iteration " << iteration << ", site " << s;
      }
    }
  }
  EXPECT_GT(iterations, 0);
}

}  // namespace
