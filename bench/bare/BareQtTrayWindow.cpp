// The least a Qt Widgets program in the tray does while idle: the
// application, a window, a tray icon with a menu, the event loop. Linked
// with Qt Widgets only; bench_app_idle measures it beside the program, over
// the same time, and ends it with SIGTERM.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(754, 642);
    window.show();
    QPixmap picture(32, 32);
    picture.fill(Qt::darkCyan);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QSystemTrayIcon tray{QIcon(picture)};
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
