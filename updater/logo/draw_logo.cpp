// Draws the updater's window logo: a white upward arrow over a short white
// bar on a dark blue square, 257 x 257 RGBA. Usage: velqor-draw-logo OUT.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>

static const int c_iLogoSize = 257;

// The arrow: a triangular head over a shaft, pointing up, centred.
static QPolygonF ArrowShape()
{
    QPolygonF polyArrow;
    polyArrow << QPointF(128.5, 34) << QPointF(206, 118) << QPointF(156, 118) << QPointF(156, 178)
              << QPointF(101, 178) << QPointF(101, 118) << QPointF(51, 118);
    return polyArrow;
}

// Paints the logo onto a transparent image of the logo's size.
static QImage DrawLogo()
{
    QImage image(c_iLogoSize, c_iLogoSize, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x0B, 0x2A, 0x6F));
    painter.drawRect(0, 0, c_iLogoSize, c_iLogoSize);
    painter.setBrush(Qt::white);
    painter.drawPolygon(ArrowShape());
    painter.drawRoundedRect(QRectF(70, 196, 117, 22), 4, 4);
    return image;
}

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    return DrawLogo().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
