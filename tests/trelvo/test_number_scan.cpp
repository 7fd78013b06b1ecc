// The text reader's number scanner against the C library's sscanf(" %lf%n"), which defines
// what the text form accepts.
#include "trelvo_internal.h"

#include <gtest/gtest.h>

#include <cstring>

#include <random>

namespace {

struct Scan {
    int consumed; // -1: no conversion
    double value;
};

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
    const int n = Trelvo::scan_number(copy.data(), copy.data() + copy.size(), &v, scratch.data());
    return {n, n < 0 ? 0 : v};
}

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

TEST(NumberScan, MatchesScanfOnHostileTexts) {
    for (const char *text : hostile) {
        expect_same(text);
        expect_same(std::string(text) + " 5");
        expect_same(std::string(" ") + text + "\n");
    }
}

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

TEST(NumberScan, StopsAtTheEndOfTheText) {
    // A line in the buffer is followed by the next line; the scan must not run into it.
    const std::string buffer = "   \n42";
    std::vector<char> scratch(16);
    double v = -1;
    EXPECT_EQ(Trelvo::scan_number(buffer.data(), buffer.data() + 4, &v, scratch.data()), -1);
    EXPECT_EQ(Trelvo::scan_number(buffer.data(), buffer.data() + 6, &v, scratch.data()), 6);
    EXPECT_EQ(v, 42.0);
}

} // namespace
