#include "window/Program.h"

#include "audit/AuditTrail.h"
#include "audit/Events.h"

#include <utility>

namespace tarnwick {

namespace {

int exitStatusOf(Form1::LoadResult result) {
    switch (result) {
    case Form1::LoadResult::ContactFailed:
        return kExitContactFailed;
    case Form1::LoadResult::ConfigurationFailed:
        return kExitConfigurationFailed;
    case Form1::LoadResult::SecondCopy:
    case Form1::LoadResult::Loaded:
        break;
    }
    return kExitOk;
}

} // namespace

Program::Program(StartupContext startup, QObject* parent)
    : QObject(parent), m_startup(std::move(startup)) {}

Program::~Program() {
    delete m_form.data();
}

std::optional<int> Program::start() {
    if (auto status = createAndLoad())
        return finish(*status);
    m_form->show();
    return std::nullopt;
}

std::optional<int> Program::createAndLoad() {
    auto* form = new Form1(m_state, m_startup);
    // The program's start is recorded with the first load only.
    m_startup.firstLoad = false;
    const Form1::LoadResult result = form->Form_Load();
    if (result != Form1::LoadResult::Loaded) {
        form->unload();
        delete form;
        return exitStatusOf(result);
    }
    // The window commands run from the event loop, after the click that
    // asked for them has returned: the button lives in the window they
    // destroy.
    // A command is for the window it was given in: clicks that queued up
    // behind a Refresh (a double click) are spent once that window is gone.
    const QPointer<Form1> from(form);
    connect(
        form, &Form1::refreshRequested, this,
        [this, from] {
            if (from && from == m_form)
                refresh();
        },
        Qt::QueuedConnection);
    connect(form, &Form1::closeRequested, this, &Program::close, Qt::QueuedConnection);
    connect(form, &Form1::becameIdle, this, &Program::runHeldCommand, Qt::QueuedConnection);
    m_form = form;
    return std::nullopt;
}

void Program::discardForm() {
    if (!m_form)
        return;
    Form1* old = m_form;
    m_form = nullptr;
    old->disconnect(this);
    // Gone from the screen first: ending the instances may wait for a link
    // whose poll is blocked on a device server that does not answer.
    old->hide();
    old->unload();
    old->deleteLater();
}

void Program::refresh() {
    if (!m_form)
        return;
    // A switch of the window is on the stack (its pauses let queued commands
    // through): the window must outlive it.
    if (m_form->isBusy()) {
        if (m_held == HeldCommand::None)
            m_held = HeldCommand::Refresh;
        return;
    }
    if (m_startup.audit)
        m_startup.audit->record(
            audit::refreshed(m_state.TargetContext + QLatin1Char('/') + m_state.TargetServer));
    // The outer top-left corner is carried over; size and state are not.
    const QPoint topLeft = m_form->pos();
    discardForm();
    if (auto status = createAndLoad()) {
        emit ended(finish(*status));
        return;
    }
    m_form->move(topLeft);
    m_form->show();
}

void Program::close() {
    if (!m_form)
        return;
    if (m_form->isBusy()) {
        m_held = HeldCommand::Close;
        return;
    }
    discardForm();
    emit ended(finish(kExitOk));
}

int Program::finish(int status) {
    if (m_startup.audit)
        m_startup.audit->record(audit::ended(status));
    return status;
}

void Program::runHeldCommand() {
    const HeldCommand held = std::exchange(m_held, HeldCommand::None);
    if (held == HeldCommand::Refresh)
        refresh();
    else if (held == HeldCommand::Close)
        close();
}

} // namespace tarnwick
