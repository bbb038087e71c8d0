#pragma once
// The LPT table of a back end that holds it in the process itself (ppdev, the
// simulated board). Its address does not fit the request's 32-bit field, so a
// function 26 answer carries a token that MappedTable resolves, and function 27
// with that token releases it.

#include <cstdint>

#include "port/PortIO.h"

namespace tav {

class InProcessTable {
public:
    // Function 26: maps the table when the request asks for the BIOS table and
    // `available`; the answer is the token, or 0.
    void Map(DriverRequest& request, bool available) {
        mapped_ = available && request.MapAddress == TPortIO::kBiosLptTable &&
                  request.MapLength >= TPortIO::kBiosLptTableBytes;
        request.MappedPointer = mapped_ ? kToken : 0;
    }
    // Function 27.
    void Unmap(const DriverRequest& request) {
        if (request.MappedPointer == kToken) mapped_ = false;
    }
    void Release() { mapped_ = false; }
    // `words` while the token names a mapping, otherwise null.
    const std::uint16_t* Resolve(std::uint32_t mappedPointer, const std::uint16_t* words) const {
        return mapped_ && mappedPointer == kToken ? words : nullptr;
    }

private:
    static constexpr std::uint32_t kToken = TPortIO::kBiosLptTable;
    bool mapped_ = false;
};

}  // namespace tav
