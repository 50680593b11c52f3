// kestor_render: writes a synthetic image sequence with ground-truth poses and
// depth (see tools/scene/RenderCommand.h for the options).
//
// Exit status: 0 on success, 2 for a bad command line, 1 when the sequence
// cannot be written.
#include "tools/scene/RenderCommand.h"
#include "tools/scene/SequenceFiles.h"
#include "kestor/Console.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  scene::RenderCommand command;
  try {
    command = scene::parseRenderCommand(args);
  } catch (const scene::UsageError& e) {
    std::cerr << "kestor_render: " << e.what() << "\n" << scene::renderUsage() << std::endl;
    return 2;
  }
  if (command.help) {
    zarn::printLine(scene::renderUsage());
    return 0;
  }
  try {
    scene::runRenderCommand(command, [](int written, int total) {
      if (written % 50 == 0 || written == total) zarn::printLine("kestor_render: ", written, "/", total, " frames");
    });
  } catch (const std::exception& e) {
    std::cerr << "kestor_render: error: " << e.what() << std::endl;
    return 1;
  }
  zarn::printLine("kestor_render: wrote ", command.frames, " frames to ", command.out);
  return 0;
}
