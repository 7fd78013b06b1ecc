// Tests of the command-line skeleton: which argument each lookup takes, in the table's order,
// what is refused and with which text, and which arguments are left as inputs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "vintu_test_support.h"

namespace {

using vintu_test::split;

// Tables shaped as the tools' are: values with a file list (trelvo_plot, trelvo_mseed), a flag
// looked up before a value with no misuse check (trelvo_info), values then flags with empty
// values refused and no file list (trelvo_archive).
enum class shape { VALUES, FLAG_FIRST, NON_EMPTY };

tools::option_table table_of(shape s) {
    switch (s) {
    case shape::VALUES:
        return {{{"out", true}, {"width", true}}, true, tools::value_check::ONCE};
    case shape::FLAG_FIRST:
        return {{{"gaps", false}, {"export", true}}, true, tools::value_check::NONE};
    case shape::NON_EMPTY:
        break;
    }
    return {{{"out", true}, {"sort", false}}, false, tools::value_check::ONCE_NON_EMPTY};
}

struct read_case {
    const char *name;
    shape table;
    const char *words;  // the command line, program name first
    const char *wrong;  // what read_options, else read_inputs, refuses; empty when nothing
    int row;            // a row of the table to look at
    bool given;         // whether that row was given
    const char *value;  // and its value (null: none)
    const char *inputs; // what read_inputs gives, blank-separated, when nothing was refused
};

void PrintTo(const read_case &c, std::ostream *os) { *os << c.name; }

const read_case READ_CASES[] = {
    {"separate_value_and_inputs", shape::VALUES, "prog --out a.png f1 f2", "", 0, true, "a.png",
     "f1 f2"},
    {"attached_value", shape::VALUES, "prog f1 --width=900", "", 1, true, "900", "f1"},
    {"option_not_given", shape::VALUES, "prog --out a.png f1", "", 1, false, nullptr, "f1"},
    {"value_beginning_with_a_dash_is_no_option", shape::VALUES, "prog --out --odd f1", "", 0, true,
     "--odd", "f1"},
    {"unknown_long_option", shape::VALUES, "prog --out a.png --colour red f1",
     "unknown option --colour", 0, true, "a.png", ""},
    {"unknown_single_dash", shape::VALUES, "prog -x f1", "unknown option -x", 0, false, nullptr,
     ""},
    {"lone_dash", shape::VALUES, "prog - f1", "unknown option -", 0, false, nullptr, ""},
    {"help_is_known", shape::VALUES, "prog --out a.png --help", "", 0, true, "a.png", "--help"},
    {"value_given_twice", shape::VALUES, "prog --out a.png --out b.png f1",
     "--out given more than once", 0, true, "a.png", ""},
    {"attached_and_separate_copies", shape::VALUES, "prog --width=5 f1 --width 6",
     "--width given more than once", 1, true, "5", ""},
    {"value_missing_at_the_end", shape::VALUES, "prog f1 --out", "--out needs a value", 0, false,
     nullptr, ""},
    {"empty_value_taken", shape::VALUES, "prog --out= f1", "", 0, true, "", "f1"},
    {"list_without_a_file", shape::VALUES, "prog f1 --files-from",
     "--files-from needs a file name (- for standard input)", 0, false, nullptr, ""},
    {"list_value_is_no_option", shape::VALUES, "prog --files-from --no/such/list f1",
     "--files-from --no/such/list: No such file or directory", 0, false, nullptr, ""},
    {"null_without_list", shape::VALUES, "prog --null f1", "--null needs --files-from", 0, false,
     nullptr, ""},
    {"flag", shape::FLAG_FIRST, "prog --gaps f1", "", 0, true, nullptr, "f1"},
    // The flag is looked up first, so the value option finds no value after it; the option
    // library's walk never hands out the first argument of two dashes.
    {"flag_before_value_in_the_table", shape::FLAG_FIRST, "prog --export --gaps f1", "", 1, false,
     nullptr, "f1"},
    {"flag_spelt_with_a_value_is_unknown", shape::FLAG_FIRST, "prog --gaps=1 f1",
     "unknown option --gaps=1", 0, false, nullptr, ""},
    {"second_copy_left_to_the_inputs", shape::FLAG_FIRST, "prog --export a --export b", "", 1, true,
     "a", "--export b"},
    {"empty_value_refused", shape::NON_EMPTY, "prog --out= root", "--out needs a value", 0, true,
     "", ""},
    {"flag_after_values", shape::NON_EMPTY, "prog root --sort --out o", "", 1, true, nullptr,
     "root"},
    {"no_list_in_the_table", shape::NON_EMPTY, "prog --out o --files-from l root",
     "unknown option --files-from", 0, true, "o", ""},
};

class ReadCommandLine : public testing::TestWithParam<read_case> {};

TEST_P(ReadCommandLine, TakesRefusesAndLeavesInputsAsTheToolsDo) {
    const read_case &c = GetParam();
    vintu_test::command_line cl(split(c.words));
    tools::found_options found;
    std::string wrong = tools::read_options(cl.argc(), cl.argv(), table_of(c.table), found);
    std::vector<std::string> inputs;
    if (wrong.empty())
        wrong = tools::read_inputs(cl.argc(), cl.argv(), found.list, inputs);
    EXPECT_EQ(wrong, c.wrong);
    const auto row = static_cast<std::size_t>(c.row);
    ASSERT_LT(row, found.given.size());
    EXPECT_EQ(found.given[row], c.given);
    if (c.value == nullptr) {
        EXPECT_EQ(found.values[row], nullptr);
    } else {
        EXPECT_STREQ(found.values[row], c.value);
    }
    if (wrong.empty()) {
        EXPECT_EQ(inputs, split(c.inputs));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadCommandLine, testing::ValuesIn(READ_CASES),
                         vintu_test::row_name<read_case>);

// A repeatable option beside the archive's table: every copy's value in order.
struct repeat_case {
    const char *name;
    const char *words;
    const char *wrong;
    const char *values; // blank-separated, in order
    const char *inputs;
};

void PrintTo(const repeat_case &c, std::ostream *os) { *os << c.name; }

const repeat_case REPEAT_CASES[] = {
    {"none", "prog --out o root", "", "", "root"},
    {"one", "prog --opt a --out o root", "", "a", "root"},
    {"three_in_order", "prog --opt=a root --opt b --out o --opt=c", "", "a b c", "root"},
    {"values_that_begin_with_dashes", "prog --opt --time=1 --opt=--nice=2 --out o root", "",
     "--time=1 --nice=2", "root"},
    {"empty_copy", "prog --opt a --opt= --out o root", "--opt needs a value", "a", ""},
    {"last_copy_without_value", "prog --opt a --out o root --opt", "--opt needs a value", "a", ""},
    {"the_table_still_refuses_its_own_twice", "prog --opt a --out o --out p root",
     "--out given more than once", "a", ""},
};

class RepeatedOption : public testing::TestWithParam<repeat_case> {};

TEST_P(RepeatedOption, GivesEveryCopysValueInOrder) {
    const repeat_case &c = GetParam();
    vintu_test::command_line cl(split(c.words));
    tools::found_options found;
    std::string wrong =
        tools::read_options(cl.argc(), cl.argv(), table_of(shape::NON_EMPTY), {"opt"}, found);
    std::vector<std::string> inputs;
    if (wrong.empty())
        wrong = tools::read_inputs(cl.argc(), cl.argv(), found.list, inputs);
    EXPECT_EQ(wrong, c.wrong);
    ASSERT_EQ(found.repeated.size(), 1U);
    EXPECT_EQ(found.repeated[0], split(c.values));
    if (wrong.empty()) {
        EXPECT_EQ(inputs, split(c.inputs));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RepeatedOption, testing::ValuesIn(REPEAT_CASES),
                         vintu_test::row_name<repeat_case>);

struct help_case {
    const char *name;
    const char *words;
    bool wanted;
};

void PrintTo(const help_case &c, std::ostream *os) { *os << c.name; }

const help_case HELP_CASES[] = {
    {"no_arguments", "prog", true},
    {"help_alone", "prog --help", true},
    {"help_after_other_options", "prog --out x.png f1 --help", true},
    // Looked up before any other option could take it as its value.
    {"help_where_a_value_would_stand", "prog --out --help f1", true},
    {"one_dash", "prog -help", true},
    {"help_with_a_value", "prog --help=1 f1", false},
    {"longer_name", "prog --helpful f1", false},
    {"inputs_only", "prog f1 f2", false},
};

class HelpWanted : public testing::TestWithParam<help_case> {};

TEST_P(HelpWanted, OnNoArgumentsOrHelpAnywhere) {
    vintu_test::command_line cl(split(GetParam().words));
    EXPECT_EQ(tools::help_wanted(cl.argc(), cl.argv()), GetParam().wanted);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpWanted, testing::ValuesIn(HELP_CASES),
                         vintu_test::row_name<help_case>);

TEST(ProgramName, IsTheFirstArgumentOrTheFallbackWithoutOne) {
    vintu_test::command_line named(split("/usr/bin/trelvo_info --gaps"));
    EXPECT_STREQ(tools::program_name(named.argc(), named.argv(), "trelvo_info"),
                 "/usr/bin/trelvo_info");
    char *empty[] = {nullptr};
    EXPECT_STREQ(tools::program_name(0, empty, "trelvo_info"), "trelvo_info");
}

TEST(CStrings, PointAtTheNamesInOrder) {
    const std::vector<std::string> names{"a.dat", "", "b.dat"};
    const std::vector<const char *> strings = tools::c_strings(names);
    ASSERT_EQ(strings.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(strings[i], names[i].c_str());
}

// The rows a tool hands to its conversion's setter, between rows of its own: "--out" first,
// then "net" and "cha" handed, then "width".
struct hand_case {
    const char *name;
    const char *words;
    const char *refused; // the handed value set refuses; empty: none
    const char *calls;   // "PLACE=VALUE" of each call of the setter, in order
    const char *wrong;
};

void PrintTo(const hand_case &c, std::ostream *os) { *os << c.name; }

const hand_case HAND_CASES[] = {
    {"in_the_rows_order_whatever_the_words", "prog --cha c --width 3 --net n f", "", "0=n 1=c", ""},
    {"only_those_given", "prog --out o --cha c f", "", "1=c", ""},
    {"none_given", "prog --out o --width 3 f", "", "", ""},
    {"the_first_refusal_ends_it", "prog --net bad --cha c f", "bad", "0=bad", "wrong value bad"},
    {"a_later_refusal_after_the_others", "prog --net n --cha bad f", "bad", "0=n 1=bad",
     "wrong value bad"},
};

class HandedRows : public testing::TestWithParam<hand_case> {};

TEST_P(HandedRows, HandsTheGivenValuesToTheSetter) {
    const hand_case &c = GetParam();
    tools::option_table table{{{"out", true}}, false, tools::value_check::ONCE};
    const tools::handed_rows rows = tools::add_handed_rows(table, {"net", "cha"});
    table.options.push_back({"width", true});
    EXPECT_EQ(rows.first, 1U);
    EXPECT_EQ(rows.count, 2U);
    vintu_test::command_line cl(split(c.words));
    tools::found_options found;
    ASSERT_EQ(tools::read_options(cl.argc(), cl.argv(), table, found), "");
    std::vector<std::string> calls;
    const std::string wrong = tools::hand_given(found, rows, [&](std::size_t k, const char *value) {
        calls.push_back(std::to_string(k) + "=" + value);
        return std::string(value) == c.refused ? "wrong value " + std::string(value)
                                               : std::string();
    });
    EXPECT_EQ(calls, split(c.calls));
    EXPECT_EQ(wrong, c.wrong);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandedRows, testing::ValuesIn(HAND_CASES),
                         vintu_test::row_name<hand_case>);

} // namespace
