// Tests of the picture file writer the drawing tools share: the format a name asks for, what
// each format's file holds, and the reason given when a file cannot be written or drawn.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "fixtures.h"
#include "picture_file.h"

namespace {

using tools::picture_format;

// One row of the extension table: the gtest name of the case, the path given to picture_format_of,
// whether that path names a format, and the format it names.
struct format_case {
    const char *name;
    const char *path;
    bool known;
    // Compared only when known is true; a name that asks for no format must leave the caller's
    // value as it was.
    picture_format format;
};

// gtest finds this overload through argument-dependent lookup and shows a failing row by its name
// instead of as a byte dump of the struct.
void PrintTo(const format_case &c, std::ostream *os) { *os << c.name; }

// The rows pin the rules: the last extension decides ("day.png.pdf" is PDF, "day.png.gz" is
// unknown), case does not matter, a dot in a folder name or a trailing dot names nothing, and
// ".png" with nothing before the dot still counts as PNG.
const format_case FORMAT_CASES[] = {
    {"png", "day.png", true, picture_format::PNG},
    {"svg_in_a_folder", "out/day.svg", true, picture_format::SVG},
    {"pdf_in_capitals", "DAY.PDF", true, picture_format::PDF},
    {"mixed_case", "day.Svg", true, picture_format::SVG},
    {"last_extension_counts", "day.png.pdf", true, picture_format::PDF},
    {"other_extension", "day.gif", false, picture_format::PNG},
    {"compressed", "day.png.gz", false, picture_format::PNG},
    {"no_extension", "png", false, picture_format::PNG},
    {"dot_only_in_the_folder", "pictures.png/day", false, picture_format::PNG},
    {"trailing_dot", "day.", false, picture_format::PNG},
    {"extension_alone", ".png", true, picture_format::PNG},
};

class PictureFormatOf : public testing::TestWithParam<format_case> {};

TEST_P(PictureFormatOf, FollowsTheExtensionInAnyCase) {
    const format_case &c = GetParam();
    // The starting value always differs from the expected format (PDF, or SVG when PDF is
    // expected), so a call that never writes format cannot pass; for "day.png" it starts as PDF
    // and must become PNG.
    const picture_format before =
        c.format == picture_format::PDF ? picture_format::SVG : picture_format::PDF;
    picture_format format = before;
    EXPECT_EQ(tools::picture_format_of(c.path, format), c.known);
    // A name that asks for no format leaves it as it was.
    EXPECT_EQ(format, c.known ? c.format : before);
}

// The lambda names each instance after its row, e.g.
// Cases/PictureFormatOf.FollowsTheExtensionInAnyCase/mixed_case; gtest accepts only letters,
// digits and underscores there, hence the underscored names.
INSTANTIATE_TEST_SUITE_P(Cases, PictureFormatOf, testing::ValuesIn(FORMAT_CASES),
                         [](const testing::TestParamInfo<format_case> &i) { return i.param.name; });

// White, with a red square from (4, 2), 6 pixels a side.
void draw_square(cairo_t *cr) {
    // Painting the whole surface white first makes every pixel outside the square read 0xFFFFFF.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    // The edges lie on whole coordinates, so the fill covers exactly the pixels x 4 to 9 and y 2
    // to 7 with no antialiased border.
    cairo_rectangle(cr, 4, 2, 6, 6);
    cairo_fill(cr);
}

// Rows of an image surface are stride bytes apart, which can be more than four bytes times the
// width, so the row start comes from the stride.
std::uint32_t pixel(cairo_surface_t *png, int x, int y) {
    const unsigned char *row =
        cairo_image_surface_get_data(png) + y * cairo_image_surface_get_stride(png);
    // Cairo image surfaces hold native-endian 32-bit words with alpha in the top byte, so the mask
    // leaves 0xRRGGBB; opaque red reads 0xFF0000.
    return reinterpret_cast<const std::uint32_t *>(row)[x] & 0xFFFFFF;
}

TEST(WritePicture, PngHoldsWhatWasDrawnAtItsSize) {
    fixture::TempDir dir;
    const std::string path = dir.path("square.png");
    std::string error;
    ASSERT_TRUE(tools::write_picture(path, picture_format::PNG, 40, 30, draw_square, error))
        << error;
    // Cairo returns an error surface rather than null when loading fails, so the status is checked
    // before the size is read.
    cairo_surface_t *png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 40);
    EXPECT_EQ(cairo_image_surface_get_height(png), 30);
    // (4, 2) and (9, 7) are the square's first and last pixels; (10, 7) and (3, 2) lie just
    // outside it on the right and the left.
    EXPECT_EQ(pixel(png, 4, 2), 0xFF0000u);
    EXPECT_EQ(pixel(png, 9, 7), 0xFF0000u);
    EXPECT_EQ(pixel(png, 10, 7), 0xFFFFFFu);
    EXPECT_EQ(pixel(png, 3, 2), 0xFFFFFFu);
    cairo_surface_destroy(png);
}

TEST(WritePicture, SvgAndPdfAreWholeDocumentsOfTheirSize) {
    fixture::TempDir dir;
    std::string error;
    const std::string svg_path = dir.path("square.svg");
    ASSERT_TRUE(tools::write_picture(svg_path, picture_format::SVG, 40, 30, draw_square, error))
        << error;
    const std::string svg = fixture::read_file(svg_path);
    // rfind from position 0 can only match at the start, so this checks that the file begins with
    // the XML declaration.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    // On failure the head of the file is printed to show the size attributes actually written.
    EXPECT_NE(svg.find("width=\"40px\" height=\"30px\""), std::string::npos) << svg.substr(0, 300);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);

    const std::string pdf_path = dir.path("square.pdf");
    ASSERT_TRUE(tools::write_picture(pdf_path, picture_format::PDF, 40, 30, draw_square, error))
        << error;
    const std::string pdf = fixture::read_file(pdf_path);
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // The PDF page box must be 40 by 30, the same numbers as the pixel size asked for.
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 40 30 ]"), std::string::npos);
    // The end-of-file marker shows the document was finished rather than cut off.
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
}

// Each failure test runs once per format, so every writer's error path is checked for its message.
struct failure_case {
    const char *name;
    picture_format format;
};

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

const failure_case FAILURE_CASES[] = {
    {"png", picture_format::PNG},
    {"svg", picture_format::SVG},
    {"pdf", picture_format::PDF},
};

class WritePictureFailure : public testing::TestWithParam<failure_case> {};

TEST_P(WritePictureFailure, AFolderThatIsMissingIsNamedWithTheReason) {
    fixture::TempDir dir;
    // The folder "missing" is never created inside the temporary directory, so opening the file
    // fails with ENOENT; the message is the path plus the system's text for that error.
    const std::string path = dir.root() + "/missing/picture";
    std::string error;
    EXPECT_FALSE(tools::write_picture(path, GetParam().format, 40, 30, draw_square, error));
    EXPECT_EQ(error, "can't write " + path + ": No such file or directory");
}

// /dev/full opens but fails writes with ENOSPC; write_picture must return false with that reason
// rather than report success.
TEST_P(WritePictureFailure, AFullDeviceIsReportedNotTakenForSuccess) {
    std::string error;
    EXPECT_FALSE(
        tools::write_picture("/dev/full", GetParam().format, 400, 300, draw_square, error));
    EXPECT_EQ(error, "can't write /dev/full: No space left on device");
}

// cairo_restore without a matching cairo_save puts the context into CAIRO_STATUS_INVALID_RESTORE,
// so the drawing fails rather than the file, and the message carries cairo's text for that status.
TEST_P(WritePictureFailure, ADrawingErrorIsCairosReason) {
    fixture::TempDir dir;
    const std::string path = dir.path("picture");
    std::string error;
    EXPECT_FALSE(tools::write_picture(
        path, GetParam().format, 40, 30, [](cairo_t *cr) { cairo_restore(cr); }, error));
    EXPECT_EQ(error,
              "can't draw " + path + ": " + cairo_status_to_string(CAIRO_STATUS_INVALID_RESTORE));
}

INSTANTIATE_TEST_SUITE_P(Formats, WritePictureFailure, testing::ValuesIn(FAILURE_CASES),
                         [](const testing::TestParamInfo<failure_case> &i) {
                             return i.param.name;
                         });

} // namespace
