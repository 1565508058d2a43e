#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace tarnwick {

// How the window shows that an operation runs: from the first moment it
// takes no input (mouse buttons, wheel and keys meant for it or its popups
// are dropped) and the busy cursor is shown; once the operation has lasted
// longer than a blink the window is also disabled, so that a quick refresh
// does not flicker. The window is still painted, moved and asked by the
// desktop meanwhile. At the end, the focus goes back where it was.
class BusyLook : public QObject {
    Q_OBJECT
public:
    static constexpr int kBlinkMs = 200;

    explicit BusyLook(QWidget& window);
    ~BusyLook() override;

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void disableWindow();

    QWidget& m_window;
    QTimer m_blink;
    QPointer<QWidget> m_focus;
    bool m_busy = false;
    bool m_disabled = false;
};

} // namespace tarnwick
