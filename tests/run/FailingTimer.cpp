// Loaded before the C library into a tav4100-run under test: the tick timer
// cannot be started, as on a system that refuses it.

#include <sys/timerfd.h>

#include <cerrno>

extern "C" int timerfd_settime(int /*fd*/, int /*flags*/, const struct itimerspec* /*value*/,
                               struct itimerspec* /*old*/) noexcept {
    errno = EINVAL;
    return -1;
}
