// Renders every registered screen with fixture data to PNG files, light and dark, on the
// offscreen platform: SweeplyScreens [output folder] [name filter] [WIDTHxHEIGHT]. A size given
// replaces each screen's own and is added to the file names.
#include <QApplication>
#include <QDir>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "Kit/Theme.hpp"
#include "Screens.hpp"

using namespace sweeply;

std::vector<screens::Screen>& screens::all() {
    static std::vector<Screen> list;
    return list;
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SweeplyScreens"));
    Theme::install(app);
    Theme::shared().setReduceMotion(true); // pictures show settled states
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screens");
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QSize forced;
    if (argc > 3) {
        const QStringList parts = QString::fromLocal8Bit(argv[3]).split(QLatin1Char('x'));
        bool w = false, h = false;
        if (parts.size() == 2) forced = QSize(parts[0].toInt(&w), parts[1].toInt(&h));
        if (!w || !h || forced.isEmpty()) {
            std::fprintf(stderr, "the size must read WIDTHxHEIGHT, like 900x600: %s\n", argv[3]);
            return 2;
        }
    }
    const QString sized =
        forced.isEmpty() ? QString() : QStringLiteral("-%1x%2").arg(forced.width()).arg(forced.height());
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 1;
    }
    int written = 0;
    for (const auto& [scheme, suffix] : {std::pair{Appearance::light, "light"}, std::pair{Appearance::dark, "dark"}}) {
        Theme::shared().setAppearance(scheme);
        for (const auto& screen : screens::all()) {
            const QString name = QString::fromStdString(screen.name);
            if (!filter.isEmpty() && !name.contains(filter)) continue;
            // Each picture sits on the page colour with room for shadows.
            QWidget frame;
            Theme::sweeplyLook(&frame);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(24, 24, 24, 24);
            QWidget* content = screen.make();
            layout->addWidget(content);
            if (!forced.isEmpty())
                content->setFixedSize(forced);
            else if (!screen.size.isEmpty())
                content->setFixedSize(screen.size);
            frame.adjustSize();
            frame.show();
            QApplication::processEvents();
            frame.adjustSize();
            QApplication::processEvents();
            const QString file = QDir(out).filePath(name + sized + "-" + suffix + ".png");
            if (!frame.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
            ++written;
        }
    }
    return written > 0 ? 0 : 1;
}
