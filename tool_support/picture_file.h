// Pictures written with cairo as PNG, SVG or PDF files: the format a file name asks for, and one
// writer that keeps the system's reason when the file cannot be written.
#ifndef TOOL_SUPPORT_PICTURE_FILE_H
#define TOOL_SUPPORT_PICTURE_FILE_H

#include <cairo.h>

#include <functional>
#include <string>

namespace tools {

enum class picture_format { PNG, SVG, PDF };

// The format a file name asks for by its extension (.png, .svg or .pdf, in any case); false
// for any other name, format then left as it was.
bool picture_format_of(const std::string &path, picture_format &format);

// Draws a picture width x height (pixels; points for PDF) with draw and writes it to path in
// format. True when the whole file was written and closed; otherwise false with error set to
// "can't write PATH: <system reason>" (the file could not be opened, written or closed) or
// "can't draw PATH: <cairo's reason>". A file that failed may be left behind, part written.
bool write_picture(const std::string &path, picture_format format, int width, int height,
                   const std::function<void(cairo_t *)> &draw, std::string &error);

// The same, with svg_elements (SVG markup, such as titles over parts of the picture) added at
// the end of an SVG document, over what draw drew; other formats leave them out.
bool write_picture(const std::string &path, picture_format format, int width, int height,
                   const std::function<void(cairo_t *)> &draw, const std::string &svg_elements,
                   std::string &error);

// Frees what cairo and fontconfig keep for the life of the process, so that leak checkers see
// a clean exit. Call once, after the last picture.
void release_picture_caches();

} // namespace tools

#endif
