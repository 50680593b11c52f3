// kestor_evaluate: the accuracy of an estimated camera trajectory against the
// ground truth (see tools/eval/EvaluateCommand.h for the options).
//
// Exit status: 0 on success, 2 for a bad command line, 1 when the files cannot
// be read or compared.
#include "tools/eval/EvaluateCommand.h"
#include "kestor/Console.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  eval::EvaluateCommand command;
  try {
    command = eval::parseEvaluateCommand(args);
  } catch (const eval::UsageError& e) {
    std::cerr << "kestor_evaluate: " << e.what() << "\n" << eval::evaluateUsage() << std::endl;
    return 2;
  }
  if (command.help) {
    zarn::printLine(eval::evaluateUsage());
    return 0;
  }
  std::vector<std::string> summary;
  try {
    summary = eval::runEvaluateCommand(command);
  } catch (const std::exception& e) {
    std::cerr << "kestor_evaluate: error: " << e.what() << std::endl;
    return 1;
  }
  for (const std::string& line : summary) zarn::printLine(line);
  return 0;
}
