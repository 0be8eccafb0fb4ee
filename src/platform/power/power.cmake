# Keeping the computer awake while a recording runs: a sleep lock from logind
# on the system bus; and Qt kept from looking for a session bus that does not
# exist.
find_package(Qt6 REQUIRED COMPONENTS DBus)
orvalle_platform_library(orvalle_power power/sleepinhibitor.cpp power/sleepinhibitor.h
  power/sessionbus.cpp power/sessionbus.h)
target_link_libraries(orvalle_power PUBLIC orvalle_system Qt6::DBus PRIVATE ${CMAKE_DL_LIBS})
