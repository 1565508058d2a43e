// The panel side of the benchmarks: the real main window (offscreen) with
// the TANGO access component, against the simulator named by
// TARNWICK_DEVICE_SERVERS. Run cold, one process per sample, by
// run-benchmarks.
//
//   bench_panel [--refreshes K] [--switches K]   load, refresh and switch; one JSON line
//   bench_panel --idle                           loads and shows the panel, prints
//                                                "ready PID", then idles until ended
//   bench_panel --follow N                       N switches made by another client of the
//                                                process, each timed to the row; one JSON line
//   bench_panel --served-reads                   prints the simulator's ServedReads
#include "BenchFigures.h"

#include "access/Catalogue.h"
#include "access/RaskFactory.h"
#include "access/tango/TangoRask.h"
#include "audit/AuditTrail.h"
#include "platform/MessageBox.h"
#include "platform/Sleep.h"
#include "window/Form1.h"
#include "window/Program.h"
#include "window_parts/layout/ClassicLook.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <unistd.h>

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

// Runs the event loop until `done` holds or the deadline passes, looking
// every `stepMs`.
template <typename Predicate> bool waitFor(Predicate done, int deadlineMs, int stepMs = 5) {
    const QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps in the event loop rather than spinning, so that the wait
        // takes no CPU from the simulator.
        QEventLoop loop;
        QTimer::singleShot(stepMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Reads the simulator's ServedReads through an access-component instance of
// its own, made only after the load so that it warms nothing the load uses.
class ReadCounter {
public:
    explicit ReadCounter(const PanelState& state) : m_rask(createRask(kRaskProgId)) {
        m_rask->DeviceContext(state.TargetContext);
        m_rask->DeviceServer(state.TargetServer);
        m_rask->DeviceName(catalogue::kMultiplexerDeviceName);
        m_rask->AccessMode(catalogue::kModeRead);
        m_rask->DeviceProperty(QStringLiteral("ServedReads"));
    }

    long value() {
        std::int32_t served = -1;
        if (m_rask->Execute(served) != 0)
            std::fprintf(stderr, "bench_panel: cannot read ServedReads: %s\n",
                         qPrintable(m_rask->LastErrorText()));
        return served;
    }

private:
    std::unique_ptr<Rask> m_rask;
};

// Another client of the device server, as far as the panel can tell: an
// access-component instance of its own that writes the three switch
// attributes, with its own proxy.
class OutsideSwitcher {
public:
    explicit OutsideSwitcher(const PanelState& state) : m_rask(createRask(kRaskProgId)) {
        m_rask->DeviceContext(state.TargetContext);
        m_rask->DeviceServer(state.TargetServer);
        m_rask->DeviceName(catalogue::kMultiplexerDeviceName);
        m_rask->AccessMode(catalogue::kModeWrite);
    }

    // Writes NewCamID and NewServerID; Select last, by select().
    bool prepare(const QString& camera, const QString& server) {
        return write(catalogue::kNewCamID, camera) && write(catalogue::kNewServerID, server);
    }
    bool select() {
        m_rask->DeviceProperty(catalogue::kSelect);
        std::int32_t reply = 0;
        return m_rask->Execute(reply, 1) == 0;
    }

private:
    bool write(const QString& property, const QString& value) {
        m_rask->DeviceProperty(property);
        QString reply = QStringLiteral(" ");
        return m_rask->Execute(reply, value) == 0;
    }
    std::unique_ptr<Rask> m_rask;
};

// Kept out of line under fixed names: run-benchmarks reads the inclusive
// instructions of exactly these calls from callgrind's annotated profile,
// together with those of the reads they have the window's worker make
// (readForLoad, readCurrentSelections), which run on the worker's thread.
// Each waits in an event loop until the operation has ended.
[[gnu::noinline]] Form1::LoadResult benchLoad(Form1& form) {
    QEventLoop loop;
    Form1::LoadResult result = Form1::LoadResult::Loading;
    const auto connection =
        QObject::connect(&form, &Form1::loadEnded, &loop, [&](Form1::LoadResult ended) {
            result = ended;
            loop.quit();
        });
    result = form.Form_Load();
    if (result == Form1::LoadResult::Loading)
        loop.exec();
    QObject::disconnect(connection);
    return result;
}
[[gnu::noinline]] void benchRefresh(Form1& form) {
    QEventLoop loop;
    bool done = false;
    form.RefreshCurrentSelections([&](Form1::RefreshOutcome) {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

int fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "bench_panel: %s%s%s\n", what, detail.isEmpty() ? "" : ": ",
                 qPrintable(detail));
    return 1;
}

int runMeasure(int refreshes, int switches, audit::AuditTrail* trail) {
    PanelState state;
    std::unique_ptr<Form1> form =
        std::make_unique<Form1>(state, StartupContext{QString(), false, trail});
    int linkEvents = 0;
    QObject::connect(form->RASK2(), &Rask::LinkEvent, [&](std::int32_t, std::int32_t status) {
        if (status == 0)
            ++linkEvents;
    });

    Figures f;
    auto start = Clock::now();
    double cpu = processCpuMs();
    const Form1::LoadResult result = benchLoad(*form);
    f.loadMs = millisSince(start);
    f.loadCpuMs = processCpuMs() - cpu;
    if (result != Form1::LoadResult::Loaded)
        return fail("the load did not complete");

    // The monitor link polls the change counter once at once, then every
    // second: count the load's reads right after its first poll arrived.
    // That first delivery refreshes the selections when the counter is not 0
    // (an earlier run switched); those reads are the monitor's, not the load's.
    // The refresh runs on the window's worker: the count waits for its end.
    if (!waitFor([&] { return linkEvents > 0 && !form->isBusy(); }, 10000))
        return fail("the change monitor delivered nothing");
    f.monitorRefreshes = state.ChangeCounter != 0 ? 1 : 0;
    const long monitorReads = linkEvents + 2L * state.ServerCount * f.monitorRefreshes;
    ReadCounter counter(state);
    f.loadReads = counter.value() - monitorReads;
    f.hwmKb = statusKb("VmHWM");
    f.rssKb = statusKb("VmRSS");

    // Its later polls would mix into the counts below. The state keeps
    // MonitorAttached, which is all the switch looks at.
    form->RASK2()->CloseLink(state.MonitorLinkId);
    waitFor([] { return false; }, 200); // a poll in flight lands now
    long before = counter.value();

    std::vector<double> times, cpuTimes;
    std::vector<long> counts;
    for (int i = 0; i < refreshes; ++i) {
        start = Clock::now();
        cpu = processCpuMs();
        benchRefresh(*form);
        times.push_back(millisSince(start));
        cpuTimes.push_back(processCpuMs() - cpu);
        const long after = counter.value();
        counts.push_back(after - before);
        before = after;
    }
    f.refreshMs = median(times);
    f.refreshCpuMs = median(cpuTimes);
    f.refreshReads = commonCount(counts);

    // Switches of output port 1 between the first two multiplexer cameras,
    // as the floor makes them, each chosen in the row's combo box as the
    // operator does (so that its outcome reaches the audit trail when there
    // is one). The pauses between read-backs are left out: the pause handler
    // returns at once.
    Form1Controls& c = form->controls();
    const bool canSwitch =
        !c.SrvIDPort[0].text().trimmed().isEmpty() && c.MPlexCamIDList.count() >= 2;
    // The simulator runs with no switch delay, so the first read-back
    // confirms and the pause after it is the only one.
    platform::setSleepHandler([](std::uint32_t) {});
    times.clear();
    counts.clear();
    for (int i = 0; canSwitch && i < switches; ++i) {
        const int entry = i % 2;
        QComboBox* combo = c.ComboCameraPort[0];
        const int logBlocks = c.ErrorMessages->blockCount();
        start = Clock::now();
        // The switch runs on the window's worker; its end quits the loop at
        // once (a loop that looked every millisecond would add up to one).
        QEventLoop loop;
        bool ended = false;
        const auto connection =
            QObject::connect(form.get(), &Form1::switchEnded, &loop, [&](Form1::SwitchOutcome) {
                ended = true;
                loop.quit();
            });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        combo->setCurrentIndex(entry);
        emit combo->activated(entry);
        if (!ended)
            loop.exec();
        QObject::disconnect(connection);
        times.push_back(millisSince(start));
        const bool confirmed = c.ErrorMessages->blockCount() > logBlocks;
        const long after = counter.value();
        counts.push_back(after - before);
        before = after;
        ++f.switches;
        f.switchesConfirmed += confirmed ? 1 : 0;
    }
    platform::setSleepHandler({});
    if (canSwitch) {
        f.switchMs = median(times);
        f.switchReads = commonCount(counts);
    }
    printFigures("panel", f);
    form->unload();
    return 0;
}

// Switches output port 1 between the first two multiplexer cameras through
// another client, `samples` times at random moments, and times each from the
// Select write to the row showing the camera: how soon the change monitor
// follows a switch made elsewhere.
int runFollow(int samples) {
    PanelState state;
    auto form = std::make_unique<Form1>(state, StartupContext{QString(), false, nullptr});
    int linkEvents = 0;
    QObject::connect(form->RASK2(), &Rask::LinkEvent, [&](std::int32_t, std::int32_t status) {
        if (status == 0)
            ++linkEvents;
    });
    if (benchLoad(*form) != Form1::LoadResult::Loaded)
        return fail("the load did not complete");
    // The first delivery (a read, or the value at subscription) and the
    // refresh it may start.
    if (!waitFor(
            [&] { return linkEvents > 0 && state.ChangeCounter == state.HandledChangeCounter; },
            10000))
        return fail("the change monitor delivered nothing");
    Form1Controls& c = form->controls();
    const QString server = c.SrvIDPort[0].text();
    if (server.trimmed().isEmpty() || c.MPlexCamIDList.count() < 2)
        return fail("output port 1 has no server or the multiplexer fewer than two cameras");
    OutsideSwitcher outside(state);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pause(300, 1300);
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        // At a random moment against the link's reads.
        waitFor([] { return false; }, pause(random));
        const int shown = c.ComboCameraPort[0]->currentIndex();
        const int entry = shown == 0 ? 1 : 0;
        const QString camera = c.MPlexCamIDList.entry(entry);
        if (!outside.prepare(camera, server))
            return fail("the other client could not write the switch request");
        const auto start = Clock::now();
        if (!outside.select())
            return fail("the other client could not write Select");
        if (!waitFor([&] { return c.ComboCameraPort[0]->currentIndex() == entry; }, 20000, 1))
            return fail("the row did not follow a switch made elsewhere");
        times.push_back(millisSince(start));
    }
    std::string list;
    for (double t : times)
        list += (list.empty() ? "" : ",") + std::to_string(t);
    std::printf("{\"side\": \"follow\", \"follow_ms\": [%s]}\n", list.c_str());
    std::fflush(stdout);
    form->unload();
    return 0;
}

// The simulator's ServedReads, read through the access component on
// whatever route the environment gives (directory or TANGO database).
int printServedReads() {
    PanelState state;
    state.TargetContext = QStringLiteral("ZELB");
    state.TargetServer = QStringLiteral("VIDMUX");
    const long served = ReadCounter(state).value();
    if (served < 0)
        return 1;
    std::printf("%ld\n", served);
    return 0;
}

// The panel as the program runs it, for the idle figure: the script samples
// this process's CPU time while it waits for nothing.
int runIdle(QApplication& app) {
    Program program({QString(), false});
    bool shown = false;
    QObject::connect(&program, &Program::shown, [&shown] { shown = true; });
    program.start();
    if (!waitFor([&] { return shown || program.exitStatus(); }, 60000) || !shown)
        return fail("the panel ended at start", QString::number(program.exitStatus().value_or(-1)));
    int linkEvents = 0;
    QObject::connect(program.form()->RASK2(), &Rask::LinkEvent,
                     [&](std::int32_t, std::int32_t) { ++linkEvents; });
    if (!waitFor([&] { return linkEvents > 0; }, 10000))
        return fail("the change monitor delivered nothing");
    std::printf("ready %ld\n", long(::getpid()));
    std::fflush(stdout);
    QObject::connect(&program, &Program::ended, &app, &QApplication::exit, Qt::QueuedConnection);
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    CLI::App cli{"The panel's load, refresh and switch against the simulator"};
    int refreshes = 5, switches = 3;
    bool idle = false;
    bool trailOn = false;
    int follow = 0;
    bool servedReads = false;
    cli.add_option("--refreshes", refreshes, "refreshes per run")->check(CLI::Range(1, 1000));
    cli.add_option("--switches", switches, "switches per run")->check(CLI::Range(0, 1000));
    cli.add_flag("--idle", idle, "load, show, and idle until ended");
    cli.add_option("--follow", follow, "switches made elsewhere, each timed to the row")
        ->check(CLI::Range(1, 1000));
    cli.add_flag("--served-reads", servedReads, "print the simulator's ServedReads");
    cli.add_flag("--audit-trail", trailOn,
                 "keep the audit trail as the panel does (TARNWICK_AUDIT_FILE, ...)");
    CLI11_PARSE(cli, argc, argv);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TARNWICK_DEVICE_SERVERS") &&
        qEnvironmentVariableIsEmpty("TANGO_HOST"))
        return fail("TARNWICK_DEVICE_SERVERS must point ZELB/VIDMUX at the simulator, or "
                    "TANGO_HOST name the TANGO database it is registered in");

    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    applyClassicLook(app);
    registerTangoRask();
    // A box would wait for an operator; here it ends the run.
    QString box;
    platform::setMessageBoxHandler([&](const platform::MessageBoxRequest& r) { box = r.text; });
    std::optional<audit::AuditTrail> trail;
    if (trailOn)
        trail.emplace(audit::AuditSettings::fromEnvironment(),
                      audit::SessionFacts::ofThisProcess(QStringLiteral("bench")));
    const int status = servedReads  ? printServedReads()
                       : follow > 0 ? runFollow(follow)
                       : idle       ? runIdle(app)
                                    : runMeasure(refreshes, switches, trail ? &*trail : nullptr);
    if (!box.isEmpty())
        return fail("the panel showed a box", box);
    return status;
}
