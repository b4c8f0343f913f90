# quorvane_ui: the Qt side (src/app, src/gui with gui/platform): the application object and its
# tray, the windows, and the per-OS services that need Qt. Builds on quorvane_core; nothing in
# the core includes from here.
# Included from src/CMakeLists.txt; paths are relative to src/.
add_library(quorvane_ui STATIC)
target_include_directories(quorvane_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvane_ui PUBLIC quorvane_core Qt6::Core Qt6::Gui Qt6::Widgets)
if(NOT WIN32)
  target_link_libraries(quorvane_ui PUBLIC Qt6::DBus)
endif()
set_target_properties(quorvane_ui PROPERTIES AUTOMOC ON)
target_sources(quorvane_ui PRIVATE
  app/day_line_feed.cpp
  app/stock_tray_app.cpp
  ${QUORVANE_GUI_PLATFORM_DIR}/desktop_scheme.cpp
  ${QUORVANE_GUI_PLATFORM_DIR}/display.cpp
)
# windows: the price window with its rows and notice banner, the settings window and its
# watch-list editing
target_sources(quorvane_ui PRIVATE
  gui/dialogs.cpp
  gui/holding_dialog.cpp
  gui/list_box.cpp
  gui/notice_banner.cpp
  gui/price_rows.cpp
  gui/price_table.cpp
  gui/price_window.cpp
  gui/progress_window.cpp
  gui/settings_window.cpp
  gui/update_ui.cpp
  gui/watchlist_editor.cpp
  ${QUORVANE_GUI_PLATFORM_DIR}/autostart_label.cpp
)
# keeping a window above the others
if(WIN32)
  target_sources(quorvane_ui PRIVATE gui/platform/windows/always_on_top.cpp)
else()
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  target_sources(quorvane_ui PRIVATE gui/platform/linux/always_on_top_x11.cpp)
  target_link_libraries(quorvane_ui PRIVATE PkgConfig::XCB)
endif()
# desktop toasts
target_sources(quorvane_ui PRIVATE
  ${QUORVANE_GUI_PLATFORM_DIR}/desktop_toast.cpp
)
if(WIN32)
  target_sources(quorvane_ui PRIVATE gui/platform/windows/toast_tray.cpp)
else()
  target_sources(quorvane_ui PRIVATE gui/platform/linux/toast_dbus.cpp)
endif()
