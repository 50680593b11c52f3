// The field solvers: initial labels from the data costs, integer costs,
// energies, and loopy belief propagation reaching the exact optimum on trees
// (checked against enumeration of all labelings), and the same labels and
// energies as a plain belief propagation on random loopy fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "Texturing/src/selection/ViewSelection.h"
#include "Texturing/src/selection/mrf/Graph.h"
#include "Texturing/src/selection/mrf/ICMGraph.h"
#include "Texturing/src/selection/mrf/LBPGraph.h"
#include "Texturing/tex/ReferenceBeliefPropagation.h"

namespace {

float zero_smooth(int, int, int, int) { return 0.0f; }
float potts_small(int, int, int l1, int l2) { return l1 == l2 ? 0.0f : 50.0f; }

TEST(Mrf, CreateGivesTheRequestedSolver) {
  EXPECT_NE(dynamic_cast<mrf::ICMGraph*>(mrf::Graph::create(2, 3, mrf::ICM).get()), nullptr);
  EXPECT_NE(dynamic_cast<mrf::LBPGraph*>(mrf::Graph::create(2, 3, mrf::LBP).get()), nullptr);
  EXPECT_NE(dynamic_cast<mrf::LBPGraph*>(mrf::Graph::create(2, 3, static_cast<mrf::SOLVER_TYPE>(7)).get()), nullptr);
}

TEST(Mrf, DataCostsChooseTheInitialLabels) {
  for (mrf::SOLVER_TYPE type : {mrf::ICM, mrf::LBP}) {
    mrf::Graph::Ptr field = mrf::Graph::create(3, 3, type);
    field->set_neighbors(0, 1);
    field->set_smooth_cost(&zero_smooth);
    field->set_data_costs(1, {{0, 5.0f}, {1, 2.9f}});
    field->set_data_costs(2, {{0, 5.0f}, {1, 2.0f}});
    // Site 0: equal costs, the first label stays; site 1: 2.9 is stored as 2,
    // so label 2 (cost 2) does not beat it; site 2 has no cost at all.
    EXPECT_EQ(field->what_label(0), 1) << type;
    EXPECT_EQ(field->what_label(1), 1) << type;
    EXPECT_EQ(field->what_label(2), 0) << type;
    EXPECT_FLOAT_EQ(field->compute_energy(), 5.0f + 2.0f + 10000000.0f) << type;
    EXPECT_FLOAT_EQ(field->optimize(3), 5.0f + 2.0f + 10000000.0f) << type;
    EXPECT_EQ(field->what_label(2), 0) << type;
    EXPECT_EQ(field->num_sites(), 3) << type;
    EXPECT_THROW(field->set_data_costs(1, {{3, 1.0f}}), std::out_of_range) << type;
  }
}

TEST(Mrf, ZeroSmoothnessGivesTheCheapestLabelForAnyIterationCount) {
  for (int iterations : {0, 1, 5}) {
    mrf::Graph::Ptr field = mrf::Graph::create(3, 4, mrf::LBP);
    field->set_neighbors(0, 1);
    field->set_neighbors(1, 2);
    field->set_smooth_cost(&zero_smooth);
    field->set_data_costs(1, {{0, 9}, {1, 3}, {2, 4}});
    field->set_data_costs(2, {{0, 1}, {1, 3}, {2, 8}});
    field->set_data_costs(3, {{0, 1}, {1, 7}});
    field->optimize(iterations);
    EXPECT_EQ(field->what_label(0), 2) << iterations << " iterations; ties keep the first";
    EXPECT_EQ(field->what_label(1), 1) << iterations;
    EXPECT_EQ(field->what_label(2), 1) << iterations;
  }
}

// Exact minimum over all labelings of a small field of the energy that
// belief propagation minimises: data costs plus each neighbour pair once.
double brute_force_minimum(const std::vector<std::vector<int>>& costs,  // [site][label], -1 = none
                           const std::vector<std::pair<int, int>>& edges, int labels) {
  const int sites = static_cast<int>(costs.size());
  double best = std::numeric_limits<double>::max();
  std::vector<int> l(sites, 0);
  for (;;) {
    double e = 0;
    bool ok = true;
    for (int s = 0; s < sites && ok; ++s) {
      if (costs[s][l[s]] < 0) ok = false;
      e += costs[s][l[s]];
    }
    if (ok) {
      for (auto [a, b] : edges) e += potts_small(a, b, l[a], l[b]);
      best = std::min(best, e);
    }
    int s = 0;
    while (s < sites && ++l[s] == labels) l[s++] = 0;
    if (s == sites) break;
  }
  return best;
}

TEST(Mrf, BeliefPropagationFindsTheOptimumOnTrees) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> cost(0, 120);
  std::bernoulli_distribution offered(0.8);
  for (int trial = 0; trial < 30; ++trial) {
    const int sites = 6, labels = 3;
    // A random tree: each site hangs on an earlier one.
    std::vector<std::pair<int, int>> edges;
    for (int s = 1; s < sites; ++s) edges.push_back({std::uniform_int_distribution<int>(0, s - 1)(rng), s});
    std::vector<std::vector<int>> costs(sites, std::vector<int>(labels, -1));
    for (int s = 0; s < sites; ++s) {
      costs[s][0] = cost(rng);  // every site has label 0
      for (int l = 1; l < labels; ++l) {
        if (offered(rng)) costs[s][l] = cost(rng);
      }
    }
    mrf::Graph::Ptr field = mrf::Graph::create(sites, labels, mrf::LBP);
    for (auto [a, b] : edges) field->set_neighbors(a, b);
    for (int l = 0; l < labels; ++l) {
      std::vector<mrf::SparseDataCost> list;
      for (int s = 0; s < sites; ++s) {
        if (costs[s][l] >= 0) list.push_back({s, static_cast<float>(costs[s][l])});
      }
      field->set_data_costs(l, list);
    }
    field->set_smooth_cost(&potts_small);
    field->optimize(sites + 2);
    double energy = 0;
    for (int s = 0; s < sites; ++s) energy += costs[s][field->what_label(s)];
    for (auto [a, b] : edges) energy += potts_small(a, b, field->what_label(a), field->what_label(b));
    EXPECT_EQ(energy, brute_force_minimum(costs, edges, labels)) << "trial " << trial;
  }
}

TEST(Mrf, IteratedConditionalModesUpdatesSitesInPlace) {
  // Two neighbours that both prefer label 1 on their own; site 0 switches to
  // 2 first (its neighbour is at 2), and site 1 then sees 0's new label.
  mrf::Graph::Ptr field = mrf::Graph::create(2, 3, mrf::ICM);
  field->set_neighbors(0, 1);
  field->set_smooth_cost(&potts_small);
  field->set_data_costs(1, {{0, 10}});
  field->set_data_costs(2, {{0, 20}, {1, 0}});
  ASSERT_EQ(field->what_label(0), 1);
  ASSERT_EQ(field->what_label(1), 2);
  EXPECT_FLOAT_EQ(field->optimize(1), 20.0f + 0.0f);
  EXPECT_EQ(field->what_label(0), 2);
  EXPECT_EQ(field->what_label(1), 2);
}

// A small loopy field: a ring of 5 sites with 3 labels.
mrf::Graph::Ptr ring_field() {
  mrf::Graph::Ptr field = mrf::Graph::create(5, 3, mrf::LBP);
  for (int s = 0; s < 5; ++s) field->set_neighbors(s, (s + 1) % 5);
  field->set_smooth_cost(&potts_small);
  const float costs[3][5] = {{10, 80, 30, 60, 0}, {40, 0, 70, 20, 90}, {0, 55, 5, 75, 35}};
  for (int l = 0; l < 3; ++l) {
    std::vector<mrf::SparseDataCost> list;
    for (int s = 0; s < 5; ++s) list.push_back({s, costs[l][s]});
    field->set_data_costs(l, list);
  }
  return field;
}

TEST(Mrf, MessagesPersistBetweenCalls) {
  const mrf::Graph::Ptr stepped = ring_field();
  const mrf::Graph::Ptr at_once = ring_field();
  float stepped_energy = 0.0f;
  for (int i = 0; i < 4; ++i) stepped_energy = stepped->optimize(1);
  EXPECT_EQ(stepped_energy, at_once->optimize(4));
  for (int s = 0; s < 5; ++s) EXPECT_EQ(stepped->what_label(s), at_once->what_label(s)) << s;
  // More costs after optimising: the field takes them and goes on.
  stepped->set_data_costs(1, {{2, 1.0f}});
  stepped->optimize(2);
  EXPECT_EQ(stepped->what_label(2), 1);
}

// Smoothness functions of Potts form (one cost for different labels, no
// more for equal ones) and two that are not.
float potts_by_label(int, int, int l1, int l2) { return l1 == l2 ? static_cast<float>(l1 % 3) * 10.0f : 40.0f; }
float potts_by_site(int s1, int s2, int l1, int l2) {
  if (l1 == l2) return 0.0f;
  return (s1 + s2) % 2 == 0 ? 30.0f : 70.0f;
}
float equal_dearer(int, int, int l1, int l2) { return l1 == l2 ? 60.0f : 40.0f; }
float label_distance(int, int, int l1, int l2) { return 7.0f * static_cast<float>(std::abs(l1 - l2)); }

// A random loopy field on both solvers: random neighbour pairs, each label
// given (in random order, some twice) to a random subset of the sites, costs
// from a coarse grid so that many sums tie.
void fill_random_field(std::mt19937* rng, int sites, mrf::SmoothCostFunction smooth,
                       const std::vector<mrf::Graph*>& fields) {
  const int labels = std::uniform_int_distribution<int>(1, 12)(*rng);
  std::set<std::pair<int, int>> pairs;
  const int wanted = std::uniform_int_distribution<int>(0, 2 * sites)(*rng);
  std::uniform_int_distribution<int> site(0, sites - 1);
  for (int i = 0; i < wanted; ++i) {
    const int a = site(*rng), b = site(*rng);
    if (a != b && pairs.count({b, a}) == 0) pairs.insert({a, b});
  }
  std::vector<std::pair<int, int>> edges(pairs.begin(), pairs.end());
  std::shuffle(edges.begin(), edges.end(), *rng);
  std::vector<int> order(static_cast<std::size_t>(labels));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), *rng);
  if (std::bernoulli_distribution(0.2)(*rng)) order.push_back(order.front());
  std::vector<std::vector<mrf::SparseDataCost>> costs;
  std::uniform_int_distribution<int> grid(0, 8);
  for (std::size_t l = 0; l < order.size(); ++l) {
    std::vector<mrf::SparseDataCost> list;
    const double share = std::uniform_real_distribution<double>(0.1, 1.0)(*rng);
    for (int s = 0; s < sites; ++s) {
      if (std::bernoulli_distribution(share)(*rng)) list.push_back({s, 12.5f * static_cast<float>(grid(*rng))});
    }
    std::shuffle(list.begin(), list.end(), *rng);
    costs.push_back(list);
  }
  for (mrf::Graph* field : fields) {
    for (auto [a, b] : edges) field->set_neighbors(a, b);
    for (std::size_t l = 0; l < order.size(); ++l) field->set_data_costs(order[l], costs[l]);
    if (smooth != nullptr) field->set_smooth_cost(smooth);
  }
}

TEST(Mrf, BeliefPropagationGivesThePlainUpdatesLabelsAndEnergies) {
  // declared: the function may also be handed over as one of Potts form
  // (equal labels dearer is not, which the solver finds out by itself).
  struct Case {
    const char* name;
    mrf::SmoothCostFunction smooth;
    bool declared;
  };
  const Case cases[] = {
      {"view selection's Potts", &tex::potts, true},  {"Potts", &potts_small, true},
      {"Potts, label costs", &potts_by_label, true},  {"Potts, site costs", &potts_by_site, true},
      {"no function", nullptr, true},                 {"always 0", &zero_smooth, true},
      {"equal labels dearer", &equal_dearer, true},   {"label distance", &label_distance, false},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 150; ++trial) {
      const int sites = std::uniform_int_distribution<int>(2, 40)(rng);
      const mrf::Graph::Ptr field = mrf::Graph::create(sites, 1, mrf::LBP);
      const mrf::Graph::Ptr at_once = mrf::Graph::create(sites, 1, mrf::LBP);
      const mrf::Graph::Ptr declared = mrf::Graph::create(sites, 1, mrf::LBP);
      tex_test::ReferenceBeliefPropagation plain(sites);
      fill_random_field(&rng, sites, c.smooth, {field.get(), at_once.get(), declared.get(), &plain});
      if (c.declared) dynamic_cast<mrf::LBPGraph&>(*declared).set_potts_smooth_cost(c.smooth);
      for (int iteration = 1; iteration <= 12; ++iteration) {
        const float energy = plain.optimize(1);
        ASSERT_EQ(field->optimize(1), energy) << c.name << ", trial " << trial << ", iteration " << iteration;
        ASSERT_EQ(declared->optimize(1), energy) << c.name << ", trial " << trial << ", iteration " << iteration;
        for (int s = 0; s < sites; ++s) {
          ASSERT_EQ(field->what_label(s), plain.what_label(s))
              << c.name << ", trial " << trial << ", iteration " << iteration << ", site " << s;
          ASSERT_EQ(declared->what_label(s), plain.what_label(s))
              << c.name << ", trial " << trial << ", iteration " << iteration << ", site " << s << ", declared";
        }
      }
      EXPECT_EQ(at_once->optimize(12), plain.compute_energy()) << c.name << ", trial " << trial;
      for (int s = 0; s < sites; ++s) EXPECT_EQ(at_once->what_label(s), plain.what_label(s)) << c.name << s;
    }
  }
}

}  // namespace
