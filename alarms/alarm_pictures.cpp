/*
 * Draws the tray icon and composes the tool tip for an alarm state. Both take colour, mark and
 * caption from one table, indexed by the value of AlarmPicture, so its rows must stay in the order
 * of the enumerators.
 */
#include "alarms/alarm_pictures.h"

#include <QPainter>
#include <QPixmap>
#include <array>

namespace lumacor {

namespace {

struct PictureStyle {
    QColor fill;
    const char* mark;  // drawn on the disc
    const char* caption;
};

// By AlarmPicture.
const std::array<PictureStyle, 4> kStyles = {{
    {QColor(0x2e, 0x9d, 0x4f), "", "正常"},
    {QColor(0xd3, 0x2f, 0x2f), "!", "报警未确认"},
    {QColor(0xf2, 0xa1, 0x00), "!", "报警已确认"},
    {QColor(0x75, 0x75, 0x75), "?", "通讯中断"},
}};

const PictureStyle& StyleOf(AlarmPicture picture) {
    return kStyles[static_cast<std::size_t>(picture)];
}

QPixmap Draw(const PictureStyle& style, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, so the corners around the disc need clearing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(style.fill.darker(140), size / 16.0));
    painter.setBrush(style.fill);
    // The pen straddles the outline, and this margin keeps its outer half inside the pixmap: at
    // size 16 the disc starts at 1 and the stroke at 0.5.
    const qreal margin = size / 16.0;
    painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(size * 5 / 8);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromLatin1(style.mark));
    return pixmap;
}

}  // namespace

QIcon AlarmPictureIcon(AlarmPicture picture) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(Draw(StyleOf(picture), size));
    }
    return icon;
}

QString AlarmToolTip(const AlarmOverview& overview) {
    QStringList lines{QStringLiteral("Lumacor：") +
                      QString::fromUtf8(StyleOf(overview.picture).caption)};
    // Alarms that returned unacknowledged are not among these, so the caption can report an
    // unacknowledged alarm with no line below it.
    lines << overview.activeTexts;
    if (overview.muted) {
        lines << QStringLiteral("（报警声音已关闭）");
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace lumacor
