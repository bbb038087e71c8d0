#pragma once
// The system's own words for a Windows error code, in UTF-8 ("Access is
// denied"), or "error N" when it has none.

#ifdef _WIN32
#include <string>

namespace tav {

std::string WindowsErrorText(unsigned long code);

}  // namespace tav

#endif  // _WIN32
