// The content type of an answer of the window shell, for embedded and for
// local files: by the leading bytes when they carry a known file signature
// (images, video, audio, fonts, archives, documents, executables, HTML, XML
// and script text), otherwise by the path's extension.
//
// Thread-safety: pure function.
#pragma once

#include <string_view>

namespace lumora::context {

// Unless `path` ends with ".svg", a recognised signature of `body` decides;
// otherwise the text after the path's last "." does ("js" gives
// "text/javascript", "css" "text/css", an unknown extension "text/html", a
// path without "." "application/octet-stream").
std::string_view content_type_for(std::string_view body, std::string_view path);

// The type of a known file signature at the start of `body`, or empty.
std::string_view sniff_content_type(std::string_view body);

}  // namespace lumora::context
