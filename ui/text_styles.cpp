#include "ui/text_styles.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace velmor {
namespace {

// The contrast the derived shades aim for: a little above the 4.5:1 small text needs, so that a
// colour management or blending step on the way to the screen does not take it below.
constexpr double kTargetContrast = 4.6;
// How finely the shades are searched for; finer than an 8-bit channel can show.
constexpr int kSteps = 512;

// WCAG 2.x relative luminance: each sRGB channel linearised, then weighted as the eye weighs it.
double relativeLuminance(const QColor& color) {
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

double ratioOfLuminances(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The colour as it reaches the screen: opaque, 8 bits a channel. Contrast is measured on this,
// so that the rounding cannot take a shade below the contrast it was chosen for.
QColor drawable(const QColor& color) {
    return QColor::fromRgb(color.rgb());  // rgb() is opaque
}

// Separators and the focus frame aim a little above the 1.3:1 and 3:1 they need, likewise.
constexpr double kSeparatorContrast = 1.35;
constexpr double kFocusContrast = 3.1;

// The first of shade(0) .. shade(kSteps) that reaches the target contrast against every one of
// the backgrounds, or, when none does, the one with the most contrast against the least.
template <typename Shade>
QColor firstLegible(const Shade& shade, std::initializer_list<QColor> backgrounds,
                    double target = kTargetContrast) {
    QColor best;
    double bestRatio = 0;
    for (int step = 0; step <= kSteps; ++step) {
        const QColor candidate = drawable(shade(static_cast<double>(step) / kSteps));
        const double luminance = relativeLuminance(candidate);
        double ratio = 21;
        for (const QColor& background : backgrounds) {
            ratio = std::min(ratio, ratioOfLuminances(luminance, relativeLuminance(background)));
        }
        if (ratio >= target) return candidate;
        if (ratio > bestRatio) {
            best = candidate;
            bestRatio = ratio;
        }
    }
    return best;
}

// The colour `t` of the way from one colour to another, channel by channel.
QColor mix(const QColor& from, const QColor& to, double t) {
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto channel = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
                            channel(a.blueF(), b.blueF()));
}

// Gray: from halfway between Base and Text toward Text. Every channel lies between the two,
// so the shade's luminance does too, and it reads as quieter than the default text.
QColor grayFor(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    return firstLegible([&](double t) { return mix(base, text, 0.5 + 0.5 * t); }, {base});
}

// A colour's lightness moved from its own toward black or white, whichever end stands out more
// from the backgrounds, until it reaches the target against all of them.
QColor awayFrom(const QColor& color, std::initializer_list<QColor> backgrounds, double target) {
    const QColor hsl = color.toHsl();
    double darkest = 1, lightest = 0;
    for (const QColor& background : backgrounds) {
        darkest = std::min(darkest, relativeLuminance(background));
        lightest = std::max(lightest, relativeLuminance(background));
    }
    const double end =
        ratioOfLuminances(darkest, 0.0) >= ratioOfLuminances(lightest, 1.0) ? 0.0 : 1.0;
    const double from = hsl.lightnessF();
    return firstLegible(
        [&](double t) {
            return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(),
                                    static_cast<float>(from + (end - from) * t));
        },
        backgrounds, target);
}

// Blue: the link colour's hue and saturation, its lightness moved toward black on a light
// background and toward white on a dark one, whichever end has more contrast with it.
QColor blueFor(const QPalette& palette) {
    return awayFrom(palette.color(QPalette::Link), {palette.color(QPalette::Base)},
                    kTargetContrast);
}

}  // namespace

QFont fontFor(TextStyle style) {
    QFont font = QApplication::font();
    switch (style) {
        case TextStyle::Headline:
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::Caption:
            if (font.pointSizeF() > 0) {
                font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.85));
            } else {
                font.setPixelSize(std::max(9, font.pixelSize() * 85 / 100));
            }
            break;
        case TextStyle::Body:
            break;
    }
    return font;
}

QColor colorFor(TextColor color, const QPalette& palette) {
    switch (color) {
        case TextColor::Gray:
            return grayFor(palette);
        case TextColor::Blue:
            return blueFor(palette);
        case TextColor::Default:
            break;
    }
    return palette.color(QPalette::Text);
}

QColor separatorColor(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    return firstLegible([&](double t) { return mix(base, text, t); }, {base}, kSeparatorContrast);
}

QColor focusFrameColor(const QPalette& palette) {
    return awayFrom(palette.color(QPalette::Highlight),
                    {palette.color(QPalette::Window), palette.color(QPalette::Base)},
                    kFocusContrast);
}

double contrastRatio(const QColor& a, const QColor& b) {
    return ratioOfLuminances(relativeLuminance(a), relativeLuminance(b));
}

}  // namespace velmor
