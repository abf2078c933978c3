// io::shown and io::is_utf8: how a reader quotes text from a file in a message, and which text
// it takes as names and labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace io {

// The most of an offending text a message quotes.
constexpr std::size_t shown_bytes = 60;

// Whether text is UTF-8 by the rule of the model file's writer (the JSON library's own), so
// that a name or a label read from a table can always be written into a model file. Text of
// ASCII alone (is_ascii) is decided without the library.
inline bool is_ascii(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80u;
    return ascii;
}

inline bool is_utf8(std::string_view text) {
    if (is_ascii(text)) return true;
    try {
        static_cast<void>(nlohmann::json(std::string(text)).dump());
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// A text for a one-line message: control characters escaped (\n, \r, \t, \xHH), cut at a
// character boundary once `most_bytes` (60) are shown and marked "..." when cut, so that a message stays
// one readable line whatever a file holds: the escapes count at their shown length, so a text
// of control characters is no longer than one of letters. In text that is not UTF-8 every byte
// from 0x80 is escaped too, so that the message itself is UTF-8.
inline std::string shown(std::string_view text, std::size_t most_bytes = shown_bytes) {
    std::size_t size = text.size();
    if (size > most_bytes) {
        size = most_bytes;
        while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0u) == 0x80u) --size;
    }
    const bool utf8 = is_utf8(text.substr(0, size));
    std::string out;
    std::size_t character_start = 0;  // the length of out where the current character began
    std::size_t i = 0;
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool continuation = utf8 && (c & 0xC0u) == 0x80u;
        char piece[5] = {static_cast<char>(c), '\0'};
        if (c == '\n') {
            std::memcpy(piece, "\\n", 3);
        } else if (c == '\r') {
            std::memcpy(piece, "\\r", 3);
        } else if (c == '\t') {
            std::memcpy(piece, "\\t", 3);
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
            std::snprintf(piece, sizeof piece, "\\x%02X", static_cast<unsigned>(c));
        }
        const std::size_t piece_size = std::strlen(piece);
        if (out.size() + piece_size > most_bytes) {
            if (continuation) out.resize(character_start);  // no half of a character
            break;
        }
        if (!continuation) character_start = out.size();
        out.append(piece, piece_size);
    }
    if (i < text.size()) out += "...";
    return out;
}

// A whole message line with its control characters escaped as shown escapes them, uncut: for
// a message that quotes what a user typed as it stands (the command line's parser's).
inline std::string printable(std::string_view line) { return shown(line, std::string_view::npos); }

// "1 GiB", "1 MiB", "64 KiB" or "N bytes": a limit in a message.
inline std::string bytes_text(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (std::uint64_t{1} << 10) && bytes % (std::uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace io
