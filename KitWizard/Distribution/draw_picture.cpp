// Draws "orvikadvanced.jpg", the picture on the kit's advanced settings page: the kit's parts and what the
// settings tool changes in each. Run at build time with the output file as its one argument.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace {

// Draws the outline and the fill with the given colour, then the text centred and wrapped inside
// the same rectangle.
void box(QPainter& painter, const QRect& area, const QString& text, const QColor& fill) {
    painter.setPen(QPen(QColor(40, 60, 90), 2));
    painter.setBrush(fill);
    painter.drawRoundedRect(area, 6, 6);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
}

// The head's two strokes rise from the tip toward the upper left and upper right, so it points
// down, the way every arrow here runs.
void arrow(QPainter& painter, QPoint from, QPoint to) {
    painter.setPen(QPen(QColor(40, 60, 90), 2));
    painter.drawLine(from, to);
    painter.drawLine(to, to + QPoint(-5, -8));
    painter.drawLine(to, to + QPoint(5, -8));
}

}  // namespace

// Returns 2 on a wrong argument count, 1 when the JPEG cannot be saved.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Setting this before QGuiApplication is built lets the picture be drawn at build time with no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QImage image(560, 280, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    const QColor service(214, 228, 245), agent(226, 240, 217), setting(252, 236, 204);
    box(painter, QRect(20, 10, 312, 34), "SNMP Service", service);
    // Left edges 108 apart, with boxes 96 wide, leave 12-pixel gaps. Each arrow runs from the
    // service box's bottom (10 + 34 = 44) to the agent box's top at 70, at the agent's centre (x +
    // 48).
    const int agents[] = {20, 128, 236};
    const char* names[] = {"SysApplAgent\ninstalled applications", "MsgAgent\nQuenta server", "LinkAgent\nNBR neighbours"};
    for (int i = 0; i < 3; ++i) {
        arrow(painter, QPoint(agents[i] + 48, 44), QPoint(agents[i] + 48, 70));
        box(painter, QRect(agents[i], 70, 96, 46), names[i], agent);
    }
    // Arrows start at the agents' bottom edge (70 + 46 = 116). The first is at MsgAgent's centre
    // (128 + 48 = 176) and the second at LinkAgent's centre (236 + 48 = 284).
    arrow(painter, QPoint(176, 116), QPoint(176, 150));
    box(painter, QRect(128, 150, 96, 34), "DataSvc", service);
    arrow(painter, QPoint(284, 116), QPoint(284, 150));
    box(painter, QRect(236, 150, 96, 34), "NBR driver", service);
    box(painter, QRect(345, 10, 200, 230),
        "KitSettings\n\nSysApplAgent's wait and refresh times\n\nSNMP trace level and output of SysApplAgent "
        "and LinkAgent\n\nlog levels of DataSvc and MsgAgent\n\nthe NBR driver's debug level\n\nrestarts the SNMP "
        "Service, gathers the log files",
        setting);
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(QRect(20, 250, 525, 24), Qt::AlignCenter, "Orvik Kit: the parts that the advanced settings change");
    painter.end();
    // Saved at JPEG quality 90, to a path decoded from the local 8-bit encoding.
    return image.save(QString::fromLocal8Bit(argv[1]), "JPG", 90) ? 0 : 1;
}
