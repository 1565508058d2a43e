#pragma once

#include "ChooseEntry.h"
#include "HangGuard.h"
#include "window_parts/layout/Form1Controls.h"

#include <QApplication>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

class QComboBox;

namespace tarnwick::testing {

// One selection row of the window (an output port 0..5 or a dedicated
// server 6..10) as a test looks at it: the server's name only when the row
// shows one.
struct RowView {
    QComboBox* combo;
    const HiddenIdList* cameraIds;
    QString serverId;
    QString serverName;
};
RowView rowView(Form1Controls& c, int rowIndex);

// A row's short name ("p1".."p6", "d1".."d5", selectionRowKey) to its
// index, or -1.
int rowIndexByName(const QString& name);

// What the window says each video server shows: server ID to the ID of the
// camera selected in its row (empty when the row shows no entry), for every
// row that shows a server.
QMap<QString, QString> windowRouting(Form1Controls& c);

// Everything the load put into the window, as text lines, to compare two loads.
QStringList windowDigest(Form1Controls& c);

// The lines of the message log that report a confirmed switch.
QStringList switchLines(const Form1Controls& c);

// Resident memory of this process in kB.
long residentKb();

// Peak resident memory of this process in kB (since the last reset).
long peakResidentKb();

// Waits until a fresh access-component instance reads from the device
// server that TARNWICK_DEVICE_SERVERS names for ZELB/VIDMUX: after a call
// timed out, the transport may refuse that server for a few seconds.
bool waitUntilTheServerAnswers(int deadlineMs = 30000);

// Another TANGO client of the device server (PyTango in a process of its
// own, as another operator's tool would be), kept running between requests.
class OutsideClient {
public:
    // `base` is tango://HOST:PORT/CONTEXT/SERVER/ for a database-less
    // server, or CONTEXT/SERVER/ through the TANGO database of TANGO_HOST.
    explicit OutsideClient(QString base);
    ~OutsideClient();
    bool start();
    // Routes a camera to a server and waits for the read-back: "confirmed",
    // "refused", "not confirmed" or "error ...".
    QString switchCamera(const QString& cameraId, const QString& serverId);
    // Hands the client a switch that it starts `delayMs` later, and returns
    // at once: the caller's thread may be about to block. Its answer, as
    // switchCamera gives it, is taken with pendingAnswer().
    void startSwitch(const QString& cameraId, const QString& serverId, int delayMs);
    QString pendingAnswer(int deadlineMs = 30000);
    // Every video server's ServerID and CurCamID, in device order; empty on error.
    QList<QPair<QString, QString>> routing();
    // Runs an MPServer command, with an integer argument or none; false on
    // error.
    bool command(const QString& name, int argument);
    bool command(const QString& name);

private:
    QString ask(const QString& line, int deadlineMs = 30000);
    void send(const QString& line);
    QString m_base;
    QProcess m_process;
};

} // namespace tarnwick::testing
