// The face adjacency graph of a texturing run: one node per mesh face, an
// undirected edge between faces that share a mesh edge, and one label per
// node (the view chosen for the face, 0 for none). Neighbour lists keep
// insertion order; no self-loops or duplicate edges are added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Removes every occurrence of value from list, keeping the order of the rest.
void delete_element(std::vector<std::uint64_t>* list, std::uint64_t value);

class UniGraph {
 public:
  // nodes nodes, all labelled 0, without edges.
  explicit UniGraph(std::size_t nodes) : adj_lists(nodes), labels(nodes, 0) {}

  bool has_edge(std::size_t p, std::size_t q) const;
  // Adds the edge p–q unless it exists; std::invalid_argument for p == q.
  void add_edge(std::size_t p, std::size_t q);
  // Removes the edge p–q from both lists; nothing when it does not exist.
  void remove_edge(std::size_t p, std::size_t q);

  std::size_t num_nodes() const { return adj_lists.size(); }
  std::size_t num_edges() const { return static_cast<std::size_t>(edges); }
  const std::vector<std::uint64_t>& get_adj_nodes(std::size_t node) const { return adj_lists[node]; }
  std::uint64_t get_label(std::size_t node) const { return labels[node]; }
  void set_label(std::size_t node, std::uint64_t label) { labels[node] = label; }

  // Appends to subgraphs one list per connected part of the nodes carrying
  // label: each in breadth-first order from its smallest node, the parts in
  // the order of their smallest nodes.
  void get_subgraphs(std::uint64_t label, std::vector<std::vector<std::uint64_t>>* subgraphs) const;

 private:
  std::vector<std::vector<std::uint64_t>> adj_lists;
  std::vector<std::uint64_t> labels;
  std::uint64_t edges = 0;
};
