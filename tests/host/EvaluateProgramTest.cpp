// Runs the built kestor_evaluate as a separate process on small trajectory
// files written here: the printed figures, the plot, and the one message and
// exit status for input it cannot compare.
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostProcess.h"

namespace {

using namespace host_test;

// "timestamp tx ty tz qx qy qz qw"
std::string poseLine(double timestamp, double x, double y, double z, double qw = 1.0) {
  char line[160];
  std::snprintf(line, sizeof line, "%.6f %.9f %.9f %.9f 0 0 0 %.9f\n", timestamp, x, y, z, qw);
  return line;
}

// 40 frames at 30 fps along a curve. The estimate is the truth at half
// scale, shifted, with a quaternion norm of 0.5 (a similarity's scale) and
// no line for every fifth frame.
struct PairOfFiles {
  std::string truth, estimate;
  int trackedFrames = 0;
};

PairOfFiles curvePair() {
  PairOfFiles files;
  for (int i = 0; i < 40; ++i) {
    const double t = i / 30.0, x = std::cos(i / 10.0), z = std::sin(i / 10.0), y = 0.05 * i;
    files.truth += poseLine(t, x, y, z);
    if (i % 5 == 2) continue;
    files.estimate += poseLine(t, 0.5 * x + 3, 0.5 * y - 1, 0.5 * z, 0.5);
    ++files.trackedFrames;
  }
  return files;
}

std::string valueAfter(const std::string& out, const std::string& key) {
  for (const std::string& line : lines(out)) {
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return "<no line '" + key + "'>";
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(EvaluateProgram, PrintsTheFiguresAndPlotsBothPaths) {
  TempFolder folder;
  const PairOfFiles files = curvePair();
  writeText(folder / "groundtruth.txt", files.truth);
  writeText(folder / "trajectory.txt", files.estimate);
  const RunResult run = runProgram(
      kEvaluate, {"--trajectory", "trajectory.txt", "--groundtruth", "groundtruth.txt", "--skip", "5", "--plot", "top.svg"},
      folder.path());
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(valueAfter(run.out, "frames tracked"), std::to_string(files.trackedFrames) + " / 40");
  // Frames 5 to 39 without 7, 12, ..., 37.
  EXPECT_EQ(valueAfter(run.out, "poses evaluated"), "28 (frames 5 to 39; frames before 5 skipped)");
  EXPECT_EQ(valueAfter(run.out, "ATE RMSE"), "0.0000 m (0.00 % of the path)");
  EXPECT_EQ(valueAfter(run.out, "rotation RMS error"), "0.000 deg");
  EXPECT_EQ(valueAfter(run.out, "scale"), "2.0000 (true units per estimated unit)");
  EXPECT_EQ(valueAfter(run.out, "half-scale ratio"), "1.0000 (first half / second half)");
  EXPECT_EQ(valueAfter(run.out, "plot"), "top.svg");
  // Along the true centres of the pairs: chords across the lost frames.
  double path = 0;
  for (int i = 6, previous = 5; i < 40; ++i) {
    if (i % 5 == 2) continue;
    path += std::hypot(std::cos(i / 10.0) - std::cos(previous / 10.0), std::sin(i / 10.0) - std::sin(previous / 10.0),
                       0.05 * (i - previous));
    previous = i;
  }
  EXPECT_NEAR(std::stod(valueAfter(run.out, "path length")), path, 1e-3);

  const std::string svg = readText(folder / "top.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_EQ(count(svg, "<polyline"), 2u);
  EXPECT_NE(svg.find("ground truth"), std::string::npos);
  EXPECT_NE(svg.find(" m</text>"), std::string::npos) << "scale bar label";
  // The truth from the first evaluated frame on (35 points), the estimate at its 28 pairs.
  const std::regex points("id=\"(truth|estimate)\"[^>]*points=\"([^\"]*)\"");
  std::size_t polylines = 0;
  for (std::sregex_iterator it(svg.begin(), svg.end(), points), end; it != end; ++it, ++polylines) {
    const std::string list = (*it)[2];
    EXPECT_EQ(count(list, ",") , (*it)[1] == "truth" ? 35u : 28u) << (*it)[1];
  }
  EXPECT_EQ(polylines, 2u);
}

TEST(EvaluateProgram, BadInputEndsWithOneMessageAndExitOne) {
  const PairOfFiles good = curvePair();
  std::string shifted, still, twoOnOneFrame, fewFromSkip;
  for (int i = 0; i < 40; ++i) {
    shifted += poseLine(100 + i / 30.0, i, 0, 0);
    still += poseLine(i / 30.0, 1, 2, 3);
  }
  // Frame 17 is one the estimate lost; two poses close to its time claim it.
  twoOnOneFrame = poseLine(17 / 30.0 - 0.001, 0, 0, 0) + poseLine(17 / 30.0 + 0.001, 1, 0, 0) + good.estimate;
  for (int i = 36; i < 40; i += 2) fewFromSkip += poseLine(i / 30.0, i, 0, 0);
  struct Case {
    const char* name;
    std::string trajectory;  // file text; empty: the file is not written
    std::string truth;
    std::vector<std::string> extra;
    const char* message;  // part of the message on standard error
  };
  const Case cases[] = {
      {"missing trajectory", "", good.truth, {}, "trajectory: cannot read 'trajectory.txt'"},
      {"missing ground truth", good.estimate, "", {}, "ground truth: cannot read 'groundtruth.txt'"},
      {"seven numbers", good.estimate + "1.5 1 2 3 0 0 0\n", good.truth, {}, "trajectory.txt:"},
      {"text in the ground truth", good.estimate, good.truth + "frame 3 lost\n", {}, "groundtruth.txt:41:"},
      {"zero quaternion", poseLine(0, 1, 2, 3, 0.0) + good.estimate, good.truth, {}, "zero quaternion"},
      {"empty trajectory", "# no poses\n", good.truth, {}, "no pose in 'trajectory.txt'"},
      {"timestamps do not overlap", shifted, good.truth, {}, "timestamps do not overlap"},
      {"two frames from the skip on", fewFromSkip, good.truth, {"--skip", "30"}, "at least 3 are needed"},
      {"skip past the end", good.estimate, good.truth, {"--skip", "1000"}, "at least 3 are needed"},
      {"estimate does not move", still, good.truth, {}, "do not move"},
      {"duplicate ground-truth timestamp", good.estimate, good.truth + poseLine(0, 0, 0, 0), {}, "two poses with timestamp"},
      {"two poses on one frame", twoOnOneFrame, good.truth, {}, "fall on ground-truth frame 17"},
      {"plot into a missing folder", good.estimate, good.truth, {"--plot", "no/such/folder/top.svg"}, "cannot write plot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (!c.trajectory.empty()) writeText(folder / "trajectory.txt", c.trajectory);
    if (!c.truth.empty()) writeText(folder / "groundtruth.txt", c.truth);
    std::vector<std::string> args = {"--trajectory", "trajectory.txt", "--groundtruth", "groundtruth.txt", "--skip", "5"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = runProgram(kEvaluate, args, folder.path());
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.out, "") << "no figures for input that cannot be compared";
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("kestor_evaluate: error: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(EvaluateProgram, ABadCommandLineShowsTheUsageAndExitsTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"no arguments", {}, "--trajectory <file> is required"},
      {"no ground truth", {"--trajectory", "t.txt"}, "--groundtruth <file> is required"},
      {"unknown option", {"--trajectory", "t.txt", "--groundtruth", "g.txt", "--align", "se3"}, "unknown option '--align'"},
      {"negative skip", {"--trajectory", "t.txt", "--groundtruth", "g.txt", "--skip", "-1"}, "--skip: expected"},
      {"missing value", {"--trajectory", "t.txt", "--groundtruth"}, "--groundtruth needs a value"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = runProgram(kEvaluate, c.args, folder.path());
    EXPECT_EQ(run.status, 2) << describe(run);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: kestor_evaluate"), std::string::npos) << run.err;
  }
}

}  // namespace
