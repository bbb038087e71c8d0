#include "base/UniqueFd.h"

#include <unistd.h>

namespace tav {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace tav
