// The application object.
#include "app/corvane_app.h"

#include "app/corvane_dlg.h"
#include "app/corvane_texts.h"

CCorvaneApp::CCorvaneApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QString::fromUtf8(CorvaneText::kCaption));
    setOrganizationName(QString::fromUtf8(CorvaneText::kRegistryKey));
    // The dialog decides when the application ends, not its last window:
    // the dialog's frame is rebuilt when it enters or leaves full screen.
    setQuitOnLastWindowClosed(false);
}

int CCorvaneApp::Run(const std::string& initialFile)
{
    CCorvaneDlg dialog;
    connect(&dialog, &QDialog::finished, this, &QCoreApplication::quit);
    dialog.show();
    if (!initialFile.empty())
        dialog.OpenPath(initialFile);
    exec();
    dialog.Exit();
    return 0;
}
