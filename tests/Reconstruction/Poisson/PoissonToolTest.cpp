// The kestor_poisson tool run on a text file of oriented points.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "SphereSamples.h"

#ifdef KESTOR_POISSON_TOOL_PATH

namespace {

// CTest runs the tests of this file as parallel processes: each writes the
// tool's output to a file named after itself.
std::string run(const std::string& args, int& status) {
  const std::string out = ::testing::TempDir() + "poisson_tool_out_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  status = std::system((std::string(KESTOR_POISSON_TOOL_PATH) + " " + args + " > " + out + " 2>&1").c_str());
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PoissonTool, SolvesATextCloudAndWritesTheGrid) {
  const std::string cloud = ::testing::TempDir() + "poisson_tool_cloud.txt";
  {
    std::ofstream out(cloud);
    const std::vector<float> r = poisson_test::sphereRecords(poisson_test::Sphere{1, 2, 3, 0.5}, 3000);
    for (size_t i = 0; i < r.size(); i += 6)
      out << r[i] << " " << r[i + 1] << " " << r[i + 2] << " " << r[i + 3] << " " << r[i + 4] << " " << r[i + 5] << "\n";
  }
  const std::string grid = ::testing::TempDir() + "poisson_tool.grid";
  int status = -1;
  const std::string text = run("--in " + cloud + " --depth 6 --grid " + grid + " --gridDepth 5", status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("Samples used: 3000"), std::string::npos) << text;
  EXPECT_NE(text.find("Solve: "), std::string::npos);
  EXPECT_NE(text.find("Peak resident memory: "), std::string::npos);
  std::ifstream in(grid, std::ios::binary);
  int32_t res = 0;
  in.read(reinterpret_cast<char*>(&res), 4);
  EXPECT_EQ(res, 32);
  in.seekg(0, std::ios::end);
  EXPECT_EQ(int64_t(in.tellg()), 4 + 4 * int64_t(32) * 32 * 32);
}

TEST(PoissonTool, MissingInputFailsWithItsLine) {
  int status = -1;
  const std::string text = run("--in /nonexistent/cloud.txt", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(text.find("Failed to open file for reading: /nonexistent/cloud.txt"), std::string::npos) << text;
  const std::string usage = run("", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(usage.find("usage: kestor_poisson"), std::string::npos);
}

}  // namespace

#endif
