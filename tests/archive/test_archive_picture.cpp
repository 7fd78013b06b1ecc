// The availability picture: the shade and its legend, the picture's size, and the titles of an
// SVG's cells, on the layout alone and through trelvo_archive --availability.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_layout.h"
#include "archive_picture.h"
#include "archive_runs.h"
#include "picture_file.h"
#include "trelvo.h"

namespace {

// Measuring the legend's text loads fontconfig's caches, as the tools do; released at the end
// as the tools release them, so that a leak checker sees only leaks of our own.
class ReleasePictureCaches : public testing::Environment {
public:
    // Google Test calls this once, after every test in the program has run, so the caches are
    // released only after the last picture has been measured or drawn.
    void TearDown() override { tools::release_picture_caches(); }
};
// Google Test owns the environment once it is added. Holding the result in a namespace-scope
// constant makes the registration run during static initialisation, before the tests start.
testing::Environment *const release_caches =
    testing::AddGlobalTestEnvironment(new ReleasePictureCaches);

// Two stations over four days, 2014-08-19 to 2014-08-22: A full, then 76800 s of 86400 (88.9 %);
// B damaged on the 19th (the first 3 records of 7 readable), 12800 s on the 21st. Records of 128
// samples at 0.01 Hz (12800 s each) with Unix-time words.
struct picture_setup {
    fixture::TempDir dir;
    std::string root = dir.path("archive");
    // Multiplied by 86400, this gives the Unix second at which the records of the 19th begin, as
    // the constructor does for m19.
    long long day19 = Trelvo::days_from_civil(2014, 8, 19);

    // Writes one gzip-able day file for a station in half-hour slot 0, with `records` records
    // spaced 12800 s apart from `first`. When cut is true, the bytes pass through
    // fixture::cut_gzip to damage the file. For example, 6 records on the 20th cover 6 × 12800 =
    // 76800 s of the day.
    void add(char station, int day, long long first, int records, bool cut = false) {
        fixture::half_hour h;
        h.station = station;
        h.day = day;
        h.slot = 0;
        fixture::FileLayout layout;
        layout.length = 128;
        // Every file gets the same header line; the station letter is the only part that varies.
        layout.header = fixture::header_line('U', 128, "0.01", station, "2014-08-19", "00:00:00");
        for (int k = 0; k < records; ++k) {
            const long long t = first + k * 12800LL;
            // The record's time is split into two 16-bit words, low then high. For example, a t of
            // 0x12345678 gives 0x5678 and 0x1234.
            layout.records.push_back(fixture::make_record(128, k, static_cast<int>(t & 0xFFFF),
                                                          static_cast<int>((t >> 16) & 0xFFFF)));
        }
        const std::string path = root + "/" + fixture::half_hour_path(h);
        // half_hour_path names nested folders, so they are created before the write.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const std::string bytes = fixture::file_bytes(layout);
        fixture::write_file(path, cut ? fixture::cut_gzip(bytes) : bytes);
    }

    // Station A's 19th has 7 × 12800 = 89600 s, at least a full day, and shows as 100%. B's cut
    // file is read as 3 × 12800 = 38400 s, or 44.44%. B's 21st has one record, 12800 s, or 14.81%.
    picture_setup() {
        const long long m19 = day19 * 86400;
        add('A', 19, m19, 7);
        add('A', 20, m19 + 86400, 6);
        add('B', 19, m19, 7, true);
        add('B', 21, m19 + 2 * 86400, 1);
    }

    // The map trelvo_archive draws of it (values only where tests look).
    archive::availability_map map() const {
        archive::availability_map m;
        m.stations = "AB";
        m.first_day = day19;
        m.days = 4;
        // One default cell for each station and day: 2 × 4 = 8.
        m.cells.assign(8, archive::availability_cell());
        return m;
    }
};

// Reads the 32-bit pixel at column x and row y. Rows are stride bytes apart, which can be more
// than width × 4. Masking off the top byte drops alpha and leaves 0xRRGGBB, to compare with
// packed().
std::uint32_t pixel_at(cairo_surface_t *png, int x, int y) {
    const unsigned char *data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    std::uint32_t argb = 0;
    std::memcpy(&argb, data + y * stride + x * 4, 4);
    return argb & 0xFFFFFF;
}

// Packs a colour into the same 0xRRGGBB form that pixel_at returns.
std::uint32_t packed(const archive::rgb &c) {
    return static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
}

// The sum of the absolute differences of the three channels, from 0 to 765.
int channel_distance(const archive::rgb &a, const archive::rgb &b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// ---------------------------------------------------------------------------------------
// The coverage shade.

struct shade_case {
    const char *name;
    double share;
    archive::rgb colour;
};
void PrintTo(const shade_case &c, std::ostream *os) { *os << c.name; }

// Shares below 0 and above 1 are clamped, and NaN is drawn as 0. Quarter is halfway between sand
// and orange: the green channel (221 + 160) / 2 = 190.5 comes out as 191.
const shade_case SHADE_CASES[] = {
    {"nothing", 0.0, {242, 221, 184}},
    {"below_nothing_clamps", -0.5, {242, 221, 184}},
    {"quarter_mixes_sand_and_orange", 0.25, {237, 191, 133}},
    {"half", 0.5, {232, 160, 82}},
    {"ninety", 0.9, {176, 208, 232}},
    {"ninety_nine", 0.99, {84, 132, 196}},
    {"full", 1.0, {29, 79, 145}},
    {"above_full_clamps", 1.5, {29, 79, 145}},
    {"not_a_number_is_nothing", std::nan(""), {242, 221, 184}},
};

class Shade : public ::testing::TestWithParam<shade_case> {};

// Both entry points, the free function and the default scale, must give the same colour for each
// share.
TEST_P(Shade, GivesEachShareItsColour) {
    const shade_case &c = GetParam();
    EXPECT_EQ(archive::share_colour(c.share), c.colour);
    EXPECT_EQ(archive::coverage_shade().colour_of(c.share), c.colour);
}

// Each case is named after its row, so a failure shows as, for example,
// Availability/Shade.GivesEachShareItsColour/half.
INSTANTIATE_TEST_SUITE_P(Availability, Shade, ::testing::ValuesIn(SHADE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(Shade, TellsTheLastHoursOfADayApart) {
    // A day short of two hours and one short of a quarter of an hour must not look full.
    EXPECT_GE(channel_distance(archive::share_colour(0.92), archive::share_colour(1.0)), 200);
    // A share of 0.99 is a quarter hour short of a day. It must still be at least 100 apart from
    // full.
    EXPECT_GE(channel_distance(archive::share_colour(0.99), archive::share_colour(1.0)), 100);
    EXPECT_GE(channel_distance(archive::share_colour(0.95), archive::share_colour(0.99)), 80);
    EXPECT_GE(channel_distance(archive::share_colour(0.9), archive::share_colour(0.95)), 60);
}

TEST(Shade, LabelsEveryValueTheLegendShowsInOrder) {
    const archive::shade_scale s = archive::coverage_shade();
    std::vector<std::string> texts;
    for (const archive::shade_label &l : s.labels)
        texts.push_back(l.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"0%", "25%", "50%", "75%", "90%", "95%", "99%", "100%"}));
    // Values are shown to two decimals as a percentage: 0.923149 becomes "92.31% covered".
    EXPECT_EQ(s.value_text(0.923149), "92.31% covered");
    EXPECT_EQ(s.value_text(1.0), "100.00% covered");
}

TEST(Shade, AnyScaleMixesBetweenItsStops) {
    archive::shade_scale s;
    // Colours mix linearly between neighbouring stops and hold the end colours outside them. 15 is
    // halfway from 10 to 20, giving (100, 50, 25). 30 is halfway from 20 to 40, giving (200, 150,
    // 150).
    s.stops = {{10.0, {0, 0, 0}}, {20.0, {200, 100, 50}}, {40.0, {200, 200, 250}}};
    EXPECT_EQ(s.colour_of(5.0), (archive::rgb{0, 0, 0}));
    EXPECT_EQ(s.colour_of(15.0), (archive::rgb{100, 50, 25}));
    EXPECT_EQ(s.colour_of(20.0), (archive::rgb{200, 100, 50}));
    EXPECT_EQ(s.colour_of(30.0), (archive::rgb{200, 150, 150}));
    EXPECT_EQ(s.colour_of(45.0), (archive::rgb{200, 200, 250}));
}

// ---------------------------------------------------------------------------------------
// The legend and the layout.

TEST(Legend, ALongScaleTakesMoreLinesAndTheDefaultPictureGrowsByThem) {
    picture_setup p;
    archive::availability_map m = p.map();
    // An empty size lets the layout choose. With the default legend that is one line and exactly
    // the plain layout for 2 rows and 4 days.
    const archive::layout one = archive::availability_layout(m, {});
    EXPECT_EQ(one.legend_lines, 1);
    EXPECT_EQ(one.height, archive::picture_layout(2, 4).height);
    // 41 extra labels push the legend past two lines. The chosen height then grows by one
    // legend_line_h for each line beyond the first.
    for (int k = 0; k <= 40; ++k)
        m.shade.labels.push_back({k / 40.0, "value " + std::to_string(k)});
    const archive::layout more = archive::availability_layout(m, {});
    EXPECT_GT(more.legend_lines, 2);
    EXPECT_EQ(more.height, one.height + (more.legend_lines - 1) * more.legend_line_h);
    // A height asked for stays the picture's; the cells give way.
    const archive::layout asked = archive::availability_layout(m, {0, 600});
    EXPECT_EQ(asked.height, 600);
    EXPECT_EQ(asked.legend_lines, more.legend_lines);
    EXPECT_LE(asked.legend_y + asked.legend_lines * asked.legend_line_h, 600);
}

struct size_case {
    const char *name;
    archive::picture_size asked;
};
void PrintTo(const size_case &c, std::ostream *os) { *os << c.name; }

const size_case SIZE_CASES[] = {
    {"default", {0, 0}},   {"wide", {1600, 0}},       {"high", {0, 500}},
    {"both", {1000, 700}}, {"narrowest", {200, 400}}, {"odd_width_leaves_a_margin", {1001, 333}},
};

class Size : public ::testing::TestWithParam<size_case> {};

// The tool is run over the 19th to 22nd, optionally with --width and --height. The PNG must have
// the size that availability_layout computes from the same map and request, so the tool and the
// layout function agree.
TEST_P(Size, ThePictureHasTheSizeAskedForAndItsCellsTheirColours) {
    const size_case &c = GetParam();
    picture_setup p;
    const std::string picture = p.dir.path("availability.png");
    std::vector<std::string> args = {"--availability", picture, "--to", "2014-08-22"};
    if (c.asked.width > 0)
        args.insert(args.end(), {"--width", std::to_string(c.asked.width)});
    if (c.asked.height > 0)
        args.insert(args.end(), {"--height", std::to_string(c.asked.height)});
    args.push_back(p.root);
    const fixture::RunResult r = fixture::run_archive(args);
    EXPECT_EQ(r.status, 1) << r.err; // B's first day is damaged
    cairo_surface_t *png = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const archive::layout l = archive::availability_layout(p.map(), c.asked);
    if (c.asked.width > 0) {
        EXPECT_EQ(l.width, c.asked.width);
    }
    if (c.asked.height > 0) {
        EXPECT_EQ(l.height, c.asked.height);
    }
    EXPECT_EQ(cairo_image_surface_get_width(png), l.width);
    EXPECT_EQ(cairo_image_surface_get_height(png), l.height);
    // The cells fill what the margins leave, to the last whole pixel.
    if (c.asked.width > 0) {
        // x_of(4) is the right edge of the last day. Whole-pixel cells shared among 4 days leave
        // under 4 pixels unused before the 16-pixel margin.
        EXPECT_LE(l.x_of(4), c.asked.width - 16);
        EXPECT_GT(l.x_of(4), c.asked.width - 16 - 4);
    }
    // middle samples just below a cell's centre. last_pixel samples two pixels inside its
    // bottom-right corner, so that a cell filled short of its width or height would fail.
    auto middle = [&](std::size_t row, std::size_t day) {
        return pixel_at(png, l.x_of(day) + l.cell_w / 2, l.y_of(row) + l.cell_h / 2 + 1);
    };
    auto last_pixel = [&](std::size_t row, std::size_t day) {
        return pixel_at(png, l.x_of(day) + l.cell_w - 2, l.y_of(row) + l.cell_h - 2);
    };
    EXPECT_EQ(middle(0, 0), packed(archive::share_colour(1.0)));
    EXPECT_EQ(last_pixel(0, 0), packed(archive::share_colour(1.0)));
    // A on the 20th: 76800 / 86400 ≈ 0.889.
    EXPECT_EQ(middle(0, 1), packed(archive::share_colour(76800.0 / 86400)));
    // A has no file for the 22nd.
    EXPECT_EQ(last_pixel(0, 3), packed(archive::NO_FILES));
    // B's damaged 19th is marked at its top-left corner, one pixel in.
    EXPECT_EQ(pixel_at(png, l.x_of(0) + 1, l.y_of(1)), packed(archive::DAMAGE_MARK));
    // B on the 21st: 12800 / 86400 ≈ 0.148, checked at both sample points.
    EXPECT_EQ(middle(1, 2), packed(archive::share_colour(12800.0 / 86400)));
    EXPECT_EQ(last_pixel(1, 2), packed(archive::share_colour(12800.0 / 86400)));
    cairo_surface_destroy(png);
}

INSTANTIATE_TEST_SUITE_P(Availability, Size, ::testing::ValuesIn(SIZE_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

struct refusal_case {
    const char *name;
    std::vector<std::string> args; // before the root
    std::string err;               // the line on standard error (a usage error's first line)
};
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

// A width of 436 is one pixel below the least the tool names for a year of 365 days.
const refusal_case REFUSAL_CASES[] = {
    {"too_narrow_for_a_pixel_a_day",
     {"--availability", "PIC.png", "--from", "2014-01-01", "--to", "2014-12-31", "--width", "436"},
     "Error: 365 days need a picture at least 437 pixels wide; give a larger --width\n"},
    {"width_below_the_least",
     {"--availability", "PIC.png", "--width", "199"},
     "--width must be a whole number from 200 to 20000: 199"},
    {"height_above_the_most",
     {"--availability", "PIC.png", "--height", "20001"},
     "--height must be a whole number from 200 to 20000: 20001"},
    {"width_not_a_number", {"--availability", "PIC.png", "--width", "12x"}, "--width must be"},
    {"width_signed", {"--availability", "PIC.png", "--width", "+800"}, "--width must be"},
    {"size_without_a_picture",
     {"--availability-lines", "--height", "400"},
     "--width and --height size the --availability picture"},
};

class PictureRefusal : public ::testing::TestWithParam<refusal_case> {};

// Each refusal must end with status 2, name its reason on standard error, print nothing to
// standard output and create no picture.
TEST_P(PictureRefusal, EndsWithStatus2AndNoPicture) {
    const refusal_case &c = GetParam();
    picture_setup p;
    const std::string picture = p.dir.path("pic.png");
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(a == "PIC.png" ? picture : a);
    args.push_back(p.root);
    const fixture::RunResult r = fixture::run_archive(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(picture));
}

INSTANTIATE_TEST_SUITE_P(Availability, PictureRefusal, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto &row) { return std::string(row.param.name); });

// smallest_width and smallest_height must give exactly the minimum cell size. The width also ends
// 16 pixels after the last day, and the height 18 pixels after a two-line legend.
TEST(Layout, TheSmallestSizesLeaveCellsOfTheSmallestSize) {
    for (const std::size_t days : {1U, 7U, 365U, 3650U}) {
        const int w = archive::smallest_width(days);
        const archive::layout l = archive::picture_layout(3, days, {w, 0});
        EXPECT_EQ(l.cell_w, archive::MIN_CELL_WIDTH);
        EXPECT_EQ(l.x_of(days) + 16, w) << days;
    }
    for (const std::size_t rows : {1U, 5U, 26U}) {
        const int h = archive::smallest_height(rows, 2);
        const archive::layout l = archive::picture_layout(rows, 10, {0, h}, 2);
        EXPECT_EQ(l.cell_h, archive::MIN_CELL_HEIGHT);
        EXPECT_EQ(l.legend_y + 2 * l.legend_line_h + 18, h);
    }
}

// ---------------------------------------------------------------------------------------
// The SVG's cell titles.

// The titles of an SVG document in document order, as Python's XML parser reads them; empty
// (with a note) when python3 is not there.
std::vector<std::string> titles_by_python(const std::string &svg_path) {
    // The Python script parses the file given as its argument and prints the text of each title
    // element in the SVG namespace, one per line.
    const std::string command =
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "for t in E.parse(sys.argv[1]).getroot().iter(\"{http://www.w3.org/2000/svg}title\"):\n"
        "    print(t.text)' " +
        svg_path;
    std::vector<std::string> titles;
    // If the pipe cannot be opened, the result is an empty list.
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return titles;
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    // All of Python's output is gathered until end of file before it is closed.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    // Only lines starting "station " are kept, so other titles and messages drop out.
    return fixture::lines_starting(text, "station ");
}

TEST(Titles, EverySvgCellNamesItsStationDayAndValue) {
    picture_setup p;
    const std::string svg = p.dir.path("availability.svg");
    const fixture::RunResult r =
        fixture::run_archive({"--availability", svg, "--to", "2014-08-22", p.root});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> expected = {
        "station A, 2014-08-19: 100.00% covered",
        "station A, 2014-08-20: 88.89% covered",
        "station A, 2014-08-21: no files",
        "station A, 2014-08-22: no files",
        "station B, 2014-08-19: 44.44% covered, damaged",
        "station B, 2014-08-20: no files",
        "station B, 2014-08-21: 14.81% covered",
        "station B, 2014-08-22: no files",
    };
    const std::string text = fixture::read_file(svg);
    std::vector<std::string> found;
    // Scans each "<title>" in turn; 7 is its length, so the text runs from just after it to the
    // next "</title>".
    for (std::size_t at = text.find("<title>"); at != std::string::npos;
         at = text.find("<title>", at + 1))
        found.push_back(text.substr(at + 7, text.find("</title>", at) - at - 7));
    EXPECT_EQ(found, expected);
    // The rectangle that holds a title lies over its cell.
    const archive::layout l = archive::availability_layout(p.map(), {});
    // The rectangle carrying B's title for the 20th, built from the default layout's position and
    // cell size.
    const std::string rect = "<rect x=\"" + std::to_string(l.x_of(1)) + "\" y=\"" +
                             std::to_string(l.y_of(1)) + "\" width=\"" + std::to_string(l.cell_w) +
                             "\" height=\"" + std::to_string(l.cell_h) +
                             "\"><title>station B, 2014-08-20: no files</title></rect>";
    EXPECT_NE(text.find(rect), std::string::npos) << text.substr(text.size() - 2000);

    // std::system returns nonzero when python3 or its XML module is missing. The skip comes after
    // the string checks, so those have still run.
    if (std::system("python3 -c 'import xml.etree.ElementTree' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 with its XML parser not there: the document is not read back";
    EXPECT_EQ(titles_by_python(svg), expected);
}

} // namespace
