#pragma once

#include <QLoggingCategory>
#include <QStringList>

namespace tarnwick::testing {

// Keeps what the access component logs (category tarnwick.access, info and
// up) while it lives, and hands every message on as before.
class AccessLogCapture {
public:
    AccessLogCapture();
    ~AccessLogCapture();
    AccessLogCapture(const AccessLogCapture&) = delete;
    AccessLogCapture& operator=(const AccessLogCapture&) = delete;

    QStringList infos() const;
    QStringList warnings() const;
};

// The error text of the panel's fatal start-up box: what stands between
// " (Error was: " and the closing bracket of that line.
QString errorWas(const QString& boxText);

} // namespace tarnwick::testing
