// The text colours against light, dark and odd palettes, and the folder label's drawing: the
// whole text, at the device pixel ratios screens use, compared with the same text drawn with
// nothing around it.
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/elided_label.h"
#include "ui/text_styles.h"

using velmor::colorFor;
using velmor::contrastRatio;
using velmor::ElidedLabel;
using velmor::TextColor;

namespace {

constexpr double kLegible = 4.5;  // the contrast small text needs
constexpr QRgb kBackground = 0xFFFFFFFF;

QPalette paletteOf(QColor base, QColor text, QColor link, QColor window = {}) {
    QPalette palette;
    if (window.isValid()) palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Link, link);
    return palette;
}

// Against black the contrast grows with luminance alone, so it orders colours by luminance.
double luminanceOrder(const QColor& color) {
    return contrastRatio(color, Qt::black);
}

// The drawn part of an image, cut out: what was drawn, wherever it was drawn.
QImage inkOf(const QImage& image) {
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == kBackground) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return image.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
}

QImage blank(QSize logical, qreal dpr) {
    // Whole device pixels only: a pixel the widget covers in part is not counted as its room.
    QImage image(static_cast<int>(logical.width() * dpr), static_cast<int>(logical.height() * dpr),
                 QImage::Format_ARGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(kBackground);
    return image;
}

QImage drawnByLabel(ElidedLabel& label, qreal dpr) {
    QImage image = blank(label.size(), dpr);
    label.render(&image, {}, {}, QWidget::RenderFlags());
    return image;
}

// The text as the label's font and colour draw it with room all around, its pen `phase` logical
// pixels past a point that is a whole device pixel at every ratio tested (a multiple of 4).
QImage drawnFreely(const ElidedLabel& label, const QString& text, qreal dpr, QPoint phase = {}) {
    const QFontMetrics metrics(label.font());
    const int margin = 4 * metrics.height();
    QImage image = blank({metrics.horizontalAdvance(text) + 2 * margin, 2 * margin}, dpr);
    QPainter painter(&image);
    painter.setFont(label.font());
    painter.setPen(label.palette().color(QPalette::WindowText));
    painter.drawText(QPointF(margin + phase.x(), margin + phase.y()), text);
    return image;
}

// Whether two drawings of ink are the same: of one size, and alike pixel for pixel but for the
// last bit or so of rounding, which large glyphs (filled as outlines) get from where they fall.
bool sameInk(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int shift : {0, 8, 16, 24}) {  // each channel
                const int difference =
                    static_cast<int>(p >> shift & 0xFF) - static_cast<int>(q >> shift & 0xFF);
                if (std::abs(difference) > 2) return false;
            }
        }
    }
    return true;
}

// Whether the label shows all of the ink of `text`. The label puts its pen at whole logical
// pixels, which at ratios such as 1.25 fall between device pixels, and a glyph is antialiased by
// where it falls; so the free drawing is tried at each whole-pixel phase.
bool drawsAllOf(ElidedLabel& label, const QString& text, qreal dpr) {
    const QImage drawn = inkOf(drawnByLabel(label, dpr));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            if (sameInk(inkOf(drawnFreely(label, text, dpr, {x, y})), drawn)) return true;
        }
    }
    const QImage whole = inkOf(drawnFreely(label, text, dpr));
    qWarning("the label's ink is %dx%d device pixels, the text's %dx%d", drawn.width(),
             drawn.height(), whole.width(), whole.height());
    return false;
}

}  // namespace

class TextStylesTest : public QObject {
    Q_OBJECT

  private slots:
    void contrastRatioOfKnownPairs_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("#777777 on white") << QColor(0x777777) << QColor(Qt::white) << 4.48;
        QTest::newRow("#080808 on white") << QColor(0x080808) << QColor(Qt::white) << 20.03;
        QTest::newRow("the same colour") << QColor(0x2A82DA) << QColor(0x2A82DA) << 1.0;
    }
    void contrastRatioOfKnownPairs() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(std::abs(contrastRatio(a, b) - ratio) < 0.005,
                 qPrintable(QString::number(contrastRatio(a, b))));
    }

    void colorsAreLegibleOnTheList_data() {
        QTest::addColumn<QPalette>("palette");
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        QTest::newRow("light") << fusion->standardPalette();
        QTest::newRow("dark") << paletteOf(0x2A2A2A, Qt::white, 0x2A82DA, 0x353535);
        QTest::newRow("dark, lighter list, default link")
            << paletteOf(0x3D3D3D, Qt::white, QPalette().color(QPalette::Link), 0x353535);
        QTest::newRow("white on black") << paletteOf(Qt::black, Qt::white, 0x0000FF);
        QTest::newRow("link close to a light list") << paletteOf(Qt::white, Qt::black, 0xF4F6FF);
        QTest::newRow("link close to a dark list")
            << paletteOf(0x2A2A2A, Qt::white, 0x2A2A33, 0x353535);
    }
    void colorsAreLegibleOnTheList() {
        QFETCH(QPalette, palette);
        const QColor base = palette.color(QPalette::Base);
        const QColor text = palette.color(QPalette::Text);
        const QColor link = palette.color(QPalette::Link);
        for (const TextColor color : {TextColor::Default, TextColor::Gray, TextColor::Blue}) {
            const double ratio = contrastRatio(colorFor(color, palette), base);
            QVERIFY2(ratio >= kLegible, qPrintable(QStringLiteral("%1 has %2:1 on %3")
                                                       .arg(colorFor(color, palette).name())
                                                       .arg(ratio)
                                                       .arg(base.name())));
        }

        // Gray is quieter than the text, yet not the background.
        const double gray = luminanceOrder(colorFor(TextColor::Gray, palette));
        QVERIFY(gray > std::min(luminanceOrder(text), luminanceOrder(base)));
        QVERIFY(gray < std::max(luminanceOrder(text), luminanceOrder(base)));

        // Blue is the theme's link colour, only lighter or darker.
        const QColor blue = colorFor(TextColor::Blue, palette).toHsl();
        if (link.toHsl().hslHue() >= 0) {
            QVERIFY(blue.hslHue() >= 0);
            const double turn = std::abs(blue.hslHueF() - link.toHsl().hslHueF()) * 360;
            QVERIFY2(std::min(turn, 360 - turn) <= 3, qPrintable(blue.name()));
        }
        if (contrastRatio(link, base) >= kLegible + 0.1) QCOMPARE(blue.toRgb(), link.toRgb());
    }

    // Rows stand apart by their separators, and the focused list by its frame, in every palette:
    // separators at 1.3:1 against the list, the focus frame at 3:1 against the window around
    // it and the list inside it.
    void separatorsAndTheFocusFrameStandOut_data() {
        QTest::addColumn<QPalette>("palette");
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        QTest::newRow("light") << fusion->standardPalette();
        QPalette dark = paletteOf(0x3D3D3D, Qt::white, 0x2A82DA, 0x353535);
        dark.setColor(QPalette::Highlight, QColor(0x0E4D6E));
        QTest::newRow("dark, a dark highlight") << dark;
        QPalette black = paletteOf(Qt::black, Qt::white, 0x0000FF, Qt::black);
        black.setColor(QPalette::Highlight, QColor(0x000080));
        QTest::newRow("white on black") << black;
        QPalette pale = paletteOf(Qt::white, Qt::black, 0x0000FF, 0xEFEFEF);
        pale.setColor(QPalette::Highlight, QColor(0xCCE8FF));
        QTest::newRow("a pale highlight") << pale;
    }
    void separatorsAndTheFocusFrameStandOut() {
        QFETCH(QPalette, palette);
        const QColor base = palette.color(QPalette::Base);
        const QColor window = palette.color(QPalette::Window);
        const QColor separator = velmor::separatorColor(palette);
        QVERIFY2(contrastRatio(separator, base) >= 1.3, qPrintable(separator.name()));
        QVERIFY2(contrastRatio(separator, base) < 2, "a separator, not a line of text");
        const QColor focus = velmor::focusFrameColor(palette);
        QVERIFY2(contrastRatio(focus, base) >= 3 && contrastRatio(focus, window) >= 3,
                 qPrintable(focus.name()));
        // Still the palette's highlight, only lighter or darker.
        const QColor highlight = palette.color(QPalette::Highlight).toHsl();
        if (highlight.hslHue() >= 0 && focus.toHsl().hslHue() >= 0) {
            const double turn = std::abs(focus.toHsl().hslHueF() - highlight.hslHueF()) * 360;
            QVERIFY2(std::min(turn, 360 - turn) <= 3, qPrintable(focus.name()));
        }
    }

    // Text on its own background cannot be told apart from it; the shades come as close to
    // legible as the palette lets them.
    void colorsOfAPaletteWithoutContrast() {
        const QColor gray(0x777777);
        const QPalette palette = paletteOf(gray, gray, gray);
        QCOMPARE(colorFor(TextColor::Gray, palette).toRgb(), gray.toRgb());
        QVERIFY(contrastRatio(colorFor(TextColor::Blue, palette), gray) >= kLegible);
    }

    void labelDrawsItsWholeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("dpr");
        const QString texts[] = {QStringLiteral("gjpqy_gjpqy_under_score"),
                                 QStringLiteral(u"ÅÉ ÿ_"), QStringLiteral("Folder"),
                                 QStringLiteral("__pycache__"), QStringLiteral(u"HỖ TRỢ")};
        for (const QString& text : texts) {
            for (const qreal dpr : {1.0, 1.25, 1.5, 2.0, 3.0}) {
                QTest::addRow("%s at %g", qPrintable(text), dpr) << text << dpr;
            }
        }
    }
    void labelDrawsItsWholeText() {
        QFETCH(QString, text);
        QFETCH(qreal, dpr);
        ElidedLabel label;
        label.setFont(velmor::fontFor(velmor::TextStyle::Caption));
        label.setText(text);
        label.resize(label.sizeHint());
        QCOMPARE(label.shownText(), text);
        QVERIFY(!inkOf(drawnFreely(label, text, dpr)).isNull());
        QVERIFY(drawsAllOf(label, text, dpr));
    }

    void narrowLabelCutsItsTextOffOnOneLine() {
        ElidedLabel label;
        label.setFont(velmor::fontFor(velmor::TextStyle::Caption));
        label.setText(QStringLiteral("Folder"));
        const int height = label.sizeHint().height();
        label.setText("/" + QStringLiteral("gjpqy_under_score/").repeated(20) + "end");
        QCOMPARE(label.sizeHint().height(), height);
        label.resize(label.sizeHint().width() / 3, height);
        const QString shown = label.shownText();
        QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() > 1, qPrintable(shown));
        for (const qreal dpr : {1.0, 1.5}) QVERIFY(drawsAllOf(label, shown, dpr));
    }
};

QTEST_MAIN(TextStylesTest)
#include "text_styles_test.moc"
