#include "app/BoardFm.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "port/PortIO.h"
#include "schedule/RecordList.h"

namespace tav {

namespace {

constexpr int kLampPitch = 30;  // pixels
constexpr int kLampDiameter = 20;
constexpr int kLampsHeight = 48;
// The selected port can change without a write (the port dialog), so the lamps
// also look again now and then.
constexpr std::chrono::milliseconds kRefreshInterval{200};

constexpr int kLogMinimumHeight = 160;  // pixels
constexpr int kLogLineCharacters = 38;  // "HH:mm:ss.zzz  LPT1 378h  85h  10000101"
constexpr int kLogMargin = 24;          // frame and scroll bar

const QColor kLampLit(0xFF, 0x30, 0x20);
const QColor kLampDark(0x50, 0x10, 0x10);
const QColor kBoardGreen(0x1E, 0x5A, 0x32);

QString Hex(unsigned value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

RelayLamps::RelayLamps(QWidget* parent) : QWidget(parent) {
    setMinimumSize(sizeHint());
    setAccessibleName(LampsText(value_));
}

QString RelayLamps::LampsText(std::uint8_t value) {
    QStringList lit;
    for (int k = 0; k < kRelayCount; ++k) {
        if ((value >> k) & 1) lit << QString::number(k + 1);
    }
    return lit.isEmpty() ? QStringLiteral("Relay lamps: all off")
                         : QStringLiteral("Relay lamps: %1 on").arg(lit.join(QStringLiteral(", ")));
}

QSize RelayLamps::sizeHint() const {
    return {kLampPitch * kRelayCount + 8, kLampsHeight};
}

void RelayLamps::SetByte(std::uint8_t value) {
    if (value == value_) return;
    value_ = value;
    // A screen reader cannot see the lamps: their name says which are lit.
    setAccessibleName(LampsText(value_));
    update();
}

void RelayLamps::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), kBoardGreen);
    const int left = (width() - kLampPitch * kRelayCount) / 2;
    for (int k = 0; k < kRelayCount; ++k) {
        const bool lit = (value_ >> k) & 1;
        const QRect lamp(left + kLampPitch * k + (kLampPitch - kLampDiameter) / 2, 6, kLampDiameter,
                         kLampDiameter);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(lit ? kLampLit : kLampDark);
        painter.drawEllipse(lamp);
        if (lit) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 170));
            painter.drawEllipse(lamp.adjusted(4, 3, -10, -11));
        }
        painter.setPen(Qt::white);
        painter.drawText(QRect(lamp.left() - 4, lamp.bottom() + 2, kLampDiameter + 8, 16),
                         Qt::AlignCenter, QString::number(k + 1));
    }
}

TBoardFm::TBoardFm(std::shared_ptr<SimulatedBoard> board, const TPortIO& port, QWidget* parent)
    : QWidget(parent, Qt::Window), board_(std::move(board)), port_(port) {
    setWindowTitle(QStringLiteral("TAV4100 relay board (simulated)"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    PortLabel = new QLabel(this);
    layout->addWidget(PortLabel);
    Lamps = new RelayLamps(this);
    layout->addWidget(Lamps);
    auto* logLabel = new QLabel(QStringLiteral("Bytes written:"), this);
    layout->addWidget(logLabel);
    LogMemo = new QPlainTextEdit(this);
    LogMemo->setAccessibleName(QStringLiteral("Bytes written"));
    logLabel->setBuddy(LogMemo);
    LogMemo->setReadOnly(true);
    LogMemo->setMaximumBlockCount(kLogLines);
    LogMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    LogMemo->setMinimumHeight(kLogMinimumHeight);
    LogMemo->setMinimumWidth(LogMemo->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                 kLogLineCharacters +
                             kLogMargin);
    layout->addWidget(LogMemo, 1);

    board_->SetListener([this](const SimulatedBoard::Write& write) {
        AddToLog(write);
        Refresh();
    });
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(kRefreshInterval);
    connect(refreshTimer_, &QTimer::timeout, this, &TBoardFm::Refresh);
    refreshTimer_->start();
    Refresh();
}

TBoardFm::~TBoardFm() {
    board_->SetListener({});
}

void TBoardFm::Refresh() {
    const int lpt = port_.LPTNumber();
    const bool known = lpt >= 1 && lpt <= static_cast<int>(board_->Bases().size());
    const unsigned base = known ? board_->Bases()[static_cast<std::size_t>(lpt - 1)] : 0;
    const QString text = port_.ActiveHW() && known
                             ? QStringLiteral("Relays of LPT %1 (%2h)").arg(lpt).arg(Hex(base, 3))
                             : QStringLiteral("No port selected");
    if (PortLabel->text() != text) PortLabel->setText(text);
    Lamps->SetByte(port_.ActiveHW() && known ? board_->Data(lpt) : 0);
}

void TBoardFm::AddToLog(const SimulatedBoard::Write& write) {
    QString where = Hex(write.address, 3) + QLatin1Char('h');
    for (std::size_t i = 0; i < board_->Bases().size(); ++i) {
        if (board_->Bases()[i] != 0 && board_->Bases()[i] == write.address) {
            where = QStringLiteral("LPT%1 %2").arg(i + 1).arg(where);
        }
    }
    LogMemo->appendPlainText(
        QStringLiteral("%1  %2  %3h  %4")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), where,
                 Hex(write.value, 2),
                 QStringLiteral("%1").arg(write.value, 8, 2, QLatin1Char('0'))));
}

}  // namespace tav
