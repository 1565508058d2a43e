#include "panel/Form1.h"

#include "access/RaskFactory.h"
#include "panel/MessageLog.h"

#include <QCloseEvent>
#include <QComboBox>

#include <stdexcept>

namespace tarnwick {

const QString Form1::kFullCaption = QStringLiteral("Tarnwick (v1.0 - September 7, 2006)");
const QString Form1::kInitialCaption = QStringLiteral("Tarnwick");

namespace {

std::unique_ptr<Rask> createAccessInstance(const QString& name) {
    auto instance = createRask(kRaskProgId);
    if (!instance)
        throw std::runtime_error("no access component is registered for RASKLib.RASK");
    instance->setObjectName(name);
    return instance;
}

} // namespace

Form1::Form1(PanelState& state, const StartupContext& startup, QWidget* parent)
    : QWidget(parent), m_state(state), m_startup(startup) {
    setObjectName(QStringLiteral("Form1"));
    buildForm1Layout(this, m_controls);
    m_rask1 = createAccessInstance(QStringLiteral("RASK1"));
    m_rask2 = createAccessInstance(QStringLiteral("RASK2"));
    connect(m_rask2.get(), &Rask::LinkEvent, this, &Form1::RASK2_LinkEvent);
    m_shownIndex.fill(-1);
    connectSelectionControls();
    connectWindowCommands();
}

Form1::~Form1() = default;

void Form1::AddMessage(const QString& text) {
    appendLogEntry(m_controls.ErrorMessages, text);
}

void Form1::unload() {
    m_unloaded = true;
    // The instances go with the window: their links end here.
    m_rask2.reset();
    m_rask1.reset();
}

void Form1::closeEvent(QCloseEvent* event) {
    // A close request (the close box, Alt+F4, the window manager) is input:
    // while a switch holds the window disabled it does nothing, as a click on
    // the disabled Close button does nothing.
    if (m_switching) {
        event->ignore();
        return;
    }
    // Otherwise the window's close box does what Close does.
    event->accept();
    emit closeRequested();
}

} // namespace tarnwick
