// Renders an SVG to a square PNG: `render_svg <in.svg> <out.png> <pixels>`. Used by hand to make
// the application icons under assets/app-icons/png; the build does not run it.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 4)
        return 2;
    QSvgRenderer svg{QString::fromLocal8Bit(argv[1])};
    if (!svg.isValid())
        return 1;
    const int size = QString::fromLocal8Bit(argv[3]).toInt();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG", 9) ? 0 : 1;
}
