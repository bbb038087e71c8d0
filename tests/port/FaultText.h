#pragma once
// The text of a port fault, or "" when there is none: what the user reads.

#include <optional>
#include <string>

#include "port/PortIO.h"

namespace tav::test {

inline std::string FaultText(const std::optional<PortFault>& fault) {
    return fault ? fault->text : std::string();
}

}  // namespace tav::test
