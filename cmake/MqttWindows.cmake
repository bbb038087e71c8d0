# libmosquitto and OpenSSL cross-built for MinGW from Debian's sources
# (scripts/mqtt-windows.sh; TAV_MQTT_WINDOWS_PREFIX names its folder), as
# imported targets: tav_mosquitto_windows, tav_ssl_windows, tav_crypto_windows.
# tav_mqtt_windows_dlls(TARGET) puts their DLLs beside a program, where
# Windows looks first.
include_guard(GLOBAL)

if(NOT TAV_MQTT_WINDOWS_PREFIX OR NOT EXISTS ${TAV_MQTT_WINDOWS_PREFIX}/include/mosquitto.h)
  message(FATAL_ERROR "TAV_MQTT_WINDOWS_PREFIX does not name the MinGW MQTT libraries "
                      "(scripts/mqtt-windows.sh --print-prefix): '${TAV_MQTT_WINDOWS_PREFIX}'")
endif()

add_library(tav_mosquitto_windows SHARED IMPORTED GLOBAL)
set_target_properties(tav_mosquitto_windows PROPERTIES
  IMPORTED_LOCATION ${TAV_MQTT_WINDOWS_PREFIX}/bin/libmosquitto.dll
  IMPORTED_IMPLIB ${TAV_MQTT_WINDOWS_PREFIX}/lib/libmosquitto.dll.a
  INTERFACE_INCLUDE_DIRECTORIES ${TAV_MQTT_WINDOWS_PREFIX}/include)

foreach(library ssl crypto)
  add_library(tav_${library}_windows SHARED IMPORTED GLOBAL)
  set_target_properties(tav_${library}_windows PROPERTIES
    IMPORTED_LOCATION ${TAV_MQTT_WINDOWS_PREFIX}/bin/lib${library}-3-x64.dll
    IMPORTED_IMPLIB ${TAV_MQTT_WINDOWS_PREFIX}/lib/lib${library}.dll.a
    INTERFACE_INCLUDE_DIRECTORIES ${TAV_MQTT_WINDOWS_PREFIX}/include)
endforeach()
# libssl needs libcrypto; what uses Windows' certificate store needs crypt32.
set_property(TARGET tav_ssl_windows APPEND PROPERTY INTERFACE_LINK_LIBRARIES tav_crypto_windows)

function(tav_mqtt_windows_dlls target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE:tav_mosquitto_windows> $<TARGET_FILE:tav_ssl_windows>
            $<TARGET_FILE:tav_crypto_windows> $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
