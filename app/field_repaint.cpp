#include "app/field_repaint.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStaticText>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <algorithm>
#include <optional>
#include <vector>

namespace lumacor {

namespace {

// A field's value hovers over a few texts (the last digit of a voltage, a state's two words):
// this many laid-out texts are kept per field, the least recently shown going first.
constexpr std::size_t kLaidOutTexts = 16;

// The frame exactly as the label would draw it (QFrame's own style option, from its public
// properties).
QStyleOptionFrame FrameOption(const QLabel& label) {
    QStyleOptionFrame option;
    option.initFrom(&label);
    const QFrame::Shape shape = label.frameShape();
    option.frameShape = shape;
    option.rect = label.frameRect();
    switch (shape) {
        case QFrame::Box:
        case QFrame::HLine:
        case QFrame::VLine:
        case QFrame::StyledPanel:
        case QFrame::Panel:
            option.lineWidth = label.lineWidth();
            option.midLineWidth = label.midLineWidth();
            break;
        default:
            option.lineWidth = label.frameWidth();
            break;
    }
    if (label.frameShadow() == QFrame::Sunken) {
        option.state |= QStyle::State_Sunken;
    } else if (label.frameShadow() == QFrame::Raised) {
        option.state |= QStyle::State_Raised;
    }
    return option;
}

// Where the label lays out its text: its contents less the margin, and less the indent on the
// side its text is aligned to (half an "x" when it has a frame and no indent of its own).
QRect TextRect(const QLabel& label) {
    QRect area = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(),
                                               -label.margin());
    int indent = label.indent();
    if (indent < 0 && label.frameWidth() != 0) {
        indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label.margin();
    }
    if (indent > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(Qt::LeftToRight, label.alignment());
        area.adjust(align & Qt::AlignLeft ? indent : 0, align & Qt::AlignTop ? indent : 0,
                    align & Qt::AlignRight ? -indent : 0, align & Qt::AlignBottom ? -indent : 0);
    }
    return area;
}

// Paints a value field without the work a label repeats at every change: what lies beneath it
// and its frame come from one picture, taken when it is shown (and again after a style,
// palette or state change), and each text is laid out once and kept while it recurs. A label
// this cannot draw exactly as the label itself would (rich or selectable text, a picture, a
// mnemonic, right-to-left text, a style sheet, disabled) paints itself over the picture.
class FieldPainter : public QObject {
  public:
    explicit FieldPainter(QLabel* field) : QObject(field) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* field = static_cast<QLabel*>(watched);
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::ContentsRectChange:
            case QEvent::LayoutDirectionChange:
                texts_.clear();
                [[fallthrough]];
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::PaletteChange:
            case QEvent::EnabledChange:
                picture_ = QImage();
                break;
            case QEvent::Paint:
                return Paint(*field);
            default:
                break;
        }
        return false;
    }

  private:
    struct LaidOut {
        QString text;
        QStaticText glyphs;
        QPointF at;
        std::optional<QRect> clip;  // the text rectangle, for a text that overflows it
    };

    // True when the field was painted whole; false lets the label paint over the background.
    bool Paint(QLabel& field) {
        const bool drawsAlone = DrawsAlone(field);
        if (picture_.isNull() || pictureHasFrame_ != drawsAlone) {
            Take(field, drawsAlone);
        }
        if (picture_.isNull()) {
            return false;
        }
        QPainter painter(&field);
        painter.drawImage(QPoint(0, 0), picture_);
        if (!drawsAlone) {
            return false;
        }
        const QString text = field.text();
        if (!text.isEmpty()) {
            const LaidOut& laidOut = Find(field, text);
            painter.setPen(
                QPen(field.palette().brush(field.foregroundRole()), painter.pen().widthF()));
            if (laidOut.clip) {
                painter.setClipRect(*laidOut.clip);
            }
            painter.drawStaticText(laidOut.at, laidOut.glyphs);
        }
        return true;
    }

    static bool DrawsAlone(const QLabel& field) {
        const QString text = field.text();
        const bool plain = field.textFormat() == Qt::PlainText ||
                           (field.textFormat() == Qt::AutoText && !Qt::mightBeRichText(text));
        const bool selectable = (field.textInteractionFlags() &
                                 (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) != 0;
        return plain && !selectable && field.isEnabled() && !field.wordWrap() &&
               field.pixmap().isNull() && field.buddy() == nullptr &&
               field.layoutDirection() == Qt::LeftToRight && !text.isRightToLeft() &&
               !field.style()->inherits("QStyleSheetStyle");
    }

    const LaidOut& Find(const QLabel& field, const QString& text) {
        auto found = std::find_if(texts_.begin(), texts_.end(),
                                  [&](const LaidOut& seen) { return seen.text == text; });
        if (found == texts_.end()) {
            if (texts_.size() == kLaidOutTexts) {
                texts_.pop_back();
            }
            texts_.insert(texts_.begin(), LayOut(field, text));
        } else if (found != texts_.begin()) {
            std::rotate(texts_.begin(), found, found + 1);
        }
        return texts_.front();
    }

    // One line placed as the label places it: aligned in its text rectangle by its advance
    // (trailing blanks included) and the line's height.
    static LaidOut LayOut(const QLabel& field, const QString& text) {
        LaidOut laidOut{text, QStaticText(text), {}, std::nullopt};
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        option.setTextDirection(Qt::LeftToRight);
        laidOut.glyphs.setTextFormat(Qt::PlainText);
        laidOut.glyphs.setTextOption(option);
        laidOut.glyphs.prepare(QTransform(), field.font());
        const QRect area = TextRect(field);
        const QSizeF size = laidOut.glyphs.size();
        const Qt::Alignment align = QStyle::visualAlignment(Qt::LeftToRight, field.alignment());
        qreal x = area.x();
        qreal y = area.y();
        if (align & Qt::AlignRight) {
            x += area.width() - size.width();
        } else if (align & Qt::AlignHCenter) {
            x += (area.width() - size.width()) / 2;
        }
        if (align & Qt::AlignBottom) {
            y += area.height() - size.height();
        } else if (align & Qt::AlignVCenter) {
            y += (area.height() - size.height()) / 2;
        }
        laidOut.at = QPointF(x, y);
        if (!QRectF(area).contains(QRectF(laidOut.at, size))) {
            laidOut.clip = area;
        }
        return laidOut;
    }

    // The window's background and the controls stacked below the field, in its rectangle, and
    // the field's frame over them when the field draws alone.
    void Take(const QLabel& field, bool withFrame) {
        picture_ = QImage();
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
        if (withFrame) {
            QPainter painter(&picture);
            painter.setFont(field.font());
            painter.setPen(field.palette().color(field.foregroundRole()));
            const QStyleOptionFrame option = FrameOption(field);
            field.style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, &field);
        }
        picture_ = picture;
        pictureHasFrame_ = withFrame;
    }

    QImage picture_;
    bool pictureHasFrame_ = false;
    std::vector<LaidOut> texts_;  // most recently shown first
};

}  // namespace

void MakeRepaintAlone(QWidget* field) {
    auto* label = qobject_cast<QLabel*>(field);
    if (label == nullptr) {
        return;
    }
    label->setAttribute(Qt::WA_OpaquePaintEvent);
    label->installEventFilter(new FieldPainter(label));
}

}  // namespace lumacor
