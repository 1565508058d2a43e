// The real panel (window code, TANGO transport, real pauses) against the
// simulator: how long its event thread goes without handling an event while
// it is idle, switches, refreshes and loads, with the device server healthy,
// stopped at a precise point of the operation, or large. A timer on the
// event thread records how late its ticks come; the window must keep
// answering (painting, being moved, the desktop's "are you alive?") within
// a quarter of a second in every case.
#include "BoxAnswerer.h"
#include "FaultRask.h"
#include "ProgramRun.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"

#include "access/tango/TangoRask.h"
#include "window/Program.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

constexpr qint64 kAnswerBoundMs = 250;

// Ticks every 20 ms on the event thread; the longest gap between two ticks,
// less the period, is how long the thread went without handling events.
class LatenessMeter {
public:
    static constexpr int kPeriodMs = 20;
    LatenessMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPeriodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_worstMs = std::max(m_worstMs, now - m_lastTick - kPeriodMs);
            m_lastTick = now;
        });
        m_clock.start();
        m_timer.start();
    }
    // Also counts a gap still open now.
    qint64 worstMs() const {
        return std::max(m_worstMs, m_clock.elapsed() - m_lastTick - kPeriodMs);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_worstMs = 0;
};

void report(const char* what, qint64 worstMs, qint64 tookMs, const QString& outcome = {}) {
    std::printf("[ figures  ] %-52s longest without answering %4lld ms (case took %lld ms) %s\n",
                what, static_cast<long long>(worstMs), static_cast<long long>(tookMs),
                qPrintable(outcome));
    std::fflush(stdout);
}

class Responsiveness : public ::testing::Test {
public: // the cases' acts are the fixture's steps
    void SetUp() override {
        resumeTimer.setSingleShot(true);
        resumeTimer.callOnTimeout([this] { sim.resume(); });
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        qputenv("TARNWICK_DEVICE_SERVERS", sim.directoryEntry().toUtf8());
    }
    void TearDown() override {
        plan.beforeTransfer = nullptr;
        resumeTimer.stop();
        program.reset();
        sim.resume();
        sim.stop();
    }

    void startLoadedPanel() {
        program = std::make_unique<Program>(StartupContext{});
        auto delivered = std::make_shared<bool>(false);
        ASSERT_FALSE(startProgram(*program).has_value()) << answerer.texts.join('|').toStdString();
        QObject::connect(form()->RASK2(), &Rask::LinkEvent, form(),
                         [delivered] { *delivered = true; });
        // The change monitor's first value has been acted on: the window
        // takes the operator's choices only while nothing runs.
        ASSERT_TRUE(waitUntil([&] { return *delivered && !form()->isBusy(); }));
    }
    Form1* form() const { return program->form(); }

    // Stops the simulator just before the panel's next transfer of
    // `property` to MPServer, and lets it run again `ms` later.
    void stopBefore(const QString& property, int ms) {
        plan.beforeTransfer = [this, property, ms, done = false](const Transfer& t) mutable {
            if (done || t.device != QLatin1String("MPServer") || t.property != property)
                return;
            done = true;
            stopFor(ms);
        };
    }
    void stopFor(int ms) {
        EXPECT_TRUE(sim.pause());
        // One resume at a time, the fixture's own: a case that ends before
        // it (its switch failed early) cancels it, so that it neither
        // resumes the next case's stop nor outlives the fixture.
        resumeTimer.start(ms);
    }
    // Chooses another camera for output port 1 and waits for the switch's end.
    void switchPort1() {
        QComboBox* port1 = form()->controls().ComboCameraPort[0];
        chooseEntry(port1, port1->currentIndex() == 1 ? 2 : 1);
    }

    SimulatorProcess sim{{"--switch-delay-ms", "200"}};
    QTimer resumeTimer;
    FaultPlan plan;
    BoxAnswerer answerer;
    std::unique_ptr<Program> program;
};

TEST_F(Responsiveness, TheEventThreadAnswersWhateverTheServerDoes) {
    struct Case {
        const char* what;
        std::function<void(Responsiveness&)> act;
    };
    const Case cases[] = {
        {"idle", [](Responsiveness&) { QTest::qWait(2000); }},
        {"a switch, the server healthy", [](Responsiveness& t) { t.switchPort1(); }},
        {"a switch, the server stopped for 8 s before it",
         [](Responsiveness& t) {
             t.stopFor(8000);
             t.switchPort1();
         }},
        {"a switch, the server stopped 3 s between its writes",
         [](Responsiveness& t) {
             t.stopBefore(QStringLiteral("NewServerID"), 3000);
             t.switchPort1();
         }},
        {"a switch, the server stopped 6 s in its read-backs",
         [](Responsiveness& t) {
             t.stopBefore(QStringLiteral("SelectReadback"), 6000);
             t.switchPort1();
         }},
        {"a switch, the server stopped 20 s in its read-backs",
         [](Responsiveness& t) {
             t.stopBefore(QStringLiteral("SelectReadback"), 20000);
             t.switchPort1();
         }},
        {"a Refresh, the server stopped for 2 s",
         [](Responsiveness& t) {
             const QPointer<Form1> before = t.form();
             t.stopFor(2000);
             before->controls().RefreshButton->click();
             EXPECT_TRUE(waitUntil([&] {
                 return t.program->exitStatus() || (before.isNull() && t.form() &&
                                                    t.form()->isVisible() && !t.form()->isBusy());
             }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server answers again after the case before; this case's
        // instances (a load and a Refresh's) stop it where it says.
        ASSERT_TRUE(waitUntilTheServerAnswers());
        installFaultRask(plan, 4);
        startLoadedPanel();
        ASSERT_NE(form(), nullptr);
        answerer.texts.clear();
        QElapsedTimer took;
        took.start();
        const LatenessMeter meter;
        c.act(*this);
        const qint64 worst = meter.worstMs();
        const QStringList switched = form() ? switchLines(form()->controls()) : QStringList();
        report(c.what, worst, took.elapsed(),
               answerer.texts.isEmpty() ? switched.value(switched.size() - 1)
                                        : answerer.texts.join(QLatin1Char('|')));
        EXPECT_LT(worst, kAnswerBoundMs);
        plan.beforeTransfer = nullptr;
        resumeTimer.stop();
        sim.resume();
        program.reset();
    }
}

// A configuration load of 1000 cameras and 100 video servers: the reads run
// on the worker, the window fills in one pass on the event thread.
TEST(ResponsivenessOfALoad, TheEventThreadAnswersThroughALargeLoad) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess generate;
    generate.setStandardOutputFile(dir.filePath(QStringLiteral("large.toml")));
    generate.start(QStringLiteral(VIDMUX_SIM), {"--generate", "1000", "100"});
    ASSERT_TRUE(generate.waitForFinished(60000));
    ASSERT_EQ(generate.exitCode(), 0);
    SimulatorProcess sim({}, dir.filePath(QStringLiteral("large.toml")));
    ASSERT_TRUE(sim.start()) << sim.error().toStdString();
    qputenv("TARNWICK_DEVICE_SERVERS", sim.directoryEntry().toUtf8());
    ASSERT_TRUE(waitUntilTheServerAnswers());
    registerTangoRask();
    BoxAnswerer answerer;
    Program program(StartupContext{});
    QElapsedTimer took;
    took.start();
    const LatenessMeter meter;
    ASSERT_FALSE(startProgram(program).has_value()) << answerer.texts.join('|').toStdString();
    const qint64 worst = meter.worstMs();
    report("a configuration load at 1000/100", worst, took.elapsed());
    EXPECT_LT(worst, kAnswerBoundMs);
    EXPECT_GT(program.form()->controls().CameraList1->count(), 100);
}

} // namespace
