// trelvo_plot end to end: the built tool on the bundled samples and on files written here; the
// pictures are read back (PNG pixels through cairo, SVG as XML, PDF by its frame) and checked
// where eyes are not needed: size, gap bands, levels, envelopes, marks, exit statuses.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "run_tool.h"

namespace {

using fixture::FileLayout;
using fixture::Form;
using fixture::Record;

// Every run built by plot() starts its argv with this path, and usage_line() quotes it, so the
// expected usage text changes with the same string the tool is started by.
const std::string tool = TRELVO_PLOT;
// The bundled excerpts under the source tree; sample_files() and the Unwritable and EmptyRange
// tests name files in this folder directly.
const std::string samples = std::string(TRELVO_SOURCE_DIR) + "/examples/2014/08/20140819/";
// Relative folder below the test's TempDir that the files written here go into, in the same
// year/month/day layout as the bundled samples' folder.
const std::string day_dir = "2014/08/20140819/";

// Instants of the test day (date -u +%s).
constexpr double AUG19_10H = 1408442400.0; // 2014-08-19T10:00:00Z
// Files written here hold records of 128 samples at 16 Hz: 8 s, so that records at whole
// seconds follow each other without a sliver between them.
constexpr std::size_t LENGTH = 128;

// Colours the picture uses for what a test looks for, as 0xRRGGBB.
constexpr std::uint32_t FRAME = 0x404040;
// Fills the time where no record is; a gap column is checked to hold this colour on every row of
// the panel, and a data column to hold none of it.
constexpr std::uint32_t GAP = 0xF2DDB8;
// The trace colour; rows_of with it gives the drawn envelope of a column, topmost row first.
constexpr std::uint32_t TRACE = 0x1D4F91;
// The mark colour for sample values that are not stored;
// ValuesNotStoredAreMarkedAndLeaveTheScaleAlone requires it in exactly the marked columns of one
// panel and nowhere else.
constexpr std::uint32_t MARKED = 0xD62728;
constexpr std::uint32_t DAMAGED = 0x8C1414; // the strip over a damaged input's time
// Height in rows of the damage strip: the Broken test expects exactly the top DAMAGE_STRIP rows of
// a panel's column in DAMAGED and the remaining rows of that column in GAP.
constexpr int DAMAGE_STRIP = 8;

// The first line of the usage text with its trailing newline: help output must start with it, and
// every refusal with status 2 must end its stderr with it.
std::string usage_line() {
    return "Usage: " + tool +
           " --out FILE.png|FILE.svg|FILE.pdf [--width PX] [--height PX] [--start T] [--end T] "
           "FILE...\n";
}

// ---------------------------------------------------------------------------------------
// Reading pictures back

struct Image {
    // Size in pixels; stays zero when load_png could not read the file, so find_panels then finds
    // nothing.
    int width = 0;
    int height = 0;
    // width * height values in row-major order, with the alpha byte masked off.
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, row by row
    // No bounds check: callers keep x below width and y below height.
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The pixels of a PNG file; an empty image when cairo cannot read it.
Image load_png(const std::string &path) {
    // Left empty unless cairo reports success.
    Image img;
    // cairo returns a surface in an error state rather than null when the file is missing or no
    // PNG, so the status check alone decides.
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        // Flushing before touching the data directly makes any pending drawing visible in the
        // buffer.
        cairo_surface_flush(s);
        img.width = cairo_image_surface_get_width(s);
        img.height = cairo_image_surface_get_height(s);
        // Rows are addressed by the stride, which may be wider than width * 4 bytes.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char *data = cairo_image_surface_get_data(s);
        for (int y = 0; y < img.height; ++y) {
            // Each pixel is one native 32-bit word with alpha in the top byte, so masking with
            // 0xFFFFFF leaves 0xRRGGBB to compare with the colour constants.
            const auto *row = reinterpret_cast<const std::uint32_t *>(data + y * stride);
            for (int x = 0; x < img.width; ++x)
                img.pixels.push_back(row[x] & 0xFFFFFFu);
        }
    }
    // Destroyed on both paths, including the error surface.
    cairo_surface_destroy(s);
    return img;
}

// The data area of a panel: columns x0 .. x0 + w - 1, rows y0 .. y0 + h - 1, framed on the
// pixels just outside.
struct Area {
    // Inclusive origin and size of the inner data region, excluding the frame pixels around it.
    int x0 = 0, y0 = 0, w = 0, h = 0;
};

// The panels, top to bottom, found by their frames: rows where the frame colour runs over at
// least half the width are the top and bottom edges.
std::vector<Area> find_panels(const Image &img) {
    // A row's longest run of frame colour: its row and first and last columns.
    struct Edge {
        int y, from, to;
    };
    // Collected top to bottom, so consecutive pairs are the top and bottom edges of one panel.
    std::vector<Edge> edges;
    // For each row only the longest run of FRAME counts, so tick marks or text in the frame colour
    // beside an edge do not shift it.
    for (int y = 0; y < img.height; ++y) {
        int best_from = 0, best_len = 0;
        for (int x = 0; x < img.width;) {
            if (img.at(x, y) != FRAME) {
                ++x;
                continue;
            }
            int end = x;
            // end stops on the first pixel of another colour, leaving x0 .. end - 1 as the run.
            while (end < img.width && img.at(end, y) == FRAME)
                ++end;
            if (end - x > best_len) {
                best_len = end - x;
                best_from = x;
            }
            x = end;
        }
        // Half the width separates horizontal edges from the vertical sides of a frame, which give
        // one or two frame pixels per row; a frame edge thicker than one row would be counted
        // twice and break the pairing.
        if (best_len >= img.width / 2)
            edges.push_back({y, best_from, best_from + best_len - 1});
    }
    std::vector<Area> areas;
    // Pairs edges two by two; an odd last edge is dropped. Example: a top edge at row 50 over
    // columns 80..880 and a bottom edge at row 250 give x0 81, y0 51, w 799 (columns 81..879) and
    // h 199 (rows 51..249).
    for (std::size_t i = 0; i + 1 < edges.size(); i += 2)
        areas.push_back({edges[i].from + 1, edges[i].y + 1, edges[i].to - edges[i].from - 1,
                         edges[i + 1].y - edges[i].y - 1});
    return areas;
}

// Rows of column k of an area that hold colour.
std::vector<int> rows_of(const Image &img, const Area &a, int k, std::uint32_t colour) {
    // Scanned top to bottom, so the rows come out ascending: front() is the highest point drawn,
    // back() the lowest.
    std::vector<int> rows;
    for (int y = a.y0; y < a.y0 + a.h; ++y)
        if (img.at(a.x0 + k, y) == colour)
            rows.push_back(y);
    return rows;
}

// True when every one of the area's h rows in column k has the colour.
bool all_of_colour(const Image &img, const Area &a, int k, std::uint32_t colour) {
    return static_cast<int>(rows_of(img, a, k, colour).size()) == a.h;
}

// The time axis of a picture from t0 to t1 over w columns.
struct Axis {
    // Instants in Unix seconds at the left and right of the area, and its width in columns.
    double t0, t1;
    int w;
    // Seconds per column; an hour over 800 columns gives 4.5 s.
    double dt() const { return (t1 - t0) / w; }
    // Columns lying wholly inside the time from a to b, less one at each end for the joins
    // drawn between neighbouring columns.
    std::pair<int, int> inside(double a, double b) const {
        // ceil puts the first column fully after a, plus one spare; floor minus two keeps the last
        // column fully before b, less one spare. Example: t0 0, t1 48, w 800 (0.06 s per column),
        // a 24, b 48: first ceil(400) + 1 = 401, last floor(800) - 2 = 798.
        const int first = static_cast<int>(std::ceil((a - t0) / dt())) + 1;
        const int last = static_cast<int>(std::floor((b - t0) / dt())) - 2;
        // Clamped to the area, so a range starting before t0 or ending after t1 still yields valid
        // columns; callers assert first < last where they need a span.
        return {std::max(first, 0), std::min(last, w - 1)};
    }
    // Columns that the time from a to b touches.
    std::pair<int, int> touched(double a, double b) const {
        // The widest set of columns the range overlaps, at least partly. Example: 4.5 s per
        // column, a 24, b 27: floor(5.33) = 5 and ceil(6) - 1 = 5, one column.
        return {std::max(static_cast<int>(std::floor((a - t0) / dt())), 0),
                std::min(static_cast<int>(std::ceil((b - t0) / dt())) - 1, w - 1)};
    }
};

// The row of value v on a panel whose samples range from lo to hi: 5% of the span is left
// free on each side, a constant sits in the middle.
int row_for(const Area &a, double lo, double hi, double v) {
    // Example: lo -100, hi 100, h 200 gives top 110 and bottom -110; v 100 lands on row floor(10 /
    // 220 * 200) = 9, v -100 on floor(210 / 220 * 200) = 190.
    double top = hi + 0.05 * (hi - lo), bottom = lo - 0.05 * (hi - lo);
    // With no span the margin would be zero and the division undefined; a band of one above and
    // below puts v = lo at row floor(h / 2).
    if (!(hi > lo)) {
        top = lo + 1;
        bottom = lo - 1;
    }
    const int row = static_cast<int>(std::floor((top - v) / (top - bottom) * a.h));
    // Clamped so values outside top..bottom still name a row inside the area.
    return a.y0 + std::clamp(row, 0, a.h - 1);
}

// Empty when text is well-formed XML as far as elements go (every start tag closed in order,
// one root, quoted attributes, comments, declarations and CDATA passed over); otherwise what
// is wrong. root gets the root element's start tag.
std::string xml_problem(const std::string &text, std::string &root) {
    // Names of the elements open at the current position, innermost last.
    std::vector<std::string> open;
    // Set once the root element has closed, so a second top-level element can be told apart from
    // the first.
    bool root_done = false;
    std::size_t i = 0;
    // Moves i just past the next occurrence of end; false when end never comes, leaving i where it
    // was.
    auto skip_to = [&](const char *end) {
        const std::size_t at = text.find(end, i);
        if (at == std::string::npos)
            return false;
        i = at + std::char_traits<char>::length(end);
        return true;
    };
    while (i < text.size()) {
        if (text[i] != '<') {
            // Non-space outside any element is refused, both before the root and after it has
            // closed.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(text[i])))
                return "text outside the root at byte " + std::to_string(i);
            ++i;
            continue;
        }
        // Comments and CDATA are tested before the generic "<!" branch so that a '>' inside them
        // does not end them early.
        if (text.compare(i, 4, "<!--") == 0) {
            if (!skip_to("-->"))
                return "unclosed comment";
            continue;
        }
        if (text.compare(i, 9, "<![CDATA[") == 0) {
            if (!skip_to("]]>"))
                return "unclosed CDATA";
            continue;
        }
        // Declarations and processing instructions end at the first '>', quotes not considered.
        if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            if (!skip_to(">"))
                return "unclosed declaration";
            continue;
        }
        const bool closing = text.compare(i, 2, "</") == 0;
        std::size_t j = i + (closing ? 2 : 1);
        const std::size_t name_start = j;
        // The name ends at whitespace, '>' or '/', so "<b/>" yields the name b.
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) &&
               text[j] != '>' && text[j] != '/')
            ++j;
        const std::string name = text.substr(name_start, j - name_start);
        if (name.empty())
            return "tag without a name at byte " + std::to_string(i);
        char quote = 0;
        // The quote that opens an attribute value must close it before '>' can end the tag, so
        // "1>2" in a quoted value is passed over.
        while (j < text.size() && (quote != 0 || text[j] != '>')) {
            if (quote == 0 && (text[j] == '"' || text[j] == '\''))
                quote = text[j];
            else if (quote != 0 && text[j] == quote)
                quote = 0;
            else if (quote == 0 && text[j] == '<')
                return "'<' inside the tag " + name;
            // A quote left open runs j to the end of the text, which the next check reports as an
            // unclosed tag.
            ++j;
        }
        if (j >= text.size())
            return "unclosed tag " + name;
        // Self-closing when the character before '>' is '/'; such an element is never pushed, so
        // it needs no closing tag.
        const bool empty = !closing && text[j - 1] == '/';
        if (closing) {
            // A closing tag must match the innermost open element, so crossed nesting like
            // <a><b></a></b> is refused.
            if (open.empty() || open.back() != name)
                return "</" + name + "> does not close " +
                       (open.empty() ? "anything" : open.back());
            open.pop_back();
            // The stack emptying marks the root as done.
            if (open.empty())
                root_done = true;
        } else {
            // Only a top-level start tag is a root candidate, and only one is allowed.
            if (open.empty()) {
                if (root_done)
                    return "a second root element " + name;
                // The whole start tag, attributes included, from '<' through '>', for expect_svg
                // to search.
                root = text.substr(i, j + 1 - i);
                if (empty)
                    root_done = true;
            }
            if (!empty)
                open.push_back(name);
        }
        // Scanning resumes after the tag's '>'.
        i = j + 1;
    }
    if (!open.empty())
        return "<" + open.back() + "> is never closed";
    // An empty text or one holding only declarations and comments ends here.
    if (!root_done)
        return "no root element";
    return std::string();
}

// Checks an SVG file: well-formed, an <svg> root of the given size in pixels.
void expect_svg(const std::string &path, int width, int height) {
    // read_file gives the whole SVG text; an unreadable file fails at the checks below.
    const std::string text = fixture::read_file(path);
    std::string root;
    EXPECT_EQ(xml_problem(text, root), "");
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(root.rfind("<svg", 0), 0u) << root;
    // The size attributes must be written with a px unit, as " width=\"900px\"" for a width of
    // 900.
    EXPECT_NE(root.find(" width=\"" + std::to_string(width) + "px\""), std::string::npos) << root;
    EXPECT_NE(root.find(" height=\"" + std::to_string(height) + "px\""), std::string::npos) << root;
}

// The first document passes through a declaration, a '>' inside a quoted value, an empty element
// and a comment holding a tag; the rest are crossed tags, an unclosed element, two roots, an
// unclosed quote and an empty text.
TEST(XmlChecker, TellsBrokenDocumentsFromWholeOnes) {
    std::string root;
    EXPECT_EQ(
        xml_problem("<?xml version=\"1.0\"?>\n<a x=\"1>2\"><b/><!-- <c> --><c></c></a>\n", root),
        "");
    EXPECT_EQ(root, "<a x=\"1>2\">");
    EXPECT_NE(xml_problem("<a><b></a></b>", root), "");
    EXPECT_NE(xml_problem("<a><b></b>", root), "");
    EXPECT_NE(xml_problem("<a></a><a></a>", root), "");
    EXPECT_NE(xml_problem("<a x=\"1></a>", root), "");
    EXPECT_NE(xml_problem("", root), "");
}

// ---------------------------------------------------------------------------------------
// Data files written here

// A record at minute:second of its file's hour with sample i of component c = value(c, i).
Record record_at(int minute, int second,
                 const std::function<double(std::size_t, std::size_t)> &value) {
    // time0 and time1 carry the minute and second words; each of the three components gets LENGTH
    // samples from value.
    Record r;
    r.time0 = minute;
    r.time1 = second;
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < LENGTH; ++i)
            r.samples[c].push_back(value(c, i));
    return r;
}

// Samples from the fixtures' pattern: integers from -2000 to 2000.
Record busy_record(int minute, int second, int seed = 1) {
    // Successive seeds give records with different samples, so neighbouring records are not
    // identical.
    return fixture::make_record(LENGTH, seed, minute, second);
}

std::string header_at(const std::string &clock) {
    // The header names LENGTH samples per record at 16.0 Hz, with day 2014-08-19 and the given
    // clock.
    return fixture::header_line('S', static_cast<int>(LENGTH), "16.0", 'Q', "2014-08-19", clock);
}

// Form chooses between the binary and text layouts; every file written here has the same record
// length and header shape.
FileLayout layout(Form form, std::vector<Record> records, const std::string &clock) {
    FileLayout s;
    s.form = form;
    s.length = LENGTH;
    s.header = header_at(clock);
    s.records = std::move(records);
    return s;
}

// "2014-08-19T10:02:12.400Z" for 132.4 seconds after 10:00:00.
std::string iso(double seconds_after_10h) {
    // Rounding to whole milliseconds first avoids 132.4 becoming 132.399. Example: 132.4 gives ms
    // 132400 and s 132, so hour 10, minute 2, second 12, fraction 400; 3608 gives 11:00:08.000.
    const long long ms = std::llround(seconds_after_10h * 1000.0);
    const long long s = ms / 1000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "2014-08-19T%02lld:%02lld:%02lld.%03lldZ", 10 + s / 3600,
                  s / 60 % 60, s % 60, ms % 1000);
    return buf;
}

class Plot : public testing::Test {
protected:
    // Paths are relative to the test's TempDir; gz asks for a gzip-compressed file.
    std::string write(const std::string &name, const FileLayout &s, bool gz = false) {
        return fixture::write_data_file(dir, name, s, gz);
    }
    // max_open_files is handed on to run_tool; MoreFilesThanOpenFilesAllowed passes 32.
    static fixture::RunResult plot(const std::vector<std::string> &args, long max_open_files = 0) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        return fixture::run_tool(argv, max_open_files);
    }
    // Plots files from 10:00:00 + from to 10:00:00 + to (seconds) into a 900 x 600 PNG and
    // reads it back.
    Image plot_png(const std::vector<std::string> &files, double from, double to,
                   fixture::RunResult &r) {
        // Every call writes the same plot.png, so a test reading it after a second call sees only
        // the last picture.
        const std::string out = dir.path("plot.png");
        std::vector<std::string> args{"--out", out,       "--width", "900",   "--height",
                                      "600",   "--start", iso(from), "--end", iso(to)};
        args.insert(args.end(), files.begin(), files.end());
        // The run result goes back through r so callers can check the status even when no PNG was
        // written and the Image comes back empty.
        r = plot(args);
        return load_png(out);
    }
    fixture::TempDir dir;
};

// True for any existing entry, whatever its type.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------------------
// The bundled samples: four half-hour excerpts of 204.8 s, 10:00 to 11:33:24.6

// Data [from, to) and gaps, in seconds after 10:00:00.
const std::vector<std::pair<double, double>> sample_data{
    {0, 204.6}, {1800, 2004.6}, {3600, 3804.6}, {5400, 5604.6}};
// The stretches between the four excerpts: each runs from one excerpt's end to the next's start.
const std::vector<std::pair<double, double>> sample_gaps{
    {204.6, 1800}, {2004.6, 3600}, {3804.6, 5400}};

std::vector<std::string> sample_files() {
    // The third and fourth excerpts are gzip files, so one picture mixes plain and compressed
    // inputs.
    return {samples + "Q4081920.dat", samples + "Q4081921.dat", samples + "Q4081922.dat.gz",
            samples + "Q4081923.dat.gz"};
}

struct FormatCase {
    const char *name;
    const char *extension;
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

// ".PNG" takes the PNG branch of the test too, since only ".svg" and ".pdf" are matched exactly:
// an upper-case extension must still give a readable PNG of the asked size.
const FormatCase format_cases[] = {
    {"png", ".png"}, {"svg", ".svg"}, {"pdf", ".pdf"}, {"upper_case_png", ".PNG"}};

// The Plot fixture's TempDir and helpers together with a FormatCase parameter.
class SampleData : public Plot, public testing::WithParamInterface<FormatCase> {};

// The time axis comes from the records themselves here: no --start, no --end.
TEST_P(SampleData, IsDrawnWithItsGaps) {
    // The picture's name carries the case's extension, which is all that selects the format.
    const std::string out = dir.path(std::string("day") + GetParam().extension);
    std::vector<std::string> args{"--out", out, "--width", "900", "--height", "600"};
    for (const std::string &f : sample_files())
        args.push_back(f);
    const auto r = plot(args);
    // A clean run: status 0 and nothing on either stream.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const std::string ext = GetParam().extension;
    // The SVG is checked for shape and size only, not drawn content.
    if (ext == ".svg") {
        expect_svg(out, 900, 600);
        return;
    }
    if (ext == ".pdf") {
        const std::string pdf = fixture::read_file(out);
        // A PDF starts with its header, declares a page of 900 by 600 points, and has its end
        // marker within the last eight bytes.
        EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
        EXPECT_NE(pdf.find("/MediaBox [ 0 0 900 600 ]"), std::string::npos);
        EXPECT_NE(pdf.find("%%EOF", pdf.size() - 8), std::string::npos);
        return;
    }
    const Image img = load_png(out);
    ASSERT_EQ(img.width, 900);
    ASSERT_EQ(img.height, 600);
    const std::vector<Area> panels = find_panels(img);
    // One panel for each of the three components.
    ASSERT_EQ(panels.size(), 3u);
    // With neither --start nor --end, the axis is expected to run from the first sample at
    // 10:00:00 to the end of the last excerpt.
    const Axis axis{AUG19_10H, AUG19_10H + 5604.6, panels[0].w};
    for (std::size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE("panel " + std::to_string(p));
        // All panels share the same columns, so one Axis serves every panel.
        EXPECT_EQ(panels[p].x0, panels[0].x0);
        EXPECT_EQ(panels[p].w, panels[0].w);
        for (const auto &[a, b] : sample_gaps) {
            // inside leaves a spare column at each end, where a join line or band edge may share
            // the column.
            const auto [first, last] = axis.inside(AUG19_10H + a, AUG19_10H + b);
            ASSERT_LT(first, last);
            for (int k = first; k <= last; ++k)
                ASSERT_TRUE(all_of_colour(img, panels[p], k, GAP)) << "column " << k;
        }
        for (const auto &[a, b] : sample_data) {
            const auto [first, last] = axis.inside(AUG19_10H + a, AUG19_10H + b);
            ASSERT_LT(first, last);
            for (int k = first; k <= last; ++k) {
                // A data column needs some trace and no gap colour at all.
                ASSERT_FALSE(rows_of(img, panels[p], k, TRACE).empty()) << "column " << k;
                ASSERT_TRUE(rows_of(img, panels[p], k, GAP).empty()) << "column " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleData, testing::ValuesIn(format_cases),
                         [](const testing::TestParamInfo<FormatCase> &i) { return i.param.name; });

// ---------------------------------------------------------------------------------------
// Gaps

// A file: its half-hour slot, the header's clock, the (minute, second) words of its records.
struct FileOf {
    // Two digits appended to "Q40819" in the file name, as "20" for Q4081920.dat.
    const char *slot;
    // The clock written into the file's header, as "10:30:00".
    const char *clock;
    // One record per pair, in the given order.
    std::vector<std::pair<int, int>> words;
};

struct GapCase {
    const char *name;
    std::vector<FileOf> files;
    // The drawn range, given to the tool as --start and --end through iso().
    double from, to;                             // the axis, seconds after 10:00:00
    std::vector<std::pair<double, double>> data; // seconds after 10:00:00
    // The stretches that must be all gap colour, in the same seconds.
    std::vector<std::pair<double, double>> gaps;
};

void PrintTo(const GapCase &c, std::ostream *os) { *os << c.name; }

// Records of 8 s; steps up to 10 s are regular.
const GapCase gap_cases[] = {
    {"between_two_files",
     {{"20", "10:00:00", {{0, 0}, {0, 8}, {0, 16}}}, {"21", "10:30:00", {{30, 0}, {30, 8}}}},
     0,
     1816,
     {{0, 24}, {1800, 1816}},
     {{24, 1800}}},
    {"inside_a_file",
     {{"20", "10:00:00", {{0, 0}, {0, 8}, {2, 0}, {2, 8}}}},
     0,
     136,
     {{0, 16}, {120, 136}},
     {{16, 120}}},
    {"before_and_after_the_data",
     {{"20", "10:00:00", {{1, 0}, {1, 8}, {1, 16}}}},
     0,
     180,
     {{60, 84}},
     {{0, 60}, {84, 180}}},
    {"one_file_given_after_a_later_one",
     {{"21", "10:30:00", {{30, 0}, {30, 8}}}, {"20", "10:00:00", {{0, 0}, {0, 8}, {0, 16}}}},
     0,
     1816,
     {{0, 24}, {1800, 1816}},
     {{24, 1800}}},
};

// The Plot fixture with a GapCase parameter.
class Gaps : public Plot, public testing::WithParamInterface<GapCase> {};

TEST_P(Gaps, AreBandsOfTheGapColourAndDataIsNot) {
    const GapCase &c = GetParam();
    std::vector<std::string> files;
    // Counts on across files so that no two records in a case share samples.
    int seed = 1;
    for (const FileOf &f : c.files) {
        std::vector<Record> records;
        for (const auto &[m, s] : f.words)
            records.push_back(busy_record(m, s, seed++));
        // Every file is binary and lands in day_dir, named after its slot, as "Q4081921.dat".
        files.push_back(
            write(day_dir + "Q40819" + f.slot + ".dat", layout(Form::BINARY, records, f.clock)));
    }
    fixture::RunResult r;
    const Image img = plot_png(files, c.from, c.to, r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<Area> panels = find_panels(img);
    ASSERT_EQ(panels.size(), 3u);
    // The axis spans exactly the case's from..to, since these are passed as --start and --end.
    const Axis axis{AUG19_10H + c.from, AUG19_10H + c.to, panels[0].w};
    for (std::size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE("panel " + std::to_string(p));
        for (const auto &[a, b] : c.gaps) {
            const auto [first, last] = axis.inside(AUG19_10H + a, AUG19_10H + b);
            ASSERT_LT(first, last);
            for (int k = first; k <= last; ++k)
                ASSERT_TRUE(all_of_colour(img, panels[p], k, GAP)) << "column " << k;
        }
        for (const auto &[a, b] : c.data) {
            const auto [first, last] = axis.inside(AUG19_10H + a, AUG19_10H + b);
            ASSERT_LT(first, last);
            for (int k = first; k <= last; ++k) {
                ASSERT_FALSE(rows_of(img, panels[p], k, TRACE).empty()) << "column " << k;
                ASSERT_TRUE(rows_of(img, panels[p], k, GAP).empty()) << "column " << k;
            }
        }
    }

    // The same as SVG: a whole document of the asked size.
    const std::string svg = dir.path("plot.svg");
    // No --start or --end this time, so the range comes from the records themselves.
    std::vector<std::string> args{"--out", svg, "--width", "900", "--height", "600"};
    args.insert(args.end(), files.begin(), files.end());
    const auto s = plot(args);
    EXPECT_EQ(s.status, 0);
    expect_svg(svg, 900, 600);
}

INSTANTIATE_TEST_SUITE_P(Cases, Gaps, testing::ValuesIn(gap_cases),
                         [](const testing::TestParamInfo<GapCase> &i) { return i.param.name; });

// The gap is narrower than a column, so the band may share its column with trace and need not fill
// it.
TEST_F(Plot, AGapNarrowerThanAColumnStillShows) {
    // An hour over about 800 columns: 4.4 s per column. The step of 11 s from 16 to 27
    // leaves 3 s without data.
    std::vector<Record> records;
    // A distinct seed per record keeps their samples different.
    int seed = 1;
    for (const auto &[m, s] :
         std::vector<std::pair<int, int>>{{0, 0}, {0, 8}, {0, 16}, {0, 27}, {0, 35}, {0, 43}})
        records.push_back(busy_record(m, s, seed++));
    // Text form here, while the gap cases use binary files.
    const std::string a = write(day_dir + "Q4081920.dat", layout(Form::TEXT, records, "10:00:00"));
    fixture::RunResult r;
    const Image img = plot_png({a}, 0, 3600, r);
    EXPECT_EQ(r.status, 0);
    const std::vector<Area> panels = find_panels(img);
    ASSERT_EQ(panels.size(), 3u);
    // The axis matches the 0 to 3600 s range given to plot_png.
    const Axis axis{AUG19_10H, AUG19_10H + 3600, panels[0].w};
    // The record at 16 s ends at 24 s and the next starts at 27 s: the band lies within the
    // columns this range touches.
    const auto [first, last] = axis.touched(AUG19_10H + 24, AUG19_10H + 27);
    // LE rather than LT: three seconds at about 4.4 s per column may touch a single column.
    ASSERT_LE(first, last);
    for (std::size_t p = 0; p < 3; ++p)
        for (int k = first; k <= last; ++k)
            EXPECT_FALSE(rows_of(img, panels[p], k, GAP).empty())
                << "panel " << p << " column " << k;
    // Before the gap the data is contiguous: no band there.
    const auto [d0, d1] = axis.inside(AUG19_10H, AUG19_10H + 24);
    for (int k = d0; k <= d1; ++k)
        EXPECT_TRUE(rows_of(img, panels[0], k, GAP).empty()) << "column " << k;
}

// ---------------------------------------------------------------------------------------
// Levels and envelopes

struct LevelCase {
    // Shown in test names through PrintTo.
    const char *name;
    // Sample value of component c in record r (of six).
    std::function<double(std::size_t c, std::size_t r)> value;
    // Per component: the level of records 0-2 and of records 3-5.
    double levels[3][2];
};

void PrintTo(const LevelCase &c, std::ostream *os) { *os << c.name; }

// Each case gives the value per component and record, and the level each half must be drawn at.
const LevelCase level_cases[] = {
    {"constant",
     [](std::size_t c, std::size_t) {
         // The same value throughout for each component, so the panel's range has no span and
         // row_for puts the line in the middle.
         return std::vector<double>{1000, -200, 0}[c];
     },
     {{1000, 1000}, {-200, -200}, {0, 0}}},
    {"step",
     [](std::size_t c, std::size_t r) {
         // Records 0-2 take the low value, records 3-5 the high one, for each component.
         const double low[3] = {100, -30000, 5};
         const double high[3] = {300, 30000, 6};
         return r < 3 ? low[c] : high[c];
     },
     {{100, 300}, {-30000, 30000}, {5, 6}}},
};

// The Plot fixture with a LevelCase parameter.
class Levels : public Plot, public testing::WithParamInterface<LevelCase> {};

TEST_P(Levels, AreFlatLinesAtTheirHeight) {
    const LevelCase &c = GetParam();
    std::vector<Record> records;
    // Record r starts at r * 8 s, so six 8 s records cover 0 to 48 s without a break.
    for (std::size_t r = 0; r < 6; ++r)
        records.push_back(record_at(0, static_cast<int>(r * 8), [&](std::size_t comp, std::size_t) {
            return c.value(comp, r);
        }));
    const std::string a =
        write(day_dir + "Q4081920.dat", layout(Form::BINARY, records, "10:00:00"));
    fixture::RunResult r;
    // The range matches the data exactly: 0 to 48 s.
    const Image img = plot_png({a}, 0, 48, r);
    EXPECT_EQ(r.status, 0);
    const std::vector<Area> panels = find_panels(img);
    ASSERT_EQ(panels.size(), 3u);
    const Axis axis{AUG19_10H, AUG19_10H + 48, panels[0].w};
    for (std::size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE("panel " + std::to_string(p));
        // The panel's sample range is the smaller and larger of the two levels, as row_for
        // expects.
        const double lo = std::min(c.levels[p][0], c.levels[p][1]);
        const double hi = std::max(c.levels[p][0], c.levels[p][1]);
        // Records 0-2 cover 0 to 24 s, records 3-5 24 to 48 s.
        const std::pair<double, double> halves[2] = {{0, 24}, {24, 48}};
        for (int h = 0; h < 2; ++h) {
            // The row each level is expected at under that range, through row_for.
            const int want = row_for(panels[p], lo, hi, c.levels[p][h]);
            const auto [first, last] =
                axis.inside(AUG19_10H + halves[h].first, AUG19_10H + halves[h].second);
            // inside leaves out the columns at 24 s, where the step joins the two levels and may
            // span many rows.
            ASSERT_LT(first, last);
            for (int k = first; k <= last; ++k) {
                const std::vector<int> rows = rows_of(img, panels[p], k, TRACE);
                // Every sample in the column has the same value, so exactly one row is drawn.
                ASSERT_EQ(rows.size(), 1u) << "column " << k << ": one row, a flat line";
                // One row of tolerance for rounding at the boundary between rows.
                ASSERT_NEAR(rows[0], want, 1) << "column " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Levels, testing::ValuesIn(level_cases),
                         [](const testing::TestParamInfo<LevelCase> &i) { return i.param.name; });

// Checks that each column draws one bar from its smallest to its largest sample.
TEST_F(Plot, TheEnvelopeOfEachColumnSpansItsSmallestToItsLargestSample) {
    // 60 records, 0 to 480 s, about 9 samples per column. Component 0 alternates
    // -1000 / 1000 in records 0-29 (to 240 s), then 0 / 500; component 1 is a saw tooth
    // -300, -100, 100, 300; component 2 alternates 7 / 8.
    std::vector<Record> records;
    // Record r starts r * 8 s after 10:00: r 8 gives 64 s, minute 1, second 4.
    for (int r = 0; r < 60; ++r)
        records.push_back(record_at(r * 8 / 60, r * 8 % 60, [r](std::size_t c, std::size_t i) {
            const bool odd = i % 2 == 1;
            // Component 0 changes its range at 240 s, so its two halves are checked apart.
            if (c == 0)
                return r < 30 ? (odd ? 1000.0 : -1000.0) : (odd ? 500.0 : 0.0);
            if (c == 1)
                return -300.0 + 200.0 * static_cast<double>(i % 4);
            return odd ? 8.0 : 7.0;
        }));
    // Written compressed and in text form, so the gzip reading path is covered too.
    const std::string a =
        write(day_dir + "Q4081920.dat.gz", layout(Form::TEXT, records, "10:00:00"), true);
    fixture::RunResult r;
    const Image img = plot_png({a}, 0, 480, r);
    EXPECT_EQ(r.status, 0);
    const std::vector<Area> panels = find_panels(img);
    ASSERT_EQ(panels.size(), 3u);
    const Axis axis{AUG19_10H, AUG19_10H + 480, panels[0].w};
    // The expected envelope over one stretch of one panel, and the range the panel scales by.
    struct Expect {
        std::size_t panel;
        double from, to; // seconds
        double lo, hi;   // the envelope there
        double min, max; // the panel's whole range
    };
    // Panel 0's scale keeps -1000..1000 after 240 s, since the scale covers the whole picture's
    // samples, not only the local ones.
    const Expect expects[] = {
        {0, 0, 240, -1000, 1000, -1000, 1000},
        {0, 240, 480, 0, 500, -1000, 1000},
        {1, 0, 480, -300, 300, -300, 300},
        {2, 0, 480, 7, 8, 7, 8},
    };
    for (const Expect &e : expects) {
        SCOPED_TRACE("panel " + std::to_string(e.panel) + " from " + std::to_string(e.from));
        const Area &area = panels[e.panel];
        const auto [first, last] = axis.inside(AUG19_10H + e.from, AUG19_10H + e.to);
        ASSERT_LT(first, last);
        for (int k = first; k <= last; ++k) {
            const std::vector<int> rows = rows_of(img, area, k, TRACE);
            ASSERT_FALSE(rows.empty()) << "column " << k;
            // The topmost trace row must sit at hi, the lowest at lo.
            EXPECT_NEAR(rows.front(), row_for(area, e.min, e.max, e.hi), 1) << "column " << k;
            EXPECT_NEAR(rows.back(), row_for(area, e.min, e.max, e.lo), 1) << "column " << k;
            // Row count equal to the span from top to bottom means no break in the bar.
            EXPECT_EQ(static_cast<int>(rows.size()), rows.back() - rows.front() + 1)
                << "column " << k << ": one unbroken bar";
        }
    }
}

// Ten 8 s records give 0 to 80 s.
TEST_F(Plot, ValuesNotStoredAreMarkedAndLeaveTheScaleAlone) {
    // Ten records, 0 to 80 s, a sample or two per column. Component 1 of record 1 (from 8 s)
    // holds -32768 at samples 40 to 43 (10.5 to 10.6875 s); all else alternates -100 / 100.
    std::vector<Record> records;
    for (int r = 0; r < 10; ++r)
        records.push_back(record_at(r * 8 / 60, r * 8 % 60, [r](std::size_t c, std::size_t i) {
            // At 16 Hz sample 40 of the record from 8 s lies at 8 + 40 / 16 = 10.5 s, sample 43 at
            // 10.6875 s.
            if (c == 1 && r == 1 && i >= 40 && i < 44)
                return -32768.0;
            // All other samples alternate -100 and 100.
            return i % 2 ? 100.0 : -100.0;
        }));
    const std::string a =
        write(day_dir + "Q4081920.dat", layout(Form::BINARY, records, "10:00:00"));
    fixture::RunResult r;
    const Image img = plot_png({a}, 0, 80, r);
    EXPECT_EQ(r.status, 0);
    const std::vector<Area> panels = find_panels(img);
    ASSERT_EQ(panels.size(), 3u);
    const Axis axis{AUG19_10H, AUG19_10H + 80, panels[0].w};
    // The marked columns: touched by 10.5 s up to just past the last marked sample's instant.
    const auto [m0, m1] = axis.touched(AUG19_10H + 10.5, AUG19_10H + 10.69);
    for (std::size_t p = 0; p < 3; ++p)
        for (int k = 0; k < axis.w; ++k)
            ASSERT_EQ(!rows_of(img, panels[p], k, MARKED).empty(), p == 1 && k >= m0 && k <= m1)
                << "panel " << p << " column " << k;
    // Elsewhere the trace of panel 1 spans -100 to 100 over the whole panel: the scale
    // does not reach down to -32768.
    for (int k = 2; k < axis.w - 2; ++k) {
        if (k >= m0 - 2 && k <= m1 + 2)
            continue;
        const std::vector<int> rows = rows_of(img, panels[1], k, TRACE);
        ASSERT_FALSE(rows.empty()) << "column " << k;
        // Rows match a scale of -100..100, so -32768 took no part in the scale.
        ASSERT_NEAR(rows.front(), row_for(panels[1], -100, 100, 100), 1) << "column " << k;
        ASSERT_NEAR(rows.back(), row_for(panels[1], -100, 100, -100), 1) << "column " << k;
    }
}

// A file without time words: its records are drawn one after the other from the file's slot.
TEST_F(Plot, OldTypeRecordsAreContiguousFromTheirFileSlot) {
    // Both records carry the same time words; the old type takes its times from the slot, not from
    // these.
    FileLayout s = layout(Form::BINARY, {busy_record(0, 0, 1), busy_record(0, 0, 2)}, "10:00:00");
    s.header = "T old type header"; // no frequency: the reader takes 18 Hz
    s.new_type = false;
    const std::string a = write(day_dir + "Q4081920.dat", s);
    // Expected as the tail of stderr, with the input's path in it.
    const std::string note =
        "Note: " + a + ": no time words (FT_OLD); drawn as contiguous records from its first\n";
    // The library's word on the header line, then the tool's note; the same whether the file
    // is read once (--start and --end given) or twice.
    const auto found = plot({"--out", dir.path("found.png"), a});
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.err.find("defaulting to 18.0Hz\n"), std::string::npos) << found.err;
    // Compares stderr's tail with the note; min keeps substr in range when stderr is shorter than
    // the note.
    EXPECT_EQ(found.err.substr(found.err.size() - std::min(found.err.size(), note.size())), note);
    fixture::RunResult r;
    const Image img = plot_png({a}, 0, 60, r);
    EXPECT_EQ(r.status, 0);
    // The given range must give the same messages as the found one.
    EXPECT_EQ(r.err, found.err);
    const std::vector<Area> panels = find_panels(img);
    ASSERT_EQ(panels.size(), 3u);
    const Axis axis{AUG19_10H, AUG19_10H + 60, panels[0].w};
    // Two records of 128 samples at 18 Hz: about 14.22 s from 10:00:00.
    const double end = 2 * 128 / 18.0;
    const auto [d0, d1] = axis.inside(AUG19_10H, AUG19_10H + end);
    // From that end to the minute's end nothing is drawn but gap.
    const auto [g0, g1] = axis.inside(AUG19_10H + end, AUG19_10H + 60);
    for (int k = d0; k <= d1; ++k)
        ASSERT_FALSE(rows_of(img, panels[0], k, TRACE).empty()) << "column " << k;
    for (int k = g0; k <= g1; ++k)
        ASSERT_TRUE(all_of_colour(img, panels[0], k, GAP)) << "column " << k;
}

// ---------------------------------------------------------------------------------------
// Damaged and unreadable files

struct BrokenCase {
    const char *name;
    // Named as slot 21, between the good files at slots 20 and 22.
    const char *file;                   // under the day directory; its slot is 10:30
    // Null means nothing is written, so the named file never exists.
    std::function<std::string()> bytes; // null: the file does not exist
    // The exact stderr text, after the path is put in for {bad}.
    const char *err;                    // {bad} stands for the path
    // Whether the file's record at 10:30:00 still shows as trace.
    bool drawn;                         // its record at 10:30:00 is still drawn
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

// A file of one record at 10:30:00, in the given form.
std::string one_record(Form form) {
    return fixture::file_bytes(layout(form, {busy_record(30, 0, 5)}, "10:30:00"));
}

// Each case damages or removes the middle file in a different way and expects its exact message.
const BrokenCase broken_cases[] = {
    {"binary_ends_inside_a_record", "Q4081921.dat",
     [] { return one_record(Form::BINARY) + std::string(100, '\1'); },
     "Error: {bad}: ends inside a record (100 bytes left over)\n", true},
    {"gzip_without_its_trailer", "Q4081921.dat.gz",
     [] {
         // A gzip stream ends with an eight-byte trailer (CRC-32 and length), and the resize drops
         // exactly that.
         std::string gz = fixture::gzip_bytes(one_record(Form::BINARY));
         // The deflate data stays whole, so the record itself can still be decoded and drawn.
         gz.resize(gz.size() - 8);
         return gz;
     },
     "Error: {bad}: unexpected end of file\n", true},
    {"text_line_over_the_length_limit", "Q4081921.dat",
     [] { return one_record(Form::TEXT) + std::string(60000, '1') + "\n"; },
     "Error: {bad}: Line to long\n", true},
    {"missing", "Q4081921.dat", nullptr, "gzopen:No such file or directory\nCan't open {bad}\n",
     false},
    {"shorter_than_256_bytes", "Q4081921.dat",
     [] { return header_at("10:30:00") + "\n0 0 1 2 3\n"; },
     "Error: {bad}: shorter than 256 bytes\n", false},
};

// The Plot fixture with a BrokenCase parameter.
class Broken : public Plot, public testing::WithParamInterface<BrokenCase> {};

// With and without --start/--end (one reading pass or two): the message appears once, every
// other file is drawn, the picture is written, the status is 1.
TEST_P(Broken, IsReportedOnceAndTheRestIsDrawn) {
    const BrokenCase &bc = GetParam();
    // A good binary file at 10:00:00 before the broken one.
    const std::string a =
        write(day_dir + "Q4081920.dat", layout(Form::BINARY, {busy_record(0, 0)}, "10:00:00"));
    // For the "missing" case no file is written, so this path does not exist.
    const std::string bad = dir.path(day_dir + bc.file);
    if (bc.bytes)
        fixture::write_file(bad, bc.bytes());
    // A good text file at 11:00:00 after the broken one.
    const std::string c =
        write(day_dir + "Q4081922.dat", layout(Form::TEXT, {busy_record(0, 0, 9)}, "11:00:00"));
    std::string err = bc.err;
    // Only the first {bad} is replaced; each expected text holds it once.
    if (const std::size_t at = err.find("{bad}"); at != std::string::npos)
        err.replace(at, 5, bad);
    for (const bool whole_range : {true, false}) {
        SCOPED_TRACE(whole_range ? "--start and --end given" : "range from the records");
        const std::string out = dir.path(whole_range ? "given.png" : "found.png");
        std::vector<std::string> args{"--out", out, "--width", "900", "--height", "600"};
        // 0 to 3608 s covers the first sample at 10:00 through the end of the 11:00 record.
        if (whole_range)
            args.insert(args.end(), {"--start", iso(0), "--end", iso(3608)});
        args.insert(args.end(), {a, bad, c});
        const auto r = plot(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
        const Image img = load_png(out);
        ASSERT_EQ(img.width, 900);
        const std::vector<Area> panels = find_panels(img);
        ASSERT_EQ(panels.size(), 3u);
        // The same axis serves both modes, as the records also span 0 to 3608 s.
        const Axis axis{AUG19_10H, AUG19_10H + 3608, panels[0].w};
        // Both good files are drawn at their times whatever happened to the middle one.
        for (const double at : {0.0, 3600.0})
            EXPECT_FALSE(rows_of(img, panels[0],
                                 axis.touched(AUG19_10H + at, AUG19_10H + at + 6).first, TRACE)
                             .empty())
                << "the good file at " << at;
        // The column at the broken file's slot, 10:30:00.
        const int k = axis.touched(AUG19_10H + 1800, AUG19_10H + 1806).first;
        // Trace there exactly when the case says the record survives.
        EXPECT_EQ(!rows_of(img, panels[0], k, TRACE).empty(), bc.drawn);
        // Where the bad file left records out (from the data before it to the data after
        // it), every panel has the damage strip along its top over the band of missing data.
        std::vector<int> strip;
        // Panel 0's top DAMAGE_STRIP rows, as rows_of would list them.
        for (int y = panels[0].y0; y < panels[0].y0 + DAMAGE_STRIP; ++y)
            strip.push_back(y);
        // 2700 s lies after the broken file's data and before the 11:00 file, in every case.
        const int missing = axis.touched(AUG19_10H + 2700, AUG19_10H + 2706).first;
        for (const Area &panel : panels) {
            std::vector<int> top;
            for (int y = panel.y0; y < panel.y0 + DAMAGE_STRIP; ++y)
                top.push_back(y);
            // Exactly the strip rows carry the damage colour in every panel, no more.
            EXPECT_EQ(rows_of(img, panel, missing, DAMAGED), top);
            // The rest of that column is ordinary gap.
            EXPECT_EQ(rows_of(img, panel, missing, GAP).size(),
                      static_cast<std::size_t>(panel.h - DAMAGE_STRIP));
        }
        // With no record surviving, the slot's own column is part of the damaged band too.
        if (!bc.drawn) {
            EXPECT_EQ(rows_of(img, panels[0], k, DAMAGED), strip);
            EXPECT_EQ(rows_of(img, panels[0], k, GAP).size(),
                      static_cast<std::size_t>(panels[0].h - DAMAGE_STRIP));
        }
        // Nothing is marked where the good files are, nor in the gap before the bad one's
        // time when it has records.
        EXPECT_TRUE(
            rows_of(img, panels[0], axis.touched(AUG19_10H + 3, AUG19_10H + 4).first, DAMAGED)
                .empty());
        // When its record is drawn, the gap before the broken file is an ordinary gap with no
        // strip.
        if (bc.drawn) {
            EXPECT_TRUE(rows_of(img, panels[0],
                                axis.touched(AUG19_10H + 900, AUG19_10H + 906).first, DAMAGED)
                            .empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Broken, testing::ValuesIn(broken_cases),
                         [](const testing::TestParamInfo<BrokenCase> &i) { return i.param.name; });

// Needs the tool to draw more inputs than it may hold open at once.
TEST_F(Plot, MoreFilesThanOpenFilesAllowed) {
    // 120 files of one record each, one after the other, with at most 32 open files.
    std::vector<std::string> args{"--out", dir.path("many.png")};
    for (int i = 0; i < 120; ++i) {
        // Each file holds one 8 s record starting i * 8 s, so the 120 records run 0 to 960 s
        // without a gap.
        const int at = i * 8;
        // A separate "many" folder with numbered names keeps these apart from other files in the
        // day folder.
        args.push_back(write("many/" + day_dir + "Q4081920.dat." + std::to_string(i),
                             layout(Form::BINARY, {busy_record(at / 60, at % 60, i)}, "10:00:00")));
    }
    // The open-file limit of 32 is well below the 120 inputs.
    const auto r = plot(args, 32);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Image img = load_png(dir.path("many.png"));
    // Without --width and --height the picture is expected at 1200 by 800.
    EXPECT_EQ(img.width, 1200);
    EXPECT_EQ(img.height, 800);
}

// ---------------------------------------------------------------------------------------
// Writing the picture

struct WriteCase {
    // Shown in test names through PrintTo.
    const char *name;
    // Given the test's TempDir; returns the path handed to --out.
    std::function<std::string(const fixture::TempDir &)> out; // the --out path
    // The system's error text expected after the path.
    const char *reason;
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

// Two ways writing fails: a folder that does not exist, and a device that is always full.
const WriteCase write_cases[] = {
    {"missing_directory", [](const fixture::TempDir &d) { return d.root() + "/no/such/plot.png"; },
     "No such file or directory"},
    {"full_disk",
     [](const fixture::TempDir &d) {
         // /dev/full refuses every write with "No space left on device".
         const std::string link = d.path("full.svg");
         // If the link cannot be made, the path becomes a plain string, and the test then fails on
         // its message.
         return symlink("/dev/full", link.c_str()) == 0 ? link : std::string("symlink failed");
     },
     "No space left on device"},
};

class Unwritable : public Plot, public testing::WithParamInterface<WriteCase> {};

// A failed write gives status 1 and one line naming the path and the system's reason.
TEST_P(Unwritable, IsReportedWithStatusOne) {
    const std::string out = GetParam().out(dir);
    // One bundled excerpt is enough input.
    const auto r = plot({"--out", out, samples + "Q4081920.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: can't write " + out + ": " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Unwritable, testing::ValuesIn(write_cases),
                         [](const testing::TestParamInfo<WriteCase> &i) { return i.param.name; });

// ---------------------------------------------------------------------------------------
// The command line

TEST_F(Plot, WithoutArgumentsOrWithHelpShowsTheUsage) {
    // No arguments at all, and --help among others: either way the usage goes to stdout.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"--out", "x.png", "--help", "a"}}) {
        const auto r = plot(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Only the start of stdout is compared; the option lines that follow are checked
        // separately.
        EXPECT_EQ(r.out.substr(0, usage_line().size()), usage_line());
        // The --start option must be described on its own indented line.
        EXPECT_NE(r.out.find("\n  --start T "), std::string::npos) << r.out;
        // --help takes precedence over --out: nothing is written in the working folder.
        EXPECT_FALSE(exists("x.png"));
    }
}

struct MisuseCase {
    const char *name;
    // Arguments as given; "{out}" becomes the test's picture path.
    std::vector<std::string> args; // {out} stands for a picture path in the test's folder
    // The message expected after "Error: ", before the usage line.
    const char *error;
};

void PrintTo(const MisuseCase &c, std::ostream *os) { *os << c.name; }

// Each case is refused with status 2 before any file is opened; "--width=399" shows that the
// joined form is read too.
const MisuseCase misuse_cases[] = {
    {"no_out", {"a.dat"}, "--out FILE is needed"},
    {"out_without_a_value", {"a.dat", "--out"}, "--out needs a value"},
    {"unknown_format",
     {"--out", "plot.jpg", "a.dat"},
     "--out must end in .png, .svg or .pdf: plot.jpg"},
    {"no_extension", {"--out", "plot", "a.dat"}, "--out must end in .png, .svg or .pdf: plot"},
    {"width_not_a_number",
     {"--out", "{out}", "--width", "12x", "a.dat"},
     "--width must be a whole number from 400 to 8000: 12x"},
    {"width_too_small",
     {"--out", "{out}", "--width=399", "a.dat"},
     "--width must be a whole number from 400 to 8000: 399"},
    {"height_too_large",
     {"--out", "{out}", "--height", "8001", "a.dat"},
     "--height must be a whole number from 300 to 8000: 8001"},
    {"start_without_zone",
     {"--out", "{out}", "--start", "2014-08-19T10:00:00", "a.dat"},
     "--start is no UTC instant: 2014-08-19T10:00:00"},
    {"end_not_a_date",
     {"--out", "{out}", "--end", "tomorrow", "a.dat"},
     "--end is no UTC instant: tomorrow"},
    {"start_after_end",
     {"--out", "{out}", "--start", "2014-08-19T11:00:00Z", "--end", "2014-08-19T10:00:00Z",
      "a.dat"},
     "--start must come before --end"},
    {"mistyped_option", {"--out", "{out}", "--widht", "900", "a.dat"}, "unknown option --widht"},
    {"short_option", {"--out", "{out}", "-w", "a.dat"}, "unknown option -w"},
    {"option_twice",
     {"--out", "{out}", "--width", "900", "--width", "800", "a.dat"},
     "--width given more than once"},
    {"no_file", {"--out", "{out}"}, "no input file"},
};

class Misuse : public Plot, public testing::WithParamInterface<MisuseCase> {};

// Refusal comes from the arguments alone: status 2, nothing on stdout, no picture.
TEST_P(Misuse, IsRefusedBeforeAnythingIsReadOrWritten) {
    const std::string out = dir.path("plot.png");
    std::vector<std::string> args = GetParam().args;
    // Only whole arguments equal to "{out}" are replaced.
    for (std::string &a : args)
        if (a == "{out}")
            a = out;
    const auto r = plot(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The error line is followed by the first usage line and nothing else.
    EXPECT_EQ(r.err, std::string("Error: ") + GetParam().error + "\n" + usage_line());
    EXPECT_FALSE(exists(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, Misuse, testing::ValuesIn(misuse_cases),
                         [](const testing::TestParamInfo<MisuseCase> &i) { return i.param.name; });

// Shown in test names through PrintTo.
struct EmptyRangeCase {
    const char *name;
    std::vector<std::string> args;
    const char *error;
};

void PrintTo(const EmptyRangeCase &c, std::ostream *os) { *os << c.name; }

// The first sample file holds data from 10:00:00 to 10:03:24.6.
const EmptyRangeCase empty_range_cases[] = {
    {"start_after_the_data",
     {"--start", "2014-08-20"},
     "--start 2014-08-20 leaves no time: the data ends at 2014-08-19T10:03:25Z"},
    {"end_before_the_data",
     {"--end", "1408442400"},
     "--end 1408442400 leaves no time: the data starts at 2014-08-19T10:00:00Z"},
};

class EmptyRange : public Plot, public testing::WithParamInterface<EmptyRangeCase> {};

// Ranges that are valid on their own but do not reach the data are refused like misuse.
TEST_P(EmptyRange, IsRefused) {
    const std::string out = dir.path("plot.png");
    // The file comes before the range options, so options after files are accepted.
    std::vector<std::string> args{"--out", out, samples + "Q4081920.dat"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // "--end 1408442400" is in Unix seconds and equals 10:00:00, the very first sample, so no time
    // is left.
    const auto r = plot(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("Error: ") + GetParam().error + "\n" + usage_line());
    // No picture is written when the range is refused.
    EXPECT_FALSE(exists(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyRange, testing::ValuesIn(empty_range_cases),
                         [](const testing::TestParamInfo<EmptyRangeCase> &i) {
                             return i.param.name;
                         });

// ---------------------------------------------------------------------------------------
// Inputs: lists, pipes, and the picture that would replace its own data

TEST_F(Plot, FilesFromAListDrawTheSamePicture) {
    // The same four bundled excerpts as SampleData.
    const std::vector<std::string> files = sample_files();
    const std::string direct = dir.path("direct.svg");
    const std::string listed = dir.path("listed.svg");
    // All four files on the command line, as the reference picture.
    ASSERT_EQ(plot({"--out", direct, files[0], files[1], files[2], files[3]}).status, 0);
    const std::string list = dir.path("list");
    // The remaining three paths, each ending in a NUL byte, as --null expects.
    fixture::write_file(list, std::string(files[1]) + '\0' + files[2] + '\0' + files[3] + '\0');
    // The first file on the command line and the rest from the list must give byte-identical SVG.
    const auto r = plot({"--out", listed, files[0], "--files-from", list, "--null"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fixture::same_bytes(fixture::read_file(listed), fixture::read_file(direct)));
}

TEST_F(Plot, APictureIsNeverWrittenOverAnInput) {
    // A data file named .svg is a valid --out, so only the input check stands in the way.
    const std::string data = write("2014/08/20140819/Q4081920.svg",
                                   layout(Form::BINARY, {busy_record(0, 0)}, "10:00:00"));
    const std::string before = fixture::read_file(data);
    // The second path reaches the same file through "..", so the check compares files, not
    // strings.
    for (const std::string &out : {data, dir.path("2014/08/20140819/../20140819/Q4081920.svg")}) {
        const auto r = plot({"--out", out, data});
        // Status 1, the message, and the input's bytes unchanged.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: output " + out + " is also an input; nothing written\n");
        EXPECT_TRUE(fixture::same_bytes(fixture::read_file(data), before));
    }
}

TEST_F(Plot, APipeIsDrawnInOnePassOnly) {
    const std::string pipe = dir.path("pipe");
    // A named pipe, which cannot be read a second time.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string out = dir.path("p.png");
    // Without both ends the range would need a first reading pass, which a pipe cannot give.
    const auto refused = plot({"--out", out, pipe});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "Error: " + pipe +
                               " can be read only once (not a regular file): give --start and "
                               "--end to draw it\n" +
                               usage_line());
    // Nothing is written on refusal.
    EXPECT_FALSE(exists(out));

    // With both ends given it is read once, like a file.
    const std::string bytes = fixture::file_bytes(
        layout(Form::TEXT, {busy_record(0, 0), busy_record(0, 16, 2)}, "10:00:00"));
    // Opening a FIFO for writing blocks until a reader opens it, so the writer waits for the tool.
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        // If the open fails the thread just returns and the tool's run shows the failure.
        if (fd < 0)
            return;
        // write may accept only part of the bytes, so the loop resumes at the first byte not yet
        // written.
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            // An error or a closed reader ends the writing.
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    // With --start and --end the tool reads the pipe once, until the writer closes it.
    const auto drawn = plot(
        {"--out", out, "--start", "2014-08-19T10:00:00Z", "--end", "2014-08-19T10:01:00Z", pipe});
    // Joined after the run, as the tool's reading and the thread's writing must overlap.
    writer.join();
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    // A picture is written from the piped data.
    EXPECT_TRUE(exists(out));
}

} // namespace
