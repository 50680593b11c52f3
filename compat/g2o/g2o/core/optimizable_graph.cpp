/*
 * Keeps the links between a graph, its vertices and its edges consistent. Each element's graph_
 * pointer marks membership: adding sets it, and it blocks a second add, an id change or a rewired
 * slot. An edge is listed both in the graph and in each of its vertices, so adding and removing
 * update both places.
 */
#include "g2o/core/optimizable_graph.h"

#include <algorithm>

#include "g2o/core/robust_kernel.h"

namespace g2o {

namespace {

template <class T>
void eraseOne(std::vector<T*>& list, T* item) {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

OptimizableGraph::Vertex::~Vertex() = default;

bool OptimizableGraph::Vertex::setId(int id) {
  if (graph_ != nullptr) return id == id_;
  id_ = id;
  return true;
}

OptimizableGraph::Edge::Edge(int vertexCount) : vertices_(static_cast<std::size_t>(vertexCount), nullptr) {}

// Defined here because destroying the unique_ptr needs the complete RobustKernel, which the header
// only declares.
OptimizableGraph::Edge::~Edge() = default;

OptimizableGraph::Vertex* OptimizableGraph::Edge::vertex(int i) const {
  if (i < 0 || i >= static_cast<int>(vertices_.size())) return nullptr;
  return vertices_[static_cast<std::size_t>(i)];
}

bool OptimizableGraph::Edge::setVertex(int i, Vertex* v) {
  if (graph_ != nullptr || i < 0 || i >= static_cast<int>(vertices_.size())) return false;
  vertices_[static_cast<std::size_t>(i)] = v;
  return true;
}

void OptimizableGraph::Edge::setRobustKernel(RobustKernel* kernel) {
  // Resetting to the pointer already held would delete the kernel and keep a dangling pointer.
  if (kernel != robustKernel_.get()) robustKernel_.reset(kernel);
}

bool OptimizableGraph::Edge::setMeasurementData(const double*) { return false; }
bool OptimizableGraph::Edge::setMeasurementFromState() { return false; }
void OptimizableGraph::Edge::initialEstimate(const VertexSet&, Vertex*) {}
double OptimizableGraph::Edge::initialEstimatePossible(const VertexSet&, Vertex*) { return -1.0; }
bool OptimizableGraph::Edge::acceptsVertex(int, const Vertex*) const { return true; }

// Virtual dispatch no longer reaches derived classes in a destructor; the qualified name makes
// that explicit.
OptimizableGraph::~OptimizableGraph() { OptimizableGraph::clear(); }

bool OptimizableGraph::addVertex(Vertex* v) {
  if (v == nullptr || v->graph_ != nullptr) return false;
  if (!vertices_.emplace(v->id(), v).second) return false;
  v->graph_ = this;
  return true;
}

bool OptimizableGraph::addEdge(Edge* e) {
  if (e == nullptr || e->graph_ != nullptr || e->vertices_.empty()) return false;
  // All slots are checked before anything is linked, so a refused edge leaves the graph unchanged.
  for (std::size_t i = 0; i < e->vertices_.size(); ++i) {
    Vertex* v = e->vertices_[i];
    if (v == nullptr || v->graph_ != this || !e->acceptsVertex(static_cast<int>(i), v)) return false;
    // Looks for v among the earlier slots only: for slots {a, b, a}, the search at i = 2 finds a
    // at 0 and the edge is refused.
    if (std::find(e->vertices_.begin(), e->vertices_.begin() + static_cast<long>(i), v) !=
        e->vertices_.begin() + static_cast<long>(i)) {
      return false;
    }
  }
  e->graph_ = this;
  edges_.push_back(e);
  for (Vertex* v : e->vertices_) v->edges_.push_back(e);
  return true;
}

bool OptimizableGraph::removeVertex(Vertex* v) {
  if (v == nullptr || v->graph_ != this) return false;
  // Iterates over a copy, since removeEdge erases from v->edges_ during the loop.
  const EdgeContainer attached = v->edges_;
  for (Edge* e : attached) removeEdge(e);
  vertices_.erase(v->id());
  v->graph_ = nullptr;
  delete v;
  return true;
}

bool OptimizableGraph::removeEdge(Edge* e) {
  if (e == nullptr || e->graph_ != this) return false;
  eraseOne(edges_, e);
  for (Vertex* v : e->vertices_) eraseOne(v->edges_, e);
  e->graph_ = nullptr;
  delete e;
  return true;
}

// Edges are deleted without unlinking them, as the vertices holding those links go next.
void OptimizableGraph::clear() {
  for (Edge* e : edges_) delete e;
  edges_.clear();
  for (auto& entry : vertices_) delete entry.second;
  vertices_.clear();
}

OptimizableGraph::Vertex* OptimizableGraph::vertex(int id) const {
  const auto it = vertices_.find(id);
  return it == vertices_.end() ? nullptr : it->second;
}

}  // namespace g2o
