/*
 * Keeps an undirected graph as one neighbour list per node. Each edge is stored in both lists but
 * counted once, and adding and removing keep the lists and the count in step.
 */
#include "Texturing/src/graph/UniGraph.h"

#include <algorithm>
#include <deque>
#include <stdexcept>

void delete_element(std::vector<std::uint64_t>* list, std::uint64_t value) {
  list->erase(std::remove(list->begin(), list->end(), value), list->end());
}

// Looking at the list of p is enough, since q's list mirrors it.
bool UniGraph::has_edge(std::size_t p, std::size_t q) const {
  const std::vector<std::uint64_t>& list = adj_lists[p];
  return std::find(list.begin(), list.end(), q) != list.end();
}

void UniGraph::add_edge(std::size_t p, std::size_t q) {
  if (p == q) throw std::invalid_argument("UniGraph::add_edge: self-loop");
  if (has_edge(p, q)) return;
  adj_lists[p].push_back(q);
  adj_lists[q].push_back(p);
  ++edges;
}

void UniGraph::remove_edge(std::size_t p, std::size_t q) {
  if (!has_edge(p, q)) return;
  delete_element(&adj_lists[p], q);
  delete_element(&adj_lists[q], p);
  --edges;
}

// Collects the connected groups of nodes with the given label by breadth-first search and appends
// them to subgraphs. On a path 0-1-2-3 with labels 5, 5, 7, 5, label 5 yields {0, 1} and {3}.
void UniGraph::get_subgraphs(std::uint64_t label, std::vector<std::vector<std::uint64_t>>* subgraphs) const {
  std::vector<bool> visited(adj_lists.size(), false);
  std::deque<std::uint64_t> queue;
  for (std::size_t i = 0; i < adj_lists.size(); ++i) {
    if (labels[i] != label || visited[i]) continue;
    subgraphs->emplace_back();
    std::vector<std::uint64_t>& part = subgraphs->back();
    visited[i] = true;
    queue.push_back(i);
    while (!queue.empty()) {
      const std::uint64_t node = queue.front();
      queue.pop_front();
      part.push_back(node);
      for (std::uint64_t n : adj_lists[node]) {
        if (labels[n] == label && !visited[n]) {
          // Marked when queued, not when taken out, so a node reached from two neighbours enters
          // the queue once.
          visited[n] = true;
          queue.push_back(n);
        }
      }
    }
  }
}
