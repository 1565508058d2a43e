#pragma once

#include "SimulatorProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick::testing {

// A TANGO facility on this machine, as sites run it: MariaDB, the TANGO
// database server (DataBaseds) and the multiplexer simulator registered in it
// as vidmux-sim/INSTANCE. It keeps its registrations in a database of its own,
// created afresh and dropped again, so a site's "tango" database is never
// touched. Everything it started is stopped by stop() and by the destructor;
// MariaDB only if it was not running before.
class TangoFacility {
public:
    TangoFacility();
    ~TangoFacility();
    TangoFacility(const TangoFacility&) = delete;
    TangoFacility& operator=(const TangoFacility&) = delete;

    // Why this machine cannot bring up a facility (not root, a package
    // missing), or an empty text when it can.
    static QString missingPrerequisite();

    // Brings everything up, each step with a deadline; false with the reason
    // in error() when a step fails (what was started is stopped again).
    bool start();
    void stop();
    const QString& error() const { return m_error; }

    // host:port of the TANGO database server, the value clients put in TANGO_HOST.
    QString tangoHost() const;

    // Runs Python statements with PyTango against the facility (TANGO_HOST
    // set), as another client would; gives the standard output, trimmed.
    QString runClient(const QString& statements, bool* ok = nullptr) const;

    // Registers `devices` (comma-separated) under SERVER/INSTANCE and CLASS,
    // as tango_admin --add-server does; nothing is started.
    bool registerDevices(const QString& server, const QString& className, const QString& devices);

    // The simulator served through the database, for tests that stop or
    // kill it; start() serves it again.
    SimulatorProcess& simulator() { return *m_simulator; }

    static constexpr const char* kInstance = "e2e";

private:
    bool startMariaDb();
    bool createDatabase();
    bool startDatabaseServer();
    bool registerSimulator();
    bool startSimulator();
    bool fail(const QString& text);
    // Runs a helper to its end within the deadline; false with the reason
    // recorded when it fails.
    bool run(const QString& program, const QStringList& arguments, int deadlineMs,
             const QByteArray& input = {}, QByteArray* output = nullptr);

    QString m_error;
    int m_dbPort = 0;
    bool m_startedMariaDb = false;
    bool m_createdDatabase = false;
    std::unique_ptr<QProcess> m_databaseServer;
    std::unique_ptr<SimulatorProcess> m_simulator;
};

} // namespace tarnwick::testing
