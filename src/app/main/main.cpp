#include "app/WindowScene.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationDomain(QStringLiteral("tandro.app"));

    QWidget *window = tandro::WindowScene::createWindow();
    window->show();
    const int code = QApplication::exec();
    delete window;
    return code;
}
