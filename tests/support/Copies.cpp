#include "tests/support/Copies.h"

#include <QEventLoop>
#include <QTimer>

namespace tav::test {

int WaitForRefusal(const std::vector<QProcess*>& copies, int patienceMs) {
    QEventLoop loop;
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, &loop, &QEventLoop::quit);
    int refused = -1;
    std::vector<QByteArray> said(copies.size());
    std::vector<QMetaObject::Connection> connections;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        copies[i]->setReadChannel(QProcess::StandardError);
        connections.push_back(
            QObject::connect(copies[i], &QProcess::readyReadStandardError, &loop, [&, i] {
                said[i] += copies[i]->readAllStandardError();
                if (said[i].contains(kRefusal) && refused < 0) {
                    refused = static_cast<int>(i);
                    loop.quit();
                }
            }));
    }
    patience.start(patienceMs);
    loop.exec();
    for (const auto& connection : connections) QObject::disconnect(connection);
    return refused;
}

void KillAll(std::vector<std::unique_ptr<QProcess>>& copies) {
    for (auto& copy : copies) {
        if (copy->state() != QProcess::NotRunning) {
            copy->kill();
            copy->waitForFinished();
        }
    }
    copies.clear();
}

}  // namespace tav::test
