// Markov random fields over sites with sparse per-label data costs and one
// pairwise smoothness function, solved by loopy belief propagation (min-sum)
// or iterated conditional modes. A site keeps label 0 until a data cost
// lowers its cost below the initial 10000000; costs are stored as integers,
// truncated toward zero when they are set.
#pragma once

#include <memory>
#include <vector>

namespace mrf {

struct SparseDataCost {
  int site;
  float cost;
};

// Pairwise cost of (site1, site2) taking (label1, label2).
using SmoothCostFunction = float (*)(int site1, int site2, int label1, int label2);

enum SOLVER_TYPE { ICM = 0, LBP = 1 };

// One site as both solvers keep it.
struct Site {
  int label = 0;
  int data_cost = 10000000;  // the data cost of the current label
  std::vector<int> labels;   // labels with a data cost here, in the order given
  std::vector<int> data_costs;
  // ICM: neighbour sites. LBP: indices of the directed edges ending here.
  std::vector<int> neighbors;
};

class Graph {
 public:
  using Ptr = std::shared_ptr<Graph>;

  virtual ~Graph() = default;

  // The smoothness function; without one, neighbours cost nothing.
  virtual void set_smooth_cost(SmoothCostFunction func) = 0;
  // Appends label with each entry's truncated cost to the entry's site; a
  // cost below the site's current one makes it the site's label (on equal
  // costs the earlier label stays). LBP: set the neighbours first.
  // std::out_of_range for a site outside the field.
  virtual void set_data_costs(int label, const std::vector<SparseDataCost>& costs) = 0;
  // Connects two sites; give each unordered pair once. std::out_of_range
  // for a site outside the field.
  virtual void set_neighbors(int site1, int site2) = 0;
  // Data costs of the current labels plus the smoothness cost of every
  // ordered neighbour pair (so each pair counts twice), in single precision.
  virtual float compute_energy() = 0;
  // Runs num_iterations iterations and returns the resulting energy.
  virtual float optimize(int num_iterations) = 0;
  virtual int what_label(int site) = 0;
  virtual int num_sites() = 0;

  // A field of num_sites default sites: ICM for type ICM, loopy belief
  // propagation for LBP and any other value. num_labels is not needed.
  static Ptr create(int num_sites, int num_labels, SOLVER_TYPE type);
};

}  // namespace mrf
