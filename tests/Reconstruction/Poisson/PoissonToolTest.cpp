// The kestor_poisson tool run on a text file of oriented points.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SphereSamples.h"

#ifdef KESTOR_POISSON_TOOL_PATH

namespace {

// CTest runs the tests of this file as parallel processes: each writes the
// tool's output to a file named after itself.
std::string run(const std::string& args, int& status) {
  // Returns the tool's standard output and error as one text. The status is the raw value of
  // std::system, which has to be taken apart with WIFEXITED and WEXITSTATUS. The arguments go to a
  // shell unquoted, so paths in them must be free of spaces and shell characters.
  const std::string out = ::testing::TempDir() + "poisson_tool_out_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  // The order of the redirections matters: standard output goes to the file first, then 2>&1 sends
  // errors to the same place.
  status = std::system((std::string(KESTOR_POISSON_TOOL_PATH) + " " + args + " > " + out + " 2>&1").c_str());
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes one oriented point per line: six numbers, the position followed by the normal.
void writeSphereCloud(const std::string& path) {
  std::ofstream out(path);
  const std::vector<float> r = poisson_test::sphereRecords(poisson_test::Sphere{1, 2, 3, 0.5}, 3000);
  // The records are flat, six floats each, hence the step of 6.
  for (size_t i = 0; i < r.size(); i += 6)
    out << r[i] << " " << r[i + 1] << " " << r[i + 2] << " " << r[i + 3] << " " << r[i + 4] << " " << r[i + 5] << "\n";
}

TEST(PoissonTool, SolvesATextCloudAndWritesTheGrid) {
  const std::string cloud = ::testing::TempDir() + "poisson_tool_cloud.txt";
  writeSphereCloud(cloud);
  const std::string grid = ::testing::TempDir() + "poisson_tool.grid";
  // Starts at a value that fails the check, so a status that was never set cannot pass for
  // success.
  int status = -1;
  // The solver depth and the grid depth are independent. A grid depth of 5 samples 2^5 = 32 values
  // per side, the number expected at the start of the file.
  const std::string text = run("--in " + cloud + " --depth 6 --grid " + grid + " --gridDepth 5", status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("Samples used: 3000"), std::string::npos) << text;
  EXPECT_NE(text.find("Solve: "), std::string::npos);
  EXPECT_NE(text.find("Peak resident memory: "), std::string::npos);
  std::ifstream in(grid, std::ios::binary);
  // Starting from 0 makes a missing or too short file fail the comparison with 32.
  int32_t res = 0;
  in.read(reinterpret_cast<char*>(&res), 4);
  EXPECT_EQ(res, 32);
  in.seekg(0, std::ios::end);
  // A four-byte side length followed by 32 * 32 * 32 four-byte values: 4 + 131072 = 131076 bytes.
  EXPECT_EQ(int64_t(in.tellg()), 4 + 4 * int64_t(32) * 32 * 32);
}

TEST(PoissonTool, MissingInputFailsWithItsLine) {
  int status = -1;
  const std::string text = run("--in /nonexistent/cloud.txt", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(text.find("Failed to open file for reading: /nonexistent/cloud.txt"), std::string::npos) << text;
  // Without arguments the tool prints its usage and still fails, so a script notices the empty
  // call.
  const std::string usage = run("", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(usage.find("usage: kestor_poisson"), std::string::npos);
}

// Bad options, inputs without points or without a surface, and outputs the
// mesh cannot go to: each ends the run with exit status 1 or 2 (not a
// signal, not an exhausted machine) and a line naming the problem, and
// leaves no mesh or grid behind.
TEST(PoissonTool, RefusesBadRunsWithALineAndWritesNoMesh) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "poisson_tool_refusals";
  // Links left by an earlier run would make create_symlink throw, so the directory starts empty.
  // remove_all deletes the links without following them to the devices.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string cloud = (dir / "sphere.txt").string();
  writeSphereCloud(cloud);
  // Creates an input in the test directory and returns its full path. The temporary stream is
  // closed at the end of its statement, so the content is complete before the tool starts.
  const auto file = [&](const std::string& name, const std::string& bytes) {
    std::ofstream((dir / name).string(), std::ios::binary) << bytes;
    return (dir / name).string();
  };
  const std::string empty = file("empty.txt", "");
  const std::string blank = file("blank.txt", "  \n\t\n\n   \n");
  // The length of 8 has to be given because the first byte is zero: taken as a C string, the
  // literal would be empty. With the two bytes appended the file has ten.
  const std::string binary = file("binary.txt", std::string("\x00\x01\x02\xfe\xff\x7f\x00\x10", 8) + "\x80\x81");
  // A directory with the name of a text file, so the extension alone does not reveal the problem.
  fs::create_directories(dir / "folder.txt");
  const std::string folder = (dir / "folder.txt").string();
  // Four points without orientation: the solver has no gradient to fit.
  const std::string unoriented = file("unoriented.txt", "0 0 0 0 0 0\n1 0 0 0 0 0\n0 1 0 0 0 0\n0 0 1 0 0 0\n");
  // /dev/zero delivers zero bytes without end and without a newline, so reading a whole line or
  // the whole file would never finish. The two extensions lead to the PLY and the text reader.
  fs::create_symlink("/dev/zero", dir / "zero.ply");
  fs::create_symlink("/dev/zero", dir / "zero.txt");
  // Passes the check for a name ending in .ply, so the failure comes from writing. Naming
  // /dev/full directly as --out is refused earlier, with a different message.
  fs::create_symlink("/dev/full", dir / "full.ply");
  std::string elements = "ply\nformat ascii 1.0\n";
  // Far above the limit of 4096 in the expected message. The vertex element with its one valid
  // point follows at the end, so the number of elements is the reason to refuse.
  for (int i = 0; i < 200000; i++) elements += "element e" + std::to_string(i) + " 0\n";
  elements += "element vertex 1\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
              "property float ny\nproperty float nz\nend_header\n0 0 0 0 0 1\n";
  const std::string manyElements = file("elements.ply", elements);

  const std::string mesh = (dir / "mesh.ply").string();
  const std::string grid = (dir / "solution.grid").string();
  // The beginning of a run that would work, with a trailing space so options can be appended.
  // Cases that test --depth do not use it, because it already sets one.
  const std::string good = "--in " + cloud + " --depth 5 ";
  struct Case {
    const char* name;
    std::string arguments;
    std::string message;  // a part of the output that names the problem
  };
  // The grid depth messages stop before the upper bound, which leaves that limit open to change. A
  // depth of 31 would give a side of 2^31 = 2147483648, one more than the signed 32-bit side
  // length of the grid file can hold.
  const std::vector<Case> cases = {
      {"a PLY input that is /dev/zero", "--in " + (dir / "zero.ply").string() + " --out " + mesh,
       "header line is longer than 4096 characters"},
      {"a text input that is /dev/zero", "--in " + (dir / "zero.txt").string() + " --out " + mesh,
       "no oriented points in"},
      {"a PLY header of 200000 elements", "--in " + manyElements + " --out " + mesh, "more than 4096 elements"},
      {"an empty text input", "--in " + empty + " --out " + mesh, "no oriented points in " + empty},
      {"a blank text input", "--in " + blank + " --out " + mesh, "no oriented points in " + blank},
      {"a binary text input", "--in " + binary + " --out " + mesh, "no oriented points in " + binary},
      {"a folder as text input", "--in " + folder + " --out " + mesh, "no oriented points in " + folder},
      {"points that give no surface", "--in " + unoriented + " --depth 5 --out " + mesh + " --grid " + grid,
       "give no surface"},
      {"a mesh name without .ply", good + "--out " + (dir / "mesh").string(), "--out must name a file ending in .ply"},
      {"/dev/full as mesh", good + "--out /dev/full", "--out must name a file ending in .ply"},
      {"a mesh linked to /dev/full", good + "--out " + (dir / "full.ply").string(), "cannot write"},
      {"a trimmed mesh into /dev/full", good + "--trimmed /dev/full", "cannot write /dev/full"},
      {"a NaN point weight", good + "--pointWeight nan --out " + mesh, "--pointWeight needs a finite number"},
      {"an infinite point weight", good + "--pointWeight inf --out " + mesh, "--pointWeight needs a finite number"},
      {"a negative point weight", good + "--pointWeight -1 --out " + mesh, "--pointWeight must be 0 or more"},
      {"samples per node in exponent form", good + "--samplesPerNode 1e9 --out " + mesh,
       "--samplesPerNode needs a whole number, not '1e9'"},
      {"no samples per node", good + "--samplesPerNode 0 --out " + mesh, "--samplesPerNode must be at least 1"},
      {"a grid depth of 31", good + "--grid " + grid + " --gridDepth 31 --out " + mesh, "--gridDepth must be 1 to"},
      {"a grid depth of 1000", good + "--grid " + grid + " --gridDepth 1000 --out " + mesh, "--gridDepth must be 1 to"},
      {"a grid depth of -5", good + "--grid " + grid + " --gridDepth -5 --out " + mesh, "--gridDepth must be 1 to"},
      {"a depth of 13", "--in " + cloud + " --depth 13 --out " + mesh, "--depth must be 1 to 12"},
      {"a depth with letters", "--in " + cloud + " --depth 6x --out " + mesh, "--depth needs a whole number"},
      {"an infinite scale", good + "--scale inf --out " + mesh, "--scale needs a finite number"},
      {"an unknown option", good + "--colour blue --out " + mesh, "unknown argument '--colour'"},
      {"a word that is no option", good + "cloud.txt --out " + mesh, "unknown argument 'cloud.txt'"},
      {"--in followed by an option", "--in --depth 5 --out " + mesh, "--in needs a value"},
      {"--in at the end", "--out " + mesh + " --in", "--in needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears outputs before each case, so a file left by one case is not blamed on the next.
    // Removing a name that does not exist is no error.
    fs::remove(mesh);
    fs::remove(grid);
    int status = -1;
    const std::string text = run(c.arguments, status);
    // The shell reports a tool ended by a signal as 128 and more.
    ASSERT_TRUE(WIFEXITED(status)) << text;
    // Meaningful only after WIFEXITED, hence the fatal check before it. Accepting just 1 and 2
    // also rejects 127, the shell's answer when it cannot find the tool, and 139, a segmentation
    // fault.
    EXPECT_TRUE(WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 2) << "exit " << WEXITSTATUS(status) << "\n" << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << "expected '" << c.message << "'\n" << text;
    EXPECT_FALSE(fs::exists(mesh)) << text;
    // Catches an extension added to a complete name. For the case that passes the name without
    // .ply, an added extension would produce exactly the path checked one line earlier.
    EXPECT_FALSE(fs::exists(mesh + ".ply")) << text;
    EXPECT_FALSE(fs::exists(grid)) << text;
  }
}

// A mesh name ending in .ply is written under exactly that name and reported so.
TEST(PoissonTool, WritesTheMeshWhereItsNameSays) {
  namespace fs = std::filesystem;
  // A directory of its own, since the refusal test may be running at the same time and clears its
  // directory at the start.
  const fs::path dir = fs::path(::testing::TempDir()) / "poisson_tool_mesh";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string cloud = (dir / "sphere.txt").string();
  writeSphereCloud(cloud);
  const std::string mesh = (dir / "surface.ply").string();
  int status = -1;
  const std::string text = run("--in " + cloud + " --depth 5 --out " + mesh, status);
  ASSERT_EQ(status, 0) << text;
  // The newline is part of the expected text, so a reported name that went on after .ply would not
  // match.
  EXPECT_NE(text.find("Mesh: " + mesh + "\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_regular_file(mesh));
  EXPECT_FALSE(fs::exists(mesh + ".ply"));
}

}  // namespace

#endif
