// The peer of the app's start-up figures: a Qt Widgets window of the dashboard's size and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(1180, 820);
    window.show();
    return app.exec();
}
