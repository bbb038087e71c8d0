#pragma once
// TBoardFm: the simulated relay board, shown beside the main window by
// tav4100-sim. It lights the eight relays of the LPT port the port component
// has selected, as the board's lamps would, and keeps a scrolling log of every
// byte that reached the board, time-stamped.

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "port/SimulatedBoard.h"

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace tav {

class TPortIO;

// Eight round lamps in a row, numbered 1 to 8; lamp n is bit n-1.
class RelayLamps : public QWidget {
    Q_OBJECT
public:
    explicit RelayLamps(QWidget* parent = nullptr);
    void SetByte(std::uint8_t value);
    std::uint8_t Byte() const { return value_; }
    QSize sizeHint() const override;
    // "Relay lamps: 1, 8 on", "Relay lamps: all off": the lamps' accessible name.
    static QString LampsText(std::uint8_t value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint8_t value_ = 0;
};

class TBoardFm : public QWidget {
    Q_OBJECT
public:
    inline static constexpr int kLogLines = 2000;  // older lines scroll away

    TBoardFm(std::shared_ptr<SimulatedBoard> board, const TPortIO& port, QWidget* parent = nullptr);
    ~TBoardFm() override;

    RelayLamps* Lamps = nullptr;
    QLabel* PortLabel = nullptr;
    QPlainTextEdit* LogMemo = nullptr;

    // Shows the relays of the selected port afresh.
    void Refresh();

private:
    void AddToLog(const SimulatedBoard::Write& write);

    std::shared_ptr<SimulatedBoard> board_;
    const TPortIO& port_;
    QTimer* refreshTimer_ = nullptr;
};

}  // namespace tav
