/*
 * Draws progress by returning to the start of one terminal line and overwriting it. m_drawn
 * records whether a bar is on screen, and finishing switches the object off, so the destructor
 * prints nothing after an explicit finish().
 */
#include "ProgressBar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kestorhost {

namespace {
constexpr int kBarWidth = 40;
}

ProgressBar::ProgressBar(long total, bool wanted)
    : m_enabled(wanted && isatty(STDERR_FILENO) == 1), m_total(total) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(long done) {
  if (!m_enabled) return;
  m_done = done;
  if (m_total > 0) {
    // A count above the total must not overfill the bar: 450 of 300 draws 40 marks, while the text
    // still says 450/300.
    const long shown = std::min(done, m_total);
    const int filled = static_cast<int>(kBarWidth * shown / m_total);
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, ' ');
    std::fprintf(stderr, "\r[%s] %ld/%ld", bar.c_str(), done, m_total);
  } else {
    std::fprintf(stderr, "\rframes: %ld", done);
  }
  std::fflush(stderr);
  m_drawn = true;
}

void ProgressBar::clear() {
  if (!m_enabled || !m_drawn) return;
  // "\033[2K" erases the whole terminal line.
  std::fputs("\r\033[2K", stderr);
  std::fflush(stderr);
  m_drawn = false;
}

void ProgressBar::finish() {
  if (!m_enabled) return;
  // A bar that was cleared is redrawn, so the final count stays visible.
  if (!m_drawn && m_done > 0) update(m_done);
  if (m_drawn) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  m_drawn = false;
  m_enabled = false;
}

}  // namespace kestorhost
