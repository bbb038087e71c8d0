#include "app/RelayNamesFm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

namespace tav {

namespace {

// Holds a field to the names' bound in code points, which is what a user
// counts (an emoji is one), not in the UTF-16 units QLineEdit counts.
class NameLimit final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        const QList<uint> codes = input.toUcs4();
        if (static_cast<std::size_t>(codes.size()) > kRelayNameMaxCodePoints) {
            input = QString::fromUcs4(reinterpret_cast<const char32_t*>(codes.constData()),
                                      static_cast<qsizetype>(kRelayNameMaxCodePoints));
            pos = std::min(pos, static_cast<int>(input.size()));
        }
        return Acceptable;
    }
};

}  // namespace

TRelayNamesFm::TRelayNamesFm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RelayNamesFm"));
    setWindowTitle(QStringLiteral("Relay names"));
    auto* form = new QFormLayout;
    for (int k = 0; k < kRelayCount; ++k) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("Name%1Edit").arg(k + 1));
        edit->setValidator(new NameLimit(edit));
        edit->setAccessibleName(QStringLiteral("Relay %1 name").arg(k + 1));
        auto* label = new QLabel(QStringLiteral("Relay &%1").arg(k + 1), this);
        label->setBuddy(edit);
        form->addRow(label, edit);
        NameEdits[static_cast<std::size_t>(k)] = edit;
    }
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* note = new QLabel(QStringLiteral("Up to %1 characters; an empty field is no name.")
                                .arg(kRelayNameMaxCodePoints),
                            this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(Buttons);
    // A fixed-size dialog, as the program's other dialogs.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Top to bottom: the eight names, then OK and Cancel.
    for (std::size_t k = 1; k < NameEdits.size(); ++k) setTabOrder(NameEdits[k - 1], NameEdits[k]);
}

TRelayNamesFm::~TRelayNamesFm() = default;

void TRelayNamesFm::SetNames(const RelayNames& names) {
    for (std::size_t k = 0; k < NameEdits.size(); ++k) {
        NameEdits[k]->setText(QString::fromStdString(names[k]));
    }
    NameEdits[0]->setFocus();
    NameEdits[0]->selectAll();
}

RelayNames TRelayNamesFm::Names() const {
    RelayNames names;
    for (std::size_t k = 0; k < NameEdits.size(); ++k) {
        // A QString always gives valid UTF-8.
        names[k] = CleanRelayName(NameEdits[k]->text().toStdString()).value_or("");
    }
    return names;
}

}  // namespace tav
