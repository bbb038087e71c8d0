#pragma once
// TChanFm: the record editor, "TAV4100 Relay Timer Details". It works on its own
// copy of the records, EditList; the main window fills it before showing the
// editor modally and takes it back only when the editor closes with OK.

#include <QDialog>

#include "schedule/Clock.h"
#include "schedule/RecordList.h"
#include "widgets/Prompter.h"
#include "widgets/Regional.h"

namespace tav {

class TChanFm : public QDialog {
    Q_OBJECT
public:
    TChanFm(Prompter& prompter, Clock& clock, const Regional& regional, QWidget* parent = nullptr);
    ~TChanFm() override;

    // The editor's records; the main window's hand-over reads and writes it.
    RecordList& EditList();
    // 1 when EditList was changed during the current showing.
    bool DataChanged() const;

private:
    Prompter& prompter_;
    Clock& clock_;
    Regional regional_;
    bool DataChanged_ = false;
    RecordList EditList_;
};

}  // namespace tav
