#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick::testing {

// The panel executable, started again and again in one folder: each run in a
// subfolder of its own (panel-N) holding its standard output and error and,
// when it crashed, its core file.
class PanelProcess {
public:
    PanelProcess(QString executable, QString folder, QProcessEnvironment environment);
    ~PanelProcess();
    PanelProcess(const PanelProcess&) = delete;
    PanelProcess& operator=(const PanelProcess&) = delete;

    bool start(QString* why);
    bool running();
    qint64 pid() const { return m_pid; }
    int runs() const { return m_runs; }
    void kill();
    // Waits up to `ms` for the run to end by itself.
    void waitForEnd(int ms);

    struct Ending {
        bool bySignal = false;
        int status = 0; // the exit status, or the signal
        QString describe() const;
    };
    // How the latest run ended, once it has ended (reported once).
    std::optional<Ending> takeEnding();

    QString folder() const; // the latest run's
    // A sanitizer's report in the latest run's error output, from its first
    // line on as far as it has been written; empty when there is none.
    QString sanitizerReport();
    // The last lines of the latest run's error output.
    QString errorTail(int lines) const;
    // The crashed run's backtrace from its core file (gdb), or why there is none.
    QString backtrace() const;

private:
    QString m_executable;
    QString m_runningExecutable;
    QString m_folder;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    int m_runs = 0;
    bool m_endingTaken = true;
    qint64 m_scanned = 0;   // bytes of the error output looked at
    qint64 m_reportAt = -1; // where a sanitizer's report begins in it
};

} // namespace tarnwick::testing
