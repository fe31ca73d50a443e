# The Windows test build: the window's tests cross-compiled with MinGW-w64
# against wxMSW and run under Wine. The emulated adapters are served
# in-process: every test executable links emulated_device.cpp, which answers
# the driver's device calls in front of kernel32, and sim::Server is the
# in-process one. Included by tests/CMakeLists.txt before the areas.

# GoogleTest from the build machine's source package, built for Windows.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Test executables run through Wine (CTest puts this in front of them).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)

# The emulator library without the daemon's sockets. nlohmann-json is
# header-only and comes from the build machine, through a folder that holds
# only it, so that no other host header can shadow a Windows one.
set(VELKOR_SIM_HOST_HEADERS ${CMAKE_BINARY_DIR}/sim-host-headers)
file(MAKE_DIRECTORY ${VELKOR_SIM_HOST_HEADERS})
if(NOT EXISTS ${VELKOR_SIM_HOST_HEADERS}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${VELKOR_SIM_HOST_HEADERS}/nlohmann SYMBOLIC)
endif()
include(${CMAKE_SOURCE_DIR}/sim/emulator_sources.cmake)
add_library(velkor_sim STATIC
  ${velkor_emulator_sources}
  ${CMAKE_CURRENT_LIST_DIR}/in_process_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emulated_reply.cpp
)
target_include_directories(velkor_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(velkor_sim SYSTEM PUBLIC ${VELKOR_SIM_HOST_HEADERS})
target_link_libraries(velkor_sim PUBLIC velkor_driver PRIVATE velkor_warnings)

# Linked as an object, ahead of every library, so that its import slots are
# the ones the executable uses.
add_library(velkor_emulated_device OBJECT ${CMAKE_CURRENT_LIST_DIR}/emulated_device.cpp)
target_include_directories(velkor_emulated_device PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(velkor_emulated_device SYSTEM PRIVATE ${VELKOR_SIM_HOST_HEADERS})
target_link_libraries(velkor_emulated_device PRIVATE velkor_warnings)

# velkor_add_windows_test(NAME SOURCES ... LIBS ... [GUI])
# The Windows form of velkor_add_test: one CTest test per executable, run
# under Wine (a start of Wine per test case would cost more than the tests).
function(velkor_add_windows_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:velkor_emulated_device>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velkor_sim GTest::gtest GTest::gtest_main
                        velkor_warnings)
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(ARG_GUI)
    # The product's manifest too: the window is tested with the themed
    # controls and the per-monitor DPI awareness it runs with.
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:velkor_gui_resources>)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE LABELS gui)
  endif()
endfunction()

# The window on the emulated driver, for looking at it under Wine: the
# product's resources (manifest included), its own main.
add_executable(velkor-gui-emulated ${CMAKE_CURRENT_LIST_DIR}/emulated_window_main.cpp
               $<TARGET_OBJECTS:velkor_emulated_device> $<TARGET_OBJECTS:velkor_gui_resources>)
target_link_libraries(velkor-gui-emulated PRIVATE velkor_gui_lib velkor_sim velkor_warnings)
target_link_options(velkor-gui-emulated PRIVATE -static -static-libgcc -static-libstdc++)

# Reads back the DOS names the product defined.
add_executable(dos-device ${CMAKE_CURRENT_LIST_DIR}/dos_device.cpp)
target_link_libraries(dos-device PRIVATE velkor_warnings)
target_link_options(dos-device PRIVATE -static -static-libgcc -static-libstdc++)

# The product's resources, read from the executable on the build machine.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME velkor_gui_resources
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_resources.py
                 $<TARGET_FILE:velkor-gui>)
include(${CMAKE_CURRENT_LIST_DIR}/kernel-driver/CMakeLists.txt)
