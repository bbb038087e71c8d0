#pragma once
// Files read and written whole, as a test sets them up and reads them back.

#include <QByteArray>
#include <QString>

namespace tav::test {

// The file's bytes, or "<cannot read>" when it cannot be opened.
QByteArray ReadBytes(const QString& path);

// Replaces the file's bytes with `bytes`; false unless all of them were written.
bool WriteBytes(const QString& path, const QByteArray& bytes);

}  // namespace tav::test
