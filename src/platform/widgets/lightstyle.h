#pragma once
// The application's style with lighter standard icons. Qt's own style loads
// every size of a standard icon when it is asked for one (folder, file,
// computer, arrows: 16, 32 and 128 pixels), and the save dialog asks for a
// dozen of them: about 0.9 MB of pixels, nearly all of it the 128-pixel
// images that the program never draws. This style keeps the images of up to
// 32 pixels (16 and 32 for the standard icons: 32 for a display at twice the
// density) and draws everything else exactly as the style it wraps.
#include <QProxyStyle>

class LightIconStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

// Makes LightIconStyle, over the current application style, the application's
// style. Call once the application object exists, before any window.
void useLightIconStyle();
