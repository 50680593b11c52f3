// The host's own console lines.
//
// The plug-in switches std::cout off process-wide while its debug flag is
// clear (it detaches the stream's buffer), so the host never prints through
// std::cout: its lines go through C stdio, which that switch does not touch.
// Results go to standard output, problems to standard error.
#pragma once

#include <string>

namespace kestorhost {

// Writes the line and a newline to standard output and flushes.
void printResultLine(const std::string& line);

// Writes "kestor_host: <message>" and a newline to standard error.
void printErrorLine(const std::string& message);

}  // namespace kestorhost
