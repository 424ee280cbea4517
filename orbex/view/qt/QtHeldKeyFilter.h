// Drops the repeats of a key held down where they would press a button: Enter, Return and Esc
// in one dialog and in the message boxes and lists it opens. A key held down thus presses a
// button once, however long it is held and however late the program gets its events; the
// repeats of any other key pass (a character held in an edit types on). Space needs nothing: a
// button clicks on its release. Owned by the dialog.
#pragma once

#include <QObject>

class QWidget;

namespace corvisan {

class QtHeldKeyFilter : public QObject {
public:
    // Watches the application's events for `dialog` and the windows it owns.
    explicit QtHeldKeyFilter(QWidget* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ownedByDialog(const QObject* object) const;

    const QWidget* const m_dialog;
    // The last release of Enter, Return or Esc: its key and its time.
    int m_releasedKey = 0;
    quint64 m_releasedAt = 0;
};

}  // namespace corvisan
