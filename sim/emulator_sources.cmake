# The emulator itself: the ATA device, the adapter model, request intake, the
# controls and the scenario reader. velkor-sim's library, the fuzzers (which
# compile them with coverage instrumentation) and the in-process Windows test
# build all take this one list, so a new file is added once.
set(velkor_emulator_sources
    ${CMAKE_CURRENT_LIST_DIR}/adapter_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ata_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/emulator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/emulator_controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_intake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenario.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenario_json.cpp)
