#include "applicationwindow.h"

#include "manual.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>

namespace tessera::app {

void postToUserInterface(std::function<void()> job)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), Qt::QueuedConnection);
}

QMainWindow* newApplicationWindow(const ContentEnvironment& environment)
{
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tessera Embedded for Mac"));
    window->setCentralWidget(new ContentView(environment, window));

    auto* file = window->menuBar()->addMenu(QStringLiteral("&File"));
    auto* newWindow = file->addAction(QStringLiteral("New Window"));
    newWindow->setShortcut(QKeySequence::New);
    QObject::connect(newWindow, &QAction::triggered, window,
                     [environment] { newApplicationWindow(environment)->show(); });
    file->addSeparator();
    auto* quit = file->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    QObject::connect(quit, &QAction::triggered, window, [] { QCoreApplication::quit(); });

    auto* help = window->menuBar()->addMenu(QStringLiteral("&Help"));
    auto* manual = help->addAction(QStringLiteral("Tessera Manual"));
    manual->setShortcut(QKeySequence(QStringLiteral("Ctrl+?")));
    QObject::connect(manual, &QAction::triggered, window,
                     [bundle = environment.bundle] { TesseraHelp::openManual(bundle); });

    // The window takes its content's fixed size; the user cannot resize it.
    window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    return window;
}

}  // namespace tessera::app
