#include "app/field_repaint.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>

namespace lumacor {

namespace {

// Paints the picture of what lies beneath the field before the field paints itself.
class BackgroundUnderneath : public QObject {
  public:
    explicit BackgroundUnderneath(QWidget* field) : QObject(field) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* field = static_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::PaletteChange:
            case QEvent::StyleChange:
                picture_ = QImage();
                break;
            case QEvent::Paint:
                if (picture_.isNull()) {
                    Take(*field);
                }
                if (!picture_.isNull()) {
                    QPainter(field).drawImage(QPoint(0, 0), picture_);
                }
                break;
            default:
                break;
        }
        return false;
    }

  private:
    // The window's background and the controls stacked below the field, in its rectangle.
    void Take(const QWidget& field) {
        QWidget* parent = field.parentWidget();
        if (parent == nullptr) {
            return;
        }
        const qreal ratio = field.devicePixelRatioF();
        QImage picture(field.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        const QRect area = field.geometry();
        parent->render(&picture, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
        // Children are listed bottom first; those after the field lie above it.
        for (QObject* child : parent->children()) {
            if (child == &field) {
                break;
            }
            auto* below = qobject_cast<QWidget*>(child);
            if (below == nullptr || below->isHidden() || below->isWindow()) {
                continue;
            }
            const QRect part = area.translated(-below->pos()).intersected(below->rect());
            if (!part.isEmpty()) {
                below->render(&picture, part.topLeft() + below->pos() - area.topLeft(),
                              QRegion(part), QWidget::RenderFlags());
            }
        }
        picture_ = picture;
    }

    QImage picture_;
};

}  // namespace

void MakeRepaintAlone(QWidget* field) {
    if (qobject_cast<QLabel*>(field) == nullptr) {
        return;
    }
    field->setAttribute(Qt::WA_OpaquePaintEvent);
    field->installEventFilter(new BackgroundUnderneath(field));
}

}  // namespace lumacor
