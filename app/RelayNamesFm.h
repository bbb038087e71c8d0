#pragma once
// TRelayNamesFm: the dialog in which the user names the eight relays. It
// hands the names back to the main window, which keeps them in the names file;
// the dialog itself writes nothing.

#include <QDialog>
#include <array>

#include "names/RelayNames.h"

class QDialogButtonBox;
class QLineEdit;

namespace tav {

class TRelayNamesFm : public QDialog {
    Q_OBJECT

public:
    explicit TRelayNamesFm(QWidget* parent = nullptr);
    ~TRelayNamesFm() override;

    // Fills the fields; the first one takes the focus.
    void SetNames(const RelayNames& names);
    // The fields' texts, each made clean (RelayNames.h).
    RelayNames Names() const;

    // NameEdits[k] holds the name of relay k + 1.
    std::array<QLineEdit*, kRelayCount> NameEdits{};
    QDialogButtonBox* Buttons = nullptr;
};

}  // namespace tav
