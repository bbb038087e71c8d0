#pragma once
// Small helpers the windows share: placing a window, and moving file names
// between Qt's texts and the plain C++ libraries' paths.

#include <QString>
#include <filesystem>

class QWidget;

namespace tav {

// Centres `window`, frame included, on the primary screen.
void CentreOnScreen(QWidget& window);

// File names in the platform's own encoding (UTF-16 on Windows).
std::filesystem::path ToPath(const QString& text);
QString FromPath(const std::filesystem::path& path);

}  // namespace tav
