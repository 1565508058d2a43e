/*
 * Runs a Form1 window against a scripted engine under a controlled environment and turns its
 * asynchronous operations into calls that return an outcome. SetUp installs box, pause and clock
 * handlers that refer to the fixture; TearDown clears them once the window is gone. Each operation
 * starts its work, then handles events until a signal or callback has filled a local result. If
 * that does not happen in time, an expectation fails the test and a fallback value is returned.
 */
#include "PanelFixture.h"

#include "platform/LocaleTime.h"

#include "platform/Sleep.h"
#include <QApplication>

namespace tarnwick::testing {

void PanelFixture::SetUp() {
    platform::setMessageBoxAnswerer([this](const platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        if (onBox)
            onBox(request);
        return answerBox ? answerBox(request) : platform::MessageBoxAnswer::Ok;
    });
    platform::setSleepHandler([this](std::uint32_t ms) {
        sleeps.push_back(ms);
        // Advanced before onSleep runs, so a callback sees the time after the pause: from 0,
        // pauses of 200 and 300 ms leave it at 500.
        steadyNowMs += ms;
        if (onSleep)
            onSleep(ms);
    });
    platform::setSteadyClockHandler([this] { return steadyNowMs; });
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    platform::setClock([] { return QDateTime(QDate(2026, 12, 16), QTime(9, 30, 15)); });
}

void PanelFixture::TearDown() {
    // The window has to finish and be destroyed while the handlers are still in place, since
    // running work may yet show a box or pause.
    if (form)
        waitUntilIdle(*form);
    form.reset();
    platform::setMessageBoxHandler({});
    platform::setSleepHandler({});
    platform::setSteadyClockHandler({});
    platform::setClock({});
    QLocale::setDefault(QLocale::c());
}

namespace {

Form1::LoadResult runLoad(Form1& form) {
    std::optional<Form1::LoadResult> ended;
    // Connected before Form_Load, so that an end signalled during the call itself is caught too.
    QObject::connect(&form, &Form1::loadEnded,
                     [&ended](Form1::LoadResult result) { ended = result; });
    const Form1::LoadResult result = form.Form_Load();
    if (result != Form1::LoadResult::Loading)
        return result;
    EXPECT_TRUE(waitUntil([&] { return ended.has_value(); })) << "the load did not end";
    // Loading here means that the wait ran out; it differs from Loaded, so the window is unloaded
    // as after a failure.
    const Form1::LoadResult outcome = ended.value_or(Form1::LoadResult::Loading);
    if (outcome != Form1::LoadResult::Loaded)
        form.unload();
    return outcome;
}

} // namespace

Form1::LoadResult PanelFixture::load(const QString& arguments) {
    startup.argumentString = arguments;
    form = std::make_unique<Form1>(state, startup);
    return runLoad(*form);
}

Form1::LoadResult PanelFixture::reload() {
    if (form)
        form->unload();
    // Destroyed first: assigning straight over it would construct the second window while the
    // first still exists.
    form.reset();
    form = std::make_unique<Form1>(state, startup);
    return runLoad(*form);
}

Form1::SwitchOutcome PanelFixture::switchCamera(const QString& serverId, const QString& cameraId,
                                                const QString& serverName,
                                                const QString& cameraName) {
    std::optional<Form1::SwitchOutcome> outcome;
    form->SwitchCamera(serverId, cameraId, serverName, cameraName,
                       [&outcome](Form1::SwitchOutcome o) { outcome = o; });
    EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); })) << "the switch did not end";
    return outcome.value_or(Form1::SwitchOutcome::Ignored);
}

Form1::RefreshOutcome PanelFixture::refresh() {
    std::optional<Form1::RefreshOutcome> outcome;
    form->RefreshCurrentSelections([&outcome](Form1::RefreshOutcome o) { outcome = o; });
    EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); })) << "the refresh did not end";
    return outcome.value_or(Form1::RefreshOutcome{false});
}

bool PanelFixture::deliver(std::int32_t value, std::int32_t status,
                           std::optional<std::int32_t> asLinkId) {
    const bool delivered = engine.deliver(value, status, asLinkId);
    settle();
    return delivered;
}

void PanelFixture::settle(Program& program) {
    // Lets queued commands start; before that the window could still look idle and the wait below
    // would end at once.
    QApplication::processEvents();
    EXPECT_TRUE(waitUntil([&program] {
        const Form1* shown = program.form();
        return program.exitStatus().has_value() ||
               (shown && shown->isVisible() && !shown->isBusy());
    })) << "the program neither ended nor showed an idle window";
    // Deferred deletions are sent explicitly because processEvents may leave them pending, and the
    // rounds repeat because handling one event can queue another.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void PanelFixture::settle() {
    if (form) {
        EXPECT_TRUE(waitUntilIdle(*form)) << "the window stayed busy";
    }
}

// By their current camera ids, S1 shows Yard (C02), S2 Dock (C03) and D1 Roof (C05), while Gate
// and Lobby are on no server. The counts end at 5 cameras and 3 servers.
void PanelFixture::addSmallInstallation() {
    engine.addCamera(1, {"Gate", 1, 1, "C01", ""});
    engine.addCamera(2, {"Yard", 1, 2, "C02", ""});
    engine.addCamera(3, {"Dock", 1, 3, "C03", ""});
    engine.addCamera(4, {"Lobby", 0, 0, "C04", "D1"});
    engine.addCamera(5, {"Roof", 0, 0, "C05", "D1"});
    engine.addServer(1, {"Wall A", "S1", "C02", 1, 1});
    engine.addServer(2, {"Wall B", "S2", "C03", 1, 2});
    engine.addServer(3, {"Desk", "D1", "C05", 0, 0});
}

QStringList PanelFixture::boxTexts() const {
    QStringList texts;
    for (const auto& box : boxes)
        texts.append(box.text);
    return texts;
}

} // namespace tarnwick::testing
