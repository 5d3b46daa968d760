// A watchdog for a call that must come back at once and would otherwise hang the whole run (an
// open of a FIFO, say): after `seconds` of real time the test program ends with a line on
// standard error naming what hung. A plain alarm() would end it without a word.
//
//   AlarmAfter(20, "a reader stuck in open of a FIFO");
//   ... the calls ...
//   CancelAlarm();
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace testsupport_detail {

inline const char* g_alarmWhat = "";

inline void AlarmRang(int) {
  static const char head[] = "\nThe test program ends: it hung on ";
  (void)!::write(STDERR_FILENO, head, sizeof head - 1);
  (void)!::write(STDERR_FILENO, g_alarmWhat, std::strlen(g_alarmWhat));
  (void)!::write(STDERR_FILENO, "\n", 1);
  ::_exit(1);
}

}  // namespace testsupport_detail

inline void AlarmAfter(unsigned seconds, const char* what) {
  testsupport_detail::g_alarmWhat = what;
  struct sigaction action = {};
  action.sa_handler = testsupport_detail::AlarmRang;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(seconds);
}

inline void CancelAlarm() {
  ::alarm(0);
}
