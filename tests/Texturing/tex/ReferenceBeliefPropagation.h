// A plain loopy belief propagation (min-sum) to compare the solver with:
// every message entry is the minimum over all source labels of data cost +
// smoothness function + the other incoming messages, the function called for
// every label pair in every iteration. It keeps the solver's order of
// operations (each term (cost + smoothness) + belief, the belief summed from
// 0 over the source's incoming edges in their order, edges updated in list
// order, then normalised), so both give the same floats, not just close ones.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

#include "Texturing/src/selection/mrf/Graph.h"

namespace tex_test {

class ReferenceBeliefPropagation : public mrf::Graph {
 public:
  explicit ReferenceBeliefPropagation(int num_sites) : sites_(static_cast<std::size_t>(num_sites)) {}

  void set_smooth_cost(mrf::SmoothCostFunction func) override { smooth_ = func; }

  void set_data_costs(int label, const std::vector<mrf::SparseDataCost>& costs) override {
    for (const mrf::SparseDataCost& entry : costs) {
      mrf::Site& site = sites_.at(static_cast<std::size_t>(entry.site));
      const int cost = static_cast<int>(entry.cost);
      site.labels.push_back(label);
      site.data_costs.push_back(cost);
      if (cost < site.data_cost) {
        site.label = label;
        site.data_cost = cost;
      }
      for (int e : site.neighbors) messages_[static_cast<std::size_t>(e)].push_back(0.0f);
    }
  }

  void set_neighbors(int site1, int site2) override {
    sites_.at(static_cast<std::size_t>(site1));
    sites_.at(static_cast<std::size_t>(site2));
    add_edge(site1, site2);
    add_edge(site2, site1);
  }

  float compute_energy() override {
    float energy = 0.0f;
    for (const mrf::Site& site : sites_) energy += static_cast<float>(site.data_cost);
    for (const Edge& edge : edges_) {
      energy += smooth(edge.source, edge.target, sites_[edge.source].label, sites_[edge.target].label);
    }
    return energy;
  }

  float optimize(int num_iterations) override {
    for (int iteration = 0; iteration < num_iterations; ++iteration) iterate();
    for (mrf::Site& site : sites_) {
      float best = std::numeric_limits<float>::max();
      for (std::size_t j = 0; j < site.labels.size(); ++j) {
        float cost = static_cast<float>(site.data_costs[j]);
        for (int in : site.neighbors) cost += messages_[static_cast<std::size_t>(in)][j];
        if (cost < best) {
          best = cost;
          site.label = site.labels[j];
          site.data_cost = site.data_costs[j];
        }
      }
    }
    return compute_energy();
  }

  int what_label(int site) override { return sites_.at(static_cast<std::size_t>(site)).label; }
  int num_sites() override { return static_cast<int>(sites_.size()); }

 private:
  struct Edge {
    int source;
    int target;
  };

  void add_edge(int source, int target) {
    edges_.push_back({source, target});
    messages_.emplace_back();
    sites_[static_cast<std::size_t>(target)].neighbors.push_back(static_cast<int>(edges_.size() - 1));
  }

  float smooth(int s1, int s2, int l1, int l2) const { return smooth_ != nullptr ? smooth_(s1, s2, l1, l2) : 0.0f; }

  void iterate() {
    std::vector<std::vector<float>> next(messages_.size());
    for (std::size_t e = 0; e < edges_.size(); ++e) {
      const Edge& edge = edges_[e];
      const mrf::Site& source = sites_[edge.source];
      const mrf::Site& target = sites_[edge.target];
      for (std::size_t j = 0; j < target.labels.size(); ++j) {
        float best = std::numeric_limits<float>::max();
        for (std::size_t k = 0; k < source.labels.size(); ++k) {
          float belief = 0.0f;
          for (int in : source.neighbors) {
            if (edges_[static_cast<std::size_t>(in)].source != edge.target) {
              belief += messages_[static_cast<std::size_t>(in)][k];
            }
          }
          const float smoothness = smooth(edge.source, edge.target, source.labels[k], target.labels[j]);
          best = std::min(best, static_cast<float>(source.data_costs[k]) + smoothness + belief);
        }
        next[e].push_back(best);
      }
    }
    for (std::vector<float>& message : next) {
      if (message.empty()) continue;
      const float low = *std::min_element(message.begin(), message.end());
      for (float& value : message) value -= low;
    }
    messages_.swap(next);
  }

  std::vector<mrf::Site> sites_;
  std::vector<Edge> edges_;
  std::vector<std::vector<float>> messages_;  // per edge, one entry per target label
  mrf::SmoothCostFunction smooth_ = nullptr;
};

}  // namespace tex_test
