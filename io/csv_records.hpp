// io::Csv_Record_Parser: splits comma-separated text (or text of another one-byte delimiter,
// such as a tab), fed in pieces of any size, into records and fields, and tells a sink about
// each field with the line its record starts on.
//
// The forms accepted are those people write: fields separated by commas; a field in double
// quotes may hold commas, line breaks and doubled quotes (one quote each); records end at
// CRLF, LF or a lone CR; the last record may lack its line end. A line with nothing on it
// (outside quotes) is no record: it is skipped, and still counted as a line. A quote inside an
// unquoted field is an ordinary character. Refused: text between a closing quote and the next
// comma or line end, a quoted field still open at the end of the input, and anything beyond
// the limits (Csv_Limits), each as soon as it is met, so that no input makes the parser hold
// more than a field and a record's worth of text.
//
// The sink is any type with
//   bool quick_field(std::string_view text, std::size_t index);   // index 0-based
//   void field(std::string_view text, std::size_t index, std::size_t line);
//   void record_end(std::size_t field_count, std::size_t line, std::uint64_t end_offset);
//   [[noreturn]] void syntax_error(std::size_t line, std::size_t index, const std::string& what);
// A field of at most 16 bytes is offered to quick_field first, which takes the ones it can without
// a call (in the parser's innermost loop) and returns false, changing nothing, for the rest,
// which go to field, as do longer fields.
// `text` is valid only during the call; `end_offset` counts the bytes fed up to the line end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "io/text_checks.hpp"  // bytes_text

#if defined(__AVX2__) || defined(__AVX512BW__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace io {

// The most a table holds in one place. A larger field, record or header is a file that is not a
// table (a binary file, a device, a cut line end), refused where it is met.
struct Csv_Limits {
    std::size_t field_bytes = std::size_t{1} << 20;   // one field, unquoted (1 MiB)
    std::size_t record_bytes = std::size_t{1} << 26;  // one record, the header too (64 MiB)
    std::size_t columns = std::size_t{1} << 20;       // fields of one record
    std::size_t text_bytes = std::size_t{1} << 16;    // a column name or a label (64 KiB)
};

// A delimiter the records can be split by: one byte that is not a quote or a line end.
inline bool is_usable_delimiter(char delimiter) { return delimiter != '"' && delimiter != '\n' && delimiter != '\r'; }

// The separators among the 64 bytes from p, as the bits of a mask (bit i for p[i]): the
// delimiter and both line ends. Without vectors, eight words at a time; that form is also
// compiled everywhere, for its test against the vector ones.
inline std::uint64_t separators_in_64_words(const char* p, char delimiter) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t low_seven = ones * 0x7F;
    // The top bit of each byte that is zero, exactly (no borrow crosses bytes).
    const auto zero_bytes = [](std::uint64_t word) { return ~(((word & low_seven) + low_seven) | word) & ~low_seven; };
    std::uint64_t mask = 0;
    for (int w = 0; w < 8; ++w) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, p + 8 * w, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        bytes = __builtin_bswap64(bytes);
#endif
        const std::uint64_t found = zero_bytes(bytes ^ (ones * static_cast<unsigned char>(delimiter))) |
                                    zero_bytes(bytes ^ (ones * '\n')) | zero_bytes(bytes ^ (ones * '\r'));
        // The top bits gathered into the low byte: byte i's lands on bit 56 + i, then moved down.
        mask |= (((found >> 7) * 0x0102040810204080ULL) >> 56) << (8 * w);
    }
    return mask;
}

inline std::uint64_t separators_in_64(const char* p, char delimiter) {
#if defined(__AVX512BW__)
    const __m512i bytes = _mm512_loadu_si512(p);
    return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(delimiter)) |
           _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n')) | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\r'));
#elif defined(__AVX2__)
    const auto half = [delimiter](const char* at) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i found = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(delimiter)),
                                              _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')),
                                                              _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\r'))));
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(found)));
    };
    return half(p) | half(p + 32) << 32;
#elif defined(__SSE2__)
    std::uint64_t mask = 0;
    for (int q = 0; q < 4; ++q) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
        const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(delimiter)),
                                           _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found))) << (16 * q);
    }
    return mask;
#else
    return separators_in_64_words(p, delimiter);
#endif
}

class Csv_Record_Parser {
public:
    // The delimiter must be usable (is_usable_delimiter); the default is the comma.
    explicit Csv_Record_Parser(char delimiter = ',', const Csv_Limits& limits = {})
        : limits_(limits), delimiter_(delimiter) {}

    // Every piece fed must be followed by this many bytes the parser may read (their values do
    // not matter), and every field's text handed to the sink is followed by as many, so that both
    // can be read a vector at a time without a check for each byte.
    static constexpr std::size_t padding = 64;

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
                    record_start_ = offset_ + static_cast<std::uint64_t>(p - piece);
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
                    p = unquoted_fields(p, piece, end, sink);
                    break;
                case State::unquoted: {  // the rest of a field cut by the end of the previous piece
                    const char* const begin = p;
                    p = find_separator(p, end);
                    check_field_size(field_.size() + static_cast<std::size_t>(p - begin), sink);
                    field_.append(begin, p);
                    if (p == end) break;  // it goes on in the next piece
                    give_held_field(sink);
                    end_field(p, piece, sink);
                    ++p;
                    break;
                }
                case State::quoted: {
                    const char* const begin = p;
                    while (p < end && *p != '"' && *p != '\n' && *p != '\r') ++p;
                    field_.append(begin, p);  // at most a piece: checked with what follows it
                    check_field_size(field_.size() + (p < end && *p != '"' ? 1 : 0), sink);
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
                        check_field_size(field_.size() + 1, sink);
                        field_.push_back('"');
                        state_ = State::quoted;
                        ++p;
                        break;
                    }
                    if (!is_separator(*p)) sink.syntax_error(record_line_, field_index_, "text after the closing quote");
                    give_held_field(sink);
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
        if (state_ != State::record_start && offset_ - record_start_ > limits_.record_bytes) {
            sink.syntax_error(record_line_, field_index_, "a line longer than the limit of " + bytes_text(limits_.record_bytes));
        }
        switch (state_) {
            case State::record_start:
                return;
            case State::field_start:  // after a final comma: the last field is empty
                field_.clear();
                give_held_field(sink);
                break;
            case State::unquoted:  // an unquoted field at the very end is always held
            case State::quote_in_quoted:
                give_held_field(sink);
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

    // The first delimiter or line end in [p, end), or end. The bytes are compared 64 at a time;
    // the last comparison may look into the padding after the piece.
    const char* find_separator(const char* p, const char* end) const {
        for (; p < end; p += 64) {
            const std::uint64_t found = separators_in_64(p, delimiter_);
            if (found != 0) return std::min(p + __builtin_ctzll(found), end);
        }
        return end;
    }

    // The longest field offered to the sink's quick_field.
    static constexpr std::size_t quick_bytes = 16;

    // Where a walk over a piece's fields stands: the next field's start, or after a stop the
    // field looked at last, [begin, p), and whether the sink took it quickly; the separators
    // of the 64 bytes from `block` not passed yet, as the bits of `found`.
    struct Field_Walk {
        const char* p;
        const char* begin;
        const char* block;
        std::uint64_t found;
        std::size_t index;
        bool taken;
    };

    // The fields the sink takes quickly, one after another from walk.p: a loop without a call,
    // so that its constants and the sink's state stay in registers. It stops at a field the sink
    // does not take or that ends at `quick_end` or later (the piece's end, or the record's limit
    // when it falls in the piece), and after one that ends the record, meets the column limit,
    // or is followed by a quote or the piece's end.
    template <typename Sink>
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    static void quick_fields(Field_Walk& walk, const char* end, const char* quick_end, std::size_t last_index,
                             char delimiter, Sink& sink) {
        const char* p = walk.p;
        const char* block = walk.block;
        std::uint64_t found = walk.found;
        std::size_t index = walk.index;
        for (;;) {
            const char* const begin = p;
            while (found == 0 && block + 64 < end) {
                block += 64;
                found = separators_in_64(block, delimiter);
            }
            // A separator in the padding after the piece is none: the field goes on past the end.
            p = found == 0 ? end : std::min(block + __builtin_ctzll(found), end);
            found &= found - 1;
            const std::size_t size = static_cast<std::size_t>(p - begin);
            if (p >= quick_end || size > quick_bytes || !sink.quick_field(std::string_view(begin, size), index)) {
                walk = Field_Walk{p, begin, block, found, index, false};
                return;
            }
            // Before p + 1, p is a separator: the delimiter unless it is a line end.
            if (*p == '\n' || *p == '\r' || index >= last_index || p + 1 == end || p[1] == '"') {
                walk = Field_Walk{p, begin, block, found, index, true};
                return;
            }
            ++index;
            ++p;
        }
    }

    // At the start of an unquoted field: the fields wholly inside the piece, one after another
    // while they are unquoted, each handed to the sink where it stands. Returns where it stops:
    // after a line end, at a quote that opens a field, or at the end of the piece (a field cut
    // there is held in field_). The separators of 64 bytes are found at once, as the bits of a
    // mask, and the fields between them taken bit by bit: a field's end does not wait for the
    // previous field's, so the sink's work on successive fields can overlap.
    template <typename Sink>
    const char* unquoted_fields(const char* p, const char* piece, const char* end, Sink& sink) {
        // The record's bytes before `piece` (modulo 2^64: the record may start inside it).
        const std::uint64_t record_before = offset_ - record_start_;
        // The first place in the piece where the record is beyond its limit (`end` when none is):
        // a separator there or later ends a record that is too long.
        const std::int64_t first_beyond = static_cast<std::int64_t>(limits_.record_bytes) -
                                          static_cast<std::int64_t>(record_before) + 1;  // from `piece`
        const char* const beyond_limit = first_beyond <= 0                ? piece
                                         : first_beyond >= end - piece ? end
                                                                         : piece + first_beyond;
        const std::size_t last_index = limits_.columns - 1;
        const std::size_t line = record_line_;
        Field_Walk walk{p, p, p, separators_in_64(p, delimiter_), field_index_, false};
        for (;;) {
            if (limits_.field_bytes >= quick_bytes) {
                quick_fields(walk, end, beyond_limit, last_index, delimiter_, sink);
            } else {  // fields so short a limit (a test's) that every field goes the general way
                const char* const begin = walk.p;
                walk.p = find_separator(begin, end);
                walk.begin = begin;
                walk.taken = false;
            }
            p = walk.p;
            const std::size_t index = walk.index;
            if (!walk.taken) {
                const std::size_t size = static_cast<std::size_t>(p - walk.begin);
                if (size > limits_.field_bytes) {
                    field_index_ = index;
                    check_field_size(size, sink);
                }
                if (p == end) {
                    field_index_ = index;
                    field_.assign(walk.begin, p);
                    state_ = State::unquoted;
                    return p;
                }
                sink.field(std::string_view(walk.begin, size), index, line);
            }
            if (*p != delimiter_ || p >= beyond_limit || index >= last_index) {
                field_index_ = index;
                end_field(p, piece, sink);  // the line end, or the limit's message
                return p + 1;
            }
            ++p;
            if (p == end || *p == '"') {
                field_index_ = index + 1;
                state_ = State::field_start;
                return p;
            }
            walk.p = p;
            walk.index = index + 1;
        }
    }

    // Hands the sink the field held in field_, padded for the sink's reading.
    template <typename Sink>
    void give_held_field(Sink& sink) {
        const std::size_t size = field_.size();
        field_.append(padding, '\0');
        const std::string_view text(field_.data(), size);
        if (size > quick_bytes || !sink.quick_field(text, field_index_)) sink.field(text, field_index_, record_line_);
        field_.resize(size);
    }

    template <typename Sink>
    void check_field_size(std::size_t size, Sink& sink) const {
        if (size > limits_.field_bytes) {
            sink.syntax_error(record_line_, field_index_, "a field longer than the limit of " + bytes_text(limits_.field_bytes));
        }
    }

    // *p is the delimiter or a line end, just after a field the sink has heard of.
    template <typename Sink>
    void end_field(const char* p, const char* piece, Sink& sink) {
        if (offset_ + static_cast<std::uint64_t>(p - piece) - record_start_ > limits_.record_bytes) {
            sink.syntax_error(record_line_, field_index_, "a line longer than the limit of " + bytes_text(limits_.record_bytes));
        }
        if (*p == delimiter_) {
            if (field_index_ + 1 >= limits_.columns) {
                sink.syntax_error(record_line_, field_index_ + 1,
                                  "more than the limit of " + std::to_string(limits_.columns) + " columns");
            }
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

    Csv_Limits limits_;
    char delimiter_;
    State state_ = State::record_start;
    std::string field_;          // the text of a quoted field, or of an unquoted one cut by a piece end
    std::size_t field_index_ = 0;
    std::size_t line_ = 1;
    std::size_t record_line_ = 1;
    std::uint64_t record_start_ = 0;  // the offset of the current record's first byte
    std::uint64_t offset_ = 0;   // bytes fed before the current piece
    char previous_piece_end_ = '\0';
};

}  // namespace io
