/*
 * Min-sum message passing over a graph of sites, where each neighbour relation is stored as two
 * directed edges. The setters grow the label lists and the edges' own message lists; optimize
 * moves the messages into flat arrays, reads the smoothness costs in a compact or a full form,
 * iterates, then picks the labels and returns their energy. Both setters undo the packing and mark
 * the costs stale, so the next optimize rebuilds them. Neighbours must be set before data costs,
 * because a new edge starts with empty messages that grow only as labels are added to its target.
 */
#include "Texturing/src/mrf/LBPGraph.h"

#include <algorithm>
#include <limits>

namespace mrf {

LBPGraph::LBPGraph(int num_sites) : sites(static_cast<std::size_t>(num_sites)) {}

// Turns the per-edge lists into two flat arrays indexed by running sums of the message lengths.
// For messages of 3 and 2 entries the offsets are 0, 3, 5, so edge 1 owns entries 3 and 4. The old
// list's length serves both arrays, since the two lists grow together.
void LBPGraph::pack_messages() {
  msg_offsets.resize(edges.size() + 1);
  msg_offsets[0] = 0;
  for (std::size_t e = 0; e < edges.size(); ++e) msg_offsets[e + 1] = msg_offsets[e] + edges[e].old_msg.size();
  old_msgs.resize(msg_offsets.back());
  new_msgs.resize(msg_offsets.back());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    std::copy(edges[e].old_msg.begin(), edges[e].old_msg.end(), old_msgs.begin() + msg_offsets[e]);
    std::copy(edges[e].new_msg.begin(), edges[e].new_msg.end(), new_msgs.begin() + msg_offsets[e]);
    // Swapping with an empty vector also releases the memory, which clear() would not promise.
    std::vector<float>().swap(edges[e].old_msg);
    std::vector<float>().swap(edges[e].new_msg);
  }
  packed = true;
}

void LBPGraph::unpack_messages() {
  // While unpacked, the edges' lists are the current ones, and copying from the flat arrays would
  // overwrite them.
  if (!packed) return;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    edges[e].old_msg.assign(old_msgs.begin() + msg_offsets[e], old_msgs.begin() + msg_offsets[e + 1]);
    edges[e].new_msg.assign(new_msgs.begin() + msg_offsets[e], new_msgs.begin() + msg_offsets[e + 1]);
  }
  std::vector<float>().swap(old_msgs);
  std::vector<float>().swap(new_msgs);
  packed = false;
}

void LBPGraph::set_data_costs(int label, const std::vector<SparseDataCost>& costs) {
  smooth_ready = false;
  // The loop below appends to the edges' own lists, so the messages must be back in them; values
  // from earlier iterations survive the round trip.
  unpack_messages();
  for (const SparseDataCost& entry : costs) {
    Site& site = sites.at(static_cast<std::size_t>(entry.site));
    const int cost = static_cast<int>(entry.cost);
    site.labels.push_back(label);
    site.data_costs.push_back(cost);
    // Keeps the cheapest label so far, the earlier one on ties, so that compute_energy has a
    // labelling to work with before optimize has run.
    if (cost < site.data_cost) {
      site.label = label;
      site.data_cost = cost;
    }
    // The site has one more label: every message towards it gets an entry.
    for (int e : site.neighbors) {
      edges[e].new_msg.push_back(0.0f);
      edges[e].old_msg.push_back(0.0f);
    }
  }
}

void LBPGraph::set_neighbors(int site1, int site2) {
  smooth_ready = false;
  unpack_messages();
  Site& a = sites.at(static_cast<std::size_t>(site1));
  Site& b = sites.at(static_cast<std::size_t>(site2));
  // The two directions must be added back to back: they get indices 2i and 2i + 1, and optimize
  // finds the opposite edge by flipping the lowest bit, as 4 and 5 do.
  edges.emplace_back(site1, site2);
  // A site lists its incoming edges, not the adjacent sites, so its messages can be summed
  // directly.
  b.neighbors.push_back(static_cast<int>(edges.size() - 1));
  edges.emplace_back(site2, site1);
  a.neighbors.push_back(static_cast<int>(edges.size() - 1));
}

float LBPGraph::compute_energy() {
  float energy = 0.0f;
  for (const Site& site : sites) energy += static_cast<float>(site.data_cost);
  // Both directions are in the list, so each neighbouring pair adds its smoothness cost twice,
  // once per direction.
  for (const DirectedEdge& edge : edges) {
    energy += smooth(edge.source, edge.target, sites[edge.source].label, sites[edge.target].label);
  }
  return energy;
}

void LBPGraph::prepare_smooth_costs() {
  different_costs.assign(edges.size(), 0.0f);
  equal_pairs.clear();
  pair_offsets.assign(edges.size() + 1, 0);
  potts_form = true;
  // One edge without a Potts form ends the scan, as the form is chosen for the whole graph; the
  // partial results are then dropped in favour of the table.
  for (std::size_t e = 0; e < edges.size() && potts_form; ++e) {
    potts_form = read_potts_edge(e);
    pair_offsets[e + 1] = equal_pairs.size();
  }
  if (potts_form) {
    std::vector<float>().swap(smooth_table);
  } else {
    std::vector<float>().swap(different_costs);
    std::vector<EqualPair>().swap(equal_pairs);
    fill_smooth_table();
  }
  smooth_ready = true;
}

// On failure the pairs already appended stay in equal_pairs, and the caller has to discard them.
bool LBPGraph::read_potts_edge(std::size_t e) {
  const DirectedEdge& edge = edges[e];
  const Site& source = sites[edge.source];
  const Site& target = sites[edge.target];
  const std::size_t first_pair = equal_pairs.size();
  // Without a pair of different labels, no term of the update uses this
  // cost: infinity keeps it out of every minimum.
  float different = std::numeric_limits<float>::infinity();
  bool different_seen = false;
  for (std::size_t j = 0; j < target.labels.size(); ++j) {
    for (std::size_t k = 0; k < source.labels.size(); ++k) {
      const float cost = smooth(edge.source, edge.target, source.labels[k], target.labels[j]);
      if (source.labels[k] == target.labels[j]) {
        equal_pairs.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k), cost});
      } else if (!different_seen) {
        different = cost;
        different_seen = true;
      } else if (!(cost == different)) {
        // The negated comparison also rejects a cost that is not a number.
        return false;
      }
    }
  }
  // Equal pairs at the cost of different labels add nothing to the update;
  // one above it (or not a number) is not a Potts form.
  std::size_t kept = first_pair;
  // Compacts this edge's pairs in place; kept never runs ahead of p, so no unread pair is
  // overwritten. With 5 for different labels and equal pairs at 5, 2 and 3, the pairs at 2 and 3
  // remain.
  for (std::size_t p = first_pair; p < equal_pairs.size(); ++p) {
    if (equal_pairs[p].cost == different) continue;
    if (!(equal_pairs[p].cost < different)) return false;
    equal_pairs[kept++] = equal_pairs[p];
  }
  equal_pairs.resize(kept);
  different_costs[e] = different;
  return true;
}

void LBPGraph::fill_smooth_table() {
  smooth_offsets.resize(edges.size() + 1);
  smooth_offsets[0] = 0;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    // With 2 source and 3 target labels an edge takes 6 entries, and the pair j = 2, k = 1 is at 2
    // * 2 + 1 = 5 from its offset.
    smooth_offsets[e + 1] =
        smooth_offsets[e] + sites[edges[e].source].labels.size() * sites[edges[e].target].labels.size();
  }
  smooth_table.resize(smooth_offsets.back());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const DirectedEdge& edge = edges[e];
    const Site& source = sites[edge.source];
    const Site& target = sites[edge.target];
    float* table = smooth_table.data() + smooth_offsets[e];
    for (std::size_t j = 0; j < target.labels.size(); ++j) {
      for (std::size_t k = 0; k < source.labels.size(); ++k) {
        *table++ = smooth(edge.source, edge.target, source.labels[k], target.labels[j]);
      }
    }
  }
}

// Tries every source label for each target label. The sum must keep the order of additions used in
// update_message_potts, or the two forms could round differently.
void LBPGraph::update_message_table(std::size_t e, const std::vector<float>& belief, float* out) const {
  const DirectedEdge& edge = edges[e];
  const Site& source = sites[edge.source];
  const Site& target = sites[edge.target];
  const float* smooth_costs = smooth_table.data() + smooth_offsets[e];
  for (std::size_t j = 0; j < target.labels.size(); ++j) {
    float best = std::numeric_limits<float>::max();
    for (std::size_t k = 0; k < source.labels.size(); ++k) {
      const float cost =
          static_cast<float>(source.data_costs[k]) + smooth_costs[j * source.labels.size() + k] + belief[k];
      best = std::min(best, cost);
    }
    out[j] = best;
  }
}

// Every term of a target label is (data cost + smoothness) + belief, so the
// terms at the cost of different labels share one minimum over all source
// labels. Counting the equal pairs' labels in it too changes nothing: their
// own cost is lower, and rounding keeps that order. Each entry is thus the
// same float as the minimum over every pair.
void LBPGraph::update_message_potts(std::size_t e, const std::vector<float>& belief, float* out) const {
  const DirectedEdge& edge = edges[e];
  const Site& source = sites[edge.source];
  const std::size_t target_labels = sites[edge.target].labels.size();
  const float different = different_costs[e];
  float shared = std::numeric_limits<float>::max();
  for (std::size_t k = 0; k < source.labels.size(); ++k) {
    shared = std::min(shared, static_cast<float>(source.data_costs[k]) + different + belief[k]);
  }
  // Start from the shared minimum and let the equal pairs lower it. With data costs 4 and 1, zero
  // belief, 3 for different labels and 0 for equal ones, shared is min(7, 4) = 4; the pairs offer
  // 4 and 1, so the message is 4, 1.
  std::fill(out, out + target_labels, shared);
  for (std::size_t p = pair_offsets[e]; p < pair_offsets[e + 1]; ++p) {
    const EqualPair& pair = equal_pairs[p];
    const float cost = static_cast<float>(source.data_costs[pair.source_index]) + pair.cost + belief[pair.source_index];
    out[pair.target_index] = std::min(out[pair.target_index], cost);
  }
}

float LBPGraph::optimize(int num_iterations) {
  // With zero iterations no smoothness cost is prepared, and the labels are chosen from the
  // messages as they stand.
  if (num_iterations > 0 && !smooth_ready) prepare_smooth_costs();
  if (!packed) pack_messages();
  std::vector<float> belief;
  for (int iteration = 0; iteration < num_iterations; ++iteration) {
    for (std::size_t e = 0; e < edges.size(); ++e) {
      const Site& source = sites[edges[e].source];
      // Edges are made in pairs, so the one from the target back to the
      // source is e ^ 1; what the source's other neighbours tell it, per label:
      const std::size_t reverse = e ^ 1u;
      belief.assign(source.labels.size(), 0.0f);
      for (int in : source.neighbors) {
        // What the target itself said is left out, so its own opinion is not echoed back to it.
        if (static_cast<std::size_t>(in) == reverse) continue;
        const float* msg = old_msgs.data() + msg_offsets[in];
        for (std::size_t k = 0; k < belief.size(); ++k) belief[k] += msg[k];
      }
      float* out = new_msgs.data() + msg_offsets[e];
      if (potts_form) {
        update_message_potts(e, belief, out);
      } else {
        update_message_table(e, belief, out);
      }
    }
    // Swapped only after all edges are done, so every update read the previous iteration's
    // messages. The stale values now in new_msgs are overwritten in full next time.
    old_msgs.swap(new_msgs);
    for (std::size_t e = 0; e < edges.size(); ++e) {
      float* msg = old_msgs.data() + msg_offsets[e];
      float* const end = old_msgs.data() + msg_offsets[e + 1];
      if (msg == end) continue;
      // Subtracting one constant from a whole message does not change which label is cheapest, but
      // it stops the values from growing with every iteration. The message 4, 1 becomes 3, 0.
      const float low = *std::min_element(msg, end);
      for (; msg != end; ++msg) *msg -= low;
    }
  }

  for (Site& site : sites) {
    // A site without labels keeps its label and data cost.
    if (site.labels.empty()) continue;
    float best = std::numeric_limits<float>::max();
    std::size_t chosen = 0;
    for (std::size_t j = 0; j < site.labels.size(); ++j) {
      float cost = static_cast<float>(site.data_costs[j]);
      // Entry j of an incoming message belongs to the site's label j, because both were appended
      // in the same step.
      for (int in : site.neighbors) cost += old_msgs[msg_offsets[in] + j];
      if (cost < best) {
        best = cost;
        chosen = j;
      }
    }
    site.label = site.labels[chosen];
    // The plain data cost is stored, without the messages, since compute_energy adds the
    // smoothness itself.
    site.data_cost = site.data_costs[chosen];
  }
  return compute_energy();
}

}  // namespace mrf
