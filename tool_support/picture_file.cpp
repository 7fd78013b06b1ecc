// Pictures written with cairo as PNG, SVG or PDF files.
#include "picture_file.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <fontconfig/fontconfig.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tools {
namespace {

// The output file, written through cairo's stream interface so that a failure keeps the
// system's reason.
struct file_sink {
    // Null until write_picture opens the output; closed by write_picture, not here.
    std::FILE *file = nullptr;
    // The first write failure's errno; once set, every later write fails at once so cairo stops.
    int error = 0;
    // When set, cairo's output is appended here instead of going to the file.
    std::string *held = nullptr; // an SVG document, kept until its additions are in
};

cairo_status_t write_to_sink(void *closure, const unsigned char *data, unsigned int length) {
    file_sink *sink = static_cast<file_sink *>(closure);
    if (sink->error != 0)
        return CAIRO_STATUS_WRITE_ERROR;
    if (sink->held != nullptr) {
        sink->held->append(reinterpret_cast<const char *>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }
    if (std::fwrite(data, 1, length, sink->file) != length) {
        // A short fwrite need not set errno, so EIO is recorded when it is 0.
        sink->error = errno != 0 ? errno : EIO;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

bool picture_format_of(const std::string &path, picture_format &format) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // Only a dot after the last '/' begins an extension: "out.d/pic" has dot 3 before slash 5, so
    // it has none.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string ext = path.substr(dot + 1);
    for (char &ch : ext)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (ext == "png")
        format = picture_format::PNG;
    else if (ext == "svg")
        format = picture_format::SVG;
    else if (ext == "pdf")
        format = picture_format::PDF;
    else
        return false;
    return true;
}

bool write_picture(const std::string &path, picture_format format, int width, int height,
                   const std::function<void(cairo_t *)> &draw, std::string &error) {
    return write_picture(path, format, width, height, draw, std::string(), error);
}

bool write_picture(const std::string &path, picture_format format, int width, int height,
                   const std::function<void(cairo_t *)> &draw, const std::string &svg_elements,
                   std::string &error) {
    file_sink sink;
    std::string svg;
    // The document is held back only when there is markup to add; otherwise SVG goes straight to
    // the file.
    if (format == picture_format::SVG && !svg_elements.empty())
        sink.held = &svg;
    sink.file = std::fopen(path.c_str(), "wb");
    if (sink.file == nullptr) {
        error = "can't write " + path + ": " + std::strerror(errno);
        return false;
    }
    cairo_surface_t *surface = nullptr;
    switch (format) {
    case picture_format::PNG:
        // PNG is drawn in memory without alpha and reaches the sink only after draw succeeded.
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        break;
    case picture_format::SVG:
        surface = cairo_svg_surface_create_for_stream(write_to_sink, &sink, width, height);
        // Pixel units, so the SVG's width and height match the PNG's.
        cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
        break;
    case picture_format::PDF:
        surface = cairo_pdf_surface_create_for_stream(write_to_sink, &sink, width, height);
        break;
    }
    cairo_t *cr = cairo_create(surface);
    draw(cr);
    // Read before the context is destroyed, which drops its status.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS && format == picture_format::PNG)
        status = cairo_surface_write_to_png_stream(surface, write_to_sink, &sink);
    // Finishing makes SVG and PDF surfaces write their remaining output through the sink, so the
    // held SVG is complete only after this.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (sink.held != nullptr && sink.error == 0) {
        // The markup goes before the last "</svg>" so it lies over the drawing; without one it is
        // appended.
        const std::size_t end = svg.rfind("</svg>");
        svg.insert(end == std::string::npos ? svg.size() : end, svg_elements);
        if (std::fwrite(svg.data(), 1, svg.size(), sink.file) != svg.size())
            sink.error = errno != 0 ? errno : EIO;
    }
    // Closed in every case; a close failure is reported only when no write failed before it.
    const bool closed = std::fclose(sink.file) == 0;
    if (sink.error == 0 && !closed)
        sink.error = errno != 0 ? errno : EIO;
    // A write error is reported before cairo's status, which a failing sink turns into a write
    // error of its own.
    if (sink.error != 0) {
        error = "can't write " + path + ": " + std::strerror(sink.error);
        return false;
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        error = "can't draw " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

void release_picture_caches() {
    cairo_debug_reset_static_data();
    FcFini();
}

} // namespace tools
