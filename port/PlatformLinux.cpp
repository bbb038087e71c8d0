// The real system calls of the Linux back end and the platform factory.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "port/LinuxBackend.h"

namespace tav {

namespace {

class RealPpdevSystem final : public PpdevSystem {
public:
    int Open(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }

    int Ioctl(int fd, Control control, std::uint8_t value) override {
        unsigned char byte = value;
        int result = -1;
        switch (control) {
            case Control::Claim:
                result = ::ioctl(fd, PPCLAIM);
                break;
            case Control::Release:
                result = ::ioctl(fd, PPRELEASE);
                break;
            case Control::WriteData:
                result = ::ioctl(fd, PPWDATA, &byte);
                break;
            case Control::WriteControl:
                result = ::ioctl(fd, PPWCONTROL, &byte);
                break;
            case Control::Exclusive:
                result = ::ioctl(fd, PPEXCL);
                break;
        }
        return result == 0 ? 0 : -errno;
    }

    void Close(int fd) override { ::close(fd); }

    std::optional<std::string> ReadFile(const std::string& path) override {
        std::ifstream file(path);
        if (!file) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

}  // namespace

std::unique_ptr<PpdevSystem> MakeLinuxPpdevSystem() {
    return std::make_unique<RealPpdevSystem>();
}

std::unique_ptr<PortBackend> MakePlatformBackend() {
    return std::make_unique<LinuxBackend>(MakeLinuxPpdevSystem());
}

}  // namespace tav
