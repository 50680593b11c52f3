// Symmetric matrix made of square blocks of one fixed size, of which only the
// upper block triangle (row block <= column block) is stored, column by
// column. The normal equations of the pose graph live in one. Part of our
// small stand-in for the g2o graph-optimisation library.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

namespace g2o {

template <class MatrixType>
class SparseBlockMatrix {
 public:
  static constexpr int BlockDim = MatrixType::RowsAtCompileTime;
  static_assert(BlockDim > 0 && BlockDim == MatrixType::ColsAtCompileTime,
                "blocks must be square with a size fixed at compile time");

  // Blocks of one column, keyed (and ordered) by their row block.
  using Column = std::map<int, MatrixType, std::less<int>,
                          Eigen::aligned_allocator<std::pair<const int, MatrixType>>>;

  explicit SparseBlockMatrix(int blockCount = 0) { resize(blockCount); }

  // An empty blockCount x blockCount block matrix.
  void resize(int blockCount) { columns_.assign(static_cast<std::size_t>(blockCount), Column()); }

  int blockCount() const { return static_cast<int>(columns_.size()); }
  int rows() const { return blockCount() * BlockDim; }

  // Block (r, c) of the upper triangle; null for r > c, indices out of range
  // or an absent block, unless create is set, which inserts a zero block.
  MatrixType* block(int r, int c, bool create = false) {
    if (r < 0 || r > c || c >= blockCount()) return nullptr;
    Column& column = columns_[static_cast<std::size_t>(c)];
    const auto it = column.find(r);
    if (it != column.end()) return &it->second;
    if (!create) return nullptr;
    return &column.emplace(r, MatrixType::Zero()).first->second;
  }
  const MatrixType* block(int r, int c) const {
    if (r < 0 || r > c || c >= blockCount()) return nullptr;
    const Column& column = columns_[static_cast<std::size_t>(c)];
    const auto it = column.find(r);
    return it == column.end() ? nullptr : &it->second;
  }

  const Column& column(int c) const { return columns_[static_cast<std::size_t>(c)]; }

  // Zeroes every stored block and keeps the structure.
  void setZero() {
    for (Column& c : columns_) {
      for (auto& entry : c) entry.second.setZero();
    }
  }

  // The full symmetric matrix.
  Eigen::MatrixXd toDense() const {
    Eigen::MatrixXd dense = Eigen::MatrixXd::Zero(rows(), rows());
    for (int c = 0; c < blockCount(); ++c) {
      for (const auto& entry : column(c)) {
        dense.block<BlockDim, BlockDim>(entry.first * BlockDim, c * BlockDim) = entry.second;
        if (entry.first != c) {
          dense.block<BlockDim, BlockDim>(c * BlockDim, entry.first * BlockDim) = entry.second.transpose();
        }
      }
    }
    return dense;
  }

 private:
  std::vector<Column> columns_;
};

}  // namespace g2o
