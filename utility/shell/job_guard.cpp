/*
 * Guards a job on the resident window: construction saves its window flags and removes the border
 * icons, and destruction restores them and sets Session.Job back to Idle.
 */
#include "job_guard.h"

#include "border_icons.h"
#include "logo_form.h"

namespace mervo {

JobGuard::JobGuard(TLogoForm* logo) : logo_(logo), saved_(logo->windowFlags()) {
  SetWindowFlagsKeepingShown(logo_, WithoutBorderIcons(saved_));
}

JobGuard::~JobGuard() {
  RestoreIcons();
  Idle();
}

void JobGuard::Running() {
  logo_->Session.Job = JobState::Running;
}

bool JobGuard::Connect() {
  // Only reconnects when not connected; either way the answer is Session.Ready().
  if (!logo_->Session.Connected.load()) {
    logo_->UnloadEngine();
    logo_->Session.ReportConnectErrors = 1;
    logo_->ConnectScanner(true);
  }
  return logo_->Session.Ready();
}

void JobGuard::RestoreIcons() {
  SetWindowFlagsKeepingShown(logo_, saved_);
}

void JobGuard::Idle() {
  logo_->Session.Job = JobState::Idle;
}

}  // namespace mervo
