/*
 * Turns the source cloud into a thinned working cloud and orients its normals. Both voxel entry
 * points take a snapshot of the source and hand it to filterSnapshot, which assigns points to grid
 * cells, sorts these memberships and reduces each sufficiently filled cell to one point. The
 * working points, colours, camera lists and tree share one index. Normals are estimated from that
 * cloud afterwards and must exist before ajustNormals lets the cameras vote on their direction.
 */
#include "Reconstruction/src/Process.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Reconstruction/src/LogCenter.h"
#include "Reconstruction/src/ModelObj.h"
#include "Reconstruction/src/NormalEstimator.h"
#include "kestor/Console.h"
#include "vision/com/Medians.h"

namespace {

// Start coordinates of the grid cells along one axis, stepping as the walk
// does: from lo while below hi, adding the edge in single precision. False
// when a step no longer changes the coordinate.
bool cellStarts(float lo, float hi, float voxel, std::vector<float>& starts) {
  starts.clear();
  for (float x = lo; x < hi;) {
    starts.push_back(x);
    const float next = x + voxel;
    // Near 16777216 a float cannot represent a step of 1, so x + 1 rounds back to x and the loop
    // would never end. A NaN fails this test too.
    if (!(next > x)) return false;
    x = next;
  }
  return true;
}

// The cells along one axis whose closed interval [start, start + voxel] holds
// c: the last cell starting at or before c, and the one before it when c lies
// on their shared face. Every point of the box lies in at least one cell.
int cellsOf(const std::vector<float>& starts, float c, std::uint32_t* cells) {
  // Needs a non-empty starts and c not below its first entry, or the subtraction would wrap
  // around. For starts {0, 1, 2}, c = 1.5 gives cell 1 alone, while c = 1 gives cells 1 and 0.
  const std::size_t k = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), c) - starts.begin()) - 1;
  cells[0] = static_cast<std::uint32_t>(k);
  // Exact comparison is right here: starts[k] is the very float that cellStarts got by adding the
  // edge to starts[k - 1], so it is also the end of the cell before.
  if (k > 0 && starts[k] == c) {
    cells[1] = static_cast<std::uint32_t>(k - 1);
    return 2;
  }
  return 1;
}

// One membership of a source value in a grid cell; pos is the value's place
// in the tree's query order.
struct CellEntry {
  std::uint32_t ix, iy, iz, pos;
  // Puts the members of a cell next to each other and the cells in grid order, x outermost. Within
  // a cell pos decides, because the rounding of the float sums and the merging of camera lists
  // depend on member order.
  bool operator<(const CellEntry& o) const {
    if (ix != o.ix) return ix < o.ix;
    if (iy != o.iy) return iy < o.iy;
    if (iz != o.iz) return iz < o.iz;
    return pos < o.pos;
  }
};

// Normals are not cleared here, so their number may differ from that of the points until they are
// estimated again.
void clearWorkingCloud(ModelObj* model) {
  model->points.clear();
  model->colors.clear();
  model->pointCameras.clear();
  model->tree = sr::PointIndex();
}

}  // namespace

int Process::filterAutoWithVoxels(ModelObj* model, ormo::com::VoxelSettings& settings) {
  if (settings.divisions <= 0) {
    zarn::printLine("filterAutoWithVoxels: voxel divisions must be positive, got ", settings.divisions,
                    "; no working points");
    clearWorkingCloud(model);
    return settings.minPoints;
  }
  const std::unique_ptr<SourceSnapshot> source = model->takeSourceSnapshot(model->sourcePointCameras.size());
  // Stays 0 for an empty source, which filterSnapshot leaves before it checks the edge.
  float voxel = 0;
  if (!source->tree.empty()) {
    const sr::IndexBox box = source->tree.bounds();
    const float dx = box.max_corner().get<0>() - box.min_corner().get<0>();
    const float dy = box.max_corner().get<1>() - box.min_corner().get<1>();
    const float dz = box.max_corner().get<2>() - box.min_corner().get<2>();
    // A box of 7 x 3.5 x 1.4 with 700 divisions gives an edge of 0.01, so the shorter sides get
    // fewer cells.
    voxel = std::max(dx, std::max(dy, dz)) / static_cast<float>(settings.divisions);
  }
  LogCenter::getInstance()->logMethodTimeBegin("filterWithVoxels");
  filterSnapshot(model, *source, voxel, settings.minPoints);
  LogCenter::getInstance()->logMethodTimeEnd("filterWithVoxels");
  return settings.minPoints;
}

void Process::filterWithVoxels(ModelObj* model, float voxel, int minPoints) {
  const std::unique_ptr<SourceSnapshot> source = model->takeSourceSnapshot(model->sourcePointCameras.size());
  filterSnapshot(model, *source, voxel, minPoints);
}

void Process::filterSnapshot(ModelObj* model, const SourceSnapshot& source, float voxel, int minPoints) {
  // Comes before every check, so each early return leaves an empty working cloud and not the
  // previous one.
  clearWorkingCloud(model);
  if (source.tree.empty()) return;
  const sr::IndexBox box = source.tree.bounds();
  const float x0 = box.min_corner().get<0>(), y0 = box.min_corner().get<1>(), z0 = box.min_corner().get<2>();
  const float x1 = box.max_corner().get<0>(), y1 = box.max_corner().get<1>(), z1 = box.max_corner().get<2>();
  // Without extent along an axis the walk makes no step there.
  if (!(x0 < x1) || !(y0 < y1) || !(z0 < z1)) {
    zarn::printLine("filterWithVoxels: the source cloud has no extent along an axis; no working points");
    return;
  }
  if (!(voxel > 0) || !std::isfinite(voxel)) {
    zarn::printLine("filterWithVoxels: voxel edge ", voxel, " is not a positive length; no working points");
    return;
  }
  std::vector<float> xs, ys, zs;
  if (!cellStarts(x0, x1, voxel, xs) || !cellStarts(y0, y1, voxel, ys) || !cellStarts(z0, z1, voxel, zs)) {
    zarn::printLine("filterWithVoxels: voxel edge ", voxel,
                    " no longer advances the grid at these coordinates; no working points");
    return;
  }

  // Every source value in the tree's query order, and the cells that hold it.
  std::vector<sr::IndexValue> ordered(source.tree.begin(), source.tree.end());
  std::vector<CellEntry> entries;
  // The extra eighth is only a guess at how many points lie on shared faces; the vector grows if
  // it is too small.
  entries.reserve(ordered.size() + ordered.size() / 8);
  for (std::size_t pos = 0; pos < ordered.size(); ++pos) {
    const sr::IndexPoint& p = ordered[pos].first;
    std::uint32_t cx[2], cy[2], cz[2];
    const int nx = cellsOf(xs, p.get<0>(), cx), ny = cellsOf(ys, p.get<1>(), cy), nz = cellsOf(zs, p.get<2>(), cz);
    // A point inside a cell gives one entry, one on a shared face two, and one on a corner shared
    // by eight cells 2 * 2 * 2 = 8.
    for (int a = 0; a < nx; ++a)
      for (int b = 0; b < ny; ++b)
        for (int c = 0; c < nz; ++c) entries.push_back(CellEntry{cx[a], cy[b], cz[c], static_cast<std::uint32_t>(pos)});
  }
  std::sort(entries.begin(), entries.end());

  // Widening before the unsigned conversion turns -1 into the largest size_t, which no count
  // exceeds. With minPoints 2 a cell needs at least 3 members.
  const std::size_t needed = static_cast<std::size_t>(static_cast<std::int64_t>(minPoints));
  std::vector<sr::Point3D_<float>> memberColours;
  sr::PointIndex working;
  std::uint32_t n = 0;
  // Each round handles one run of entries with equal cell indices, which is complete only because
  // the entries are sorted.
  for (std::size_t begin = 0; begin < entries.size();) {
    std::size_t end = begin + 1;
    while (end < entries.size() && entries[end].ix == entries[begin].ix && entries[end].iy == entries[begin].iy &&
           entries[end].iz == entries[begin].iz)
      ++end;
    const std::size_t count = end - begin;
    if (count > needed) {
      float sx = 0, sy = 0, sz = 0;
      for (std::size_t e = begin; e < end; ++e) {
        const sr::IndexPoint& p = ordered[entries[e].pos].first;
        sx += p.get<0>();
        sy += p.get<1>();
        sz += p.get<2>();
      }
      const float members = static_cast<float>(count);
      const sr::Point3D_<float> c(sx / members, sy / members, sz / members, 0.0f);
      if (c.x != 0.0f && c.y != 0.0f && c.z != 0.0f) {
        memberColours.clear();
        for (std::size_t e = begin; e < end; ++e) memberColours.push_back(source.colors[ordered[entries[e].pos].second]);
        const sr::Point3D_<float> colour = ormo::com::getMedian(memberColours);

        const std::vector<int>& first = model->sourcePointCameras[ordered[entries[begin].pos].second];
        // Works on a copy, so the source lists stay unchanged. Entries other than -1 overwrite the
        // slot: {-1, 4, -1} followed by {7, -1, -1} gives {7, 4, -1}, and for two different
        // entries the later member wins. Lists of another length than the first are passed over.
        std::vector<int> cellCameras = first;
        for (std::size_t e = begin; e < end; ++e) {
          const std::vector<int>& seen = model->sourcePointCameras[ordered[entries[e].pos].second];
          if (seen.size() != cellCameras.size()) continue;
          for (std::size_t q = 0; q < seen.size(); ++q)
            if (seen[q] != -1) cellCameras[q] = seen[q];
        }

        // n is the position the point is about to take in model->points; the three pushes and the
        // increment must stay together for tree hits to find the right rows.
        working.insert(sr::IndexValue(sr::IndexPoint(c.x, c.y, c.z), n));
        model->points.push_back(c);
        model->colors.push_back(colour);
        model->pointCameras.push_back(std::move(cellCameras));
        ++n;
      }
    }
    begin = end;
  }
  // The tree is handed over once it is complete; until then the model holds the empty one set at
  // the start.
  model->tree = std::move(working);
}

void Process::estimateNormals(ModelObj* model, float k) {
  LogCenter::getInstance()->logMethodTimeBegin("estimateNormals");
  normalEstimator::normalEstimation(*model, static_cast<int>(k));
  LogCenter::getInstance()->logMethodTimeEnd("estimateNormals");
}

void Process::ajustNormals(ModelObj* model) {
  LogCenter::getInstance()->logMethodTimeBegin("ajustNormals");
  if (model->points.empty() || model->cameras.empty()) return;
  int seen = 0;
  // The shorter length limits the loop, so a point without a normal, or a normal without a point,
  // is not touched.
  const std::size_t count = std::min(model->points.size(), model->normals.size());
  for (std::size_t i = 0; i < count; ++i) {
    sr::Point3D_<float>& normal = model->normals[i];
    // Left as NaN, the normal would fail every > 0 test, collect only keep votes and remain NaN.
    // Only x is tested.
    if (std::isnan(normal.x)) {
      normal.x = 1;
      normal.y = 1;
      normal.z = 1;
    }
    static const std::vector<int> kNoCameras;
    const std::vector<int>& cameras = i < model->pointCameras.size() ? model->pointCameras[i] : kNoCameras;
    if (cameras.empty()) zarn::printLine("countFlip :", seen);
    int flip = 0, keep = 0;
    // All cameras vote on this copy, so the normal does not change between votes.
    float n[3] = {normal.x, normal.y, normal.z};
    // A camera list may be longer than the camera list when frames without a
    // pose were skipped: positions without a camera give no vote.
    const std::size_t votes = std::min(cameras.size(), model->cameras.size());
    // Position j means the same camera in the point's list and in model->cameras; -1 marks one
    // that did not see the point.
    for (std::size_t j = 0; j < votes; ++j) {
      if (cameras[j] == -1) continue;
      ++seen;
      float direction[3];
      model->cameras[j].fill_viewing_direction(direction);
      if (is_flip_normal(direction, n))
        ++flip;
      else
        ++keep;
    }
    // Without votes 0 > 0 is false, so a replaced (1, 1, 1) ends as (-1, -1, -1).
    if (!(keep > flip)) {
      flipNormal(n);
      normal.x = n[0];
      normal.y = n[1];
      normal.z = n[2];
    }
  }
  LogCenter::getInstance()->logMethodTimeEnd("ajustNormals");
}

void Process::radiusOutlierRemoval(ModelObj*, float, int) {}

float dot_product(const float* a, const float* b, int n) {
  float sum = 0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float angelBetweenVectors(const float* a, const float* b) { return dot_product(a, b, 3); }

// Only the sign counts, so neither vector needs unit length. A perpendicular direction gives 0 and
// therefore a keep vote.
bool is_flip_normal(const float* direction, const float* normal) { return angelBetweenVectors(direction, normal) > 0; }

void flipNormal(float* v) {
  v[0] = -v[0];
  v[1] = -v[1];
  v[2] = -v[2];
}
