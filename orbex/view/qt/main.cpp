// ph_config on Linux: the wizard's dialog in Qt 6 Widgets. When no window system can be reached
// the program ends with its own exit code and says why on standard error.
#include <QApplication>
#include <cstdlib>

#include "Cph_configApp.h"
#include "QtWizardDialog.h"

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// Qt ends the process with a fatal message when it cannot start its window system.
void startupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::_Exit(corvisan::Cph_configApp::ReportNoDialog(message.toStdString()));
    }
    g_defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    g_defaultHandler = qInstallMessageHandler(startupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(g_defaultHandler);

    corvisan::QtWizardDialog view;
    corvisan::Cph_configApp wizard;
    wizard.InitInstance(view);
    return wizard.ExitInstance();
}
