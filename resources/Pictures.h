#pragma once
// Resource paths of the program's pictures.

#include <QString>
#include <QStringList>

namespace tav::pictures {

// Round lights, 16 x 16 on a transparent background.
inline const QString kGreenOn = QStringLiteral(":/images/ledgon.png");
inline const QString kGreenOff = QStringLiteral(":/images/ledgoff.png");
inline const QString kRedOn = QStringLiteral(":/images/ledron.png");
inline const QString kRedOff = QStringLiteral(":/images/ledroff.png");
inline const QString kMagentaOn = QStringLiteral(":/images/ledton.png");
inline const QString kMagentaOff = QStringLiteral(":/images/ledtoff.png");
// Relay indicators, 38 x 14.
inline const QString kIndicatorOn = QStringLiteral(":/images/on.png");
inline const QString kIndicatorOff = QStringLiteral(":/images/off.png");
inline const QString kIndicatorAllOff = QStringLiteral(":/images/alloff.png");
// The main icon, 32 x 32 in 16 colours.
inline const QString kMainIcon = QStringLiteral(":/images/mainicon.png");
// Button and label pictures.
inline const QString kNotepad = QStringLiteral(":/images/notepad.png");
inline const QString kDuplicate = QStringLiteral(":/images/duplicate.png");
inline const QString kOk = QStringLiteral(":/images/ok.png");
inline const QString kCancel = QStringLiteral(":/images/cancel.png");

// Every picture above, for checks that all of them are built in.
QStringList All();

}  // namespace tav::pictures
