#include "editor/ChanFm.h"

namespace tav {

TChanFm::TChanFm(Prompter& prompter, Clock& clock, const Regional& regional, QWidget* parent)
    : QDialog(parent), prompter_(prompter), clock_(clock), regional_(regional) {
    setWindowTitle(QStringLiteral("TAV4100 Relay Timer Details"));
}

TChanFm::~TChanFm() = default;

RecordList& TChanFm::EditList() { return EditList_; }

bool TChanFm::DataChanged() const { return DataChanged_; }

}  // namespace tav
