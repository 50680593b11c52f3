// A sparse two-way table: one float (or other value) per (column, row) pair
// that was set, kept both per column and per row in insertion order. The
// data costs use it with one column per face and one row per view.
//
// File format ("SPT", version "0.2"): the text header "SPT 0.2 <columns>
// <rows> <entries>" and a newline, then one packed little-endian record
// per entry (column index, row index, value), column by column.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "util/exception.h"

template <typename C, typename R, typename T>
class SparseTable {
 public:
  using Column = std::vector<std::pair<R, T>>;
  using Row = std::vector<std::pair<C, T>>;

  SparseTable() = default;
  SparseTable(C cols, R rows) : column_entries(cols), row_entries(rows) {}

  C cols() const { return static_cast<C>(column_entries.size()); }
  R rows() const { return static_cast<R>(row_entries.size()); }
  const Column& col(C id) const { return column_entries[id]; }
  const Row& row(R id) const { return row_entries[id]; }
  std::uint64_t get_nnz() const { return nnz; }

  // Appends an entry; a pair that already has one gets a second entry.
  void set_value(C col, R row, T value) {
    column_entries[col].push_back(std::make_pair(row, value));
    row_entries[row].push_back(std::make_pair(col, value));
    ++nnz;
  }

  // util::FileException when the file cannot be written.
  static void save_to_file(const SparseTable& table, const std::string& filename);
  // Appends the file's entries to a table of the file's dimensions.
  // util::FileException for a file that cannot be opened, a wrong magic
  // word or version, other dimensions, fewer records than announced, or a
  // record outside the table; the table is then unchanged.
  static void load_from_file(const std::string& filename, SparseTable* table);

 private:
  static constexpr std::size_t RECORD_SIZE = sizeof(C) + sizeof(R) + sizeof(T);

  std::vector<Column> column_entries;
  std::vector<Row> row_entries;
  std::uint64_t nnz = 0;
};

template <typename C, typename R, typename T>
void SparseTable<C, R, T>::save_to_file(const SparseTable& table, const std::string& filename) {
  std::ofstream out(filename.c_str(), std::ios::binary);
  if (!out.good()) throw util::FileException(filename, std::strerror(errno));
  out << "SPT 0.2 " << static_cast<std::uint64_t>(table.cols()) << " " << static_cast<std::uint64_t>(table.rows())
      << " " << table.nnz << "\n";
  for (std::size_t c = 0; c < table.column_entries.size(); ++c) {
    const C column = static_cast<C>(c);
    for (const std::pair<R, T>& entry : table.column_entries[c]) {
      out.write(reinterpret_cast<const char*>(&column), sizeof(C));
      out.write(reinterpret_cast<const char*>(&entry.first), sizeof(R));
      out.write(reinterpret_cast<const char*>(&entry.second), sizeof(T));
    }
  }
  out.close();
  if (!out) throw util::FileException(filename, std::strerror(errno));
}

template <typename C, typename R, typename T>
void SparseTable<C, R, T>::load_from_file(const std::string& filename, SparseTable* table) {
  std::ifstream in(filename.c_str(), std::ios::binary);
  if (!in.good()) throw util::FileException(filename, std::strerror(errno));
  std::string word;
  in >> word;
  if (word != "SPT") throw util::FileException(filename, "Not a SparseTable file!");
  in >> word;
  if (word != "0.2") throw util::FileException(filename, "Incompatible version of SparseTable file!");
  std::uint64_t cols = 0, rows = 0, nnz = 0;
  in >> cols >> rows >> nnz;
  if (!in || cols != static_cast<std::uint64_t>(table->cols()) || rows != static_cast<std::uint64_t>(table->rows())) {
    throw util::FileException(filename, "SparseTable has different dimension!");
  }
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

  // All records are read and checked before the table changes.
  const std::streampos start = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff available = in.tellg() - start;
  in.seekg(start);
  if (!in || available < 0 || nnz > static_cast<std::uint64_t>(available) / RECORD_SIZE) {
    throw util::FileException(filename, "SparseTable file truncated!");
  }
  std::vector<char> records(static_cast<std::size_t>(nnz) * RECORD_SIZE);
  if (!records.empty()) in.read(records.data(), static_cast<std::streamsize>(records.size()));
  if (!in) throw util::FileException(filename, "SparseTable file truncated!");

  struct Entry {
    C col;
    R row;
    T value;
  };
  std::vector<Entry> entries(static_cast<std::size_t>(nnz));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const char* record = records.data() + i * RECORD_SIZE;
    std::memcpy(&entries[i].col, record, sizeof(C));
    std::memcpy(&entries[i].row, record + sizeof(C), sizeof(R));
    std::memcpy(&entries[i].value, record + sizeof(C) + sizeof(R), sizeof(T));
    if (static_cast<std::uint64_t>(entries[i].col) >= cols || static_cast<std::uint64_t>(entries[i].row) >= rows) {
      throw util::FileException(filename, "SparseTable entry out of range!");
    }
  }
  for (const Entry& e : entries) table->set_value(e.col, e.row, e.value);
}
