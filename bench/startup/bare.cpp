// The reference for the start-up benchmark: a bare Qt widgets program that shows a main
// window with a menu bar, a few buttons and a list, and runs its event loop.
#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu("File")->addAction("Exit", &app, &QApplication::quit);
    auto *central = new QWidget(&window);
    auto *layout = new QVBoxLayout(central);
    auto *buttons = new QHBoxLayout;
    for (const char *text : {"Refresh", "Connect", "Disconnect"}) {
        buttons->addWidget(new QPushButton(text, central));
    }
    layout->addLayout(buttons);
    layout->addWidget(new QListWidget(central));
    window.setCentralWidget(central);
    window.setWindowTitle("Bare");
    window.show();
    return app.exec();
}
