// The text reader's number scanner against the C library's sscanf(" %lf%n"), which defines
// what the text form accepts.
#include "trelvo_internal.h"

#include <gtest/gtest.h>

#include <cstring>

#include <random>

namespace {

// Result of one conversion. consumed counts every character taken, leading white space included,
// or is -1 when nothing converted; value means something only when consumed is 0 or more.
struct Scan {
    int consumed; // -1: no conversion
    double value;
};

// The yardstick: " %lf%n" skips white space, converts, and %n stores how many characters were
// used. %n does not count toward sscanf's result, so a result of 1 means a number was converted
// and n was set. For example "  \t 7" gives n = 5 and value 7.
Scan reference(const std::string &text) {
    double v = 0;
    int n = -1;
    if (std::sscanf(text.c_str(), " %lf%n", &v, &n) != 1)
        return {-1, 0};
    return {n, v};
}

Scan fast(const std::string &text) {
    // The scanner sees the text without a terminator, as it sees a line in the input buffer.
    std::vector<char> copy(text.begin(), text.end());
    std::vector<char> scratch(text.size() + 2);
    double v = 0;
    // The scanner gets the end pointer in place of a terminator, plus a scratch area two bytes
    // longer than the text.
    const int n = Trelvo::scan_number(copy.data(), copy.data() + copy.size(), &v, scratch.data());
    // The value is zeroed on failure, so a failed scan compares equal to the reference's {-1, 0}
    // whatever scan_number left in v.
    return {n, n < 0 ? 0 : v};
}

// Counts must agree first. Values are compared only when the reference converted, and then as raw
// bits, so 0.0 and -0.0 count as different. When both are NaN, only the sign bit must match. When
// just one is NaN, the bit comparison fails.
void expect_same(const std::string &text) {
    const Scan want = reference(text);
    const Scan got = fast(text);
    ASSERT_EQ(got.consumed, want.consumed) << "text: \"" << text << "\"";
    if (want.consumed >= 0) {
        std::uint64_t a, b;
        std::memcpy(&a, &want.value, sizeof a);
        std::memcpy(&b, &got.value, sizeof b);
        if (!(std::isnan(want.value) && std::isnan(got.value)))
            EXPECT_EQ(a, b) << "text: \"" << text << "\" want " << want.value << " got "
                            << got.value;
        else
            EXPECT_EQ(std::signbit(want.value), std::signbit(got.value)) << text;
    }
}

// Tokens at the edges of the text form: bare signs and dots, half-written exponents, hexadecimal,
// inf and nan spellings, overflow and subnormal values, long digit runs, glued tokens and odd
// white space. The expected results come from sscanf, not from this table.
const char *const hostile[] = {
    "0",
    "-0",
    "12",
    "-12",
    "12.375",
    "-12.375",
    ".5",
    "-.5",
    "5.",
    "-5.",
    ".",
    "-.",
    "-",
    "+",
    "+4",
    "+.5",
    "1e",
    "1e+",
    "1e-",
    "1E5",
    "1e5",
    "1e+05",
    "1.e5",
    ".e5",
    "e5",
    "100ergs",
    "100e",
    "0x",
    "0x1p3",
    "0X1P-2",
    "0x.8",
    "0xg",
    "00x1",
    "inf",
    "-inf",
    "INF",
    "infinity",
    "infinit",
    "nan",
    "-nan",
    "NaN",
    "nan(abc)",
    "nan(",
    "nan()",
    "1e400",
    "-1e400",
    "1e-400",
    "4.9406564584124654e-324",
    "2.4703282292062327e-324",
    "2.2250738585072011e-308",
    "1.7976931348623157e308",
    "1.7976931348623159e308",
    "9007199254740993",
    "123456789012345678901234567890",
    "0.1000000000000000055511151231257827",
    "3.14159265358979323846264338327950288419716939937510582097494459",
    "1-2",
    "1.2.3",
    "12abc",
    "--1",
    "-+1",
    "1,5",
    "  \t 7",
    "\r\n8",
    "",
    "   ",
    "\v\f9 10",
    "1e5x",
    "1_000",
    "0000000000000000000000000000000000001",
    "-0.0e0",
    "1e-2147483649",
    "1e2147483648",
};

// Each text is tried three ways: alone, followed by another number, and wrapped in white space
// with a trailing newline. The place where the scan stops is then checked against different
// following characters.
TEST(NumberScan, MatchesScanfOnHostileTexts) {
    for (const char *text : hostile) {
        expect_same(text);
        expect_same(std::string(text) + " 5");
        expect_same(std::string(" ") + text + "\n");
    }
}

// The fixed seed makes every run repeat the same 200000 tokens of 1 to 14 characters, drawn from
// the characters that start or continue a numeric form. The loop stops at the first failure, so
// one fault does not flood the output.
TEST(NumberScan, MatchesScanfOnRandomTokens) {
    std::mt19937 rng(12345);
    const std::string alphabet = "0123456789.-+eExXpPinfaINFA() \t";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> len(1, 14);
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        for (int k = len(rng); k > 0; --k)
            text += alphabet[pick(rng)];
        expect_same(text);
        if (testing::Test::HasFailure())
            return;
    }
}

TEST(NumberScan, MatchesScanfOnRandomDecimals) {
    std::mt19937_64 rng(777);
    char text[64];
    for (int i = 0; i < 100000; ++i) {
        // rng() >> 11 leaves 53 random bits, a full double mantissa, and the exponent runs from
        // -150 to 49. Odd steps print with %.17g, which round-trips a double; even steps print
        // fixed-point with 1 to 7 decimals.
        const double v =
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
        if (i % 2)
            std::snprintf(text, sizeof text, "%.17g", v);
        else
            std::snprintf(text, sizeof text, "%.*f", (i % 7) + 1, v);
        expect_same(text);
        if (testing::Test::HasFailure())
            return;
    }
}

// "   \n42" cut after 4 bytes holds only white space, so the scan fails. Taken whole, the scan
// uses all 6 bytes, leading white space included, and yields 42.
TEST(NumberScan, StopsAtTheEndOfTheText) {
    // A line in the buffer is followed by the next line; the scan must not run into it.
    const std::string buffer = "   \n42";
    std::vector<char> scratch(16);
    double v = -1;
    EXPECT_EQ(Trelvo::scan_number(buffer.data(), buffer.data() + 4, &v, scratch.data()), -1);
    EXPECT_EQ(Trelvo::scan_number(buffer.data(), buffer.data() + 6, &v, scratch.data()), 6);
    EXPECT_EQ(v, 42.0);
}

using line_scanner = std::size_t (*)(const char *, const char *, double *, std::size_t, char *,
                                     const char **);

// scan_numbers (in the form this processor takes) and its portable form against scan_number
// called once per value, as the reader called it: the same count, values (bit for bit),
// stopping place and failing value, and nothing written past the values converted, on lines
// long enough for the block-wise paths, with hostile tokens put at every kind of place.
void expect_same_line(const std::string &line, std::size_t count) {
    std::vector<char> copy(line.begin(), line.end());
    const char *end = copy.data() + copy.size();
    std::vector<char> scratch(line.size() + 2);
    // Slots start at -1.0, so a slot that nothing wrote stays visibly distinct from a converted
    // value.
    std::vector<double> want(count, -1.0);
    const char *p = copy.data();
    std::size_t want_done = 0;
    // The reference reads one value at a time and stops at the first failure. want_done ends as
    // the number converted and p as the place after the last one.
    for (; want_done < count; ++want_done) {
        const int used = Trelvo::scan_number(p, end, &want[want_done], scratch.data());
        if (used < 0)
            break;
        p += used;
    }
    // Both the chosen form and the portable form must match the reference.
    for (const line_scanner scan : {&Trelvo::scan_numbers, &Trelvo::scan_numbers_portable}) {
        const char *form = scan == &Trelvo::scan_numbers_portable ? "portable" : "chosen";
        std::vector<double> got(count, -1.0);
        const char *stop = nullptr;
        const std::size_t got_done =
            scan(copy.data(), end, got.data(), count, scratch.data(), &stop);
        ASSERT_EQ(got_done, want_done) << form << " form, line: \"" << line << "\"";
        // The stopping place is compared only when every asked-for value was converted.
        if (got_done == count) {
            EXPECT_EQ(stop - copy.data(), p - copy.data())
                << form << " form, line: \"" << line << "\"";
        }
        // All count slots are compared, those past got_done too. A write beyond the converted
        // values would show as a difference from -1.0.
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(0, std::memcmp(&got[i], &want[i], sizeof(double)))
                << form << " form, value " << i << " of line: \"" << line << "\" want " << want[i]
                << " got " << got[i];
    }
}

// Each '%' in the chosen form is replaced by 1 to 9 random digits, and the 'd' after it is
// skipped. For example "-%d.%d" may become "-407.2"; leading zeros can occur.
std::string random_plain_token(std::mt19937 &rng) {
    static const char *const forms[] = {"%d", "-%d", "%d.%d", "-%d.%d", ".%d", "%d."};
    std::uniform_int_distribution<int> form(0, 5);
    std::uniform_int_distribution<int> digits(0, 9);
    std::uniform_int_distribution<int> width(1, 9);
    auto number = [&] {
        std::string n;
        for (int k = width(rng); k > 0; --k)
            n += static_cast<char>('0' + digits(rng));
        return n;
    };
    const char *f = forms[form(rng)];
    std::string out;
    for (const char *c = f; *c != '\0'; ++c) {
        if (*c == '%') {
            out += number();
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

TEST(NumberScan, LinesMatchOneScanPerValue) {
    std::mt19937 rng(2024);
    const std::string separators[] = {" ", "  ", "\t", " \r", "\v", "\f "};
    std::uniform_int_distribution<std::size_t> sep(0, 5);
    std::uniform_int_distribution<int> tokens(1, 90);
    std::uniform_int_distribution<std::size_t> hostile_pick(0, std::size(hostile) - 1);
    std::uniform_int_distribution<int> chance(0, 19);
    for (int i = 0; i < 20000; ++i) {
        // With chance drawn from 0 to 19: about 15% of lines start with a separator, 5% of tokens
        // are hostile, and half of the lines end with a newline.
        std::string line = chance(rng) < 3 ? separators[sep(rng)] : "";
        const int n = tokens(rng);
        for (int k = 0; k < n; ++k) {
            line += chance(rng) == 0 ? hostile[hostile_pick(rng)] : random_plain_token(rng);
            line += separators[sep(rng)];
        }
        if (chance(rng) < 10)
            line += "\n";
        // count is one less than, equal to, or one more than the token count, as i % 3 runs 0, 1,
        // 2. With n = 1 and i % 3 = 0, nothing is asked for.
        const std::size_t count = static_cast<std::size_t>(n) + static_cast<std::size_t>(i % 3) - 1;
        expect_same_line(line, count);
        if (testing::Test::HasFailure())
            return;
    }
}

// A pad of 0 to 69 spaces shifts where 40 tokens end relative to a 64-byte block. The line is then
// tried with a trailing space, with a newline, cut before its last space, and with a glued 'x'
// while 41 values are asked, so the last scan fails.
TEST(NumberScan, LinesOfIntegersAndDecimals) {
    // Long runs of the common tokens, ending at every distance from a 64-byte block's end.
    for (const char *token : {"-1234", "7", "123.456", "-0.5", "9999999", "12345678", "-.25"}) {
        for (std::size_t pad = 0; pad < 70; ++pad) {
            std::string line(pad, ' ');
            for (int k = 0; k < 40; ++k)
                line += std::string(token) + " ";
            expect_same_line(line, 40);
            expect_same_line(line + "\n", 40);
            expect_same_line(line.substr(0, line.size() - 1), 40);
            expect_same_line(line + "x", 41);
        }
    }
}

TEST(NumberScan, OddTokensAmongPlainOnes) {
    // Lines of nothing but digits, '-', '.' and white space, where the only odd token is one
    // the four-at-a-time conversion must refuse (or take exactly), at every place in its group
    // of four and its 64-byte block.
    if (!Trelvo::scan_numbers_wide())
        GTEST_SKIP() << "this processor takes the portable form only";
    // plain is 12 copies of an 18-character group, 216 characters in all. The prefix taken below
    // is 64 to 163 characters long, so it may end inside a token.
    std::string plain;
    for (int k = 0; k < 12; ++k)
        plain += "123 -45 6.7 -0.25 ";
    for (const char *odd :
         {"12345678",  "123456789", "1234567.8", "12345678.9", ".12345678", ".1234567",
          "-12345678", "-1234.567", "-",         ".",          "-.",        "..",
          "1.2.3",     "1..2",      "-0",        "-0.0",       "0.0000001", "00000000",
          "-.5",       "5.",        "-5.",       "99999999",   "-9999999.9"}) {
        for (std::size_t at = 0; at < 100; ++at) {
            std::string line = plain.substr(0, 64 + at);
            line += std::string(" ") + odd + " " + plain;
            // Asking for 200 values runs past the last token. Asking for 25 stops partway, often
            // before or at the odd token.
            expect_same_line(line, 200);
            expect_same_line(line, 25);
            if (testing::Test::HasFailure())
                return;
        }
    }
}

// prefix is 30 copies of "12 ", 90 characters. Each glued text makes the scan stop inside a token.
// It is placed after 30 plain values and, in the second call, at the very start. "7\0018" has the
// byte 0x01 between 7 and 8.
TEST(NumberScan, StopsInsideGluedTokens) {
    std::string prefix;
    for (int k = 0; k < 30; ++k)
        prefix += "12 ";
    for (const char *glued :
         {"1-2 3", "100ergs 4", "5.5.5 6", "1e5x 7", "0x1p3 8", "nan(1) 9", "-- 1", "7\0018"}) {
        expect_same_line(prefix + glued + " " + prefix, 80);
        expect_same_line(glued + std::string(" ") + prefix, 40);
    }
}

} // namespace
