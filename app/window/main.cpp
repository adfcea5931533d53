// The host application: one window over the shared settings, the speech provider and the
// updater.
//
//   tessera-embedded [--speech-output FILE.wav]
//
// --speech-output writes each test utterance to the file in place of the sound device.
#include "applicationwindow.h"
#include "bundle.h"

#include <QApplication>
#include <QMainWindow>

#include <cstring>
#include <iostream>

using namespace tessera::app;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::string speechOutput;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--speech-output") && i + 1 < arguments.size()) {
            speechOutput = arguments[++i].toStdString();
        } else {
            std::cerr << "usage: tessera-embedded [--speech-output FILE.wav]\n";
            return 2;
        }
    }
    ProviderSpeechSystem speech(postToUserInterface, speechOutput);
    ContentEnvironment environment;
    environment.speech = &speech;
    environment.bundle = mainBundle();
    environment.updateSettings = UpdateSettings::builtIn();
    newApplicationWindow(environment)->show();
    return application.exec();
}
