// The face adjacency graph: edges from shared mesh edges (non-manifold edges
// included, shared vertices not), connected parts of one label, edge removal.
#include <gtest/gtest.h>

#include <vector>

#include "Texturing/src/graph/AdjacencyGraph.h"
#include "Texturing/src/graph/UniGraph.h"
#include "support/ConsoleCapture.h"

namespace {

using Nodes = std::vector<std::uint64_t>;

// Takes three vertex indices per face in one flat list. The positions are only filler that keeps
// the vertices apart; the graph tests depend on the indices.
ivm::TriangleMesh::Ptr mesh_of(int vertices, std::vector<unsigned int> faces) {
  ivm::TriangleMesh::Ptr mesh = ivm::TriangleMesh::create();
  for (int i = 0; i < vertices; ++i) mesh->get_vertices().push_back(math::Vec3f(float(i), float(i * i % 7), float(i % 3)));
  mesh->get_faces() = std::move(faces);
  return mesh;
}

// Makes one node per face and needs the caller's string to be valid, as the captured console text
// is stored there before the capture ends.
UniGraph graph_of(const ivm::TriangleMesh::Ptr& mesh, std::string* console) {
  ivm::MeshInfo info(mesh);
  UniGraph graph(mesh->get_faces().size() / 3);
  kestor_test::ConsoleCapture capture;
  tex::build_adjacency_graph(mesh, info, &graph);
  *console = capture.text();
  return graph;
}

TEST(AdjacencyGraph, FacesSharingAnEdgeAreNeighbours) {
  std::string console;
  // Both faces contain vertices 1 and 2, listed in opposite directions as in a consistently
  // oriented mesh.
  const UniGraph graph = graph_of(mesh_of(4, {0, 1, 2, 2, 1, 3}), &console);
  EXPECT_EQ(graph.num_edges(), 1u);
  EXPECT_EQ(graph.get_adj_nodes(0), Nodes{1});
  EXPECT_EQ(graph.get_adj_nodes(1), Nodes{0});
  EXPECT_NE(console.find("\t1 total edges.\n"), std::string::npos) << console;
}

TEST(AdjacencyGraph, NonManifoldEdgeConnectsAllItsFacesButASharedVertexDoesNot) {
  std::string console;
  // Faces 0, 1, 2 share the edge 0–1; face 3 touches face 0 at vertex 2 only.
  const UniGraph graph = graph_of(mesh_of(7, {0, 1, 2, 1, 0, 3, 0, 1, 4, 2, 5, 6}), &console);
  // Three faces on one edge form three pairs: 0–1, 0–2 and 1–2.
  EXPECT_EQ(graph.num_edges(), 3u);
  EXPECT_TRUE(graph.has_edge(0, 1) && graph.has_edge(0, 2) && graph.has_edge(1, 2));
  EXPECT_TRUE(graph.get_adj_nodes(3).empty());
}

TEST(UniGraph, AddAndRemoveEdges) {
  UniGraph graph(3);
  graph.add_edge(0, 1);
  // Edges have no direction, so the reversed pair is the same edge and must not raise the count.
  // Removal further down also names its edge in reverse.
  graph.add_edge(1, 0);
  EXPECT_EQ(graph.num_edges(), 1u) << "an existing edge is not added again";
  EXPECT_THROW(graph.add_edge(2, 2), std::invalid_argument);
  graph.add_edge(1, 2);
  graph.remove_edge(1, 0);
  EXPECT_EQ(graph.num_edges(), 1u);
  EXPECT_EQ(graph.get_adj_nodes(1), Nodes{2});
  EXPECT_TRUE(graph.get_adj_nodes(0).empty());
  graph.remove_edge(0, 2);
  EXPECT_EQ(graph.num_edges(), 1u) << "removing a missing edge changes nothing";
}

TEST(UniGraph, DeleteElementKeepsTheOrderOfTheRest) {
  Nodes list{3, 5, 3, 7};
  // Every occurrence goes, not just the first: both 3s disappear, while 5 stays ahead of 7.
  delete_element(&list, 3);
  EXPECT_EQ(list, (Nodes{5, 7}));
}

TEST(UniGraph, SubgraphsOfOneLabel) {
  // A chain 0–1–2–3 labelled 1, 1, 2, 1, and a branch 4 off node 0.
  UniGraph graph(5);
  graph.add_edge(0, 1);
  graph.add_edge(1, 2);
  graph.add_edge(2, 3);
  graph.add_edge(0, 4);
  for (std::size_t n : {0, 1, 3, 4}) graph.set_label(n, 1);
  graph.set_label(2, 2);
  // An entry placed beforehand shows that the results are appended rather than replacing the list.
  std::vector<Nodes> parts{{99}};
  graph.get_subgraphs(1, &parts);
  // Node 2 has another label and cuts the chain, so node 3 forms a part of its own. From node 0
  // the search reaches its neighbours 1 and 4, in the order their edges were added.
  EXPECT_EQ(parts, (std::vector<Nodes>{{99}, {0, 1, 4}, {3}})) << "earlier entries stay; breadth-first order";
  std::vector<Nodes> none;
  // A label that no node carries adds no parts, not even an empty one.
  graph.get_subgraphs(7, &none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
