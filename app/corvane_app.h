// CCorvaneApp: the application object; it runs the main dialog and ends
// when the dialog closes.
#pragma once

#include <QApplication>

#include <string>

class CCorvaneApp : public QApplication {
public:
    CCorvaneApp(int& argc, char** argv);

    // Runs the dialog, opening initialFile first when it is not empty;
    // returns the process exit code.
    int Run(const std::string& initialFile);
};
