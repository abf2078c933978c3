// libFuzzer target over the CSV table reader. The first byte of the input chooses the call
// (training or prediction table, header or not, which label column, whether it is required) and
// the size of the pieces the parser is fed; the rest is the file's text.
//
// The reader's limits are made small (fields of 64 bytes, lines of 512, 32 columns, names and
// labels of 32 bytes), so that short inputs meet every one of them.
//
// Every input must end in a table or an io::Data_Error, never another exception. A table must
// be whole: rows x columns values, all finite, one non-empty label per row when labels are read,
// every name and label UTF-8 text within its limit. A message must be one short line naming the
// file. And the outcome, table or message, must be the
// same bits whether the text comes in one piece or in small ones. Every short decimal between
// separators must read as the double std::from_chars gives, with padding after it or without.
//
// Any finding aborts with a line saying what, so libFuzzer keeps the input.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "io/csv_table.hpp"  // io::parse_training_table, io::parse_prediction_table

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) finding(what);
}

// What one read gave: the table's parts, or the message of its Data_Error.
struct Outcome {
    bool refused = false;
    std::string message;
    std::vector<std::string> names;
    std::size_t rows = 0, cols = 0;
    std::vector<float> values;
    std::vector<std::string> labels;

    bool operator==(const Outcome& other) const {
        return refused == other.refused && message == other.message && names == other.names && rows == other.rows &&
               cols == other.cols && values.size() == other.values.size() &&
               (values.empty() || std::memcmp(values.data(), other.values.data(), values.size() * sizeof(float)) == 0) &&
               labels == other.labels;
    }
};

void check_matrix(const utils::Matrix<float>& m, std::size_t cols) {
    check(m.cols() == cols, "the matrix has a column per feature");
    check(m.rows() > 0, "a table has at least one row");
    check(m.data.size() == m.rows() * m.cols(), "the storage holds rows x columns values");
    for (const float x : m.data) check(std::isfinite(x), "every value is finite");
}

template <typename Read>
Outcome outcome_of(const Read& read) {
    Outcome outcome;
    try {
        read(outcome);
    } catch (const io::Data_Error& error) {
        outcome = Outcome{};
        outcome.refused = true;
        outcome.message = error.what();
        check(outcome.message.rfind("data.csv:", 0) == 0, "the message starts with the file's name");
        check(outcome.message.find_first_of("\n\r") == std::string::npos, "the message is one line");
        check(outcome.message.size() < 400, "the message is short");
        check(io::is_utf8(outcome.message), "the message is UTF-8 text");
    } catch (const std::exception& error) {
        finding(std::string("an exception other than io::Data_Error: ") + error.what());
    } catch (...) {
        finding("an exception other than io::Data_Error");
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned control = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    io::Csv_Options options;
    options.header = (control & 1u) == 0;
    options.limits = io::Csv_Limits{64, 512, 32, 32};
    const bool training = (control & 2u) == 0;
    const char* const label_columns[] = {"", "label", "b", "2"};
    const std::string label_column = label_columns[(control >> 2) & 3u];
    const bool label_required = (control & 16u) != 0;
    const std::size_t piece_size = 1 + ((control >> 5) & 7u);  // 1 to 8 bytes
    const std::vector<std::string> feature_names =
        options.header ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"1", "3"};

    const auto read = [&](std::size_t pieces) {
        return outcome_of([&](Outcome& outcome) {
            if (training) {
                io::Training_Table table = io::parse_training_table(text, "data.csv", label_column, options, pieces);
                check_matrix(table.features, table.feature_names.size());
                check(table.labels.size() == table.features.rows(), "one label per row");
                outcome.names = table.feature_names;
                outcome.names.push_back(table.label_name);
                outcome.rows = table.features.rows();
                outcome.cols = table.features.cols();
                outcome.values = std::move(table.features.data);
                outcome.labels = std::move(table.labels);
            } else {
                io::Prediction_Table table = io::parse_prediction_table(text, "data.csv", feature_names, label_column,
                                                                        label_required, options, pieces);
                check_matrix(table.features, feature_names.size());
                check(table.labels.empty() || table.labels.size() == table.features.rows(),
                      "one label per row, or none");
                check(!label_required || !table.labels.empty(), "a required label column is read");
                outcome.rows = table.features.rows();
                outcome.cols = table.features.cols();
                outcome.values = std::move(table.features.data);
                outcome.labels = std::move(table.labels);
            }
            // An empty label is refused where labels are used (training, evaluation); a table to
            // predict may leave its label column empty, since prediction ignores it.
            for (const std::string& label : outcome.labels) {
                check(!label.empty() || (!training && !label_required), "no label that is used is empty");
                check(label.size() <= options.limits.text_bytes && io::is_utf8(label), "a label is UTF-8 within its limit");
            }
            for (const std::string& name : outcome.names) {
                check(name.size() <= options.limits.text_bytes && io::is_utf8(name), "a name is UTF-8 within its limit");
            }
        });
    };
    // Every piece of text between separators that reads the short way is the double
    // std::from_chars gives.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r' && text[i] != '"') continue;
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        double short_way = 0.0, padded_way = 0.0, reference = 0.0;
        if (piece.empty()) continue;
        // The padded way, as the table reader takes it, with digits and points after the text.
        std::string padded(piece);
        padded.append("9.99999999999999");
        const bool padded_read =
            io::detail::read_short_decimal<io::detail::Padded::yes>(std::string_view(padded.data(), piece.size()), padded_way);
        const bool short_read = io::detail::read_short_decimal(piece, short_way);
        check(padded_read == short_read, "a short decimal reads the same way padded");
        if (!short_read) continue;
        const std::from_chars_result result = std::from_chars(piece.data(), piece.data() + piece.size(), reference);
        check(result.ec == std::errc() && result.ptr == piece.data() + piece.size(), "a short decimal is a number");
        check(std::memcmp(&short_way, &reference, sizeof reference) == 0, "a short decimal is from_chars's double");
        check(std::memcmp(&padded_way, &reference, sizeof reference) == 0, "a padded short decimal is from_chars's double");
    }

    const Outcome whole = read(io::whole_text);
    const Outcome pieces = read(piece_size);
    if (!(whole == pieces)) {
        finding("the outcome depends on the piece size " + std::to_string(piece_size) + ": '" + whole.message +
                "' against '" + pieces.message + "'");
    }
    return 0;
}
