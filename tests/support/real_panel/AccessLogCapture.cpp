/*
 * Copies the info and warning messages of one logging category into two lists and passes each
 * message on to the handler installed before. A Qt message handler is a plain function, so its
 * state is global, and captures must not overlap in time.
 */
#include "AccessLogCapture.h"

#include <QMutex>

#include <cstring>

namespace tarnwick::testing {
namespace {

QMutex g_mutex;
QStringList g_infos;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::strcmp(context.category, "tarnwick.access") == 0) {
        // Messages may come from several threads. The lock ends with this block, so the previous
        // handler runs without it.
        const QMutexLocker lock(&g_mutex);
        if (type == QtInfoMsg)
            g_infos.append(message);
        else if (type == QtWarningMsg)
            g_warnings.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

AccessLogCapture::AccessLogCapture() {
    const QMutexLocker lock(&g_mutex);
    g_infos.clear();
    g_warnings.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.access.info=true"));
    g_previous = qInstallMessageHandler(capture);
}

AccessLogCapture::~AccessLogCapture() {
    qInstallMessageHandler(g_previous);
    QLoggingCategory::setFilterRules(QString());
}

QStringList AccessLogCapture::infos() const {
    const QMutexLocker lock(&g_mutex);
    return g_infos;
}

QStringList AccessLogCapture::warnings() const {
    const QMutexLocker lock(&g_mutex);
    return g_warnings;
}

QString errorWas(const QString& boxText) {
    static const QString kOpening = QStringLiteral(" (Error was: ");
    const QStringList lines = QString(boxText).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    // " (Error was: timeout)" has 21 characters; less the 13 of the opening and the bracket, 7
    // remain: "timeout".
    for (const QString& line : lines)
        if (line.startsWith(kOpening) && line.endsWith(QLatin1Char(')')))
            return line.mid(kOpening.size(), line.size() - kOpening.size() - 1);
    return QStringLiteral("<no error text in: %1>").arg(boxText);
}

} // namespace tarnwick::testing
