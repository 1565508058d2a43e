#pragma once

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <optional>

namespace tarnwick::testing {

// One selection row as the panel's window shows it.
struct ShownRow {
    bool serverShown = false; // the server's name box is enabled
    QString serverName;       // the name box's text
    QString camera;           // the combo box's shown entry; empty when it shows none
    QStringList entries;      // the combo box's entries, in order
};

// The six output-port rows and five dedicated-server rows, top to bottom.
struct ShownRows {
    QList<ShownRow> ports;
    QList<ShownRow> dedicated;
};

// The message log of a panel's window.
struct ShownLog {
    qint64 pid = 0; // the panel's process
    // The window's accessible object: each window a panel shows has a new
    // one, and a new window starts with an empty log.
    QString window;
    // The window took input when it was read, before its text was: the
    // panel was then in no switch, and every switch it had confirmed was in
    // the text.
    bool enabled = false;
    QString text;
};

// Reads what a panel's window shows from outside the panel, through the
// accessibility interface (AT-SPI over D-Bus) that Qt serves for every
// widget: a screen reader's view of the real executable, with no hook in the
// product. Runs a private D-Bus daemon that the panels use as their session
// bus and accessibility bus, and answers there, from a thread of its own,
// the one question Qt asks before it serves its widgets: the bus address.
class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Starts the daemon with its socket in `folder`; false with the reason in
    // error().
    bool start(const QString& folder);
    const QString& error() const { return m_error; }

    // What a panel started with `env` needs to serve its widgets here.
    void exportTo(QProcessEnvironment& env) const;

    // The rows of the top-level window titled `caption` of process `pid`;
    // nothing, with the reason in `why`, when they cannot be read (the panel
    // does not answer, the window is not shown, a row is missing).
    std::optional<ShownRows> readRows(qint64 pid, const QString& caption, QString* why) const;
    // The message log of that window; a panel that does not answer a call
    // within `callMs` gives nothing.
    std::optional<ShownLog> readLog(qint64 pid, const QString& caption, int callMs,
                                    QString* why) const;

private:
    class Service;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QThread m_serviceThread;
    Service* m_service = nullptr;
    bool m_connected = false;
};

} // namespace tarnwick::testing
