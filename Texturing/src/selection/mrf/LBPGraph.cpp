#include "Texturing/src/selection/mrf/LBPGraph.h"

#include <algorithm>
#include <limits>

namespace mrf {
namespace {

constexpr std::size_t kNeighborsReserved = 3;

}  // namespace

LBPGraph::LBPGraph(int num_sites) : SiteGraph(num_sites) {}

void LBPGraph::pack_messages() {
  if (flat == nullptr) flat = std::make_unique<Flat>();
  const std::size_t num_sites = sites.size();
  flat->label_offsets.assign(num_sites + 1, 0);
  flat->in_offsets.assign(num_sites + 1, 0);
  for (std::size_t s = 0; s < num_sites; ++s) {
    flat->label_offsets[s + 1] = flat->label_offsets[s] + sites[s].labels.size();
    flat->in_offsets[s + 1] = flat->in_offsets[s] + sites[s].neighbors.size();
  }
  flat->site_labels.resize(flat->label_offsets.back());
  flat->site_int_costs.resize(flat->label_offsets.back());
  flat->site_costs.resize(flat->label_offsets.back());
  flat->in_edges.resize(flat->in_offsets.back());
  flat->msg_offsets.assign(edges.size(), 0);
  flat->in_msg_offsets.assign(num_sites, 0);
  std::size_t cursor = 0;
  for (std::size_t s = 0; s < num_sites; ++s) {
    const Site& site = sites[s];
    flat->in_msg_offsets[s] = cursor;
    std::copy(site.labels.begin(), site.labels.end(), flat->site_labels.begin() + flat->label_offsets[s]);
    std::copy(site.data_costs.begin(), site.data_costs.end(), flat->site_int_costs.begin() + flat->label_offsets[s]);
    for (std::size_t j = 0; j < site.data_costs.size(); ++j) {
      flat->site_costs[flat->label_offsets[s] + j] = static_cast<float>(site.data_costs[j]);
    }
    std::copy(site.neighbors.begin(), site.neighbors.end(), flat->in_edges.begin() + flat->in_offsets[s]);
    for (int in : site.neighbors) {
      flat->msg_offsets[in] = cursor;
      cursor += site.labels.size();
    }
  }
  flat->reverse_offsets.resize(flat->in_edges.size());
  flat->reverse_sizes.resize(flat->in_edges.size());
  for (std::size_t p = 0; p < flat->in_edges.size(); ++p) {
    const std::size_t reverse = static_cast<std::size_t>(flat->in_edges[p]) ^ 1u;
    flat->reverse_offsets[p] = flat->msg_offsets[reverse];
    const std::size_t target = static_cast<std::size_t>(edge_ends[reverse].target);
    flat->reverse_sizes[p] = static_cast<std::uint32_t>(flat->label_offsets[target + 1] - flat->label_offsets[target]);
  }
  flat->old_msgs.assign(cursor, 0.0f);
  flat->new_msgs.assign(cursor, 0.0f);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    DirectedEdge& edge = edges[e];
    const std::size_t size = std::min(edge.old_msg.size(), sites[edge.target].labels.size());
    std::copy(edge.old_msg.begin(), edge.old_msg.begin() + size, flat->old_msgs.begin() + flat->msg_offsets[e]);
    std::vector<float>().swap(edge.old_msg);
    std::vector<float>().swap(edge.new_msg);
  }
  packed = true;
}

void LBPGraph::unpack_messages() {
  if (!packed) return;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const std::size_t begin = flat->msg_offsets[e];
    const std::size_t end = begin + sites[edges[e].target].labels.size();
    edges[e].old_msg.assign(flat->old_msgs.begin() + begin, flat->old_msgs.begin() + end);
    edges[e].new_msg.assign(flat->new_msgs.begin() + begin, flat->new_msgs.begin() + end);
  }
  std::vector<float>().swap(flat->old_msgs);
  std::vector<float>().swap(flat->new_msgs);
  packed = false;
}

void LBPGraph::set_data_costs(int label, const std::vector<SparseDataCost>& costs) {
  smooth_ready = false;
  // The messages towards a site get their entry for the new label (0) when
  // they are packed again.
  unpack_messages();
  SiteGraph::set_data_costs(label, costs);
}

void LBPGraph::set_neighbors(int site1, int site2) {
  smooth_ready = false;
  unpack_messages();
  Site& a = sites.at(static_cast<std::size_t>(site1));
  Site& b = sites.at(static_cast<std::size_t>(site2));
  // Room for the edges of a closed triangle mesh (three neighbours per
  // site) at once, likewise.
  if (edges.empty()) {
    edges.reserve(kNeighborsReserved * sites.size());
    edge_ends.reserve(kNeighborsReserved * sites.size());
  }
  for (Site* site : {&a, &b}) {
    if (site->neighbors.empty()) site->neighbors.reserve(kNeighborsReserved);
  }
  edges.emplace_back(site1, site2);
  edge_ends.push_back({site1, site2});
  b.neighbors.push_back(static_cast<int>(edges.size() - 1));
  edges.emplace_back(site2, site1);
  edge_ends.push_back({site2, site1});
  a.neighbors.push_back(static_cast<int>(edges.size() - 1));
}

float LBPGraph::compute_energy() {
  float energy = 0.0f;
  std::vector<int> labels(sites.size());
  for (std::size_t s = 0; s < sites.size(); ++s) {
    energy += static_cast<float>(sites[s].data_cost);
    labels[s] = sites[s].label;
  }
  for (const EdgeEnds& edge : edge_ends) {
    energy += smooth(edge.source, edge.target, labels[edge.source], labels[edge.target]);
  }
  return energy;
}

void LBPGraph::prepare_smooth_costs() {
  flat->different_costs.assign(flat->in_edges.size(), 0.0f);
  flat->equal_pairs.clear();
  // With every label once per site, an edge has at most as many equal
  // pairs as its message has entries.
  flat->equal_pairs.reserve(flat->old_msgs.size());
  flat->pair_offsets.assign(flat->in_edges.size() + 1, 0);
  if (potts_declared) {
    flat->sorted_labels.resize(flat->label_offsets.back());
    for (std::size_t s = 0; s < sites.size(); ++s) {
      for (std::size_t j = flat->label_offsets[s]; j < flat->label_offsets[s + 1]; ++j) {
        flat->sorted_labels[j] = {flat->site_labels[j], static_cast<std::uint32_t>(j - flat->label_offsets[s])};
      }
      std::sort(flat->sorted_labels.begin() + flat->label_offsets[s], flat->sorted_labels.begin() + flat->label_offsets[s + 1]);
    }
  }
  potts_form = true;
  for (std::size_t p = 0; p < flat->in_edges.size() && potts_form; ++p) {
    const std::size_t e = static_cast<std::size_t>(flat->in_edges[p]) ^ 1u;
    potts_form = potts_declared ? read_declared_potts_edge(e, &flat->different_costs[p])
                                : read_potts_edge(e, &flat->different_costs[p]);
    flat->pair_offsets[p + 1] = flat->equal_pairs.size();
    // The update goes through the pairs in target label order.
    auto by_target = [](const EqualPair& a, const EqualPair& b) { return a.target_index < b.target_index; };
    const auto pairs_begin = flat->equal_pairs.begin() + static_cast<std::ptrdiff_t>(flat->pair_offsets[p]);
    if (!std::is_sorted(pairs_begin, flat->equal_pairs.end(), by_target)) std::sort(pairs_begin, flat->equal_pairs.end(), by_target);
  }
  std::vector<std::pair<int, std::uint32_t>>().swap(flat->sorted_labels);
  if (potts_form) {
    std::vector<float>().swap(flat->smooth_table);
  } else {
    std::vector<float>().swap(flat->different_costs);
    std::vector<EqualPair>().swap(flat->equal_pairs);
    fill_smooth_table();
  }
  smooth_ready = true;
}

bool LBPGraph::read_potts_edge(std::size_t e, float* different) {
  const DirectedEdge& edge = edges[e];
  const Site& source = sites[edge.source];
  const Site& target = sites[edge.target];
  const std::size_t first_pair = flat->equal_pairs.size();
  // Without a pair of different labels, no term of the update uses this
  // cost: infinity keeps it out of every minimum.
  *different = std::numeric_limits<float>::infinity();
  bool different_seen = false;
  for (std::size_t j = 0; j < target.labels.size(); ++j) {
    for (std::size_t k = 0; k < source.labels.size(); ++k) {
      const float cost = smooth(edge.source, edge.target, source.labels[k], target.labels[j]);
      if (source.labels[k] == target.labels[j]) {
        flat->equal_pairs.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k), cost});
      } else if (!different_seen) {
        *different = cost;
        different_seen = true;
      } else if (!(cost == *different)) {
        return false;
      }
    }
  }
  return keep_cheaper_pairs(first_pair, *different);
}

bool LBPGraph::read_declared_potts_edge(std::size_t e, float* different) {
  const EdgeEnds& edge = edge_ends[e];
  const std::size_t first_pair = flat->equal_pairs.size();
  const auto* source = flat->sorted_labels.data() + flat->label_offsets[edge.source];
  const auto* const source_end = flat->sorted_labels.data() + flat->label_offsets[edge.source + 1];
  const auto* target = flat->sorted_labels.data() + flat->label_offsets[edge.target];
  const auto* const target_end = flat->sorted_labels.data() + flat->label_offsets[edge.target + 1];
  *different = std::numeric_limits<float>::infinity();
  if (source == source_end || target == target_end) return true;
  // Some pair of different labels, if there is one: the source's smallest
  // label and the target's largest differ unless all labels are one.
  if (source->first != (target_end - 1)->first) {
    *different = smooth(edge.source, edge.target, source->first, (target_end - 1)->first);
  } else if ((source_end - 1)->first != target->first) {
    *different = smooth(edge.source, edge.target, (source_end - 1)->first, target->first);
  }
  // The equal pairs, merging the two sorted lists (every combination where
  // a label repeats).
  while (source != source_end && target != target_end) {
    if (source->first < target->first) {
      ++source;
    } else if (target->first < source->first) {
      ++target;
    } else {
      const int label = source->first;
      const auto* target_run = target;
      for (; source != source_end && source->first == label; ++source) {
        const float cost = smooth(edge.source, edge.target, label, label);
        for (target_run = target; target_run != target_end && target_run->first == label; ++target_run) {
          flat->equal_pairs.push_back({target_run->second, source->second, cost});
        }
      }
      target = target_run;
    }
  }
  if (keep_cheaper_pairs(first_pair, *different)) return true;
  return read_potts_edge(e, different);
}

bool LBPGraph::keep_cheaper_pairs(std::size_t first_pair, float different) {
  // Equal pairs at the cost of different labels add nothing to the update;
  // one above it (or not a number) is not a Potts form.
  std::size_t kept = first_pair;
  for (std::size_t p = first_pair; p < flat->equal_pairs.size(); ++p) {
    if (flat->equal_pairs[p].cost == different) continue;
    if (!(flat->equal_pairs[p].cost < different)) {
      flat->equal_pairs.resize(first_pair);
      return false;
    }
    flat->equal_pairs[kept++] = flat->equal_pairs[p];
  }
  flat->equal_pairs.resize(kept);
  return true;
}

void LBPGraph::fill_smooth_table() {
  flat->smooth_offsets.resize(edges.size() + 1);
  flat->smooth_offsets[0] = 0;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    flat->smooth_offsets[e + 1] =
        flat->smooth_offsets[e] + sites[edges[e].source].labels.size() * sites[edges[e].target].labels.size();
  }
  flat->smooth_table.resize(flat->smooth_offsets.back());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const DirectedEdge& edge = edges[e];
    const Site& source = sites[edge.source];
    const Site& target = sites[edge.target];
    float* table = flat->smooth_table.data() + flat->smooth_offsets[e];
    for (std::size_t j = 0; j < target.labels.size(); ++j) {
      for (std::size_t k = 0; k < source.labels.size(); ++k) {
        *table++ = smooth(edge.source, edge.target, source.labels[k], target.labels[j]);
      }
    }
  }
}

// Every term of a target label is (data cost + smoothness) + belief, so the
// terms at the cost of different labels share one minimum over all source
// labels. Counting the equal pairs' labels in it too changes nothing: their
// own cost is lower, and rounding keeps that order. Each entry is thus the
// same float as the minimum over every pair.
void LBPGraph::update_message_potts(std::size_t p, const float* costs, const float* belief, std::size_t source_labels,
                                    float* terms, float* out) const {
  const float different = flat->different_costs[p];
  float shared = std::numeric_limits<float>::max();
  for (std::size_t k = 0; k < source_labels; ++k) shared = std::min(shared, costs[k] + different + belief[k]);
  // Every entry is the minimum of shared and its equal pairs' terms, so the
  // smallest entry is the minimum of shared and all the terms: the entries
  // are written once, already normalised.
  const EqualPair* const pairs = flat->equal_pairs.data() + flat->pair_offsets[p];
  const std::size_t num_pairs = flat->pair_offsets[p + 1] - flat->pair_offsets[p];
  float low = shared;
  for (std::size_t i = 0; i < num_pairs; ++i) {
    terms[i] = costs[pairs[i].source_index] + pairs[i].cost + belief[pairs[i].source_index];
    low = std::min(low, terms[i]);
  }
  // The equal pairs come in target label order.
  std::size_t i = 0;
  const std::size_t target_labels = flat->reverse_sizes[p];
  for (std::size_t j = 0; j < target_labels; ++j) {
    float value = shared;
    for (; i < num_pairs && pairs[i].target_index == j; ++i) value = std::min(value, terms[i]);
    out[j] = value - low;
  }
}

void LBPGraph::update_message_table(std::size_t e, const float* costs, const float* belief, std::size_t source_labels,
                                    float* out) const {
  const std::size_t target_labels = sites[edges[e].target].labels.size();
  const float* smooth_costs = flat->smooth_table.data() + flat->smooth_offsets[e];
  for (std::size_t j = 0; j < target_labels; ++j) {
    float best = std::numeric_limits<float>::max();
    for (std::size_t k = 0; k < source_labels; ++k) {
      best = std::min(best, costs[k] + smooth_costs[j * source_labels + k] + belief[k]);
    }
    out[j] = best;
  }
  if (target_labels == 0) return;
  const float low = *std::min_element(out, out + target_labels);
  for (std::size_t j = 0; j < target_labels; ++j) out[j] -= low;
}

void LBPGraph::update_site(std::size_t s, float* belief, float* terms) {
  const std::size_t labels = flat->label_offsets[s + 1] - flat->label_offsets[s];
  const float* costs = flat->site_costs.data() + flat->label_offsets[s];
  const std::size_t first = flat->in_offsets[s], last = flat->in_offsets[s + 1];
  const float* incoming = flat->old_msgs.data() + flat->in_msg_offsets[s];
  for (std::size_t p = first; p < last; ++p) {
    // What the site's other neighbours tell it, per label: every incoming
    // message but the one from the target of this outgoing edge, summed
    // from 0 in the order of the site's list.
    bool started = false;
    for (std::size_t q = first; q < last; ++q) {
      if (q == p) continue;
      const float* msg = incoming + (q - first) * labels;
      if (started) {
        for (std::size_t k = 0; k < labels; ++k) belief[k] += msg[k];
      } else {
        for (std::size_t k = 0; k < labels; ++k) belief[k] = 0.0f + msg[k];
        started = true;
      }
    }
    if (!started) std::fill(belief, belief + labels, 0.0f);
    // The message of the reverse edge, normalised to a minimum of 0.
    float* out = flat->new_msgs.data() + flat->reverse_offsets[p];
    if (potts_form) {
      update_message_potts(p, costs, belief, labels, terms, out);
    } else {
      update_message_table(static_cast<std::size_t>(flat->in_edges[p]) ^ 1u, costs, belief, labels, out);
    }
  }
}

void LBPGraph::choose_cheapest_labels() {
  for (Site& site : sites) {
    float best = std::numeric_limits<float>::max();
    for (std::size_t j = 0; j < site.labels.size(); ++j) {
      const float cost = static_cast<float>(site.data_costs[j]);
      if (cost < best) {
        best = cost;
        site.label = site.labels[j];
        site.data_cost = site.data_costs[j];
      }
    }
  }
}

float LBPGraph::optimize(int num_iterations) {
  // Without edges there are no messages: each site takes its cheapest label.
  // View selection has many such fields, one per face that no view sees.
  if (edges.empty()) {
    choose_cheapest_labels();
    return compute_energy();
  }
  if (!packed) pack_messages();
  if (num_iterations > 0 && !smooth_ready) prepare_smooth_costs();
  std::size_t max_labels = 0;
  for (std::size_t s = 0; s < sites.size(); ++s) {
    max_labels = std::max(max_labels, flat->label_offsets[s + 1] - flat->label_offsets[s]);
  }
  std::vector<float> belief(max_labels);
  std::size_t max_pairs = 0;
  for (std::size_t p = 0; potts_form && p < flat->in_edges.size(); ++p) {
    max_pairs = std::max(max_pairs, flat->pair_offsets[p + 1] - flat->pair_offsets[p]);
  }
  std::vector<float> terms(max_pairs);
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    // Every new message depends on the old ones only, so the order of the
    // sites does not matter.
    for (std::size_t s = 0; s < sites.size(); ++s) update_site(s, belief.data(), terms.data());
    flat->old_msgs.swap(flat->new_msgs);
  }

  for (std::size_t s = 0; s < sites.size(); ++s) {
    const std::size_t labels = flat->label_offsets[s + 1] - flat->label_offsets[s];
    if (labels == 0) continue;
    const float* costs = flat->site_costs.data() + flat->label_offsets[s];
    const std::size_t first = flat->in_offsets[s], last = flat->in_offsets[s + 1];
    const float* incoming = flat->old_msgs.data() + flat->in_msg_offsets[s];
    float best = std::numeric_limits<float>::max();
    std::size_t chosen = 0;
    for (std::size_t j = 0; j < labels; ++j) {
      float cost = costs[j];
      for (std::size_t q = 0; q < last - first; ++q) cost += incoming[q * labels + j];
      if (cost < best) {
        best = cost;
        chosen = j;
      }
    }
    sites[s].label = flat->site_labels[flat->label_offsets[s] + chosen];
    sites[s].data_cost = flat->site_int_costs[flat->label_offsets[s] + chosen];
  }
  return compute_energy();
}

}  // namespace mrf
