# Shared by every component whose code goes into the plug-in (the boundary, the
# algorithms): the C/C++ contract headers and the build settings of plug-in code.
find_package(nlohmann_json 3.10 REQUIRED)

if(NOT TARGET nuvo_contract)
  # The public headers (include/nuvo: the host's C contract, the error value, the
  # algorithm interface, the device record, the line writer), plus the layer's handle and
  # driver object headers.
  add_library(nuvo_contract INTERFACE)
  add_library(nuvo::contract ALIAS nuvo_contract)
  set_target_properties(nuvo_contract PROPERTIES EXPORT_NAME contract)
  target_include_directories(nuvo_contract INTERFACE
    $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}/../include> $<INSTALL_INTERFACE:include>)
  # The author headers use concepts and requires-clauses.
  target_compile_features(nuvo_contract INTERFACE cxx_std_20)
  # The driver objects are compiled into the layer's library, so users link it.
  target_link_libraries(nuvo_contract INTERFACE nlohmann_json::nlohmann_json ombrix)
endif()

# nuvo_plugin_code(<target>): compiles <target> as metered plug-in code.
#  - hidden visibility: only the symbols named in the export map may leave the plug-in;
#  - NUVO_PLUGIN_NO_COUNTER_DECLS: the runtime and the layer declare the counters.
function(nuvo_plugin_code target)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_compile_definitions(${target} PRIVATE NUVO_PLUGIN_NO_COUNTER_DECLS)
  nuvo_metered(${target})
  if(TARGET nuvo_metering_runtime)
    target_link_libraries(${target} PUBLIC nuvo_metering_runtime)
  endif()
endfunction()
