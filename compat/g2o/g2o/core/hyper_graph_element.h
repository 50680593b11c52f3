// Common base of everything a graph holds (vertices and edges), so that the
// type factory can hand out any of them. Part of our small stand-in for the
// g2o graph-optimisation library (see g2o/core/sparse_optimizer.h).
#pragma once

namespace g2o {

class HyperGraphElement {
 public:
  HyperGraphElement() = default;
  HyperGraphElement(const HyperGraphElement&) = delete;
  HyperGraphElement& operator=(const HyperGraphElement&) = delete;
  virtual ~HyperGraphElement() = default;
};

}  // namespace g2o
