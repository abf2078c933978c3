// io::read_training_table and io::read_prediction_table: a comma-separated data file (or one of
// another delimiter, such as a tab) read into a float feature matrix and the text of its label
// column. The path "-" stands for standard input, named "standard input" in messages (a file
// named - is ./-).
//
// The file is streamed in pieces of a mebibyte; each value goes straight into the float storage
// of its row, whose capacity follows the row count projected from the bytes read so far, so the
// peak memory stays near the float data itself. The record syntax is Csv_Record_Parser's, the
// number syntax read_decimal_float's; a UTF-8 byte-order mark before the first record is skipped.
//
// Nothing is guessed or imputed. Every fault throws io::Data_Error, before any table is
// returned, with one line that names the file, the line a record starts on (1-based, the header
// counted) and the column by name and 1-based number:
//   data.csv:7: column 'petal_width' (4): 'abc' is not a number
//   data.csv:3: 5 fields, the header has 4
//   data.csv: no column named 'kind' (columns: a, b, c)
// A row with the wrong number of fields is reported as such even when one of its fields is also
// bad, since its values are then in the wrong columns. Texts quoted in a message show control
// characters escaped and are cut after 60 bytes (io::shown), so the message stays one readable
// line. The limits of Csv_Limits, and 2^32 values in all (the element limit of a matrix), are
// refused where they are met; column names and labels must be UTF-8 text, so that a model file
// can hold them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"      // utils::Matrix
#include "containers/size_limit.hpp"  // utils::within_element_limit
#include "io/csv_records.hpp"         // Csv_Record_Parser, Csv_Limits
#include "io/decimal_float.hpp"       // read_decimal_float
#include "io/text_checks.hpp"         // shown, is_utf8, bytes_text

namespace io {

// A fault in a data file: the message names the file, the line and the column, in one line.
struct Data_Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Csv_Options {
    bool header = true;  // false: the first line is data and the columns are named "1", "2", ... (1-based)
    char delimiter = ',';  // any byte but a quote or a line end (is_usable_delimiter)
    Csv_Limits limits;     // the most a field, a line, a name or a label holds, and the most columns

    Csv_Options() = default;
    explicit Csv_Options(bool header_, char delimiter_ = ',') : header(header_), delimiter(delimiter_) {}
};

// The path that stands for standard input, as Unix tools take it, and its name in messages.
inline constexpr const char* standard_input_path = "-";
inline constexpr const char* standard_input_name = "standard input";

// The name of a table's file in messages.
inline std::string table_name(const std::string& path) {
    return path == standard_input_path ? standard_input_name : path;
}

struct Training_Table {
    std::vector<std::string> feature_names;  // every column but the label column, in file order
    std::string label_name;
    utils::Matrix<float> features;  // (rows, feature_names.size())
    std::vector<std::string> labels;  // the label column's text, one per row, as written (unquoted)
};

struct Prediction_Table {
    utils::Matrix<float> features;    // (rows, feature_names.size()), columns in the order of feature_names
    std::vector<std::string> labels;  // the label column's text when the file has it, else empty
    std::vector<std::string> kept;    // the kept columns' text, row by row (rows x kept columns), as written
};

namespace detail {

// What is wrong with a feature value, for a message.
inline std::string fault_text(Decimal_Float_Fault fault, std::string_view text) {
    switch (fault) {
        case Decimal_Float_Fault::none:
            break;
        case Decimal_Float_Fault::empty:
            return "no value";
        case Decimal_Float_Fault::not_a_number:
            return "'" + shown(text) + "' is not a number";
        case Decimal_Float_Fault::not_finite:
            return "'" + shown(text) + "' is not a finite number";
        case Decimal_Float_Fault::out_of_range:
            return "'" + shown(text) + "' is outside the float range";
    }
    return std::string();  // nothing wrong
}

// Where a table's bytes come from. read() fills up to `capacity` bytes and returns how many,
// 0 at the end; size_hint() is the whole size when known (else 0), for the storage projection.
// Standard input is read from where it stands and left open.
class File_Source {
public:
    explicit File_Source(const std::string& path)
        : path_(table_name(path)),
          owned_(path != standard_input_path),
          fd_(owned_ ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : STDIN_FILENO) {
        if (fd_ < 0) throw Data_Error(path + ": cannot open: " + std::strerror(errno));
        struct stat status {};
        if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
            const off_t at = owned_ ? 0 : ::lseek(fd_, 0, SEEK_CUR);  // `< file` may have been read from
            if (at >= 0 && at <= status.st_size) size_ = static_cast<std::uint64_t>(status.st_size - at);
        }
    }
    ~File_Source() {
        if (owned_) ::close(fd_);
    }
    File_Source(const File_Source&) = delete;
    File_Source& operator=(const File_Source&) = delete;

    std::size_t read(char* buffer, std::size_t capacity) {
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, capacity);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw Data_Error(path_ + ": cannot read: " + std::strerror(errno));
        }
    }
    std::uint64_t size_hint() const { return size_; }

private:
    std::string path_;
    bool owned_;
    int fd_;
    std::uint64_t size_ = 0;
};

class Text_Source {
public:
    Text_Source(std::string_view text, std::size_t piece_size)
        : text_(text), piece_size_(piece_size == 0 ? text.size() : piece_size) {}

    std::size_t read(char* buffer, std::size_t capacity) {
        const std::size_t size = std::min({capacity, piece_size_, text_.size()});
        text_.copy(buffer, size);
        text_.remove_prefix(size);
        return size;
    }
    std::uint64_t size_hint() const { return text_.size(); }

private:
    std::string_view text_;
    std::size_t piece_size_;
};

// Which columns a table takes, decided once the column names are known.
struct Column_Request {
    bool training = true;
    std::string label_column;                                  // empty: training takes the last column
    const std::vector<std::string>* feature_names = nullptr;  // prediction: the model's features
    bool label_required = false;                               // prediction
    bool label_named = false;  // prediction: label_column is the caller's choice, a column the table must have
    const std::vector<std::string>* kept_columns = nullptr;   // prediction: columns copied as text
    const std::vector<std::string>* ignored_columns = nullptr;  // prediction: columns skipped where present
};

// The sink of Csv_Record_Parser that builds the table.
class Table_Builder {
public:
    static constexpr std::size_t label_slot = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t unused_slot = label_slot - 1;  // a kept column that is no feature or label
    static constexpr std::size_t not_kept = std::numeric_limits<std::size_t>::max();

    Table_Builder(std::string name, const Csv_Options& options, Column_Request request, std::uint64_t size_hint)
        : name_(std::move(name)), header_(options.header), text_bytes_(options.limits.text_bytes),
          request_(std::move(request)), size_hint_(size_hint) {}

    // Most fields are a number of a feature column in a row so far without fault, most numbers
    // short: those are read here, in the parser's innermost loop, without a call. The parser's
    // texts are padded (Csv_Record_Parser::padding): the number is read a vector at a time.
    bool quick_field(std::string_view text, std::size_t index) {
        if (index >= plain_count_) return false;
        const std::size_t slot = plain_slots_[index];
        double wide = 0.0;
        if (slot == no_plain_slot || !read_padded_decimal(text, wide)) return false;
        row_[slot] = static_cast<float>(wide);  // at most 10^37: a finite float
        return true;
    }

    // A field of any kind: the header's, the first of a row, a label, a kept column's, a number
    // of any form, or one after a fault. Out of line: the parser's loop keeps its registers.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void field(std::string_view text, std::size_t index, std::size_t line) {
        if (slots_.empty()) {  // the first record: the header, or the first row before the columns are known
            if (index == 0) first_record_.clear();
            if (header_) {
                const std::string name_of = at(line) + "column " + std::to_string(index + 1) + ": ";
                if (text.size() > text_bytes_) throw Data_Error(name_of + "a name longer than the limit of " + bytes_text(text_bytes_));
                if (!is_utf8(text)) throw Data_Error(name_of + "the name '" + shown(text) + "' is not UTF-8 text");
            }
            first_record_.emplace_back(text);
            return;
        }
        if (index == 0) begin_row(line);
        if (index >= slots_.size() || !pending_fault_.empty()) return;  // the row end reports it
        if (kept_place_[index] != not_kept) kept_[kept_start_ + kept_place_[index]] = text;
        const std::size_t slot = slots_[index];
        if (slot == unused_slot) return;
        if (slot == label_slot) {
            // At prediction the label column is ignored unless the caller scores against it.
            const bool label_needed = request_.training || request_.label_required;
            if (text.empty() && label_needed) {
                record_fault(at(line) + column(index) + ": empty label");
            } else if (text.size() > text_bytes_) {
                record_fault(at(line) + column(index) + ": a label longer than the limit of " + bytes_text(text_bytes_));
            } else if (!is_label_text(text)) {
                record_fault(at(line) + column(index) + ": the label '" + shown(text) + "' is not UTF-8 text");
            } else {
                labels_.emplace_back(text);
            }
            return;
        }
        float value = 0.0f;
        const Decimal_Float_Fault fault = read_decimal_float(text, value);
        if (fault == Decimal_Float_Fault::none) {
            values_[row_start_ + slot] = value;
        } else {
            record_fault(at(line) + column(index) + ": " + fault_text(fault, text));
        }
    }

    void record_end(std::size_t field_count, std::size_t line, std::uint64_t end_offset) {
        if (slots_.empty()) {
            take_columns(line);
            if (!header_) {  // the first record was a row: read it as one now, the general way
                // (its texts are copies, without the parser's padding)
                for (std::size_t i = 0; i < first_record_.size(); ++i) field(first_record_[i], i, line);
                record_end(first_record_.size(), line, end_offset);
            }
            return;
        }
        if (field_count != slots_.size()) {
            throw Data_Error(at(line) + std::to_string(field_count) + (field_count == 1 ? " field, " : " fields, ") +
                             (header_ ? "the header has " : "the first row has ") + std::to_string(slots_.size()));
        }
        if (!pending_fault_.empty()) throw Data_Error(pending_fault_);
        ++rows_;
        bytes_read_ = end_offset;
    }

    [[noreturn]] void syntax_error(std::size_t line, std::size_t index, const std::string& what) {
        throw Data_Error(at(line) + (index < names_.size() ? column(index) : "column " + std::to_string(index + 1)) +
                         ": " + what);
    }

    // The end of the file: the finished table's parts.
    void finish() {
        if (slots_.empty()) throw Data_Error(name_ + ": empty file");
        if (rows_ == 0) throw Data_Error(name_ + ": no data rows");
    }
    const std::vector<std::string>& names() const { return names_; }
    const std::vector<std::size_t>& slots() const { return slots_; }
    utils::Matrix<float> take_features() {
        utils::Matrix<float> features;
        features.n_rows = rows_;
        features.n_cols = feature_count_;
        features.data = std::move(values_);
        return features;
    }
    std::vector<std::string> take_labels() { return std::move(labels_); }
    std::vector<std::string> take_kept() { return std::move(kept_); }

private:
    static constexpr std::size_t no_plain_slot = std::numeric_limits<std::size_t>::max();

    void record_fault(std::string message) {
        pending_fault_ = std::move(message);
        plain_count_ = 0;
    }

    std::string at(std::size_t line) const { return name_ + ":" + std::to_string(line) + ": "; }
    std::string column(std::size_t index) const {
        return "column '" + shown(names_[index]) + "' (" + std::to_string(index + 1) + ")";
    }
    // Whether a label is UTF-8 text. A table repeats few labels many times, so those already
    // found to be are remembered: the check beyond ASCII goes through the JSON library.
    bool is_label_text(std::string_view text) {
        constexpr std::size_t remembered = 4096;
        if (is_ascii(text) || checked_labels_.count(std::string(text)) > 0) return true;
        if (!is_utf8(text)) return false;
        if (checked_labels_.size() < remembered) checked_labels_.emplace(text);
        return true;
    }

    // Names the first few columns only: a table may have a million, and long names fewer, so
    // that the message stays one short line.
    [[noreturn]] void no_column(const std::string& wanted) const {
        constexpr std::size_t listed = 8;
        constexpr std::size_t list_bytes = 160;
        std::string list;
        std::size_t count = 0;
        for (; count < names_.size() && count < listed && list.size() < list_bytes; ++count) {
            list += (count == 0 ? "" : ", ") + shown(names_[count]);
        }
        if (names_.size() > count) list += ", ... (" + std::to_string(names_.size()) + " in all)";
        throw Data_Error(name_ + ": no column named '" + shown(wanted) + "' (columns: " + list + ")");
    }

    // The names of the columns (the header's, or "1", "2", ...) and each column's place in a row.
    void take_columns(std::size_t line) {
        std::unordered_map<std::string, std::size_t> index_of;
        for (std::size_t i = 0; i < first_record_.size(); ++i) {
            names_.push_back(header_ ? first_record_[i] : std::to_string(i + 1));
            if (names_[i].empty()) throw Data_Error(at(line) + "column " + std::to_string(i + 1) + " has no name");
            const auto [earlier, fresh] = index_of.emplace(names_[i], i);
            if (!fresh) {
                throw Data_Error(at(line) + "columns " + std::to_string(earlier->second + 1) + " and " +
                                 std::to_string(i + 1) + " are both named '" + shown(names_[i]) + "'");
            }
        }
        std::vector<std::size_t> slots(names_.size(), label_slot);
        kept_place_.assign(names_.size(), not_kept);
        if (request_.kept_columns != nullptr) {
            const std::vector<std::string>& kept = *request_.kept_columns;
            for (std::size_t k = 0; k < kept.size(); ++k) {
                const auto found = index_of.find(kept[k]);
                if (found == index_of.end()) no_column(kept[k]);
                kept_place_[found->second] = k;
            }
            kept_count_ = kept.size();
        }
        if (request_.training) {
            std::size_t label = names_.size() - 1;
            if (!request_.label_column.empty()) {
                const auto found = index_of.find(request_.label_column);
                if (found == index_of.end()) no_column(request_.label_column);
                label = found->second;
            }
            if (names_.size() == 1) {
                throw Data_Error(name_ + ": no feature columns beside the label column '" + shown(names_[label]) + "'");
            }
            for (std::size_t i = 0; i < names_.size(); ++i) {
                if (i != label) slots[i] = feature_count_++;
            }
        } else {
            const std::vector<std::string>& features = *request_.feature_names;
            feature_count_ = features.size();
            bool all_named = true;
            for (const std::string& feature : features) all_named = all_named && index_of.count(feature) > 0;
            if (!header_ && !all_named) {
                take_by_position(slots);
            } else {
                std::vector<bool> taken(names_.size(), false);
                for (std::size_t f = 0; f < features.size(); ++f) {
                    const auto found = index_of.find(features[f]);
                    if (found == index_of.end()) no_column(features[f]);
                    slots[found->second] = f;
                    taken[found->second] = true;
                }
                const auto label = request_.label_column.empty() ? index_of.end() : index_of.find(request_.label_column);
                if (label != index_of.end() && !taken[label->second]) {
                    taken[label->second] = true;  // its slot stays label_slot
                } else if (request_.label_required) {
                    no_column(request_.label_column);
                }
                for (std::size_t i = 0; i < names_.size(); ++i) {
                    if (taken[i]) continue;
                    if (kept_place_[i] == not_kept && !ignored(names_[i])) {
                        throw Data_Error(at(line) + column(i) + " is not one of the model's features");
                    }
                    slots[i] = unused_slot;
                }
            }
        }
        slots_ = std::move(slots);
        // The first column of a row starts it, and a kept column's text is also copied.
        plain_slots_.assign(slots_.size(), no_plain_slot);
        for (std::size_t i = 1; i < slots_.size(); ++i) {
            if (slots_[i] < feature_count_ && kept_place_[i] == not_kept) plain_slots_[i] = slots_[i];
        }
    }

    bool ignored(const std::string& name) const {
        const std::vector<std::string>* columns = request_.ignored_columns;
        return columns != nullptr && std::find(columns->begin(), columns->end(), name) != columns->end();
    }

    // A table without header for a model whose features have other names: once the kept columns
    // are set aside, the model's features in their order, then (when there is one more column)
    // the label column: the one the request names by number, else the last, as fit takes it.
    void take_by_position(std::vector<std::size_t>& slots) const {
        std::vector<std::size_t> columns;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (kept_place_[i] == not_kept) {
                columns.push_back(i);
            } else {
                slots[i] = unused_slot;
            }
        }
        const std::size_t features = feature_count_;
        const bool with_label = columns.size() == features + 1;
        if (columns.size() != features + (request_.label_required ? 1 : 0) && !with_label) {
            const std::string needed =
                request_.label_required
                    ? std::to_string(features + 1) + " columns (the model's " + std::to_string(features) +
                          " features and the label)"
                    : std::to_string(features) + " columns (the model's features) or " + std::to_string(features + 1) +
                          " (and the label)";
            throw Data_Error(name_ + ": a table without header is read by position: it needs " + needed + ", found " +
                             std::to_string(columns.size()) + (kept_count_ > 0 ? " beside the kept ones" : ""));
        }
        std::size_t label = columns.size();  // none
        if (with_label) {
            label = columns.size() - 1;
            bool named = false;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (names_[columns[c]] == request_.label_column) {
                    label = c;
                    named = true;
                }
            }
            // The model's own label name falls back to the last column; one the caller chose does not.
            if (request_.label_named && !named) no_column(request_.label_column);
        }
        std::size_t next = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) slots[columns[c]] = c == label ? label_slot : next++;
    }

    // Room for one more row, zero-filled until its fields arrive. When the storage is full, its
    // new capacity is the row count that the bytes read so far project for the whole input, a
    // quarter more (reserved pages cost no memory until they are written, and a file whose rows
    // grow shorter towards its end would otherwise be copied again and again), but never more
    // rows than the bytes left could hold: each takes at least two per column, a character and a
    // comma or line end. Without a known size, an eighth more rows each time. The values in all
    // stay within the element limit of the matrix they become.
    void begin_row(std::size_t line) {
        if (!utils::within_element_limit(rows_ + 1, feature_count_)) {
            throw Data_Error(at(line) + "more values than the limit of 2^32 of a table");
        }
        row_start_ = values_.size();
        if (values_.capacity() - values_.size() < feature_count_) {
            std::size_t rows = rows_ + rows_ / 8 + 64;
            if (bytes_read_ > 0 && size_hint_ > bytes_read_) {
                const double projected = static_cast<double>(rows_) * static_cast<double>(size_hint_) /
                                         static_cast<double>(bytes_read_) * 1.25;
                const std::uint64_t most = rows_ + (size_hint_ - bytes_read_) / (2 * slots_.size() - 1) + 1;
                if (projected > static_cast<double>(rows)) rows = static_cast<std::size_t>(projected);
                if (rows > most) rows = static_cast<std::size_t>(most);
            }
            if (feature_count_ > 0) rows = std::min(rows, utils::max_elements / feature_count_);
            values_.reserve(rows * feature_count_);
        }
        values_.resize(row_start_ + feature_count_, 0.0f);
        kept_start_ = kept_.size();
        kept_.resize(kept_start_ + kept_count_);
        pending_fault_.clear();
        row_ = values_.data() + row_start_;
        plain_count_ = plain_slots_.size();
    }

    std::string name_;
    bool header_;
    std::size_t text_bytes_;  // the longest name or label
    Column_Request request_;
    std::uint64_t size_hint_;
    std::vector<std::string> first_record_;
    std::vector<std::string> names_;
    std::vector<std::size_t> slots_;  // per column: its feature's place in a row, label_slot or unused_slot
    std::vector<std::size_t> kept_place_;  // per column: its place among the kept columns, or not_kept
    std::vector<std::size_t> plain_slots_;  // per column: its feature's place when only that, else no_plain_slot
    std::size_t feature_count_ = 0;
    std::size_t kept_count_ = 0;
    std::vector<std::string> kept_;
    std::size_t kept_start_ = 0;
    std::vector<float> values_;
    std::vector<std::string> labels_;
    std::size_t rows_ = 0;
    std::size_t row_start_ = 0;
    std::uint64_t bytes_read_ = 0;
    std::string pending_fault_;  // the first bad field of the current row, thrown at its end
    // For the short way: the current row's values, and how many of its columns may take it (none
    // once the row has a fault, whose fields then go the general way, which skips them).
    float* row_ = nullptr;
    std::size_t plain_count_ = 0;
    std::unordered_set<std::string> checked_labels_;  // labels beyond ASCII found UTF-8, a few thousand at most
};

template <typename Source>
void read_records(Source& source, Table_Builder& builder, const Csv_Options& options) {
    // A mebibyte, or less for a smaller input of known size.
    constexpr std::uint64_t piece = std::uint64_t{1} << 20;
    const std::uint64_t hint = source.size_hint();
    const std::size_t capacity = static_cast<std::size_t>(hint > 0 && hint < piece ? hint + 3 : piece);
    std::vector<char> buffer(capacity + Csv_Record_Parser::padding);  // the parser reads into the padding
    Csv_Record_Parser parser(options.delimiter, options.limits);
    // The first piece holds at least the three bytes of a byte-order mark, or the whole input.
    std::size_t size = 0;
    while (size < 3) {
        const std::size_t got = source.read(buffer.data() + size, capacity - size);
        if (got == 0) break;
        size += got;
    }
    const std::size_t mark = size >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    parser.feed(buffer.data() + mark, size - mark, builder);
    while ((size = source.read(buffer.data(), capacity)) > 0) parser.feed(buffer.data(), size, builder);
    parser.finish(builder);
    builder.finish();
}

template <typename Source>
Training_Table training_table(Source& source, const std::string& name, const std::string& label_column,
                              const Csv_Options& options) {
    Column_Request request;
    request.label_column = label_column;
    Table_Builder builder(name, options, request, source.size_hint());
    read_records(source, builder, options);
    Training_Table table;
    for (std::size_t i = 0; i < builder.names().size(); ++i) {
        if (builder.slots()[i] == Table_Builder::label_slot) {
            table.label_name = builder.names()[i];
        } else {
            table.feature_names.push_back(builder.names()[i]);
        }
    }
    table.features = builder.take_features();
    table.labels = builder.take_labels();
    return table;
}

template <typename Source>
Prediction_Table prediction_table(Source& source, const std::string& name,
                                  const std::vector<std::string>& feature_names, const std::string& label_column,
                                  bool label_required, const Csv_Options& options,
                                  const std::vector<std::string>& kept_columns,
                                  const std::vector<std::string>& ignored_columns = {}, bool label_named = false) {
    Column_Request request;
    request.training = false;
    request.label_column = label_column;
    request.feature_names = &feature_names;
    request.label_required = label_required;
    request.label_named = label_named;
    request.kept_columns = &kept_columns;
    request.ignored_columns = &ignored_columns;
    Table_Builder builder(name, options, request, source.size_hint());
    read_records(source, builder, options);
    Prediction_Table table;
    table.features = builder.take_features();
    table.labels = builder.take_labels();
    table.kept = builder.take_kept();
    return table;
}

}  // namespace detail

// label_column empty: the last column is the label column.
inline Training_Table read_training_table(const std::string& path, const std::string& label_column,
                                          const Csv_Options& options) {
    detail::File_Source source(path);
    return detail::training_table(source, table_name(path), label_column, options);
}

// Columns are matched by name against feature_names (any order in the file). A column named
// label_column is read as labels when present (required when label_required); the kept columns
// are copied as text (a kept column may also be a feature or the label); the ignored columns
// (a regression's other targets) are skipped where present; any other column is refused. A table without header whose column numbers are not the model's feature names is
// read by position instead: the kept columns set aside, the features in their order, then the
// label column when there is one more (the one label_column names by number, else the last;
// with label_named, label_column is the caller's choice, and a number that names no column is
// refused).
inline Prediction_Table read_prediction_table(const std::string& path, const std::vector<std::string>& feature_names,
                                              const std::string& label_column, bool label_required,
                                              const Csv_Options& options,
                                              const std::vector<std::string>& kept_columns = {},
                                              const std::vector<std::string>& ignored_columns = {},
                                              bool label_named = false) {
    detail::File_Source source(path);
    return detail::prediction_table(source, table_name(path), feature_names, label_column, label_required, options,
                                    kept_columns, ignored_columns, label_named);
}

// The same from text in memory; `name` stands for the file in messages. The parser is handed at
// most piece_size bytes at a time (a file is read in pieces of a mebibyte; 0 means the whole
// text): the table never depends on where the pieces end.
constexpr std::size_t whole_text = std::numeric_limits<std::size_t>::max();

inline Training_Table parse_training_table(std::string_view text, const std::string& name,
                                           const std::string& label_column, const Csv_Options& options,
                                           std::size_t piece_size = whole_text) {
    detail::Text_Source source(text, piece_size);
    return detail::training_table(source, name, label_column, options);
}

inline Prediction_Table parse_prediction_table(std::string_view text, const std::string& name,
                                               const std::vector<std::string>& feature_names,
                                               const std::string& label_column, bool label_required,
                                               const Csv_Options& options, std::size_t piece_size = whole_text,
                                               const std::vector<std::string>& kept_columns = {}) {
    detail::Text_Source source(text, piece_size);
    return detail::prediction_table(source, name, feature_names, label_column, label_required, options, kept_columns);
}

// A column read as text (a table's label column) as the numbers it holds, for a target that is
// continuous; the first text that is no number is refused with one line naming the data row
// (1-based) and the column: "data.csv: row 3: column 'price': 'abc' is not a number".
inline std::vector<float> numbers_of_column(const std::vector<std::string>& texts, const std::string& name,
                                            const std::string& column) {
    std::vector<float> numbers(texts.size(), 0.0f);
    for (std::size_t r = 0; r < texts.size(); ++r) {
        const Decimal_Float_Fault fault = read_decimal_float(texts[r], numbers[r]);
        if (fault != Decimal_Float_Fault::none) {
            throw Data_Error(name + ": row " + std::to_string(r + 1) + ": column '" + shown(column) +
                             "': " + detail::fault_text(fault, texts[r]));
        }
    }
    return numbers;
}

}  // namespace io
