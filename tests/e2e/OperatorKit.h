#pragma once

// What the parts of one random-operator run share beyond the panel's window
// (PanelWindow.h); OperatorRun.h has the run itself.

#include "PanelWindow.h"

#include <gtest/gtest.h>

#include <QString>

namespace tarnwick::testing {

// "done", or why a request to the X server or a tool failed.
inline QString describe(const ::testing::AssertionResult& r) {
    return r ? QStringLiteral("done") : QString::fromStdString(r.message());
}

} // namespace tarnwick::testing
