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
    case Form1::LoadResult::RetryAsked:
    case Form1::LoadResult::Loading:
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

void Program::start() {
    createAndLoad(std::nullopt);
}

void Program::createAndLoad(std::optional<QPoint> topLeft) {
    auto* form = new Form1(m_state, m_startup);
    // The program's start is recorded with the first load only.
    m_startup.firstLoad = false;
    m_form = form;
    // Queued: the load ends inside the worker's hand-back, and the window
    // may be unloaded here.
    connect(
        form, &Form1::loadEnded, this,
        [this, form, topLeft](Form1::LoadResult result) { loadEnded(form, result, topLeft); },
        Qt::QueuedConnection);
    const Form1::LoadResult result = form->Form_Load();
    if (result != Form1::LoadResult::Loading)
        loadEnded(form, result, topLeft);
}

void Program::loadEnded(Form1* form, Form1::LoadResult result, std::optional<QPoint> topLeft) {
    if (form != m_form)
        return;
    if (result == Form1::LoadResult::RetryAsked) {
        // The operator answered a load's failure box with Retry: a new
        // window loads in its place, as often as they ask.
        m_form = nullptr;
        form->unload();
        delete form;
        createAndLoad(topLeft);
        return;
    }
    if (result != Form1::LoadResult::Loaded) {
        // Reached from the event loop (or from the load step itself, for a
        // second copy), never from inside the window's own calls.
        m_form = nullptr;
        form->unload();
        delete form;
        finish(exitStatusOf(result));
        return;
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
    if (topLeft)
        form->move(*topLeft);
    form->show();
    emit shown();
    // A Close (or Refresh) that came while the load ran.
    if (m_held != HeldCommand::None)
        QMetaObject::invokeMethod(this, &Program::runHeldCommand, Qt::QueuedConnection);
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
    // An operation of the window runs: the window must outlive it.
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
    createAndLoad(topLeft);
}

void Program::close() {
    if (!m_form)
        return;
    if (m_form->isBusy()) {
        m_held = HeldCommand::Close;
        return;
    }
    discardForm();
    finish(kExitOk);
}

void Program::finish(int status) {
    if (m_exitStatus)
        return;
    m_exitStatus = status;
    if (m_startup.audit)
        m_startup.audit->record(audit::ended(status));
    emit ended(status);
}

void Program::runHeldCommand() {
    const HeldCommand held = std::exchange(m_held, HeldCommand::None);
    if (held == HeldCommand::Refresh)
        refresh();
    else if (held == HeldCommand::Close)
        close();
}

} // namespace tarnwick
