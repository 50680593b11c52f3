// The data-cost table and its file, and labeling files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/TempFolder.h"
#include "Texturing/src/SparseTable.h"
#include "Texturing/src/VectorFile.h"
#include "util/exception.h"

namespace {

using DataCosts = SparseTable<std::uint32_t, std::uint16_t, float>;
using kestor_test::TempFolder;

std::string record(std::uint32_t col, std::uint16_t row, float value) {
  // The fields are copied one by one because a struct of these types would be padded, whereas the
  // file packs them into 4 + 2 + 4 = 10 bytes.
  char bytes[10];
  std::memcpy(bytes, &col, 4);
  std::memcpy(bytes + 4, &row, 2);
  std::memcpy(bytes + 6, &value, 4);
  // The length is passed explicitly, as the bytes may contain zeros.
  return std::string(bytes, 10);
}

std::string file_error(const std::string& file, DataCosts* table) {
  try {
    DataCosts::load_from_file(file, table);
  } catch (const util::FileException& e) {
    return e.what();
  }
  // An empty result means the load went through. Exceptions of other types are not caught and fail
  // the test.
  return "";
}

TEST(SparseTable, EntriesByColumnAndRow) {
  DataCosts table(3, 2);
  table.set_value(2, 0, 1e7f);
  table.set_value(0, 1, 0.5f);
  // Setting a pair again appends instead of overwriting: column 0 keeps both values in call order,
  // and the count rises to 3.
  table.set_value(0, 1, 0.25f);
  EXPECT_EQ(table.cols(), 3u);
  EXPECT_EQ(table.rows(), 2u);
  EXPECT_EQ(table.get_nnz(), 3u);
  EXPECT_EQ(table.col(0), (DataCosts::Column{{1, 0.5f}, {1, 0.25f}})) << "a second entry for the same pair";
  EXPECT_EQ(table.row(0), (DataCosts::Row{{2, 1e7f}}));
  EXPECT_TRUE(table.col(1).empty());
}

TEST(SparseTable, FileIsByteExactAndReadsBack) {
  TempFolder folder;
  DataCosts table(3, 2);
  table.set_value(2, 0, 1e7f);
  table.set_value(0, 1, 0.5f);
  DataCosts::save_to_file(table, folder.file("costs.spt"));
  // The header gives columns, rows and entry count. Records follow column by column, not in the
  // order they were set: (0, 1) precedes (2, 0).
  EXPECT_EQ(folder.read("costs.spt"), "SPT 0.2 3 2 2\n" + record(0, 1, 0.5f) + record(2, 0, 1e7f));

  // The receiving table must already have the file's dimensions; loading does not resize it.
  DataCosts back(3, 2);
  DataCosts::load_from_file(folder.file("costs.spt"), &back);
  EXPECT_EQ(back.get_nnz(), 2u);
  for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(back.col(c), table.col(c)) << c;
  for (std::uint16_t r = 0; r < 2; ++r) EXPECT_EQ(back.row(r), table.row(r)) << r;

  DataCosts wrong(4, 2);
  EXPECT_EQ(file_error(folder.file("costs.spt"), &wrong), "SparseTable has different dimension!");
  EXPECT_EQ(wrong.get_nnz(), 0u);
}

TEST(SparseTable, BadFilesLeaveTheTableUnchanged) {
  TempFolder folder;
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"magic.spt", "SPX 0.2 3 2 0\n", "Not a SparseTable file!"},
      {"version.spt", "SPT 0.3 3 2 0\n", "Incompatible version of SparseTable file!"},
      {"rows.spt", "SPT 0.2 3 70000 0\n", "SparseTable has different dimension!"},
      {"short.spt", "SPT 0.2 3 2 2\n" + record(0, 1, 0.5f), "SparseTable file truncated!"},
      {"huge.spt", "SPT 0.2 3 2 18446744073709551615\n" + record(0, 1, 0.5f), "SparseTable file truncated!"},
      {"column.spt", "SPT 0.2 3 2 1\n" + record(3, 1, 0.5f), "SparseTable entry out of range!"},
      {"row.spt", "SPT 0.2 3 2 2\n" + record(0, 1, 0.5f) + record(1, 2, 0.5f), "SparseTable entry out of range!"},
  };
  // 70000 does not fit a 16-bit row, and the largest 64-bit count times 10 bytes overflows, so
  // neither number may be narrowed or multiplied unchecked.
  for (const auto& c : cases) {
    folder.write(c.name, c.bytes);
    // Each case gets a fresh table, so an entry found in it can only come from the failed load.
    DataCosts table(3, 2);
    EXPECT_EQ(file_error(folder.file(c.name), &table), c.error) << c.name;
    EXPECT_EQ(table.get_nnz(), 0u) << c.name;
    // In "row.spt" the first record is good and belongs to column 0. It must not stay behind when
    // the second one is refused.
    EXPECT_TRUE(table.col(0).empty()) << c.name;
  }
  DataCosts table(3, 2);
  EXPECT_EQ(file_error(folder.file("missing.spt"), &table), "No such file or directory");
}

TEST(LabelingFile, RawElementsAndTrailingBytes) {
  TempFolder folder;
  const std::vector<std::uint64_t> labels = {0, 3, 1};
  vector_to_file(folder.file("labels.vec"), labels);
  const std::string bytes = folder.read("labels.vec");
  // Three elements of 8 bytes, with no header or count in front.
  ASSERT_EQ(bytes.size(), 24u);
  // Byte 8 is the lowest byte of the second element on a little-endian machine.
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(vector_from_file<std::uint64_t>(folder.file("labels.vec")), labels);

  folder.write("odd.vec", bytes + "x");
  // 25 bytes hold three whole elements; the spare byte is ignored, not reported.
  EXPECT_EQ(vector_from_file<std::uint64_t>(folder.file("odd.vec")), labels);
  folder.write("empty.vec", "");
  EXPECT_TRUE(vector_from_file<std::uint64_t>(folder.file("empty.vec")).empty());
  EXPECT_THROW(vector_from_file<std::uint64_t>(folder.file("missing.vec")), util::FileException);
  // The folder "no" does not exist, and writing does not create it.
  EXPECT_THROW(vector_to_file(folder.file("no/x.vec"), labels), util::FileException);
}

}  // namespace
