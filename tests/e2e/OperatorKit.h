#pragma once

// What the parts of one random-operator run share: the panel's window as the
// X server shows it, and small helpers (OperatorRun.h has the run itself).

#include <gtest/gtest.h>

#include <QPoint>
#include <QString>

namespace tarnwick::testing {

inline const QString kCaption = QStringLiteral("Tarnwick (v1.0 - September 7, 2006)");
inline const QString kClass = QStringLiteral("Tarnwick");

// The buttons' centres in client coordinates, at 96 dpi.
inline const QPoint kRefreshButton(808, 548);
inline const QPoint kCloseButton(808, 636);

// "done", or why a request to the X server or a tool failed.
inline QString describe(const ::testing::AssertionResult& r) {
    return r ? QStringLiteral("done") : QString::fromStdString(r.message());
}

} // namespace tarnwick::testing
