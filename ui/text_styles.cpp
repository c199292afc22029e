#include "ui/text_styles.h"

#include <QApplication>

#include <algorithm>

namespace velmor {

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

QColor colorFor(TextColor color) {
    switch (color) {
        case TextColor::Gray:
            return QColor(0x8E, 0x8E, 0x93);
        case TextColor::Blue:
            return QColor(0x00, 0x7A, 0xFF);
        case TextColor::Default:
            break;
    }
    return {};
}

}  // namespace velmor
