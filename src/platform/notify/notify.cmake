# Desktop notifications: org.freedesktop.Notifications on the session bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
orvalle_platform_library(orvalle_notify notify/desktopnotifications.cpp notify/desktopnotifications.h)
target_link_libraries(orvalle_notify PUBLIC Qt6::DBus)
