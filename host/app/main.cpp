// kestor_host: runs the plug-in over an image folder or a video and writes the
// camera trajectory. Exit status 0 on success, 1 when the run fails, 2 for a
// malformed command line.
#include <cstdio>
#include <exception>
#include <string>

#include "HostConsole.h"
#include "HostError.h"
#include "HostOptions.h"
#include "HostRun.h"

int main(int argc, char** argv) {
  using namespace kestorhost;
  try {
    const HostOptions options = parseHostOptions(argc, argv);
    if (options.help) {
      std::fputs(usageText(), stdout);
      return 0;
    }
    runHost(options);
    return 0;
  } catch (const UsageError& error) {
    printErrorLine(error.what());
    std::fputs(usageText(), stderr);
    return 2;
  } catch (const HostError& error) {
    printErrorLine(error.what());
    return 1;
  } catch (const std::exception& error) {
    printErrorLine(std::string("unexpected failure: ") + error.what());
    return 1;
  }
}
