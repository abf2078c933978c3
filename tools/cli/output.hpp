// What the commands write, in one form for all of them: floats in their shortest exact digits,
// CSV fields quoted where they must be, the widths of a network as "4-64-3".
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

namespace cli {

// A float in the fewest digits that read back as the same float.
inline std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A CSV field: quoted (with quotes doubled) when it holds the delimiter, a quote or a line break,
// or starts or ends with a space.
inline std::string csv_field(const std::string& text, char delimiter = ',') {
    const char specials[] = {delimiter, '"', '\r', '\n', '\0'};
    const bool plain = text.find_first_of(specials) == std::string::npos &&
                       (text.empty() || (text.front() != ' ' && text.back() != ' '));
    if (plain) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

inline std::string widths_text(const std::vector<std::size_t>& widths) {
    std::string text;
    for (std::size_t i = 0; i < widths.size(); ++i) text += (i == 0 ? "" : "-") + std::to_string(widths[i]);
    return text;
}

}  // namespace cli
