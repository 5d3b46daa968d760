// The frame of a scan-to or copy job on the resident window and the device session. While the
// guard lives the resident window shows no border icons (it cannot be closed or minimised under
// the job); Connect makes the device link when there is none; every way out gives the icons
// back and marks the session's job idle. A job that must do these in its own order calls
// RestoreIcons and Idle itself; the guard then leaves them done.
#pragma once

#include <QWidget>

namespace mervo {

class TLogoForm;

class JobGuard {
 public:
  explicit JobGuard(TLogoForm* logo);
  ~JobGuard();
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;

  // Marks the session's job running.
  void Running();
  // Without a connection: the engine is unloaded and connected again, its errors reported.
  // True when the session can scan afterwards.
  bool Connect();
  void RestoreIcons();
  void Idle();

 private:
  TLogoForm* logo_;
  Qt::WindowFlags saved_;
};

}  // namespace mervo
