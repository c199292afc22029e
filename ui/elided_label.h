// A one-line label that cuts its text off at the end, with an ellipsis, when it is wider than
// the room it gets. It asks for its text's full width, but may be made narrower, so the row it
// stands in never wraps or grows. Assistive technology reads the whole text.
//
// It is tall enough for the ink of its font's highest and lowest Latin letters (marks on
// capitals, descenders, the underscore) and of its own text, which can reach past the font's
// ascent and descent, at any device pixel ratio; the font's line sits in its middle, as a
// vertically centred line would.
#pragma once

#include <QWidget>

namespace velmor {

class ElidedLabel : public QWidget {
    Q_OBJECT

  public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
};

}  // namespace velmor
