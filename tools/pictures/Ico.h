#pragma once
// Windows icon files (.ico): one file holding the same picture at several
// sizes, each stored as a 32-bit image with its transparency mask, except the
// 256-pixel one, which is stored as PNG, as Windows keeps its large icons.

#include <QByteArray>
#include <QImage>
#include <QList>

// The .ico file with `images` in it, in that order. Each image must be at
// most 256 pixels wide and high; an empty list gives an empty array.
QByteArray IcoFile(const QList<QImage>& images);
