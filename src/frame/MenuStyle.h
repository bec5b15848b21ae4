#pragma once

#include <QProxyStyle>

// Menus highlight disabled items as well, so that the status bar can say what such an item
// would do; Qt's own styles would skip them.
class MenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
};
