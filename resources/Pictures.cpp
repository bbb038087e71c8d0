#include "resources/Pictures.h"

#include <QStringList>

namespace tav::pictures {

QStringList All() {
    return {kGreenOn,    kGreenOff,    kRedOn,        kRedOff,          kMagentaOn,
            kMagentaOff, kIndicatorOn, kIndicatorOff, kIndicatorAllOff, kMainIcon,
            kNotepad,    kDuplicate,   kOk,           kCancel};
}

}  // namespace tav::pictures
