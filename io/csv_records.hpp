// io::Csv_Record_Parser: splits comma-separated text (or text of another one-byte delimiter,
// such as a tab), fed in pieces of any size, into records and fields, and tells a sink about
// each field with the line its record starts on.
//
// The forms accepted are those people write: fields separated by commas; a field in double
// quotes may hold commas, line breaks and doubled quotes (one quote each); records end at
// CRLF, LF or a lone CR; the last record may lack its line end. A line with nothing on it
// (outside quotes) is no record: it is skipped, and still counted as a line. A quote inside an
// unquoted field is an ordinary character. Refused: text between a closing quote and the next
// comma or line end, and a quoted field still open at the end of the input.
//
// The sink is any type with
//   void field(std::string_view text, std::size_t index, std::size_t line);   // index 0-based
//   void record_end(std::size_t field_count, std::size_t line, std::uint64_t end_offset);
//   [[noreturn]] void syntax_error(std::size_t line, std::size_t index, const std::string& what);
// `text` is valid only during the call; `end_offset` counts the bytes fed up to the line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace io {

// A delimiter the records can be split by: one byte that is not a quote or a line end.
inline bool is_usable_delimiter(char delimiter) { return delimiter != '"' && delimiter != '\n' && delimiter != '\r'; }

class Csv_Record_Parser {
public:
    // The delimiter must be usable (is_usable_delimiter); the default is the comma.
    explicit Csv_Record_Parser(char delimiter = ',') : delimiter_(delimiter) {}

    // Feeds the next piece of the input; the sink hears of every record completed in it.
    template <typename Sink>
    void feed(const char* piece, std::size_t size, Sink& sink) {
        const char* p = piece;
        const char* const end = piece + size;
        while (p < end) {
            switch (state_) {
                case State::record_start:
                    if (*p == '\n' || *p == '\r') {  // an empty line: counted, no record
                        count_line_end(p, piece);
                        ++p;
                        break;
                    }
                    record_line_ = line_;
                    field_index_ = 0;
                    state_ = State::field_start;
                    [[fallthrough]];
                case State::field_start:
                    if (*p == '"') {
                        field_.clear();
                        state_ = State::quoted;
                        ++p;
                        break;
                    }
                    spilled_ = false;
                    state_ = State::unquoted;
                    [[fallthrough]];
                case State::unquoted: {
                    const char* const begin = p;
                    while (p < end && !is_separator(*p)) ++p;
                    if (p == end) {  // the field goes on in the next piece
                        if (spilled_) {
                            field_.append(begin, p);
                        } else {
                            field_.assign(begin, p);
                            spilled_ = true;
                        }
                        break;
                    }
                    if (spilled_) {
                        field_.append(begin, p);
                        sink.field(std::string_view(field_), field_index_, record_line_);
                    } else {
                        sink.field(std::string_view(begin, static_cast<std::size_t>(p - begin)), field_index_,
                                   record_line_);
                    }
                    end_field(p, piece, sink);
                    ++p;
                    break;
                }
                case State::quoted: {
                    const char* const begin = p;
                    while (p < end && *p != '"' && *p != '\n' && *p != '\r') ++p;
                    field_.append(begin, p);
                    if (p == end) break;
                    if (*p == '"') {
                        state_ = State::quote_in_quoted;
                    } else {  // a line break inside the field is its text, and a line of the file
                        count_line_end(p, piece);
                        field_.push_back(*p);
                    }
                    ++p;
                    break;
                }
                case State::quote_in_quoted:
                    if (*p == '"') {  // a doubled quote stands for one
                        field_.push_back('"');
                        state_ = State::quoted;
                        ++p;
                        break;
                    }
                    if (!is_separator(*p)) sink.syntax_error(record_line_, field_index_, "text after the closing quote");
                    sink.field(std::string_view(field_), field_index_, record_line_);
                    end_field(p, piece, sink);
                    ++p;
                    break;
            }
        }
        offset_ += size;
        previous_piece_end_ = size == 0 ? previous_piece_end_ : end[-1];
    }

    // The end of the input: completes a last record that has no line end.
    template <typename Sink>
    void finish(Sink& sink) {
        switch (state_) {
            case State::record_start:
                return;
            case State::field_start:  // after a final comma: the last field is empty
                sink.field(std::string_view(), field_index_, record_line_);
                break;
            case State::unquoted:  // an unquoted field at the very end is always spilled
            case State::quote_in_quoted:
                sink.field(std::string_view(field_), field_index_, record_line_);
                break;
            case State::quoted:
                sink.syntax_error(record_line_, field_index_, "quoted field not closed at the end of the file");
        }
        sink.record_end(field_index_ + 1, record_line_, offset_);
        state_ = State::record_start;
    }

private:
    enum class State { record_start, field_start, unquoted, quoted, quote_in_quoted };

    bool is_separator(char c) const { return c == delimiter_ || c == '\n' || c == '\r'; }

    // *p is the delimiter or a line end, just after a field the sink has heard of.
    template <typename Sink>
    void end_field(const char* p, const char* piece, Sink& sink) {
        if (*p == delimiter_) {
            ++field_index_;
            state_ = State::field_start;
            return;
        }
        count_line_end(p, piece);
        const std::uint64_t end_offset = offset_ + static_cast<std::uint64_t>(p - piece) + 1;
        sink.record_end(field_index_ + 1, record_line_, end_offset);
        state_ = State::record_start;
    }

    // *p is '\n' or '\r'. CRLF is one line end: the LF after a CR adds no line.
    void count_line_end(const char* p, const char* piece) {
        const char before = p > piece ? p[-1] : previous_piece_end_;
        if (*p == '\r' || before != '\r') ++line_;
    }

    char delimiter_;
    State state_ = State::record_start;
    std::string field_;          // the text of a quoted field, or of an unquoted one cut by a piece end
    bool spilled_ = false;       // the current unquoted field's start is in field_
    std::size_t field_index_ = 0;
    std::size_t line_ = 1;
    std::size_t record_line_ = 1;
    std::uint64_t offset_ = 0;   // bytes fed before the current piece
    char previous_piece_end_ = '\0';
};

}  // namespace io
