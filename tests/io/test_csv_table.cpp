// The CSV table reader: the forms people write are read to the exact float bits and label texts,
// every fault is refused with its exact one-line message, and neither depends on where the
// parser's input pieces end. Each case is written to a real file in a fresh folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../process.hpp"       // process::run, for the cross-check with the Python side
#include "../test_support.hpp"  // test_support::matrix, same_bits, throws_exactly, patterned
#include "io/csv_table.hpp"     // io::read_training_table, io::read_prediction_table, the parse_ twins

namespace {

namespace fs = std::filesystem;
using test_support::same_bits;
using test_support::throws_exactly;

// A fresh folder for one test's files, removed with everything in it at the end.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::path(::testing::TempDir()) / "spiralnet_io_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        base_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes `text` byte for byte to a file of this folder; returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = (base_ / name).string();
        std::ofstream out(path, std::ios::binary);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + path);
        return path;
    }
    std::string path(const std::string& name) const { return (base_ / name).string(); }

private:
    fs::path base_;
};

// The piece sizes the parser is also fed: every byte alone, pairs, and sizes that cut a CRLF,
// a doubled quote or the byte-order mark in every possible place.
const std::size_t piece_sizes[] = {1, 2, 3, 7};

// ---------------------------------------------------------------------------------------------
// Forms accepted

struct Good_Case {
    const char* name;
    std::string text;
    std::string label_column;
    bool header;
    std::vector<std::string> feature_names;
    std::string label_name;
    utils::Matrix<float> features;
    std::vector<std::string> labels;
    char delimiter = ',';
};
void PrintTo(const Good_Case& c, std::ostream* out) { *out << c.name; }

const Good_Case good_cases[] = {
    {"plain", "a,b,label\n1,2,x\n3,4,y\n", "", true, {"a", "b"}, "label",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x", "y"}},
    {"no_header", "1,2,x\n3,4,y\n", "", false, {"1", "2"}, "3",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x", "y"}},
    // The first row is kept as text until the columns are known, and read from those copies,
    // which have no padding after them: a number last in the row ends its storage.
    {"no_header_number_last", "x,-0.5\ny,2\n", "1", false, {"2"}, "1", test_support::matrix<float>({{-0.5f}, {2}}),
     {"x", "y"}},
    {"no_header_label_by_number", "1,x,2\n3,y,4\n", "2", false, {"1", "3"}, "2",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x", "y"}},
    {"quotes_around_commas_quotes_and_line_breaks",
     "\"a,1\",\"b \"\"2\"\"\",label\n\"1\",\"2.5\",\"x,\"\"y\"\"\nz\"\n3,4,\"\"\"\"\n", "", true,
     {"a,1", "b \"2\""}, "label", test_support::matrix<float>({{1, 2.5f}, {3, 4}}), {"x,\"y\"\nz", "\""}},
    {"crlf", "a,b,label\r\n1,2,x\r\n3,4,\"y\r\nz\"\r\n", "", true, {"a", "b"}, "label",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x", "y\r\nz"}},
    {"lone_cr", "a,b,label\r1,2,x\r3,4,y\r", "", true, {"a", "b"}, "label",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x", "y"}},
    {"byte_order_mark", "\xEF\xBB\xBF" "a,b,label\n1,2,x\n", "", true, {"a", "b"}, "label",
     test_support::matrix<float>({{1, 2}}), {"x"}},
    {"byte_order_mark_without_header", "\xEF\xBB\xBF" "1,2,x\n", "", false, {"1", "2"}, "3",
     test_support::matrix<float>({{1, 2}}), {"x"}},
    {"no_final_line_end", "a,b,label\n1,2,x\n3,4,y", "", true, {"a", "b"}, "label",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x", "y"}},
    {"final_field_quoted_without_line_end", "a,label\n1,\"x\"", "", true, {"a"}, "label",
     test_support::matrix<float>({{1}}), {"x"}},
    {"blank_lines_skipped", "\na,label\n\n1,x\r\n\r\n2,y\n\n\n", "", true, {"a"}, "label",
     test_support::matrix<float>({{1}, {2}}), {"x", "y"}},
    {"label_in_the_middle", "a,kind,b\n1,x,2\n3,y,4\n", "kind", true, {"a", "b"}, "kind",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x", "y"}},
    {"label_first", "kind,a,b\nx,1,2\ny,3,4\n", "kind", true, {"a", "b"}, "kind",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x", "y"}},
    {"number_labels_kept_as_text", "a,digit\n1,7\n2,07\n3,-1.5\n", "", true, {"a"}, "digit",
     test_support::matrix<float>({{1}, {2}, {3}}), {"7", "07", "-1.5"}},
    {"labels_as_written", "a,label\n1, two words \n2,\"\tx\"\n3,caf\xC3\xA9\n", "", true, {"a"}, "label",
     test_support::matrix<float>({{1}, {2}, {3}}), {" two words ", "\tx", "caf\xC3\xA9"}},
    {"number_forms", "a,b,c,d,e,f,g,label\n+2,-0.5,1e-3,.5,5.,1E+2,007,x\n", "", true,
     {"a", "b", "c", "d", "e", "f", "g"}, "label",
     test_support::matrix<float>({{2, -0.5f, 1e-3f, 0.5f, 5, 100, 7}}), {"x"}},
    {"spaces_and_tabs_around_numbers", "a,b,c,label\n 1 ,\t-2\t,\" 3 \",x\n", "", true, {"a", "b", "c"},
     "label", test_support::matrix<float>({{1, -2, 3}}), {"x"}},
    {"signed_zeros_and_underflow", "a,b,c,d,label\n-0,0,1e-400,-1e-999,x\n", "", true, {"a", "b", "c", "d"},
     "label", test_support::matrix<float>({{-0.0f, 0.0f, 0.0f, -0.0f}}), {"x"}},
    {"float_range_ends", "a,b,c,label\n3.4028234e38,-3.4028234e38,1e-45,x\n", "", true, {"a", "b", "c"}, "label",
     test_support::matrix<float>({{3.4028234e38f, -3.4028234e38f, 1e-45f}}), {"x"}},
    {"quote_inside_an_unquoted_label", "a,label\n1,12\" pipe\n", "", true, {"a"}, "label",
     test_support::matrix<float>({{1}}), {"12\" pipe"}},
    {"tabs_with_a_quoted_tab", "a\tb\tlabel\n1\t2\t\"x\ty\"\n3\t4\tz\n", "", true, {"a", "b"}, "label",
     test_support::matrix<float>({{1, 2}, {3, 4}}), {"x\ty", "z"}, '\t'},
    {"semicolons_with_commas_as_text", "a;b,c;label\n1;2;x,y\n", "", true, {"a", "b,c"}, "label",
     test_support::matrix<float>({{1, 2}}), {"x,y"}, ';'},
};

void expect_table(const io::Training_Table& table, const Good_Case& c) {
    EXPECT_EQ(table.feature_names, c.feature_names);
    EXPECT_EQ(table.label_name, c.label_name);
    EXPECT_TRUE(same_bits(table.features, c.features));
    EXPECT_EQ(table.labels, c.labels);
}

class Accepted : public ::testing::TestWithParam<Good_Case> {};

TEST_P(Accepted, ReadToTheExactBitsAndTexts) {
    const Good_Case& c = GetParam();
    const Scratch scratch;
    io::Csv_Options options;
    options.header = c.header;
    options.delimiter = c.delimiter;
    expect_table(io::read_training_table(scratch.write("data.csv", c.text), c.label_column, options), c);
    for (const std::size_t piece : piece_sizes) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        expect_table(io::parse_training_table(c.text, "data.csv", c.label_column, options, piece), c);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Accepted, ::testing::ValuesIn(good_cases),
                         [](const ::testing::TestParamInfo<Good_Case>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------------------------
// Forms refused

struct Bad_Case {
    const char* name;
    std::string text;
    std::string label_column;
    bool header;
    std::string message;  // after the file's path
    io::Csv_Limits limits{};
};
void PrintTo(const Bad_Case& c, std::ostream* out) { *out << c.name; }

// Limits small enough to meet in a short text: fields of 8 bytes, lines of 24, 4 columns, names
// and labels of 4 bytes.
const io::Csv_Limits small_limits{8, 24, 4, 4};

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

const Bad_Case bad_cases[] = {
    {"not_a_number", "a,b,label\n1,2,x\n3,abc,y\n", "", true, ":3: column 'b' (2): 'abc' is not a number"},
    {"comma_as_decimal_point_in_quotes", "a,label\n\"1,5\",x\n", "", true, ":2: column 'a' (1): '1,5' is not a number"},
    {"hexadecimal", "a,label\n0x10,x\n", "", true, ":2: column 'a' (1): '0x10' is not a number"},
    {"digit_separator", "a,label\n1_000,x\n", "", true, ":2: column 'a' (1): '1_000' is not a number"},
    {"two_numbers", "a,label\n1 2,x\n", "", true, ":2: column 'a' (1): '1 2' is not a number"},
    {"double_sign", "a,label\n+-1,x\n", "", true, ":2: column 'a' (1): '+-1' is not a number"},
    {"lone_sign", "a,label\n+,x\n", "", true, ":2: column 'a' (1): '+' is not a number"},
    {"exponent_without_digits", "a,label\n1e,x\n", "", true, ":2: column 'a' (1): '1e' is not a number"},
    {"space_inside_quotes_and_out", "a,label\n \"1\",x\n", "", true, ":2: column 'a' (1): ' \"1\"' is not a number"},
    {"empty_value", "a,b,label\n1,,x\n", "", true, ":2: column 'b' (2): no value"},
    {"blank_value", "a,b,label\n1, \t,x\n", "", true, ":2: column 'b' (2): no value"},
    {"empty_last_feature_without_line_end", "label,a\nx,", "label", true, ":2: column 'a' (2): no value"},
    {"nan", "a,label\nnan,x\n", "", true, ":2: column 'a' (1): 'nan' is not a finite number"},
    {"negative_infinity", "a,label\n-inf,x\n", "", true, ":2: column 'a' (1): '-inf' is not a finite number"},
    {"infinity_word", "a,label\nInfinity,x\n", "", true, ":2: column 'a' (1): 'Infinity' is not a finite number"},
    {"beyond_float", "a,label\n3.5e38,x\n", "", true, ":2: column 'a' (1): '3.5e38' is outside the float range"},
    {"beyond_double", "a,label\n-1e400,x\n", "", true, ":2: column 'a' (1): '-1e400' is outside the float range"},
    {"more_fields", "a,b,label\n1,2,x\n3,4,y,5\n", "", true, ":3: 4 fields, the header has 3"},
    {"fewer_fields", "a,b,label\n1,2\n", "", true, ":2: 2 fields, the header has 3"},
    {"one_field", "a,b,label\n1,2,x\n3\n", "", true, ":3: 1 field, the header has 3"},
    {"ragged_before_a_bad_value", "a,b,label\n1,abc\n", "", true, ":2: 2 fields, the header has 3"},
    {"ragged_without_header", "1,2,x\n3,y\n", "", false, ":2: 2 fields, the first row has 3"},
    {"bad_value_in_the_first_row_without_header", "1,b,x\n", "", false, ":1: column '2' (2): 'b' is not a number"},
    {"unknown_label_column", "a,b,label\n1,2,x\n", "kind", true, ": no column named 'kind' (columns: a, b, label)"},
    {"label_column_by_name_without_header", "1,2,x\n", "label", false, ": no column named 'label' (columns: 1, 2, 3)"},
    {"duplicate_column_name", "a,b,a,label\n1,2,3,x\n", "", true, ":1: columns 1 and 3 are both named 'a'"},
    {"column_without_name", "a,,label\n1,2,x\n", "", true, ":1: column 2 has no name"},
    {"only_a_label_column", "label\nx\n", "", true, ": no feature columns beside the label column 'label'"},
    {"empty_file", "", "", true, ": empty file"},
    {"empty_file_without_header", "", "", false, ": empty file"},
    {"byte_order_mark_alone", "\xEF\xBB\xBF", "", true, ": empty file"},
    {"blank_lines_alone", "\n\r\n\n", "", true, ": empty file"},
    {"header_alone", "a,b,label\n", "", true, ": no data rows"},
    {"header_alone_then_blank_lines", "a,b,label\n\n\n", "", true, ": no data rows"},
    {"unterminated_quote", "a,b,label\n1,2,x\n3,\"4,y\n5,6,z\n", "", true,
     ":3: column 'b' (2): quoted field not closed at the end of the file"},
    {"unterminated_quote_in_header", "a,\"b,label\n", "", true,
     ":1: column 2: quoted field not closed at the end of the file"},
    {"text_after_closing_quote", "a,b,label\n1,\"2\"3,x\n", "", true, ":2: column 'b' (2): text after the closing quote"},
    {"empty_label", "a,label\n1,x\n2,\n", "", true, ":3: column 'label' (2): empty label"},
    {"empty_quoted_label", "label,a\n\"\",1\n", "label", true, ":2: column 'label' (1): empty label"},
    // The line is where the record starts: line breaks in quotes, blank lines and CRLF counted once.
    {"line_after_quoted_line_breaks", "a,label\n1,\"x\n\n\"\n\n2,y,z\n", "", true, ":6: 3 fields, the header has 2"},
    {"line_of_a_record_with_a_line_break", "a,label\n1,x\n\"2\r\n\",y\n", "", true,
     ":3: column 'a' (1): '2\\r\\n' is not a number"},
    {"line_with_crlf", "a,label\r\n1,x\r\n\r\n2,y,z\r\n", "", true, ":4: 3 fields, the header has 2"},
    {"line_with_lone_cr", "a,label\r1,x\r\r2,y,z\r", "", true, ":4: 3 fields, the header has 2"},
    {"long_text_cut_in_the_message", "a,label\n" + std::string(70, 'x') + ",y\n", "", true,
     ":2: column 'a' (1): '" + std::string(60, 'x') + "...' is not a number"},
    {"control_characters_escaped", "a,label\n\"\x01\x7F\",y\n", "", true,
     ":2: column 'a' (1): '\\x01\\x7F' is not a number"},
    // Escapes count at their shown length: 40 control characters show 15, not 160 bytes.
    {"escaped_text_cut_at_its_shown_length", "a,label\n\"" + std::string(40, '\x01') + "\",y\n", "", true,
     ":2: column 'a' (1): '" + repeated("\\x01", 15) + "...' is not a number"},
    // A cut among two-byte letters after a shown escape keeps whole letters.
    {"shown_cut_keeps_whole_letters", "a,label\n\"\x01" "a" + repeated("\xC3\xA9", 40) + "\",y\n", "", true,
     ":2: column 'a' (1): '\\x01a" + repeated("\xC3\xA9", 27) + "...' is not a number"},
    // Limits, each met where it is refused, however the text is cut into pieces.
    {"field_beyond_a_mebibyte", "a,label\n" + std::string((1 << 20) + 1, '7') + ",y\n", "", true,
     ":2: column 'a' (1): a field longer than the limit of 1 MiB"},
    {"unquoted_field_beyond_the_limit", "a,b\n123456789,y\n", "", true,
     ":2: column 'a' (1): a field longer than the limit of 8 bytes", small_limits},
    {"quoted_field_beyond_the_limit", "a,b\n\"1234\"\"5678\",y\n", "", true,
     ":2: column 'a' (1): a field longer than the limit of 8 bytes", small_limits},
    {"quoted_line_break_beyond_the_limit", "a,b\n\"12345678\n\",y\n", "", true,
     ":2: column 'a' (1): a field longer than the limit of 8 bytes", small_limits},
    {"line_beyond_the_limit", "a,b\n1,x\n12345678,12345678,12345678\n", "", true,
     ":3: column 3: a line longer than the limit of 24 bytes", small_limits},
    {"last_line_beyond_the_limit_without_line_end", "a,b\n1,x\n12345678,12345678,1234567", "", true,
     ":3: column 3: a line longer than the limit of 24 bytes", small_limits},
    {"header_beyond_the_line_limit", "\"aaaa\",\"bbbb\",\"cccc\",\"dddd\"\n1,2,3,x\n", "", true,
     ":1: column 4: a line longer than the limit of 24 bytes", small_limits},
    {"columns_beyond_the_limit", "a,b,c,d,e\n1,2,3,4,x\n", "", true, ":1: column 5: more than the limit of 4 columns",
     small_limits},
    {"name_beyond_the_limit", "abcde,b\n1,x\n", "", true, ":1: column 1: a name longer than the limit of 4 bytes",
     small_limits},
    {"label_beyond_the_limit", "a,b\n1,abcd\n2,abcde\n", "", true,
     ":3: column 'b' (2): a label longer than the limit of 4 bytes", small_limits},
    {"name_not_utf8", "a\xFF,label\n1,x\n", "", true, ":1: column 1: the name 'a\\xFF' is not UTF-8 text"},
    {"label_not_utf8", "a,label\n1,x\n2,\xC3(\n", "", true,
     ":3: column 'label' (2): the label '\\xC3(' is not UTF-8 text"},
    {"label_of_a_surrogate", "a,label\n1,\xED\xA0\x80\n", "", true,
     ":2: column 'label' (2): the label '\\xED\\xA0\\x80' is not UTF-8 text"},
    {"many_columns_listed_in_part", "c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,label\n1,2,3,4,5,6,7,8,9,10,x\n", "kind", true,
     ": no column named 'kind' (columns: c1, c2, c3, c4, c5, c6, c7, c8, ... (11 in all))"},
    {"long_names_listed_in_part",
     repeated("n", 59) + "1," + repeated("n", 59) + "2," + repeated("n", 59) + "3," + repeated("n", 59) + "4,label\n1,2,3,4,x\n",
     "kind", true,
     ": no column named 'kind' (columns: " + repeated("n", 59) + "1, " + repeated("n", 59) + "2, " + repeated("n", 59) +
         "3, ... (5 in all))"},
};

class Refused : public ::testing::TestWithParam<Bad_Case> {};

TEST_P(Refused, WithItsExactMessage) {
    const Bad_Case& c = GetParam();
    const Scratch scratch;
    io::Csv_Options options;
    options.header = c.header;
    options.limits = c.limits;
    const std::string path = scratch.write("data.csv", c.text);
    EXPECT_THAT([&] { io::read_training_table(path, c.label_column, options); },
                throws_exactly<io::Data_Error>(path + c.message));
    for (const std::size_t piece : piece_sizes) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        EXPECT_THAT([&] { io::parse_training_table(c.text, "data.csv", c.label_column, options, piece); },
                    throws_exactly<io::Data_Error>("data.csv" + c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Refused, ::testing::ValuesIn(bad_cases),
                         [](const ::testing::TestParamInfo<Bad_Case>& c) { return std::string(c.param.name); });

TEST(CsvFile, ThatCannotBeOpenedOrReadIsRefusedWithTheSystemsReason) {
    const Scratch scratch;
    const std::string missing = scratch.path("missing.csv");
    EXPECT_THAT([&] { io::read_training_table(missing, "", io::Csv_Options{}); },
                throws_exactly<io::Data_Error>(missing + ": cannot open: No such file or directory"));
    const std::string folder = scratch.path("folder.csv");
    fs::create_directory(folder);
    EXPECT_THAT([&] { io::read_prediction_table(folder, {"a"}, "", false, io::Csv_Options{}); },
                throws_exactly<io::Data_Error>(folder + ": cannot read: Is a directory"));
    // A device that never ends is refused at its first field's limit, not read until memory runs out.
    EXPECT_THAT([&] { io::read_training_table("/dev/zero", "", io::Csv_Options{}); },
                throws_exactly<io::Data_Error>("/dev/zero:1: column 1: a field longer than the limit of 1 MiB"));
}

// What is just within a limit is read: a field, a name and a label of exactly the limit's size,
// and a line of exactly its limit.
TEST(CsvLimits, WhatMeetsALimitExactlyIsRead) {
    io::Csv_Options options;
    options.limits = small_limits;
    const io::Training_Table table = io::parse_training_table(
        "abcd,efgh,ijkl,mnop\n12345678,12345678,1,wxyz\n\"1234567.\",1,2,abcd", "data.csv", "", options);
    EXPECT_EQ(table.feature_names, (std::vector<std::string>{"abcd", "efgh", "ijkl"}));
    EXPECT_EQ(table.labels, (std::vector<std::string>{"wxyz", "abcd"}));
    EXPECT_EQ(table.features(1, 0), 1234567.0f);
}

// ---------------------------------------------------------------------------------------------
// Prediction tables: columns matched by name

struct Prediction_Case {
    const char* name;
    std::string text;
    std::string label_column;
    bool label_required;
    utils::Matrix<float> features;  // columns in the order of the model's features a, b, c
    std::vector<std::string> labels;
    std::string message;  // after the file's path; empty when the table is read
    std::vector<std::string> kept_columns = {};
    std::vector<std::string> kept = {};  // the kept columns' text, row by row
    bool header = true;
};
void PrintTo(const Prediction_Case& c, std::ostream* out) { *out << c.name; }

const Prediction_Case prediction_cases[] = {
    {"same_order", "a,b,c\n1,2,3\n4,5,6\n", "", false, test_support::matrix<float>({{1, 2, 3}, {4, 5, 6}}), {}, ""},
    {"any_order", "c,a,b\n3,1,2\n6,4,5\n", "", false, test_support::matrix<float>({{1, 2, 3}, {4, 5, 6}}), {}, ""},
    {"label_read_when_present", "b,kind,c,a\n2,x,3,1\n", "kind", false, test_support::matrix<float>({{1, 2, 3}}),
     {"x"}, ""},
    {"label_absent_when_optional", "a,b,c\n1,2,3\n", "kind", false, test_support::matrix<float>({{1, 2, 3}}), {}, ""},
    {"label_required_and_present", "kind,a,b,c\ny,1,2,3\n", "kind", true, test_support::matrix<float>({{1, 2, 3}}),
     {"y"}, ""},
    {"feature_missing", "a,c,kind\n1,3,x\n", "kind", false, {}, {}, ": no column named 'b' (columns: a, c, kind)"},
    {"extra_column", "a,b,c,d\n1,2,3,4\n", "", false, {}, {}, ":1: column 'd' (4) is not one of the model's features"},
    {"label_column_without_a_label_asked", "a,b,c,kind\n1,2,3,x\n", "", false, {}, {},
     ":1: column 'kind' (4) is not one of the model's features"},
    {"label_required_and_missing", "a,b,c\n1,2,3\n", "kind", true, {}, {},
     ": no column named 'kind' (columns: a, b, c)"},
    {"empty_label_ignored_when_optional", "a,b,c,kind\n1,2,3,x\n4,5,6,\n", "kind", false,
     test_support::matrix<float>({{1, 2, 3}, {4, 5, 6}}), {"x", ""}, ""},
    {"empty_label_when_required", "a,b,c,kind\n1,2,3,x\n4,5,6,\n", "kind", true, {}, {},
     ":3: column 'kind' (4): empty label"},
    {"bad_value_named_by_the_files_column", "c,a,b\n3,1,2\n6,?,5\n", "", false, {}, {},
     ":3: column 'a' (2): '?' is not a number"},
    {"kept_columns_in_their_order", "id,a,b,c,note\n7,1,2,3,\"x,y\"\n8,4,5,6,\n", "", false,
     test_support::matrix<float>({{1, 2, 3}, {4, 5, 6}}), {}, "", {"note", "id"}, {"x,y", "7", "", "8"}},
    {"kept_feature_and_label", "a,b,c,kind\n1,2,3,x\n", "kind", true, test_support::matrix<float>({{1, 2, 3}}), {"x"},
     "", {"kind", "b"}, {"x", "2"}},
    {"kept_column_missing", "a,b,c\n1,2,3\n", "", false, {}, {}, ": no column named 'id' (columns: a, b, c)", {"id"}},
    {"no_header_by_position", "1,2,3\n4,5,6\n", "kind", false, test_support::matrix<float>({{1, 2, 3}, {4, 5, 6}}), {}, "",
     {}, {}, false},
    {"no_header_label_last", "1,2,3,x\n", "kind", true, test_support::matrix<float>({{1, 2, 3}}), {"x"}, "", {}, {}, false},
    {"no_header_label_by_number", "x,1,2,3\n", "1", true, test_support::matrix<float>({{1, 2, 3}}), {"x"}, "", {}, {},
     false},
    {"no_header_kept_set_aside", "r1,1,2,3,x\n", "kind", false, test_support::matrix<float>({{1, 2, 3}}), {"x"}, "", {"1"},
     {"r1"}, false},
    {"no_header_too_few", "1,2\n", "kind", false, {}, {},
     ": a table without header is read by position: it needs 3 columns (the model's features) or 4 (and the label), "
     "found 2",
     {}, {}, false},
    {"no_header_without_its_label", "1,2,3\n", "kind", true, {}, {},
     ": a table without header is read by position: it needs 4 columns (the model's 3 features and the label), found 3",
     {}, {}, false},
};

class Prediction : public ::testing::TestWithParam<Prediction_Case> {};

TEST_P(Prediction, MatchesColumnsByName) {
    const Prediction_Case& c = GetParam();
    const Scratch scratch;
    const std::string path = scratch.write("data.csv", c.text);
    const std::vector<std::string> features = {"a", "b", "c"};
    io::Csv_Options options;
    options.header = c.header;
    if (c.message.empty()) {
        const io::Prediction_Table table =
            io::read_prediction_table(path, features, c.label_column, c.label_required, options, c.kept_columns);
        EXPECT_TRUE(same_bits(table.features, c.features));
        EXPECT_EQ(table.labels, c.labels);
        EXPECT_EQ(table.kept, c.kept);
    } else {
        EXPECT_THAT([&] { io::read_prediction_table(path, features, c.label_column, c.label_required, options, c.kept_columns); },
                    throws_exactly<io::Data_Error>(path + c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, Prediction, ::testing::ValuesIn(prediction_cases),
                         [](const ::testing::TestParamInfo<Prediction_Case>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------------------------
// Rounding and size

std::uint32_t bits_of(float x) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Just above the halfway point between 1 and the next float: rounded to the nearest float at
// once it is that next float, but its nearest double is 1 + 2^-24 exactly, a tie that then
// rounds to the even float, 1. The table must hold 1, as a float32 cast of the double does.
TEST(DecimalToFloat, GoesThroughTheNearestDouble) {
    const char* const text = "1.00000005960464477539062500000000000001";
    ASSERT_EQ(bits_of(std::strtof(text, nullptr)), 0x3F800001u) << "the case must tell the two roundings apart";
    ASSERT_EQ(bits_of(static_cast<float>(std::strtod(text, nullptr))), 0x3F800000u);
    const Scratch scratch;
    const io::Training_Table table =
        io::read_training_table(scratch.write("data.csv", std::string("a,label\n") + text + ",x\n"), "", io::Csv_Options{});
    ASSERT_EQ(table.features.data.size(), 1u);
    EXPECT_EQ(bits_of(table.features.data[0]), 0x3F800000u);
}

// A table of 2,000 rows of 64 features, beyond the first storage reservation and several mebibyte
// pieces of the file: every value, written with the nine digits that name a float, comes back.
TEST(LargeTable, IsReadBackExactly) {
    const std::size_t rows = 2000, cols = 64;
    const utils::Matrix<float> expected = test_support::patterned(rows, cols, 5u);
    std::string text;
    for (std::size_t c = 0; c < cols; ++c) text += "f" + std::to_string(c) + ",";
    text += "label\n";
    std::vector<std::string> labels;
    char number[32];
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            std::snprintf(number, sizeof number, "%.9g,", static_cast<double>(expected(r, c)));
            text += number;
        }
        labels.push_back("class_" + std::to_string(r % 7));
        text += labels.back() + "\n";
    }
    ASSERT_GT(text.size(), std::size_t{1} << 20);
    const Scratch scratch;
    const io::Training_Table table = io::read_training_table(scratch.write("large.csv", text), "", io::Csv_Options{});
    EXPECT_TRUE(same_bits(table.features, expected));
    EXPECT_EQ(table.labels, labels);
    EXPECT_EQ(table.feature_names.size(), cols);
}

// Fields of every length from 1 to 40 bytes, so that each field's end falls in every place of
// the sixteen bytes the parser compares at once and of the word a number is read from, numbers
// of every form the short ways take or leave (15 and 16 digits, powers of ten of 22 and 23,
// blanks and a plus sign the general way trims), for four delimiters and three line ends, read
// from a real file and in pieces of every size from 1 to 41 bytes and on either side of 64 and
// 128: each value is the float of std::from_chars's double, bit for bit.
TEST(FieldsAtEveryLength, ReadAsTheGeneralWayReadsThem) {
    const char* const numbers[] = {
        "7", "-0", ".5", "5.", "0.847434", "-0.03059", "0.0290408", "-0.0290408", "123456789012345",
        "1234567890123456", "0.123456789012345", "1e22", "1e23", "1.5e-22", "1.5e-23", "5.00800e+06",
        "+2.5", " 3.25", "4.75 ", "1.00000005960464477539062500000000000001", "0.000000000000000000000000000001",
        "-98765432.1", "31415926535897932384626433832795", "8.59947e-14", "-2.76914E+15", "1.25e-20", "1.25e-21",
        "9.99999999999e22", "7e-0", "-0e5"};
    const std::size_t count = sizeof numbers / sizeof numbers[0];
    const char delimiters[] = {',', '\t', ';', '|'};
    const char* const line_ends[] = {"\n", "\r\n", "\r"};
    const Scratch scratch;
    for (const char delimiter : delimiters) {
        for (const char* const line_end : line_ends) {
            SCOPED_TRACE(std::string("delimiter '") + delimiter + "', line end of " +
                         std::to_string(std::strlen(line_end)) + " bytes");
            // Rows of three numbers and a label; a label of 1 to 40 bytes before each row end
            // moves the next row's fields across every place.
            std::string text = std::string("a") + delimiter + "b" + delimiter + "c" + delimiter + "label" + line_end;
            std::vector<float> expected;
            std::vector<std::string> labels;
            for (std::size_t row = 0; row < 40; ++row) {
                for (std::size_t column = 0; column < 3; ++column) {
                    const std::string number = numbers[(row * 3 + column) % count];
                    text += number + delimiter;
                    std::string trimmed = number;
                    while (trimmed.front() == ' ' || trimmed.front() == '+') trimmed.erase(0, 1);
                    while (trimmed.back() == ' ') trimmed.pop_back();
                    double wide = 0.0;
                    std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), wide);
                    expected.push_back(static_cast<float>(wide));
                }
                labels.push_back(std::string(row + 1, static_cast<char>('a' + row % 26)));
                text += labels.back() + line_end;
            }
            const io::Csv_Options options(true, delimiter);
            utils::Matrix<float> want(40, 3, 0.0f);
            want.data = expected;
            std::vector<std::size_t> every_piece;
            for (std::size_t piece = 1; piece <= 41; ++piece) every_piece.push_back(piece);
            const io::Training_Table from_file = io::read_training_table(scratch.write("lengths.csv", text), "", options);
            EXPECT_TRUE(same_bits(from_file.features, want));
            EXPECT_EQ(from_file.labels, labels);
            // and pieces that end on either side of the 64 bytes whose separators are found at once
            const std::size_t block_edges[] = {63, 64, 65, 127, 128, 129};
            every_piece.insert(every_piece.end(), std::begin(block_edges), std::end(block_edges));
            for (const std::size_t piece : every_piece) {
                SCOPED_TRACE("pieces of " + std::to_string(piece));
                const io::Training_Table table = io::parse_training_table(text, "lengths.csv", "", options, piece);
                ASSERT_TRUE(same_bits(table.features, want));
                ASSERT_EQ(table.labels, labels);
            }
        }
    }
}

// The separators of 64 bytes found at once: the vector form the build uses and the form of
// eight words agree with a byte-by-byte look at every place, for delimiters of either half of
// the byte range, over bytes drawn mostly from separators, digits and bytes with the top bit set.
TEST(SeparatorSearch, EveryFormFindsEverySeparator) {
    const std::uint64_t seed = 20261221;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 draw(seed);
    const char delimiters[] = {',', '\t', ';', '|', '\xE2', '\0'};
    const char pool[] = {',', '\t', ';', '|', '\n', '\r', '0', '9', '.', '"', '\xE2', '\x80', '\xFF', '\0', 'a'};
    alignas(64) char bytes[64 + 64];
    for (const char delimiter : delimiters) {
        for (int n = 0; n < 2000; ++n) {
            for (char& byte : bytes) {
                byte = draw() % 4 == 0 ? static_cast<char>(draw()) : pool[draw() % sizeof pool];
            }
            const char* const at = bytes + draw() % 64;  // unaligned too
            std::uint64_t expected = 0;
            for (int i = 0; i < 64; ++i) {
                if (at[i] == delimiter || at[i] == '\n' || at[i] == '\r') expected |= std::uint64_t{1} << i;
            }
            ASSERT_EQ(io::separators_in_64(at, delimiter), expected) << "delimiter " << static_cast<int>(delimiter);
            ASSERT_EQ(io::separators_in_64_words(at, delimiter), expected) << "delimiter " << static_cast<int>(delimiter);
        }
    }
}

// The Python side reads the same file with numpy.loadtxt as float32 (parsed to double, then cast)
// and must get the same bits: here on values just above and below the halfway points between
// neighbouring floats, where rounding straight to float would differ. Skipped without numpy.
TEST(DecimalToFloat, AgreesWithNumpyOnHalfwayCases) {
    const std::string python = "/usr/bin/python3";
    if (process::run(python, process::with_arguments({"-c", "import numpy"})).exit_status != 0) {
        GTEST_SKIP() << "numpy is not installed for " << python;
    }
    const std::size_t rows = 300, cols = 8;
    const utils::Matrix<float> seeds = test_support::patterned(rows, cols, 11u);
    std::string text = "a,b,c,d,e,f,g,h,label\n";
    std::size_t told_apart = 0;  // values that strtof and a cast of strtod round differently
    char number[96];
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            // The midpoint of a float and the next is a double; its exact decimal, nudged by a
            // digit far past double precision, is a tie for the double rounding only.
            const float low = seeds(r, c) * (c % 2 == 0 ? 1e-3f : 1e5f);
            const double midpoint = (static_cast<double>(low) + static_cast<double>(std::nextafter(low, 2e30f))) / 2.0;
            std::snprintf(number, sizeof number, "%.60e", midpoint);
            std::string digits = number;
            const std::size_t e = digits.find('e');
            digits.insert(e, r % 2 == 0 ? "1" : "");
            if (r % 3 == 0) digits = number;  // the exact midpoint itself
            const bool differ = bits_of(std::strtof(digits.c_str(), nullptr)) !=
                                bits_of(static_cast<float>(std::strtod(digits.c_str(), nullptr)));
            told_apart += differ ? 1 : 0;
            text += digits + ",";
        }
        text += "x\n";
    }
    ASSERT_GT(told_apart, 0u);
    const Scratch scratch;
    const std::string path = scratch.write("halfway.csv", text);
    const io::Training_Table table = io::read_training_table(path, "", io::Csv_Options{});
    const process::Result numpy = process::run(
        python, process::with_arguments(
                    {"-c",
                     "import numpy, sys\n"
                     "a = numpy.loadtxt(sys.argv[1], delimiter=',', skiprows=1, usecols=range(8), dtype=numpy.float32)\n"
                     "sys.stdout.write(''.join('%08x\\n' % v for v in a.view(numpy.uint32).ravel()))\n",
                     path}));
    ASSERT_EQ(numpy.exit_status, 0) << numpy.err;
    const std::vector<std::string> numpy_bits = process::lines(numpy.out);
    ASSERT_EQ(numpy_bits.size(), table.features.data.size());
    for (std::size_t i = 0; i < numpy_bits.size(); ++i) {
        char ours[16];
        std::snprintf(ours, sizeof ours, "%08x", static_cast<unsigned>(bits_of(table.features.data[i])));
        EXPECT_EQ(numpy_bits[i], ours) << "value " << i;
    }
}

}  // namespace
