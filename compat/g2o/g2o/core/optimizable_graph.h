// A graph of optimisable vertices (estimates living on a manifold, updated
// through a local increment) and edges (error terms between vertices).
// Part of our small stand-in for the g2o graph-optimisation library; it
// offers the calls the engine's pose graph makes, nothing more
// (see g2o/core/sparse_optimizer.h for the overview).
//
// Ownership: a vertex or edge handed to addVertex / addEdge belongs to the
// graph from then on; the graph destroys it on removal, on clear() and in its
// destructor. An element the graph refused stays with the caller. An edge owns
// its robust kernel.
//
// Order: vertices() is ordered by id, edges() and a vertex's edges() by the
// order in which the edges were added, so sums over them are reproducible.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "g2o/core/hyper_graph_element.h"

namespace g2o {

class RobustKernel;
class SparseOptimizer;

class OptimizableGraph {
 public:
  class Vertex;
  class Edge;
  using VertexSet = std::set<Vertex*>;
  using VertexIDMap = std::map<int, Vertex*>;
  using VertexContainer = std::vector<Vertex*>;
  using EdgeContainer = std::vector<Edge*>;

  // A state variable. The estimate and its representation are supplied by
  // BaseVertex and the concrete type; this base holds what the optimiser
  // needs: identity, the fixed flag, the increment and the backup stack.
  class Vertex : public HyperGraphElement {
   public:
    Vertex() = default;
    ~Vertex() override;

    int id() const { return id_; }
    // Ids are the keys of the graph: the id of a vertex that belongs to a
    // graph cannot change (returns false).
    bool setId(int id);

    // A fixed vertex keeps its estimate: it stays out of the linear system.
    bool fixed() const { return fixed_; }
    void setFixed(bool fixed) { fixed_ = fixed; }
    // Marginalisation (Schur complement) is not offered by this layer's
    // solvers; they refuse a graph with a marginalised free vertex.
    bool marginalized() const { return marginalized_; }
    void setMarginalized(bool marginalized) { marginalized_ = marginalized; }

    // Number of entries of the local increment.
    virtual int dimension() const = 0;

    // Applies the increment (dimension() doubles) to the estimate.
    void oplus(const double* update) { oplusImpl(update); }
    // Resets the estimate to the origin of its manifold.
    void setToOrigin() { setToOriginImpl(); }

    // Backup stack of estimates (used by the optimiser to try a step).
    virtual void push() = 0;
    // Restores the last pushed estimate; false when the stack is empty.
    virtual bool pop() = 0;
    // Forgets the last pushed estimate; false when the stack is empty.
    virtual bool discardTop() = 0;
    virtual int stackSize() const = 0;

    virtual bool read(std::istream& is) = 0;
    virtual bool write(std::ostream& os) const = 0;

    // Edges of the owning graph that use this vertex, in the order added.
    const EdgeContainer& edges() const { return edges_; }
    // The graph this vertex belongs to, or null.
    OptimizableGraph* graph() const { return graph_; }

    // Block index in the linear system of the current optimisation
    // (-1: fixed or not active) and its first scalar column.
    int hessianIndex() const { return hessianIndex_; }
    int colInHessian() const { return colInHessian_; }

   protected:
    virtual void oplusImpl(const double* update) = 0;
    virtual void setToOriginImpl() = 0;

   private:
    friend class OptimizableGraph;
    friend class SparseOptimizer;

    int id_ = -1;
    bool fixed_ = false;
    bool marginalized_ = false;
    int hessianIndex_ = -1;
    int colInHessian_ = -1;
    EdgeContainer edges_;
    OptimizableGraph* graph_ = nullptr;
  };

  // An error term over a fixed number of vertices. BaseEdge and
  // BaseBinaryEdge supply the storage of error, information and Jacobians.
  class Edge : public HyperGraphElement {
   public:
    explicit Edge(int vertexCount);
    ~Edge() override;

    int id() const { return id_; }
    void setId(int id) { id_ = id; }
    // Only edges of the level passed to initializeOptimization take part.
    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }

    const VertexContainer& vertices() const { return vertices_; }
    Vertex* vertex(int i) const;
    // Connects slot i to v. False (nothing changes) for a slot out of range
    // or when the edge already belongs to a graph: its links would go stale.
    bool setVertex(int i, Vertex* v);

    // Takes ownership of the kernel (null removes it) and destroys the
    // previous one. Each edge needs a kernel object of its own.
    void setRobustKernel(RobustKernel* kernel);
    RobustKernel* robustKernel() const { return robustKernel_.get(); }

    // Error of the current vertex estimates, kept in the edge.
    virtual void computeError() = 0;
    // Jacobians of the error with respect to each non-fixed vertex's
    // increment, at the current estimates.
    virtual void linearizeOplus() = 0;
    // e^T Omega e of the last computed error (no robust kernel applied).
    virtual double chi2() const = 0;

    // Size of the error vector.
    virtual int dimension() const = 0;
    // Column-major views for the solvers: error (dimension()), information
    // (dimension() x dimension()) and the Jacobian of vertex i
    // (dimension() x vertex(i)->dimension()).
    virtual const double* errorData() const = 0;
    virtual const double* informationData() const = 0;
    virtual const double* jacobianData(int i) const = 0;

    // Measurement as a flat vector; the default says "not supported".
    virtual bool setMeasurementData(const double* data);
    // Sets the measurement to what the current estimates imply.
    virtual bool setMeasurementFromState();

    // Initialises the estimate of `to` from the vertices in `from`.
    virtual void initialEstimate(const VertexSet& from, Vertex* to);
    // Cost of doing so; negative when it is not possible.
    virtual double initialEstimatePossible(const VertexSet& from, Vertex* to);

    virtual bool read(std::istream& is) = 0;
    virtual bool write(std::ostream& os) const = 0;

    OptimizableGraph* graph() const { return graph_; }

   protected:
    // Whether v has the type slot i expects; addEdge refuses mismatches.
    virtual bool acceptsVertex(int i, const Vertex* v) const;

    VertexContainer vertices_;

   private:
    friend class OptimizableGraph;

    int id_ = -1;
    int level_ = 0;
    std::unique_ptr<RobustKernel> robustKernel_;
    OptimizableGraph* graph_ = nullptr;
  };

  OptimizableGraph() = default;
  OptimizableGraph(const OptimizableGraph&) = delete;
  OptimizableGraph& operator=(const OptimizableGraph&) = delete;
  // Destroys every vertex and edge it holds.
  virtual ~OptimizableGraph();

  // Takes ownership. False (caller keeps it) for null, a vertex of a graph,
  // or an id already in use.
  virtual bool addVertex(Vertex* v);
  // Takes ownership. False (caller keeps it) for null, an edge of a graph,
  // an empty or unset slot, a vertex of another graph, the same vertex in
  // two slots, or a vertex of the wrong type.
  virtual bool addEdge(Edge* e);
  // Removes and destroys v together with every edge that uses it.
  // False when v does not belong to this graph.
  virtual bool removeVertex(Vertex* v);
  // Removes and destroys e; false when e does not belong to this graph.
  virtual bool removeEdge(Edge* e);
  // Destroys every vertex and edge.
  virtual void clear();

  // The vertex with this id, or null.
  Vertex* vertex(int id) const;
  const VertexIDMap& vertices() const { return vertices_; }
  const EdgeContainer& edges() const { return edges_; }

 private:
  VertexIDMap vertices_;
  EdgeContainer edges_;
};

}  // namespace g2o
