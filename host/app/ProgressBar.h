// A one-line progress bar on standard error, drawn only when standard error is
// a terminal, so redirected output and logs stay clean.
#pragma once

namespace kestorhost {

class ProgressBar {
 public:
  // total is the expected frame count, or 0 when unknown (then only the count
  // is shown). wanted is false for --quiet.
  ProgressBar(long total, bool wanted);
  ~ProgressBar();

  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws the bar for done frames.
  void update(long done);

  // Erases the bar so that a line printed on the same terminal starts clean;
  // the next update draws it again.
  void clear();

  // Leaves the final bar on its own line.
  void finish();

 private:
  bool m_enabled;
  bool m_drawn = false;
  long m_total;
  long m_done = 0;
};

}  // namespace kestorhost
