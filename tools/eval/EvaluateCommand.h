// The kestor_evaluate command: compares an estimated trajectory with its
// ground truth and prints the accuracy figures, optionally with a plot.
#pragma once

#include "tools/eval/TrajectoryFiles.h"
#include "tools/eval/TrajectoryMetrics.h"

#include <Eigen/Core>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace eval {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EvaluateCommand {
  std::string trajectory;
  std::string groundTruth;
  std::string plot;        // SVG file; empty: none
  std::size_t skip = 30;   // frames before this one are left out (the initial depth converges)
  bool help = false;
};

std::string evaluateUsage();

// args without the program name. Throws UsageError naming the offending option.
EvaluateCommand parseEvaluateCommand(const std::vector<std::string>& args);

struct Evaluation {
  std::size_t totalFrames = 0;  // ground-truth frames
  Association association;
  TrajectoryError error;
  double halfScale = 0;             // NaN when the halves are too short to fit
  Eigen::Matrix4d similarity;       // estimate -> truth, fitted on the evaluated pairs
};

// Throws EvalError when the files cannot be read or compared: fewer than 3
// evaluated pairs, estimated centres that do not move, figures that are not finite.
Evaluation evaluate(const scene::StampedPoses& estimate, const scene::StampedPoses& truth, std::size_t skip);

// The summary, one line per figure.
std::vector<std::string> summaryLines(const Evaluation& evaluation, std::size_t skip);

// Reads the files, writes the plot if asked, and returns the summary lines
// (the plot's path last). Throws EvalError.
std::vector<std::string> runEvaluateCommand(const EvaluateCommand& command);

}  // namespace eval
