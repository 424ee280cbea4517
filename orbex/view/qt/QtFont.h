// The wizard's fonts in Qt: a weight and a cell height (the height of a Win32 font, in pixels)
// over the widget's default font.
#pragma once

#include <QApplication>
#include <QFont>

#include "WizardControl.h"

namespace corvisan {

inline QFont ToQFont(const WizardFont& font, const QFont& current) {
    QFont result = QApplication::font();
    result.setWeight(static_cast<QFont::Weight>(font.weight));
    // A Win32 cell height holds the internal leading as well: about a fifth of it.
    if (font.height > 0) result.setPixelSize(font.height * 4 / 5);
    result.setStyleStrategy(current.styleStrategy());
    return result;
}

}  // namespace corvisan
