# The WebView2 SDK's headers for the Windows build, from the NuGet package that
# scripts/bootstrap fetches (cmake/webview2.lock pins the version and hash).
# Only the headers are used: the loader DLL and static library stay unlinked.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/webview2.lock CORVANTI_WEBVIEW2_VERSION REGEX "^version=")
string(REPLACE "version=" "" CORVANTI_WEBVIEW2_VERSION "${CORVANTI_WEBVIEW2_VERSION}")
set(CORVANTI_WEBVIEW2_DIR
  ${PROJECT_SOURCE_DIR}/.cache/nuget/microsoft.web.webview2/${CORVANTI_WEBVIEW2_VERSION}
  CACHE PATH "The unpacked Microsoft.Web.WebView2 package (holds build/native/include)")

if(EXISTS ${CORVANTI_WEBVIEW2_DIR}/build/native/include/WebView2.h)
  # WebView2.h includes "EventToken.h"; MinGW-w64 ships it as eventtoken.h,
  # which a case-sensitive file system does not find under the other name.
  set(CORVANTI_WEBVIEW2_COMPAT_DIR ${CMAKE_BINARY_DIR}/webview2-compat)
  file(CONFIGURE OUTPUT ${CORVANTI_WEBVIEW2_COMPAT_DIR}/EventToken.h CONTENT "#include <eventtoken.h>\n")
  add_library(corvanti_webview2 INTERFACE)
  target_include_directories(corvanti_webview2 SYSTEM INTERFACE
    ${CORVANTI_WEBVIEW2_DIR}/build/native/include ${CORVANTI_WEBVIEW2_COMPAT_DIR})
else()
  message(STATUS "WebView2 SDK not found in ${CORVANTI_WEBVIEW2_DIR} (scripts/bootstrap fetches it)")
endif()
