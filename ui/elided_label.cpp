#include "ui/elided_label.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/visual_lines.h"

namespace velmor {
namespace {

// A screen reader reads the label as static text: its whole text, not the cut-off one.
class ElidedLabelAccessible : public QAccessibleWidget {
  public:
    explicit ElidedLabelAccessible(ElidedLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<const ElidedLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* elidedLabelFactory(const QString&, QObject* object) {
    if (auto* label = qobject_cast<ElidedLabel*>(object)) return new ElidedLabelAccessible(label);
    return nullptr;
}

// Where the text is drawn in the label, in pixels.
struct TextBox {
    int indent;    // from the left edge to the pen: room for ink left of the first letter
    int baseline;  // from the top edge
    int height;
};

TextBox boxOf(const QWidget& label, const QString& text) {
    const QFontMetrics line(label.font(), &label);
    const QFontMetricsF ink(label.font(), &label);
    const QRectF own = ink.tightBoundingRect(text);
    // The label always has room for the farthest-reaching letters, so its height stays the same
    // for the folders it mostly shows; a text reaching farther still (stacked marks on a
    // Vietnamese capital) makes it taller.
    const QRectF farthest = ink.tightBoundingRect(farthestReachingLetters()).united(own);
    // The ink's reach past the line, with a pixel more for the glyphs' antialiased edges where a
    // scaled screen draws them at another size than the one measured here. The same room goes
    // above and below, so the line stays in the middle.
    const double past =
        std::max({0.0, -farthest.top() - line.ascent(), farthest.bottom() - line.descent()});
    const int room = static_cast<int>(std::ceil(past)) + 1;
    const int indent = std::max(0, static_cast<int>(std::ceil(-own.left())));
    return {indent, room + line.ascent(), line.height() + 2 * room};
}

QString elided(const QWidget& label, const QString& text, const TextBox& box) {
    return label.fontMetrics().elidedText(text, Qt::ElideRight, label.width() - box.indent);
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
    // Qt keeps one of each factory: installing it again, for the next label, does nothing.
    QAccessible::installFactory(elidedLabelFactory);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const {
    return elided(*this, text_, boxOf(*this, text_));
}

QSize ElidedLabel::sizeHint() const {
    const TextBox box = boxOf(*this, text_);
    return {box.indent + fontMetrics().horizontalAdvance(text_) + 1, box.height};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, boxOf(*this, text_).height};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    const TextBox box = boxOf(*this, text_);
    QPainter painter(this);
    painter.drawText(QPointF(box.indent, box.baseline), elided(*this, text_, box));
}

}  // namespace velmor
