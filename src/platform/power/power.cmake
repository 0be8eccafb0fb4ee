# Keeping the computer awake while a recording runs: a sleep lock from logind
# on the system bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
orvalle_platform_library(orvalle_power power/sleepinhibitor.cpp power/sleepinhibitor.h)
target_link_libraries(orvalle_power PUBLIC orvalle_system Qt6::DBus)
