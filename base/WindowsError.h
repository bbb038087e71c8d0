#pragma once
// The system's own words for a Windows error code, in UTF-8, with the code:
// "Access is denied (error 5)".

#ifdef _WIN32
#include <string>

namespace tav {

std::string WindowsErrorText(unsigned long code);

}  // namespace tav

#endif  // _WIN32
