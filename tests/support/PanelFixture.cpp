/*
 * Runs a window against scripted platform services. SetUp installs handlers that write into the
 * fixture's own vectors and steady clock, load and reload build the window on the one shared panel
 * state, and TearDown destroys the window before it clears the handlers.
 */
#include "PanelFixture.h"

#include "platform/LocaleTime.h"
#include "platform/Sleep.h"

namespace tarnwick::testing {

void PanelFixture::SetUp() {
    platform::setMessageBoxHandler([this](const platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        if (onBox)
            onBox(request);
    });
    platform::setSleepHandler([this](std::uint32_t ms) {
        sleeps.push_back(ms);
        // Moving the steady clock by the pause lets a wait with a deadline run out without real
        // time: two pauses of 50 ms take it from 0 to 100.
        steadyNowMs += ms;
        if (onSleep)
            onSleep(ms);
    });
    platform::setSteadyClockHandler([this] { return steadyNowMs; });
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    platform::setClock([] { return QDateTime(QDate(2026, 12, 16), QTime(9, 30, 15)); });
}

void PanelFixture::TearDown() {
    form.reset();
    platform::setMessageBoxHandler({});
    platform::setSleepHandler({});
    platform::setSteadyClockHandler({});
    platform::setClock({});
    QLocale::setDefault(QLocale::c());
}

Form1::LoadResult PanelFixture::load(const QString& arguments) {
    startup.argumentString = arguments;
    form = std::make_unique<Form1>(state, startup);
    return form->Form_Load();
}

Form1::LoadResult PanelFixture::reload() {
    if (form)
        form->unload();
    // Destroyed before the next one is constructed; assigning the new window directly would have
    // both alive on the same state for a moment.
    form.reset();
    form = std::make_unique<Form1>(state, startup);
    return form->Form_Load();
}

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
