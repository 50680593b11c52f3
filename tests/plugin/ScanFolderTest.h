// A test of scans through the exports: a scanner folder of its own (CTest
// runs the tests as parallel processes) and the paced plug-in, whose every
// frame waits until the engine's threads have done its work, so that the
// scan figures are those of any machine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PluginLibrary.h"
#include "support/TempFolder.h"

namespace kestor_test {

class ScanFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { endPluginRun(); }

  // The files in the folder whose names start with prefix and end in suffix.
  std::size_t filesNamed(const std::string& prefix, const std::string& suffix) const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++count;
    }
    return count;
  }

  PacedPlugin paced;
  TempFolder temp{"kestor-scan"};  // removed after the plug-in has let go of it
  const std::filesystem::path folder = temp.path();
};

}  // namespace kestor_test
