// The least a Qt Widgets program does to show a window: the application, a
// frameless 754 x 642 window (the size of the main window), the event loop.
// Linked with Qt Widgets only; bench_app_startup times it to the window
// mapped, next to the program, and ends it with SIGTERM.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(754, 642);
    window.show();
    return app.exec();
}
