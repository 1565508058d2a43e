// random_operator: a seeded, repeatable random operator at the real panel.
//
// Clicks, keys, close requests, window moves and message-box answers reach the
// real tarnwick executable through the X server while the simulator stops,
// dies, hangs, reads slowly, refuses to confirm and is switched by another
// client, all at moments the seed decides. After every step it checks that
// the panel has not crashed nor printed a sanitizer report, that its event
// loop answers a _NET_WM_PING within the bound, that it shows at most one
// window, and that each switch its log reports is one the simulator's log
// says it carried out; at the end, with the simulator healthy, that one
// Refresh shows the simulator's routing and that Close ends the panel with
// status 0.
//
// Run it under scripts/with-x11. Exit status: 0 every check held, 1 one was
// broken (the seed and the last steps are printed), 2 it could not run.
#include "OperatorRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace tarnwick::testing;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Drives the real panel at random, with the device server misbehaving, "
                       "and checks its invariants."));
    parser.addHelpOption();
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("the seed (0 to 4294967295)"), QStringLiteral("N"),
                                  QStringLiteral("1"));
    const QCommandLineOption actions(QStringLiteral("actions"),
                                     QStringLiteral("the number of steps to take"),
                                     QStringLiteral("N"));
    const QCommandLineOption minutes(QStringLiteral("minutes"),
                                     QStringLiteral("run for this long instead"),
                                     QStringLiteral("M"));
    const QCommandLineOption panel(QStringLiteral("panel"),
                                   QStringLiteral("the panel executable (default: this build's)"),
                                   QStringLiteral("PATH"), QStringLiteral(TARNWICK_EXE));
    const QCommandLineOption hangBound(
        QStringLiteral("hang-bound-s"),
        QStringLiteral("the longest the panel's event loop may keep silent (default 60)"),
        QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("print every step"));
    const QCommandLineOption printPlan(
        QStringLiteral("print-plan"),
        QStringLiteral("print the acts the seed chooses for --actions steps, and run nothing"));
    parser.addOptions({seed, actions, minutes, panel, hangBound, verbose, printPlan});
    parser.process(app);

    RunOptions options;
    bool ok = true;
    options.seed = parser.value(seed).toUInt(&ok);
    if (!ok) {
        std::fprintf(stderr, "random_operator: --seed takes a number from 0 to 4294967295\n");
        return 2;
    }
    if (parser.isSet(actions)) {
        options.actions = parser.value(actions).toLong(&ok);
        ok = ok && options.actions > 0;
    } else if (parser.isSet(minutes)) {
        options.minutes = parser.value(minutes).toDouble(&ok);
        ok = ok && options.minutes > 0;
    } else {
        options.actions = 100;
    }
    if (!ok) {
        std::fprintf(stderr, "random_operator: --actions and --minutes take a positive number\n");
        return 2;
    }
    options.panel = parser.value(panel);
    options.hangBoundS = parser.value(hangBound).toInt(&ok);
    if (!ok || options.hangBoundS < 10) {
        std::fprintf(stderr, "random_operator: --hang-bound-s takes a number of 10 or more\n");
        return 2;
    }
    options.verbose = parser.isSet(verbose);
    if (parser.isSet(printPlan)) {
        OperatorPlan plan(options.seed);
        for (long i = 0; i < options.actions; ++i) {
            const Step step = plan.next();
            std::printf("#%ld %s\n", step.index, qPrintable(actName(step.act)));
        }
        return 0;
    }
    return OperatorRun(options).run();
}
