// The wizard's main dialog in Qt: a QDialog with the title line, a stack of pages in the band
// below it and the buttons Back, Next and Close (no QWizard: its buttons follow rules of their
// own). Enter is the dialog's own: it presses the focused button, else Next, the default one,
// while Next is enabled. Esc and the close box go to the logic, which alone ends the dialog. A
// key held down acts once: the repeats of Enter and Esc press nothing (QtHeldKeyFilter).
#pragma once

#include <QDialog>
#include <QStackedWidget>
#include <map>

#include "DialogWindow.h"
#include "QtButtonControl.h"
#include "QtStatic.h"

class QPushButton;

namespace corvisan {

class QtWizardDialog : public QDialog, public DialogWindow {
public:
    explicit QtWizardDialog(QWidget* parent = nullptr);

    int RunModal(DialogEvents& events) override;
    // RunModal's first half for tests and embedding: creates the pages and shows the dialog
    // without waiting for its end.
    void Open(DialogEvents& events);
    void EndDialog(int result) override { done(result); }

    ButtonControl& Button(int id) override;
    WizardControl& Static(int id) override;
    PageWindow& CreatePage(int resourceId, PageEvents& events) override;
    int ShowMessage(const std::wstring& text, UINT type) override;
    std::unique_ptr<DialogThread> CreateDialogThread() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QtStatic* m_title;
    QStackedWidget* m_pages;
    std::map<int, QtButtonControl<QPushButton>*> m_buttons;
    DialogEvents* m_events = nullptr;
};

}  // namespace corvisan
