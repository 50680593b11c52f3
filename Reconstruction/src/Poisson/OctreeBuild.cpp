// Building the octree from oriented samples: bounding cube, density splats,
// adaptive normal splats, screening points, clipping, grading and the
// depth-sorted node list.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "Reconstruction/src/Poisson/CmdLineParser.h"
#include "Reconstruction/src/Poisson/Diagnostics.h"
#include "Reconstruction/src/Poisson/MarchingCubes.h"
#include "Reconstruction/src/Poisson/Octree.h"
#include "Reconstruction/src/Poisson/PointStream.h"
#include "Reconstruction/src/Poisson/SolverError.h"

namespace poisson {

double Octree<2, true>::maxMemoryUsage = 0;

// Samples the process size only at the moment of the call, so a peak between two calls goes
// unseen. The build calls it after its large allocations.
void Octree<2, true>::MemoryUsage() {
  maxMemoryUsage = std::max(maxMemoryUsage, double(MemoryInfo::Usage()) / (1 << 20));
}

// Per axis, the quadratic B-spline weights of the lower neighbour, the node and the upper
// neighbour. With x = (centre - p) / w they are (x + 0.5)^2 / 2, 0.75 - x^2 and (x - 0.5)^2 / 2. A
// point at the node's centre gets 0.125, 0.75, 0.125; one on its lower face gets 0.5, 0.5, 0. The
// formulas hold only while p lies inside the node, so callers must first descend to the node that
// contains p.
void Octree<2, true>::splatWeights(const OctNode* node, const Point3D<float>& p, double s[3][3]) const {
  Point3D<float> c;
  float w;
  node->centerAndWidth(c, w);
  for (int a = 0; a < 3; a++) {
    const double t = (double(c[a]) - p[a] - w) / w;
    s[a][0] = 1.125 + 1.5 * t + 0.5 * t * t;
    const double x = (double(c[a]) - p[a]) / w;
    s[a][1] = 0.75 - x * x;
    // Taking the last weight as the remainder makes the three sum to one.
    s[a][2] = 1.0 - s[a][1] - s[a][0];
  }
}

int Octree<2, true>::UpdateWeightContribution(OctNode* node, const Point3D<float>& position,
                                              OctNode::NeighborKey3& key, float weight) {
  OctNode::Neighbors3& n = key.setNeighbors(node);
  double s[3][3];
  splatWeights(node, position, s);
  for (int a = 0; a < 3; a++) s[a][0] *= 32.0 / 19.0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      const double xy = s[0][i] * s[1][j] * weight;
      // The neighbour is null where the cube ends, and that share of the weight is dropped.
      for (int k = 0; k < 3; k++)
        if (OctNode* q = n.neighbors[i][j][k]) q->nodeData.densityWeight += float(xy * s[2][k]);
    }
  return 0;
}

namespace {
// A template so that the mutable and the const neighbour keys share one sum: the B-spline
// interpolation of the densityWeight values that UpdateWeightContribution left at one depth.
template <class Neighbors>
float sampleDensity(const Neighbors& n, const double s[3][3]) {
  float sum = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++)
        if (const OctNode* q = n.neighbors[i][j][k]) sum += float(s[0][i] * s[1][j] * s[2][k] * q->nodeData.densityWeight);
  return sum;
}
}  // namespace

// The reciprocal of the sample density at the node's depth, so crowded samples count for less. A
// density of zero gives infinity, not an error.
float Octree<2, true>::GetSampleWeight(OctNode* node, const Point3D<float>& position, OctNode::NeighborKey3& key) {
  double s[3][3];
  splatWeights(node, position, s);
  return 1.0f / sampleDensity(key.setNeighbors(node), s);
}

float Octree<2, true>::GetSampleWeight(const OctNode* node, const Point3D<float>& position,
                                       OctNode::ConstNeighborKey3& key) {
  double s[3][3];
  splatWeights(node, position, s);
  return 1.0f / sampleDensity(key.getNeighbors(node), s);
}

// Spreads the normal over the node and its neighbours with weights that sum to one. `normals` must
// already exist, and position must lie inside the node.
void Octree<2, true>::SplatOrientedPoint(OctNode* node, const Point3D<float>& position, const Point3D<float>& normal,
                                         OctNode::NeighborKey3& key) {
  OctNode::Neighbors3& n = key.setNeighbors(node);
  double s[3][3];
  splatWeights(node, position, s);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) {
        OctNode* q = n.neighbors[i][j][k];
        if (!q) continue;
        const double w = s[0][i] * s[1][j] * s[2][k];
        // A node gets a slot in `normals` on its first splat; a negative normalIndex means it has
        // none. Slots are kept as indices because push_back can move the vector's storage.
        if (q->nodeData.normalIndex < 0) {
          q->nodeData.nodeIndex = 0;
          q->nodeData.normalIndex = int(normals->size());
          normals->push_back(Point3D<float>());
        }
        (*normals)[q->nodeData.normalIndex] += normal * float(w);
      }
}

// Picks a fractional depth at which a node would hold about spn samples, then shares the normal
// between the two whole depths around it. The tree must already reach splatD along the sample's
// path, which SplatDensities ensures. Returns 4^-depth for the unclamped depth.
float Octree<2, true>::SplatOrientedPoint(const Point3D<float>& position, const Point3D<float>& normal,
                                          OctNode::NeighborKey3& key, int splatD, float spn, int minD, int maxD) {
  OctNode* node = &tree;
  Point3D<float> c(0.5f, 0.5f, 0.5f);
  float w = 1.0f;
  while (node->depth() < splatD) {
    if (!node->children) {
      Warn("Octree<Degree>::SplatOrientedPoint error\n");
      return -1;
    }
    const int ci = OctNode::CornerIndex(c, position);
    node = &node->children[ci];
    w /= 2;
    for (int a = 0; a < 3; a++) c[a] += ((ci >> a) & 1) ? w / 2 : -w / 2;
  }
  // GetSampleWeight returns the reciprocal of the density, so this turns it back into the density
  // itself.
  double dx = 1.0 / GetSampleWeight(node, position, key);
  float newDepth;
  const OctNode* temp = node;
  if (spn <= dx) {
    // The divisor is ln 4: samples lie on a surface, so each further depth is taken to quarter the
    // count per node. A density of 16 at depth 6 with spn 1 gives 6 + 2 = depth 8.
    newDepth = float(temp->depth() + std::log(float(dx / spn)) / 1.3862943611198906);
  } else {
    double previousDx = dx;
    // Too few samples here: climb until a coarser node holds enough or the root is reached.
    // previousDx keeps the density one depth below temp.
    while (dx < spn && temp->parent) {
      previousDx = dx;
      temp = temp->parent;
      dx = 1.0 / GetSampleWeight(const_cast<OctNode*>(temp), position, key);
    }
    // Interpolates in the logarithm of the two measured densities. With spn 2, density 4 at depth
    // 5 and 1 at depth 6, this is 5 + ln 2 / ln 4 = 5.5. At the root with too low a density the
    // result falls below 0, which the clamp below catches.
    newDepth = float(temp->depth() + std::log(float(dx / spn)) / std::log(float(dx / previousDx)));
  }
  // Proportional to the area of a node face at that depth, so sparse samples, which get a coarser
  // depth, weigh more. Taken before clamping, so the depth limits do not alter it.
  const float depthWeight = float(std::pow(4.0, -double(newDepth)));

  const float clamped = std::max(float(minD), std::min(float(maxD), newDepth));
  int top = int(std::ceil(clamped));
  double alpha;
  int target;
  if (top <= minD) {
    target = minD;
    alpha = 1;
  } else {
    target = top;
    // The finer depth's share. A clamped depth of 5.25 gives target 6 and alpha 0.25, leaving 0.75
    // for depth 5; a whole depth gives alpha 1 and no parent splat.
    alpha = 1.0 - double(float(top) - clamped);
  }
  // Move from the splat-depth node to the target depth along the sample's path.
  while (node->depth() > target) {
    node = node->parent;
    node->centerAndWidth(c, w);
  }
  node->centerAndWidth(c, w);
  while (node->depth() < target) {
    // The target can lie below the splat depth, where the density pass built no nodes.
    if (!node->children) node->initChildren();
    const int ci = OctNode::CornerIndex(c, position);
    node = &node->children[ci];
    w /= 2;
    for (int a = 0; a < 3; a++) c[a] += ((ci >> a) & 1) ? w / 2 : -w / 2;
  }
  node->centerAndWidth(c, w);
  // Dividing by the node's volume makes the coefficient a density, so that splats at different
  // depths add up on the same scale.
  SplatOrientedPoint(node, position, normal * float(depthWeight / (double(w) * w * w) * alpha), key);
  if (std::fabs(1.0 - alpha) > 1e-6 && node->parent) {
    float pw;
    node->parent->centerAndWidth(c, pw);
    SplatOrientedPoint(node->parent, position, normal * float(depthWeight / (double(pw) * pw * pw) * (1.0 - alpha)), key);
  }
  return depthWeight;
}

// With boundary type 0 the samples must fall in the middle half of the cube. Both ends are
// included, and the negated test also rejects NaN coordinates.
bool Octree<2, true>::_inBounds(const Point3D<float>& p) const {
  const float lo = boundaryType == 0 ? 0.25f : 0.0f, hi = boundaryType == 0 ? 0.75f : 1.0f;
  for (int a = 0; a < 3; a++)
    if (!(p[a] >= lo && p[a] <= hi)) return false;
  return true;
}

namespace {

// Without a file extension the samples come from memory; an extension other than bnpts or ply is
// read as ASCII.
std::unique_ptr<PointStream<float>> openStream(const char* fileName, const std::vector<const float*>& samples) {
  std::string ext;
  if (!GetFileExtension(fileName, ext)) return std::make_unique<Point3DStream>(samples);
  // The cast matters: tolower is undefined for negative char values.
  for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == "bnpts") return std::make_unique<BinaryPointStream<float>>(fileName);
  if (ext == "ply") return std::make_unique<PLYPointStream<float>>(fileName);
  return std::make_unique<ASCIIPointStream<float>>(fileName);
}

// Descends from the node to the child containing p, tracking the child's centre.
OctNode* stepDown(OctNode* node, const Point3D<float>& p, Point3D<float>& c, float& w) {
  const int ci = OctNode::CornerIndex(c, p);
  w /= 2;
  for (int a = 0; a < 3; a++) c[a] += ((ci >> a) & 1) ? w / 2 : -w / 2;
  return &node->children[ci];
}

bool finitePoint(const Point3D<float>& p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

}  // namespace

// The map of the samples into the unit cube: the transform, then the cube
// of the run. A sample on the bounding box can map a rounding step outside
// the unit cube; it is moved back onto the face instead of being dropped.
struct Octree<2, true>::SampleMap {
  XForm4x4 xForm;
  XForm3x3 xFormN;  // the normals' transform
  Point3D<float> center;
  float invScale = 1;
  float lo = 0, hi = 1;

  // Only an overshoot within the slack is moved: -3e-6 becomes 0 when lo is 0, while -2e-5 stays
  // outside and _inBounds then drops the sample.
  Point3D<float> position(const Point3D<float>& pos) const {
    constexpr float slack = 1e-5f;
    Point3D<float> q = (xForm * pos - center) * invScale;
    for (int a = 0; a < 3; a++) {
      if (q[a] < lo && q[a] >= lo - slack) q[a] = lo;
      if (q[a] > hi && q[a] <= hi + slack) q[a] = hi;
    }
    return q;
  }
};

int Octree<2, true>::setTree(const char* fileName, const std::vector<const float*>& samples, int maxDepth,
                             int minD, int splatD, float spn, float scaleFactor, bool useConfidence,
                             bool useNormalWeights, float pointWeight, int adaptiveExponent, const XForm4x4& xForm) {
  samplesPerNode = spn;
  splatDepth = std::max(0, splatD);
  int localSplatDepth = splatDepth;
  // Boundary type 0 doubles the cube's side in SetSampleCube, so every depth grows by one to keep
  // the node size: 2 / 2^9 equals 1 / 2^8. A splat depth of 0 stays 0, since it means that no
  // densities are used.
  if (boundaryType == 0) {
    maxDepth++;
    minD = std::max(1, minD) + 1;
    if (localSplatDepth > 0) localSplatDepth++;
  } else {
    minD = std::max(0, minD);
  }
  minD = std::min(minD, maxDepth);
  minDepth = minD;
  screening = pointWeight > 0;
  OctNode::NeighborKey3 key;
  key.set(maxDepth);

  std::unique_ptr<PointStream<float>> stream = openStream(fileName, samples);
  // Done before any splat, because the adaptive splats may go no coarser than minDepth.
  if (minDepth > 0) tree.setFullDepth(minDepth);
  SetSampleCube(*stream, xForm, scaleFactor);
  SampleMap map;
  map.xForm = xForm;
  // The inverse transpose keeps normals perpendicular to the surface when the transform scales the
  // axes unequally.
  map.xFormN = xForm.upperLeft().transpose().inverse();
  map.center = center;
  map.invScale = 1.0f / scale;
  // These limits must match those of _inBounds, or samples pulled back onto a face would still be
  // dropped.
  map.lo = boundaryType == 0 ? 0.25f : 0.0f;
  map.hi = boundaryType == 0 ? 0.75f : 1.0f;

  // Must finish for all samples first: SplatSamples reads these densities to choose depths and
  // weights.
  if (localSplatDepth > 0) SplatDensities(*stream, map, useConfidence, localSplatDepth, key);
  double weightSum = 0;
  const int count =
      SplatSamples(*stream, map, useConfidence, useNormalWeights, localSplatDepth, maxDepth, key, weightSum);
  // With the depths one greater, an adaptive sample's weight of 4^-depth is four times smaller;
  // this undoes it, as 4 * 4^-9 = 4^-8.
  if (boundaryType == 0) weightSum *= 4;
  MemoryUsage();
  // Destroys the stream, as this is the smart pointer's reset; the stream's own reset in the
  // passes above rewinds it.
  stream.reset();

  // Waits for the last sample, since it turns the points' sums into averages in place.
  if (screening) SetScreeningWeights(maxDepth, weightSum, count, pointWeight, adaptiveExponent);
  if (boundaryType == 1) ClearBoundaryNormals();
  MemoryUsage();
  return count;
}

void Octree<2, true>::SetSampleCube(PointStream<float>& stream, const XForm4x4& xForm, float scaleFactor) {
  // The bounding box of the transformed positions (samples whose position is
  // not finite cannot be placed and are left out).
  Point3D<float> p, n, bmin, bmax;
  bool any = false;
  while (stream.nextPoint(p, n)) {
    const Point3D<float> q = xForm * p;
    if (!finitePoint(q)) continue;
    for (int a = 0; a < 3; a++) {
      // The first finite sample sets both bounds, so the box needs no starting value.
      if (!any || q[a] < bmin[a]) bmin[a] = q[a];
      if (!any || q[a] > bmax[a]) bmax[a] = q[a];
    }
    any = true;
  }
  float side = 0;
  for (int a = 0; a < 3; a++) side = std::max(side, bmax[a] - bmin[a]);
  // The side is the longest extent, so a flat sheet of samples passes while a single repeated
  // point stops the run. The negated comparison also catches NaN.
  if (!any || !(side > 0) || !std::isfinite(side))
    StopRun("[ERROR] The samples span no volume: their bounding cube has side %g\n", double(side));
  if (boundaryType == 0) side *= 2;
  scale = scaleFactor * side;
  // Despite its name, center is the cube's lowest corner, which maps to 0. For a box from 2 to 4
  // with scale 2.2 it is 1.9, so the samples land between about 0.045 and 0.955.
  for (int a = 0; a < 3; a++) center[a] = (bmax[a] + bmin[a]) * 0.5f - scale * 0.5f;
}

void Octree<2, true>::SplatDensities(PointStream<float>& stream, const SampleMap& map, bool useConfidence,
                                     int splatD, OctNode::NeighborKey3& key) {
  // The sample density at depths 0 to the splat depth.
  Point3D<float> p, n;
  stream.reset();
  while (stream.nextPoint(p, n)) {
    const Point3D<float> q = map.position(p);
    const Point3D<float> nn = map.xFormN * n;
    if (!_inBounds(q)) continue;
    const float weight = useConfidence ? float(Length(nn)) : 1.0f;
    OctNode* node = &tree;
    Point3D<float> c(0.5f, 0.5f, 0.5f);
    float w = 1;
    // The weight goes in at every depth, the splat depth included, because SplatOrientedPoint may
    // climb from there to the root in search of enough samples.
    for (int d = 0;; d++) {
      UpdateWeightContribution(node, q, key, weight);
      if (d == splatD) break;
      if (!node->children) node->initChildren();
      node = stepDown(node, q, c, w);
    }
  }
}

int Octree<2, true>::SplatSamples(PointStream<float>& stream, const SampleMap& map, bool useConfidence,
                                  bool useNormalWeights, int splatD, int maxDepth, OctNode::NeighborKey3& key,
                                  double& weightSum) {
  normals = std::make_unique<std::vector<Point3D<float>>>();
  int count = 0;
  Point3D<float> p, n;
  stream.reset();
  while (stream.nextPoint(p, n)) {
    // The tree stores the normals with the opposite sign to the input.
    n = -n;
    const Point3D<float> q = map.position(p);
    Point3D<float> nn = map.xFormN * n;
    if (!_inBounds(q)) continue;
    const double len = Length(nn);
    // Drops normals too short to have a direction, and NaN lengths, before the division below.
    if (!(len > 1e-6)) continue;
    if (!useConfidence) nn /= float(len);
    // The splat comes before the screening point because it may create nodes on the sample's path,
    // which AddScreeningPoint then walks down to the leaf.
    weightSum += SplatNormal(q, nn, splatD, maxDepth, key);
    if (screening) AddScreeningPoint(q, useNormalWeights ? float(len) : 1.0f);
    count++;
  }
  return count;
}

float Octree<2, true>::SplatNormal(const Point3D<float>& q, const Point3D<float>& nn, int splatD, int maxDepth,
                                   OctNode::NeighborKey3& key) {
  // The adaptive form needs both a target count and densities. Otherwise the normal goes to
  // maxDepth alone, weighted by the inverse density when there is one and by 1 when not.
  if (samplesPerNode > 0 && splatD > 0) return SplatOrientedPoint(q, nn, key, splatD, samplesPerNode, minDepth, maxDepth);
  OctNode* node = &tree;
  Point3D<float> c(0.5f, 0.5f, 0.5f);
  float w = 1;
  float weight = 1;
  if (splatD > 0) {
    while (node->depth() < splatD && node->children) node = stepDown(node, q, c, w);
    weight = GetSampleWeight(node, q, key);
  }
  Point3D<float> scaled = nn * weight;
  while (node->depth() < maxDepth) {
    if (!node->children) node->initChildren();
    node = stepDown(node, q, c, w);
  }
  SplatOrientedPoint(node, q, scaled, key);
  return weight;
}

void Octree<2, true>::AddScreeningPoint(const Point3D<float>& q, float pw) {
  // Into every node on the sample's path.
  OctNode* node = &tree;
  Point3D<float> c(0.5f, 0.5f, 0.5f);
  float w = 1;
  while (true) {
    // A reference into the node, not into `points`, so it stays valid when push_back moves the
    // points.
    int& idx = node->nodeData.pointIndex;
    if (idx == -1) {
      idx = int(points.size());
      PointData pd;
      pd.position = q * pw;
      pd.weight = pw;
      points.push_back(pd);
    } else {
      points[idx].position += q * pw;
      points[idx].weight += pw;
    }
    if (!node->children) break;
    node = stepDown(node, q, c, w);
  }
}

void Octree<2, true>::SetScreeningWeights(int maxDepth, double weightSum, int count, float pointWeight,
                                          int adaptiveExponent) {
  // Depths are counted without the extra level of boundary type 0, so that both boundary types get
  // the same weights.
  const int D = maxDepth - (boundaryType == 0 ? 1 : 0);
  for (OctNode* node = tree.nextNode(); node; node = tree.nextNode(node)) {
    const int idx = node->nodeData.pointIndex;
    if (idx < 0) continue;
    PointData& pd = points[idx];
    // Must come before the weight is rescaled, while it is still the sum that the positions were
    // multiplied by. That sum is positive, since SplatSamples keeps only normals longer than 1e-6.
    pd.position /= pd.weight;
    const int d = node->depth() - (boundaryType == 0 ? 1 : 0);
    // Exponent 0 gives every depth the factor 2^D, exponent 1 gives 2^d. With D = 8 and d = 5 the
    // factors are 256 and 32.
    const int e = (1 - adaptiveExponent) * D + adaptiveExponent * d;
    pd.weight = float(double(pd.weight) * std::ldexp(1.0, e));
    // Multiplies by pointWeight and the mean sample weight, which puts the screening on the scale
    // of the splatted normals.
    pd.weight = float(weightSum) * pointWeight / float(count) * pd.weight;
  }
}

void Octree<2, true>::ClearBoundaryNormals() {
  // The normal components across the cube's faces, in the nodes on them.
  for (OctNode* node = tree.nextNode(); node; node = tree.nextNode(node)) {
    if (node->nodeData.normalIndex < 0) continue;
    int d, off[3];
    node->depthAndOffset(d, off);
    Point3D<float>& normal = (*normals)[node->nodeData.normalIndex];
    for (int a = 0; a < 3; a++)
      if (off[a] == 0 || off[a] == (1 << d) - 1) normal[a] = 0;
  }
}

// True if the node or a descendant holds a non-zero normal. A slot that ClearBoundaryNormals set
// to zero counts as empty.
bool Octree<2, true>::HasNormals(const OctNode* node) const {
  const int idx = node->nodeData.normalIndex;
  if (idx >= 0) {
    const Point3D<float>& n = (*normals)[idx];
    if (n[0] != 0 || n[1] != 0 || n[2] != 0) return true;
  }
  if (node->children)
    for (int c = 0; c < 8; c++)
      if (HasNormals(&node->children[c])) return true;
  return false;
}

// Parents come before children in this walk, so an empty subtree is cut at its highest node. Nodes
// above minDepth keep their children, which preserves the full part of the tree. Must run before
// finalize, which lists the nodes.
void Octree<2, true>::ClipTree() {
  for (OctNode* node = tree.nextNode(); node; node = tree.nextNode(node)) {
    if (!node->children || node->depth() < minDepth) continue;
    bool has = false;
    for (int c = 0; c < 8 && !has; c++) has = HasNormals(&node->children[c]);
    if (!has) {
      // The allocator keeps its nodes until it is reset; owned children go now.
      if (!OctNode::UseAlloc) delete[] node->children;
      node->children = nullptr;
    }
  }
  MemoryUsage();
}

void Octree<2, true>::finalize(int subdivisionDepth) {
  const int D = tree.maxDepth();
  OctNode::NeighborKey3 key;
  key.set(D);
  // Deepest depth first: the children created here lie at depth d - 1, so the next pass grades
  // them in turn. Depth 2 is the last with a grandparent.
  for (int d = D; d >= 2; d--) {
    for (OctNode* node = tree.nextNode(); node;) {
      if (node->depth() < d) {
        node = tree.nextNode(node);
        continue;
      }
      // Giving children to the grandparent's 3x3x3 neighbourhood fills a 6x6x6 block at depth d -
      // 1. The parent sits at place 2 or 3 on each axis, so its whole 5x5x5 neighbourhood exists
      // wherever the cube does.
      OctNode::Neighbors3& n = key.setNeighbors(node->parent->parent);
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
          for (int k = 0; k < 3; k++) {
            OctNode* q = n.neighbors[i][j][k];
            if (q && !q->children) q->initChildren();
          }
      // Skips the node's descendants, which the passes for greater depths have already handled.
      node = tree.nextBranch(node);
    }
  }
  refineBoundary(subdivisionDepth);
}

// Splits the cube into blocks, the nodes of depth b, and adds missing same-depth neighbours across
// block faces for the leaves that touch them. Builds the sorted node list in either case and
// returns b.
int Octree<2, true>::refineBoundary(int subdivisionDepth) {
  const int D = tree.maxDepth();
  const int s = std::min(std::max(0, subdivisionDepth) + (boundaryType == 0 ? 2 : 0), D);
  int b = D - s;
  if (boundaryType == 0) {
    b = std::max(b, 2);
  } else if (b == 0) {
    sortedNodes.set(tree);
    return 0;
  }
  OctNode::NeighborKey3 key;
  key.set(D);
  for (OctNode* leaf = tree.nextLeaf(); leaf; leaf = tree.nextLeaf(leaf)) {
    int d, off[3];
    leaf->depthAndOffset(d, off);
    if (d <= b) continue;
    // The low d - b bits of an offset give the place within the block. For d = 7 and b = 5 the
    // mask is 3: offset 4 lies on a low face, 7 on a high face, 5 on neither. Offsets on the
    // cube's own faces are excluded, as nothing lies beyond them.
    const int m = (1 << (d - b)) - 1;
    bool low[3], high[3], on = false;
    for (int a = 0; a < 3; a++) {
      low[a] = off[a] != 0 && (off[a] & m) == 0;
      high[a] = (off[a] & m) == m && off[a] != (1 << d) - 1;
      on = on || low[a] || high[a];
    }
    if (!on) continue;
    // Looks up without creating, so that a null entry shows which neighbour is missing.
    OctNode::Neighbors3& n = key.getNeighbors(leaf);
    int dir[3];
    for (int a = 0; a < 3; a++) {
      int lowIdx[3] = {1, 1, 1}, highIdx[3] = {1, 1, 1};
      lowIdx[a] = 0;
      highIdx[a] = 2;
      dir[a] = 0;
      if (low[a] && !n.neighbors[lowIdx[0]][lowIdx[1]][lowIdx[2]]) dir[a] = -1;
      else if (high[a] && !n.neighbors[highIdx[0]][highIdx[1]][highIdx[2]]) dir[a] = 1;
    }
    if (!dir[0] && !dir[1] && !dir[2]) continue;
    // Where several directions lack a neighbour, the edge and corner neighbours between them are
    // requested as well as the face ones.
    bool flags[3][3][3] = {};
    if (dir[0] && dir[1]) flags[dir[0] + 1][dir[1] + 1][1] = true;
    if (dir[0] && dir[2]) flags[dir[0] + 1][1][dir[2] + 1] = true;
    if (dir[1] && dir[2]) flags[1][dir[1] + 1][dir[2] + 1] = true;
    if (dir[0] && dir[1] && dir[2]) flags[dir[0] + 1][dir[1] + 1][dir[2] + 1] = true;
    if (dir[0]) flags[dir[0] + 1][1][1] = true;
    if (dir[1]) flags[1][dir[1] + 1][1] = true;
    if (dir[2]) flags[1][1][dir[2] + 1] = true;
    key.setNeighbors(leaf, flags);
  }
  // Comes after the last node is created, since nodes added later would not be in the list.
  sortedNodes.set(tree);
  MemoryUsage();
  return b;
}

// True in the middle half of the cube on every axis: at depth 4, offsets 4 to 11 of 16. Below
// depth 2 there is no quarter to cut off and every node passes.
bool Octree<2, true>::_IsInset(const OctNode* node) const {
  int d, off[3];
  node->depthAndOffset(d, off);
  const int res = 1 << d, l = d >= 2 ? 1 << (d - 2) : 0;
  for (int a = 0; a < 3; a++)
    if (off[a] < l || off[a] >= res - l) return false;
  return true;
}

// One node wider than _IsInset on each side, because a degree-2 B-spline reaches one node beyond
// its own: at depth 4, offsets 3 to 12.
bool Octree<2, true>::_IsInsetSupported(const OctNode* node) const {
  int d, off[3];
  node->depthAndOffset(d, off);
  const int res = 1 << d, l = (d >= 2 ? 1 << (d - 2) : 0) - 1;
  for (int a = 0; a < 3; a++)
    if (off[a] < l || off[a] >= res - l) return false;
  return true;
}

}  // namespace poisson
