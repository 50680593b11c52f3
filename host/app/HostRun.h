// One run of the host: check the inputs, load the plug-in, feed it every
// frame, write the trajectory and print the summary.
#pragma once

#include "HostOptions.h"

namespace kestorhost {

// Throws HostError for every problem with the inputs, the output or the plug-in.
void runHost(const HostOptions& options);

}  // namespace kestorhost
